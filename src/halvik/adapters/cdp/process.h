// A browser child process joined to us by two anonymous pipes: the browser reads commands
// from one and writes replies and events to the other (--remote-debugging-pipe). No TCP port
// is ever opened. POSIX hands the pipe ends over as descriptors 3 and 4; Windows passes the
// two handle values with --remote-debugging-io-pipes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvik::cdp {

struct SpawnOptions {
  std::filesystem::path executable;
  // Arguments after the program name, in order. The pipe switch is added here.
  std::vector<std::string> arguments;
  // Variables set (or replaced) in the child's copy of our environment.
  std::map<std::string, std::string> environment;
  // The child's standard output and error are appended to this file.
  std::filesystem::path log_file;
};

// Owns the child and its pipe ends. One thread may read while another writes; spawn,
// wait_for_exit, kill and destruction belong to the owner's thread.
class BrowserProcess {
 public:
  // Starts the program. Throws BrowserLaunchError when it cannot be started at all.
  static std::unique_ptr<BrowserProcess> spawn(const SpawnOptions& options);

  virtual ~BrowserProcess() = default;
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  // Writes every byte, blocking while the pipe is full. False when the browser no longer
  // reads (it has exited); never raises a signal.
  virtual bool write_all(std::string_view bytes) = 0;
  // Reads what is available, blocking until something is; 0 means end of stream.
  virtual std::size_t read_some(char* buffer, std::size_t size) = 0;
  // Waits up to timeout_ms for the process to end; true once it has ended (and its helper
  // processes have been taken down with it).
  virtual bool wait_for_exit(int timeout_ms) = 0;
  // Ends the process and its helpers at once and waits for the end. Never throws.
  virtual void kill() = 0;
  // The exit status once the process has ended and been waited for.
  virtual std::optional<int> exit_status() const = 0;
  virtual long long pid() const = 0;

 protected:
  BrowserProcess() = default;
};

// Splits a byte stream into NUL-terminated messages and frames outgoing ones the same way.
class MessageFramer {
 public:
  // Appends bytes read from the pipe; complete messages are moved to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  // Bytes still waiting for their terminator.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

}  // namespace halvik::cdp
