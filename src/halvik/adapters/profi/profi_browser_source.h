// The card source that reads the marketplace's orders page in a real browser, logged in
// through a saved browser session. The same tab is lent to the response actions.
//
// Threading: one thread at a time uses a source and its tab (the monitoring thread, or the
// login thread with a source of its own).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/browser.h"
#include "halvik/adapters/profi/card_reading.h"
#include "halvik/adapters/system_clock.h"
#include "halvik/config/live_settings.h"
#include "halvik/platform/data_protection.h"
#include "halvik/ports/ports.h"
#include "halvik/support/errors.h"

namespace halvik::profi {

// The orders page shows that the session is not logged in.
class ProfiAuthenticationRequired : public NamedError {
 public:
  ProfiAuthenticationRequired();
  const char* type_name() const noexcept override { return "ProfiAuthenticationRequired"; }
};

inline constexpr std::string_view PROFI_NOT_STARTED_MESSAGE =
    "ProfiBrowserSource.start() must be called first";
inline constexpr std::string_view PROFI_NOT_AUTHORIZED_MESSAGE =
    "Profi session is not authorized. Run the 'login' command first.";
inline constexpr std::string_view PROFI_LAUNCH_FAILED_PREFIX =
    "Could not launch the configured browser: ";

// Page load limit and the pause that lets the page's scripts draw the cards.
inline constexpr std::chrono::milliseconds ORDERS_PAGE_LOAD_TIMEOUT{60000};
inline constexpr std::chrono::milliseconds ORDERS_PAGE_SETTLE_DELAY{2500};

class ProfiBrowserSource : public ports::CandidateSource {
 public:
  // Nothing starts yet. `interactive` is the login flow's mode: always with a window and
  // without "--start-minimized". Without `screenshots_dir` no card pictures are taken.
  // `protection` guards the session file at rest. `clock` gives the reading's "now": the
  // cards' publication times and the pictures' names.
  ProfiBrowserSource(config::LiveSettings settings, std::filesystem::path session_path,
                     std::optional<std::filesystem::path> import_session_path = std::nullopt,
                     bool interactive = false,
                     std::optional<std::filesystem::path> screenshots_dir = std::nullopt,
                     const platform::DataProtection& protection = platform::user_data_protection(),
                     std::shared_ptr<const ports::Clock> clock = adapters::system_clock());
  // close().
  ~ProfiBrowserSource() override;
  ProfiBrowserSource(const ProfiBrowserSource&) = delete;
  ProfiBrowserSource& operator=(const ProfiBrowserSource&) = delete;

  // Launches the browser and opens a 1440x900 context with the saved session (the session
  // file, else the import file, else none) and one page. Nothing when a page exists.
  // Throws std::runtime_error "Could not launch the configured browser: <cause>".
  void start();
  // Shows the orders address (the marketplace sends a logged-out visitor to its login).
  void open_login_page();
  // The open tab. Throws std::runtime_error PROFI_NOT_STARTED_MESSAGE before start().
  cdp::Page& page();
  bool is_browser_open() const;
  // Starts afresh, with the saved session, when the browser was closed by hand. True when
  // it had to.
  bool ensure_browser_open();
  // One reading of the orders page: the fresh cards in page order, each with its picture
  // when a folder for them was given. Throws ProfiAuthenticationRequired on a login page;
  // browser errors (a page not loaded in 60 s, a failed script) leave as they are.
  std::vector<domain::Candidate> fetch_candidates() override;
  // Writes the context's cookies and local storage to the session file, protected. Nothing
  // without a context.
  void save_session();
  // Saves the session (of a browser still open) and shuts everything down; never fails.
  void close() noexcept;

  const config::LiveSettings& settings() const { return settings_; }
  const std::filesystem::path& session_path() const { return session_path_; }
  const std::optional<std::filesystem::path>& screenshots_dir() const { return screenshots_dir_; }
  // The present time for this source and the actions that borrow its tab.
  const ports::Clock& clock() const { return *clock_; }
  // The running browser, when started (for diagnostics and tests).
  cdp::Browser* browser() const { return browser_.get(); }

  // The browser's switches and window mode for these settings; the program is looked up by
  // start().
  cdp::LaunchOptions launch_options() const;
  // The two halves of fetch_candidates: going to the orders page and letting it settle,
  // then reading what it shows.
  void open_orders_page();
  std::vector<domain::Candidate> read_orders_page();
  // The picture of one card; the path written, or nothing.
  std::optional<std::filesystem::path> take_card_picture(const RawCard& raw,
                                                         const domain::Candidate& candidate,
                                                         const time::DateTime& now);

 private:
  cdp::Page& require_page();
  std::optional<json::Json> saved_storage_state() const;

  config::LiveSettings settings_;
  std::filesystem::path session_path_;
  std::optional<std::filesystem::path> import_session_path_;
  bool interactive_;
  std::optional<std::filesystem::path> screenshots_dir_;
  const platform::DataProtection& protection_;
  std::shared_ptr<const ports::Clock> clock_;

  std::unique_ptr<cdp::Browser> browser_;
  std::unique_ptr<cdp::BrowserContext> context_;
  std::unique_ptr<cdp::Page> page_;
};

// Starts a source for the length of a scope and closes it when the scope ends, also by an
// error.
class ProfiSourceScope {
 public:
  explicit ProfiSourceScope(ProfiBrowserSource& source) : source_(source) { source_.start(); }
  ~ProfiSourceScope() { source_.close(); }
  ProfiSourceScope(const ProfiSourceScope&) = delete;
  ProfiSourceScope& operator=(const ProfiSourceScope&) = delete;

 private:
  ProfiBrowserSource& source_;
};

// The session file: the storage-state document, protected per user. A plain document (an
// imported or hand-made file) is read as it is. Nothing when the file is missing.
std::optional<json::Json> read_session_file(const std::filesystem::path& path,
                                            const platform::DataProtection& protection);
void write_session_file(const std::filesystem::path& path, const json::Json& state,
                        const platform::DataProtection& protection);

}  // namespace halvik::profi
