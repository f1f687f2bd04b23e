#include "halvik/support/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "halvik/support/crypto.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace halvik::files {
namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

namespace {

[[noreturn, maybe_unused]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

#ifdef _WIN32
// The Windows error code stays in the error and is named in its message.
[[noreturn]] void fail_windows(const char* what, const fs::path& path, DWORD code) {
  throw fs::filesystem_error(std::string(what) + " (Windows error " + std::to_string(code) + ")",
                             path, std::error_code(static_cast<int>(code), std::system_category()));
}

// Writers share reading only: a replacement must not unlink a file while an append to it is
// still under way.
void write_and_sync(const fs::path& path, std::string_view bytes, bool append, bool sync = true) {
  HANDLE h =
      CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_windows("cannot open file", path, GetLastError());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      fail_windows("cannot write file", path, code);
    }
    bytes.remove_prefix(written);
  }
  if (sync && !FlushFileBuffers(h)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    fail_windows("cannot flush file", path, code);
  }
  CloseHandle(h);
}

// Replaces target by source in one rename. Where the file system offers POSIX semantics
// (NTFS since Windows 10 1607) the target may stay open in readers that share deletion, as
// this program's readers do; elsewhere (FAT, network shares, Wine) any open handle on the
// target refuses the rename, and the classic rename is the one tried. False with the Windows
// error code when it did not happen.
bool rename_replacing(const fs::path& source, const fs::path& target, DWORD& code) {
  // FileRenameInfoEx, which not every SDK declares at this Windows version.
  constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  static std::atomic<bool> posix_semantics{true};
  if (posix_semantics.load(std::memory_order_relaxed)) {
    HANDLE h = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      return false;
    }
    const std::wstring name = fs::absolute(target).make_preferred().wstring();
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The first member is Flags for FileRenameInfoEx: replace, with POSIX semantics.
    const DWORD flags = 0x1 | 0x2;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    const BOOL renamed =
        SetFileInformationByHandle(h, RENAME_INFO_EX, info, static_cast<DWORD>(buffer.size()));
    code = renamed ? 0 : GetLastError();
    CloseHandle(h);
    if (renamed) return true;
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED)
      posix_semantics.store(false, std::memory_order_relaxed);
  }
  if (MoveFileExW(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  code = GetLastError();
  return false;
}

// Appends what is left of the open file to `out` and closes the handle, also on failure.
void read_to_end(HANDLE h, const fs::path& path, std::string& out) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      fail_windows("cannot read file", path, code);
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  CloseHandle(h);
}

// Readers share everything, so that a writer can replace the file while it is being read.
std::string read_sharing_all(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_windows("cannot read file", path, GetLastError());
  std::string data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0)
    data.reserve(static_cast<std::size_t>(size.QuadPart));
  read_to_end(h, path, data);
  return data;
}

std::optional<FileTail> read_from_windows(const fs::path& path, std::uint64_t offset) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    fail_windows("cannot read file", path, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    fail_windows("cannot read file", path, code);
  }
  FileTail tail;
  tail.identity.device = info.dwVolumeSerialNumber;
  tail.identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  tail.offset = offset;
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    fail_windows("cannot read file", path, code);
  }
  read_to_end(h, path, tail.bytes);
  return tail;
}
#else
void write_and_sync(const fs::path& path, std::string_view bytes, bool append, bool sync = true) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) fail("cannot open file", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fail("cannot write file", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    fail("cannot flush file", path, err);
  }
  if (::close(fd) != 0) fail("cannot close file", path, errno);
}
#endif

}  // namespace

std::string read_file(const fs::path& path) {
#ifdef _WIN32
  return read_sharing_all(path);
#else
  std::optional<std::string> bytes = read_file_if_exists(path);
  if (!bytes) fail("cannot read file", path, ENOENT);
  return std::move(*bytes);
#endif
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  std::optional<FileTail> whole = read_file_from(path, 0);
  if (!whole) return std::nullopt;
  return std::move(whole->bytes);
}

std::optional<FileTail> read_file_from(const fs::path& path, std::uint64_t offset) {
#ifdef _WIN32
  return read_from_windows(path, offset);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", path, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    fail("cannot read file", path, err);
  }
  FileTail tail;
  tail.identity.device = static_cast<std::uint64_t>(info.st_dev);
  tail.identity.index = static_cast<std::uint64_t>(info.st_ino);
  tail.offset = offset;
  // Whole blocks, not a character at a time: the stores read their files at every load.
  // Up to the end as it is now, not as fstat saw it: an append may be under way.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > offset) tail.bytes.reserve(static_cast<std::size_t>(size - offset));
  char buffer[65536];
  auto position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, position);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail("cannot read file", path, err);
    }
    if (got == 0) break;
    tail.bytes.append(buffer, static_cast<std::size_t>(got));
    position += got;
  }
  ::close(fd);
  return tail;
#endif
}

fs::path temporary_sibling(const fs::path& target) {
  return target.parent_path() /
         ("." + target.filename().string() + "." + crypto::random_hex(16) + ".tmp");
}

void write_file_synced(const fs::path& path, std::string_view bytes) {
  write_and_sync(path, bytes, false);
}

void append_file_synced(const fs::path& path, std::string_view bytes) {
  write_and_sync(path, bytes, true);
}

void append_file(const fs::path& path, std::string_view bytes) {
  write_and_sync(path, bytes, true, false);
}

void create_private_directories(const fs::path& path) {
#ifdef _WIN32
  fs::create_directories(path);
#else
  std::error_code ec;
  if (path.empty() || fs::is_directory(path, ec)) return;
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) create_private_directories(parent);
  // Another thread may have made it meanwhile; something else in its place is a failure.
  if (::mkdir(path.c_str(), 0700) == 0) return;
  const int err = errno;
  if (err != EEXIST || !fs::is_directory(path, ec)) fail("cannot create directory", path, err);
#endif
}

void restrict_to_owner([[maybe_unused]] const fs::path& path) {
#ifndef _WIN32
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if (info.st_uid != ::geteuid() || (info.st_mode & S_ISVTX) != 0) return;
  if ((info.st_mode & 077) != 0) ::chmod(path.c_str(), info.st_mode & 07700);
#endif
}

void replace_file(const fs::path& source, const fs::path& target) {
#ifdef _WIN32
  // A reader that does not share deletion (an editor, a virus scanner), or any open handle
  // where the rename lacks POSIX semantics, holds the replacement up for a moment: try again
  // a few times, briefly, before giving up.
  DWORD code = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt > 0) Sleep(static_cast<DWORD>(12 << attempt));  // 24 ms doubling to 384 ms
    if (rename_replacing(source, target, code)) return;
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED &&
        code != ERROR_LOCK_VIOLATION)
      break;
  }
  fail_windows("cannot replace file", target, code);
#else
  if (std::rename(source.c_str(), target.c_str()) != 0) fail("cannot replace file", target, errno);
#endif
}

namespace {

void write_through_sibling(const fs::path& target, std::string_view bytes, bool sync) {
  fs::path tmp = temporary_sibling(target);
  try {
    write_and_sync(tmp, bytes, false, sync);
    replace_file(tmp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
}

}  // namespace

void write_file_replacing(const fs::path& target, std::string_view bytes) {
  write_through_sibling(target, bytes, false);
}

void write_file_atomic(const fs::path& target, std::string_view bytes) {
  write_through_sibling(target, bytes, true);
#ifndef _WIN32
  // Make the rename itself durable.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += LINE_TERMINATOR;
  }
  return out;
}

std::string with_platform_newlines(std::string text) {
  if (LINE_TERMINATOR == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out += LINE_TERMINATOR;
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace halvik::files
