/*
 * Lets one process at a time hold a named lock, so a second start can detect the first. Windows
 * uses a named mutex whose mere existence is the signal; other systems use an exclusive flock on a
 * file. In both cases the lock lasts as long as the guard keeps its handle or descriptor, and the
 * system drops it if the process dies. The scoped type acquires through a guard it does not own
 * and releases it at the end of the scope.
 */
#include "halvik/platform/single_instance.h"

#include <cerrno>
#include <cstring>

#include "halvik/platform/user_environment.h"
#include "halvik/support/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace halvik::platform {

namespace {

#ifndef _WIN32
// The mutex name without its namespace prefix, with anything but letters, digits, dots,
// dashes and underscores replaced, so it is always one plain file name.
std::string lock_file_name(const std::string& name) {
  // For example, "Local\My App" loses everything up to the backslash, the blank becomes an
  // underscore, and the result is "My_App.lock".
  std::string base = name;
  if (auto slash = base.find_last_of("\\/"); slash != std::string::npos) base.erase(0, slash + 1);
  for (char& c : base) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // Reached when the name is empty or ends in a slash.
  if (base.empty()) base = "Halvik";
  return base + ".lock";
}
#endif

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::string name, std::filesystem::path fallback_directory)
    : name_(std::move(name)), fallback_directory_(std::move(fallback_directory)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  release();
}

#ifdef _WIN32

std::filesystem::path SingleInstanceGuard::lock_file_path() const {
  return {};
}

bool SingleInstanceGuard::held() const {
  return handle_ != nullptr;
}

// Returns false when another holder exists and throws when the mutex cannot be created. A repeated
// call on a holding guard returns true.
bool SingleInstanceGuard::acquire() {
  if (handle_ != nullptr) return true;
  const std::wstring wide = files::path_from_utf8(name_).wstring();
  // Cleared so that the code read after CreateMutexW cannot be left over from an earlier call.
  SetLastError(0);
  HANDLE handle = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD error = GetLastError();
  if (handle == nullptr) {
    throw SingleInstanceError("Windows не смогла создать блокировку приложения (код " +
                              std::to_string(error) + ")");
  }
  // Creation also succeeds for an existing mutex and returns a handle to it. That handle is
  // closed, or this process would keep the name alive after the first one exits.
  if (error == ERROR_ALREADY_EXISTS_CODE) {
    CloseHandle(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

void SingleInstanceGuard::release() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

#else

std::filesystem::path SingleInstanceGuard::lock_file_path() const {
  std::filesystem::path folder;
  if (auto runtime = get_environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    folder = files::path_from_utf8(*runtime);
  } else if (!fallback_directory_.empty()) {
    folder = fallback_directory_;
  } else {
    folder = std::filesystem::temp_directory_path();
  }
  return folder / lock_file_name(name_);
}

bool SingleInstanceGuard::held() const {
  return descriptor_ >= 0;
}

bool SingleInstanceGuard::acquire() {
  if (descriptor_ >= 0) return true;
  const std::filesystem::path path = lock_file_path();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited copy would hold
  // the lock after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    throw SingleInstanceError("Не удалось создать блокировку приложения " +
                              files::path_to_utf8(path) + ": " + std::strerror(error));
  }
  // LOCK_NB makes the call return at once, with EWOULDBLOCK meaning that the lock is held
  // elsewhere.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    throw SingleInstanceError("Не удалось создать блокировку приложения " +
                              files::path_to_utf8(path) + ": " + std::strerror(error));
  }
  descriptor_ = fd;
  return true;
}

void SingleInstanceGuard::release() {
  if (descriptor_ < 0) return;
  // Closing the descriptor drops the lock; the file stays for the next start.
  ::close(descriptor_);
  descriptor_ = -1;
}

#endif

// If this throws, the destructor does not run, so a failed attempt releases nothing. A guard that
// was already held is accepted, and is released when this scope ends.
ScopedSingleInstance::ScopedSingleInstance(SingleInstanceGuard& guard) : guard_(guard) {
  if (!guard_.acquire()) throw SingleInstanceError("Halvik уже запущен");
}

ScopedSingleInstance::~ScopedSingleInstance() {
  guard_.release();
}

}  // namespace halvik::platform
