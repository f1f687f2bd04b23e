// A Chromium-family browser started by us and driven over its debugging pipe, the browsing
// contexts inside it (cookies and local storage, importable and exportable in the JSON
// shape of Playwright's storage-state files) and their pages.
//
// Threading: one Browser with its contexts, pages and elements is driven by one thread at a
// time. is_connected() and is_open() may be asked from any thread. Every operation has a
// deadline, so a browser that hangs never blocks its caller for longer than asked.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/connection.h"
#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/page.h"
#include "halvik/support/json.h"

namespace halvik::cdp {

inline constexpr int VIEWPORT_WIDTH = 1440;
inline constexpr int VIEWPORT_HEIGHT = 900;

struct LaunchOptions {
  // The program to start (see find_browser_executable).
  std::filesystem::path executable;
  // Added after our own switches, in order. Switches that would open a debugging port
  // (--remote-debugging-port, --remote-debugging-address) are dropped: the pipe is the only
  // way in.
  std::vector<std::string> extra_arguments;
  // Without a window; otherwise a 1440x900 window at the top left corner of the screen.
  bool headless = true;
  // The profile folder. When absent a fresh temporary folder is made and removed on close.
  std::optional<std::filesystem::path> user_data_dir;
  // Longest wait for the browser's first answer.
  milliseconds launch_timeout{30000};
};

// The complete argument list (after the program name) for these options and profile
// folder. --no-sandbox is added only when running as root, where the sandbox cannot start.
std::vector<std::string> browser_arguments(const LaunchOptions& options,
                                           const std::filesystem::path& profile_dir,
                                           bool running_as_root);

struct ContextOptions {
  // The page size in CSS pixels. Headless, the viewport is set to exactly this; with a
  // window, the window is sized so that its inner area is this big.
  int viewport_width = VIEWPORT_WIDTH;
  int viewport_height = VIEWPORT_HEIGHT;
  // A storage-state document to start from: {"cookies": [...], "origins": [...]}.
  std::optional<json::Json> storage_state;
  // An isolated context has a cookie jar and storage of its own, shared with nothing else.
  // The shared (default) context is the browser's own profile and its first window.
  bool isolated = false;
};

class BrowserContext;
struct ContextCore;

class Browser {
 public:
  // Starts the browser with a fresh or given profile folder, the child's XDG_CONFIG_HOME
  // and XDG_CACHE_HOME pointed into it and its output in "browser.log" there. Returns
  // once the browser answers.
  // Throws BrowserLaunchError (program missing or not startable, exited during start-up,
  // no answer within launch_timeout; the message carries the exit status and the end of the
  // log). A temporary profile never survives a failed launch.
  // Ignores SIGPIPE for the whole process (a write to a dead browser must not kill us).
  static std::unique_ptr<Browser> launch(const LaunchOptions& options);

  // close().
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens a context. The shared context can be open once at a time (std::logic_error
  // otherwise); its first page is the tab the browser started with. A storage state is
  // applied before any page exists: cookies at once, local storage when a page of that
  // origin first loads. Throws ValueError for a malformed storage state, BrowserClosedError,
  // TimeoutError or ProtocolError.
  std::unique_ptr<BrowserContext> new_context(const ContextOptions& options = {});

  // True until the browser ends or is closed. Any thread.
  bool is_connected() const;
  // Asks the browser to quit, kills it (and its helpers) if it has not ended within a few
  // seconds, and removes a temporary profile. Idempotent; never throws.
  void close() noexcept;

  // "Chrome/156.0.8078.149" as the browser reports it.
  const std::string& version() const { return version_; }
  const std::filesystem::path& user_data_dir() const { return profile_dir_; }
  bool headless() const { return headless_; }
  long long pid() const;
  // The DevTools calls made so far and the time spent waiting on them (Connection::tally).
  Connection::CallTally call_tally() const;
  std::map<std::string, Connection::CallTally, std::less<>> call_tally_by_method() const;

 private:
  Browser() = default;

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<std::atomic<bool>> shared_context_open_;
  std::filesystem::path profile_dir_;
  bool temporary_profile_ = false;
  bool headless_ = true;
  bool closed_ = false;
  std::string version_;
};

// Cookies and local storage shared by a set of pages.
class BrowserContext {
 public:
  // close().
  ~BrowserContext();
  BrowserContext(const BrowserContext&) = delete;
  BrowserContext& operator=(const BrowserContext&) = delete;

  // Opens a page (a tab) ready for use: about:blank, viewport set, storage restoring in
  // place. Throws BrowserClosedError, TimeoutError or ProtocolError.
  std::unique_ptr<Page> new_page(milliseconds timeout = milliseconds(30000));

  // The cookies of the context (HttpOnly ones too) and the local storage of every origin
  // its pages show now or showed before their last navigate(), plus imported origins not
  // visited yet: {"cookies": [{name, value, domain, path, expires, httpOnly, secure,
  // sameSite}], "origins": [{origin, localStorage: [{name, value}]}]}. A session cookie has
  // expires -1; a cookie without SameSite reads "Lax". Throws BrowserClosedError,
  // TimeoutError or ProtocolError.
  json::Json storage_state(milliseconds timeout = milliseconds(10000));

  // True while the browser is connected and the context is not closed. Any thread.
  bool is_open() const;
  // Closes the context's pages (an isolated context is disposed of). Never throws.
  void close() noexcept;

 private:
  friend class Browser;
  explicit BrowserContext(std::shared_ptr<ContextCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ContextCore> core_;
};

// Storage-state documents <-> the browser's cookie records; exposed for tests.
// A protocol cookie (Storage.getCookies) as a storage-state cookie.
json::Json storage_cookie_from_protocol(const json::Json& cookie);
// A storage-state cookie as a Storage.setCookies record. Throws ValueError when name,
// value and domain or url are missing.
json::Json storage_cookie_to_protocol(const json::Json& cookie);

}  // namespace halvik::cdp
