/*
 * Starts the browser as a child process on POSIX systems and talks to it over two pipes, which the
 * child sees as descriptors 3 and 4. The spawn function prepares pipes, file actions, signal
 * settings, arguments and environment, then hands the parent's pipe ends and the process id to a
 * PosixBrowserProcess. Bytes then go out through write_all and come back through read_some, while
 * wait_for_exit and kill share a mutex and the recorded status. Once that status is set, the
 * process id is not signalled again.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/process.h"

extern char** environ;

namespace halvik::cdp {
namespace {

constexpr int CHILD_READ_FD = 3;
constexpr int CHILD_WRITE_FD = 4;

std::string errno_text(int error) {
  return std::strerror(error);
}

// Resets the variable to -1, so cleanup code can call this on descriptors that were never opened
// or are already closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves a descriptor above the range the child uses, so that the dup2 calls onto 3 and 4
// in the child can never overwrite one another.
int move_high(int fd) {
  // Takes the lowest free descriptor from 10 up. The given one is closed even on failure, so errno
  // is saved before close can change it.
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  int error = errno;
  ::close(fd);
  if (high < 0)
    throw BrowserLaunchError("Could not prepare the browser pipe: " + errno_text(error));
  return high;
}

class PosixSpawnFileActions {
 public:
  PosixSpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~PosixSpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class PosixSpawnAttributes {
 public:
  PosixSpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~PosixSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class PosixBrowserProcess final : public BrowserProcess {
 public:
  PosixBrowserProcess(pid_t pid, int write_fd, int read_fd)
      : pid_(pid), write_fd_(write_fd), read_fd_(read_fd) {}

  ~PosixBrowserProcess() override {
    kill();
    close_fd(write_fd_);
    close_fd(read_fd_);
  }

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // A pipe may take only part: if 4096 of 10000 bytes are accepted, the next round writes the
      // other 5904.
      ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;  // EPIPE: the browser is gone (SIGPIPE is ignored by the caller)
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Returns as soon as some bytes are there. A result of 0 stands for both the end of the stream
  // and a read error.
  std::size_t read_some(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(read_fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return 0;
    }
  }

  bool wait_for_exit(int timeout_ms) override {
    // Held for the whole wait, so kill and exit_status on another thread block until this returns.
    std::lock_guard lock(mutex_);
    if (status_) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // With WNOHANG, waitid also returns 0 while the child still runs; si_pid then stays 0, which
      // tells the two cases apart.
      siginfo_t info{};
      // WNOWAIT leaves the ended process unreaped, so its id (which is also the id of its
      // process group) cannot be reused before the helpers are swept below.
      int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc == 0 && info.si_pid == pid_) break;
      if (rc < 0 && errno != EINTR) {
        status_ = -1;  // not our child any more; nothing left to wait for
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Renderers, the zygote and the crash handler share the group; none may outlive us.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Reaping comes last because it frees the id that the group kill above relies on.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  void kill() override {
    {
      // Scoped so that the lock is released before wait_for_exit takes it again; the mutex is not
      // recursive.
      std::lock_guard lock(mutex_);
      if (status_) return;
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    wait_for_exit(10000);
  }

  std::optional<int> exit_status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  long long pid() const override { return pid_; }

 private:
  pid_t pid_;
  int write_fd_;
  int read_fd_;
  mutable std::mutex mutex_;
  std::optional<int> status_;
};

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::spawn(const SpawnOptions& options) {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the browser. If the second call fails, from_child
  // still holds -1 and only the first pipe needs closing.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    int error = errno;
    close_fd(to_child[0]);
    close_fd(to_child[1]);
    throw BrowserLaunchError("Could not create the browser pipes: " + errno_text(error));
  }
  int child_read = -1;
  int child_write = -1;
  try {
    // move_high closes what it is given even when it throws, so the array slot becomes -1 first
    // and the handler below cannot close it again.
    child_read = move_high(std::exchange(to_child[0], -1));
    child_write = move_high(std::exchange(from_child[1], -1));
  } catch (...) {
    close_fd(child_read);
    close_fd(to_child[1]);
    close_fd(from_child[0]);
    close_fd(from_child[1]);
    throw;
  }

  PosixSpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  std::string log = options.log_file.string();
  posix_spawn_file_actions_addopen(actions.get(), 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  // File actions run in the order they were added: descriptor 1 must be the log before 2 is copied
  // from it.
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  // The copies made by dup2 do not carry close-on-exec, so 3 and 4 survive into the browser while
  // the high originals close.
  posix_spawn_file_actions_adddup2(actions.get(), child_read, CHILD_READ_FD);
  posix_spawn_file_actions_adddup2(actions.get(), child_write, CHILD_WRITE_FD);

  // Own process group, so the helpers can be taken down together; default signal handling
  // and an empty mask, whatever this program set for itself.
  PosixSpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  // Group 0 makes the child's own id its group id, which is why kill can signal -pid_.
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setsigmask(attributes.get(), &empty);
  posix_spawnattr_setflags(
      attributes.get(),
      static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::string program = options.executable.string();
  std::vector<std::string> argv_storage;
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  // Pointers are taken only once argv_storage is complete, since growing the vector could move the
  // strings.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (!options.environment.count(name)) env_storage.emplace_back(entry);
  }
  for (const auto& [name, value] : options.environment)
    env_storage.emplace_back(name).append("=").append(value);
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                         envp.data());
  // The child's ends must close here, or the end of the stream is never seen.
  close_fd(child_read);
  close_fd(child_write);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    close_fd(to_child[1]);
    close_fd(from_child[0]);
    throw BrowserLaunchError("Could not start " + program + ": " + errno_text(rc));
  }
  return std::make_unique<PosixBrowserProcess>(pid, to_child[1], from_child[0]);
}

}  // namespace halvik::cdp

#endif  // _WIN32
