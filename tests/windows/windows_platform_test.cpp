// The Windows facilities behind the platform layer, the settings and the stores, seen from
// outside: secrets kept with the system's data protection, the data folder from the shell's
// known folders, files replaced while another handle reads them, and the named mutex
// across processes.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "halvik/adapters/state_store.h"
#include "halvik/config/installed_layout.h"
#include "halvik/config/live_settings.h"
#include "halvik/config/settings_repository.h"
#include "halvik/platform/data_protection.h"
#include "halvik/platform/single_instance.h"
#include "halvik/support/crypto.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "testing/scoped_environment.h"
#include "testing/testing.h"

namespace halvik {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScopedEnvironment;
using testing::TempDir;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An open handle on a file, as another program (or another thread) reading it holds one.
class OpenForReading {
 public:
  OpenForReading(const fs::path& path, DWORD share) {
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~OpenForReading() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OpenForReading(const OpenForReading&) = delete;
  OpenForReading& operator=(const OpenForReading&) = delete;
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::string read_all() {
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0)
      out.append(buffer, got);
    return out;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

constexpr DWORD FULL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(WindowsDataProtection, TheSavedTokenIsASystemBlobAndATamperedOneIsRefused) {
  TempDir dir;
  config::DesktopSettingsRepository repository(dir / "profile.json", dir / "live.json");
  config::LiveForm form{.orders_url = "https://profi.ru/backoffice/n.php",
                        .poll_interval_seconds = "45",
                        .poll_jitter_seconds = "25",
                        .maximum_poll_interval_seconds = "70",
                        .telegram_enabled = true,
                        .telegram_bot_token = "123456:секретный-токен",
                        .telegram_chat_ids = "42",
                        .telegram_timeout_seconds = "5"};
  repository.save_live(form);

  Json root = json::parse(files::read_file(dir / "live.json"));
  const std::string stored = root["telegram"]["bot_token"].get<std::string>();
  ASSERT_TRUE(stored.starts_with(platform::DPAPI_PREFIX)) << stored;
  // The payload is the system's own blob: the system opens it without this program's help.
  std::string blob = *crypto::decode_base64(stored.substr(platform::DPAPI_PREFIX.size()));
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData),
            "123456:секретный-токен");
  LocalFree(out.pbData);
  EXPECT_EQ(config::load_live_settings(dir / "live.json").telegram.bot_token,
            "123456:секретный-токен");

  // The blob ends with its integrity check (Windows signs the whole blob; Wine checks the
  // secret's digest only): a flipped bit there is refused by both.
  blob.back() ^= 0x20;
  root["telegram"]["bot_token"] = std::string(platform::DPAPI_PREFIX) + crypto::encode_base64(blob);
  files::write_file_atomic(dir / "live.json", json::dump_indented(root));
  try {
    config::load_live_settings(dir / "live.json");
    ADD_FAILURE() << "a tampered token was read";
  } catch (const ValueError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with(
        "bot_token cannot be read: The protected value cannot be read: it is damaged or belongs "
        "to another Windows user or computer (error "))
        << message;
    EXPECT_FALSE(contains(message, "секретный")) << message;
  }
}

TEST(WindowsKnownFolders, TheInstalledDataFolderComesFromTheShell) {
  TempDir dir;
  // Neither the variables nor the profile folder lead there: only the shell's answer does.
  ScopedEnvironment data_dir("HALVIK_DATA_DIR", std::nullopt);
  ScopedEnvironment local("LOCALAPPDATA", std::nullopt);
  ScopedEnvironment profile("USERPROFILE", (dir / "profile").string());
  const fs::path chosen = config::choose_data_root(dir / "resources", /*installed=*/true);
  EXPECT_EQ(chosen.filename(), "Halvik");
  EXPECT_TRUE(fs::is_directory(chosen.parent_path())) << chosen;
  EXPECT_EQ(chosen.parent_path().filename(), "Local") << chosen;
  EXPECT_EQ(chosen.parent_path().parent_path().filename(), "AppData") << chosen;
  EXPECT_FALSE(chosen.string().starts_with(dir.path().string())) << chosen;
}

// True when the file system renames with POSIX semantics (NTFS on Windows 10 and later);
// Wine and FAT have only the classic rename, which any open handle on the target refuses.
bool posix_rename_supported(const TempDir& dir) {
  const fs::path from = dir.write("probe-from", "a");
  const fs::path to = dir.write("probe-to", "b");
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FULL_SHARING, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::wstring name = to.wstring();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = 0x1 | 0x2;  // replace, POSIX semantics
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), info->FileNameLength);
  const bool renamed =
      SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22),  // FileRenameInfoEx
                                 info, static_cast<DWORD>(buffer.size()));
  CloseHandle(h);
  fs::remove(from);
  fs::remove(to);
  return renamed;
}

TEST(WindowsFileReplacement, AReaderThatLetsGoSoonIsWaitedFor) {
  TempDir dir;
  adapters::JsonFileStateStore store(dir / "live_state.json");
  store.save(Json{{"round", 1}});
  auto reader = std::make_unique<OpenForReading>(dir / "live_state.json", FULL_SHARING);
  ASSERT_TRUE(reader->is_open());
  // The reader lets go once the writer has its new text ready beside the target, that is
  // while the writer is replacing it (or once the write is over).
  std::atomic<bool> written{false};
  std::thread release([&] {
    auto temporary_exists = [&] {
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".tmp") return true;
      return false;
    };
    while (!written && !temporary_exists()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(contains(reader->read_all(), "\"round\": 1"));
    reader.reset();
  });
  EXPECT_NO_THROW(store.save(Json{{"round", 2}}));
  written = true;
  release.join();
  EXPECT_EQ(store.load()["round"], 2);
  EXPECT_EQ(adapters::JsonFileStateStore(store.backup_path()).load()["round"], 1);
  EXPECT_TRUE(contains(files::read_file(dir / "live_state.json"), "\r\n"))
      << "the state file's lines end with CR LF on Windows";
}

TEST(WindowsFileReplacement, AReaderSharingDeletionDoesNotHoldItUp) {
  TempDir dir;
  if (!posix_rename_supported(dir))
    GTEST_SKIP() << "this file system renames only over files nobody has open (Wine, FAT)";
  const fs::path target = dir.write("live.json", "old");
  OpenForReading reader(target, FULL_SHARING);  // as the program's own readers open
  ASSERT_TRUE(reader.is_open());
  files::write_file_atomic(target, "new");
  EXPECT_EQ(files::read_file(target), "new");
  EXPECT_EQ(reader.read_all(), "old");
}

TEST(WindowsFileReplacement, AReaderThatForbidsItIsWaitedForBrieflyThenNamed) {
  TempDir dir;
  const fs::path target = dir.write("live.json", "old");
  OpenForReading stubborn(target, FILE_SHARE_READ);  // no delete sharing, as some tools open
  ASSERT_TRUE(stubborn.is_open());
  try {
    files::write_file_atomic(target, "new");
    ADD_FAILURE() << "replaced a file whose reader forbids it";
  } catch (const fs::filesystem_error& e) {
    const std::string message = e.what();
    EXPECT_TRUE(contains(message, "cannot replace file")) << message;
    EXPECT_TRUE(contains(message, "(Windows error 32)") || contains(message, "(Windows error 5)"))
        << message;
  }
  EXPECT_EQ(stubborn.read_all(), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "the temporary file is gone";
}

TEST(WindowsSingleInstance, ANamedMutexHeldByAnotherProcessUntilItEnds) {
  const std::string name = "Local\\HalvikTest-" + std::to_string(GetCurrentProcessId());
  const fs::path helper = testing::beside_this_program("halvik_windows_helper");
  {
    ChildProcess other(helper, {"hold-mutex", name});
    ASSERT_EQ(other.read_line(), "held");
    platform::SingleInstanceGuard guard(name);
    EXPECT_FALSE(guard.acquire());
    EXPECT_FALSE(guard.held());
    try {
      platform::ScopedSingleInstance scoped(guard);
      ADD_FAILURE() << "a second holder was let in";
    } catch (const platform::SingleInstanceError& e) {
      EXPECT_STREQ(e.what(), "Halvik уже запущен");
    }
    // A holder that crashes frees the name with its process.
    other.terminate();
    EXPECT_TRUE(guard.acquire());

    // Now this process holds it: another one is refused and ends normally.
    ChildProcess late(helper, {"hold-mutex", name});
    EXPECT_EQ(late.read_line(), "refused");
    late.close_input();
    EXPECT_EQ(late.wait(30000), 0u);
  }
  // Released with the guard: the next copy gets it.
  ChildProcess next(helper, {"hold-mutex", name});
  EXPECT_EQ(next.read_line(), "held");
}

}  // namespace
}  // namespace halvik
