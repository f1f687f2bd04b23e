#include "profi_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "halvik/adapters/cdp/finder.h"
#include "halvik/support/files.h"
#include "testing/test_browser.h"

namespace halvik::profi::testing {

namespace fs = std::filesystem;

namespace {

// The sandbox stops when the tests end, before the process's static objects go: a server
// still running at exit would share the HTTP library's own statics with their destruction.
class SandboxEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { instance.reset(); }
  static inline std::unique_ptr<halvik::testing::MarketplaceSandbox> instance;
};
[[maybe_unused]] const ::testing::Environment* const kSandboxEnvironment =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

}  // namespace

halvik::testing::MarketplaceSandbox& sandbox() {
  if (!SandboxEnvironment::instance)
    SandboxEnvironment::instance = std::make_unique<halvik::testing::MarketplaceSandbox>();
  return *SandboxEnvironment::instance;
}

config::LiveSettings sandbox_settings(std::optional<std::string> orders_url) {
  config::LiveSettings settings;
  settings.orders_url = orders_url ? *orders_url : sandbox().orders_url();
  settings.browser_executable_path = halvik::testing::test_browser_program();
  settings.headless = true;
  return settings;
}

std::optional<std::pair<int, int>> png_size(std::string_view bytes) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto word = [&](std::size_t at) {
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return std::pair{word(16), word(20)};
}

std::optional<std::pair<int, int>> png_file_size(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  return png_size(files::read_file(path));
}

fs::path DataFolder::write_plain_session(std::string_view name) const {
  const std::string token = sandbox().issue_session();
  return dir.write(name, json::dump_indented(sandbox().storage_state(token)));
}

#ifdef _WIN32
WindowDisplay::WindowDisplay() = default;
WindowDisplay::~WindowDisplay() = default;
#else
WindowDisplay::WindowDisplay() {
  if (const char* display = std::getenv("DISPLAY"); display && *display) return;
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("WindowDisplay: pipe failed");
  // Xvfb picks a free display number and writes it to this descriptor once it is ready.
  std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                                   "-screen",   "0",          "1600x1000x24",
                                   "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  std::string number;
  char c = 0;
  while (rc == 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(ready[0]);
  if (rc != 0 || number.empty()) {
    if (rc == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    throw std::runtime_error(
        "A window test needs a display: DISPLAY is not set and Xvfb could not be started "
        "(install the 'xvfb' package)");
  }
  server_ = pid;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

WindowDisplay::~WindowDisplay() {
  if (server_ == 0) return;
  ::unsetenv("DISPLAY");
  ::kill(static_cast<pid_t>(server_), SIGTERM);
  ::waitpid(static_cast<pid_t>(server_), nullptr, 0);
}
#endif

}  // namespace halvik::profi::testing
