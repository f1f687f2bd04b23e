#include "halvik/adapters/profi/profi_browser_source.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "halvik/adapters/cdp/finder.h"
#include "halvik/adapters/profi/page_scripts.h"
#include "halvik/config/installed_layout.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"

namespace halvik::profi {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds CARD_SCROLL_TIMEOUT{2000};
constexpr milliseconds CAPTURE_SETTLE_DELAY{200};
constexpr milliseconds CAPTURE_PICTURE_TIMEOUT{5000};

// The browser builds shipped with the program, when the installation pointed us at them.
std::optional<fs::path> shipped_browser_builds() {
  const char* value = std::getenv(std::string(config::BROWSER_BUILDS_ENVIRONMENT_VARIABLE).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A picture lost in a crash costs only its card's picture: the card then goes as text. Not
// waiting for the disk saves a sync of the file and of its folder per card.
void write_picture(const fs::path& path, const std::string& png) {
  files::write_file_replacing(path, png);
}

}  // namespace

ProfiAuthenticationRequired::ProfiAuthenticationRequired()
    : NamedError(std::string(PROFI_NOT_AUTHORIZED_MESSAGE)) {}

std::optional<json::Json> read_session_file(const fs::path& path,
                                            const platform::DataProtection& protection) {
  if (!file_exists(path)) return std::nullopt;
  const std::string content = files::read_file(path);
  const std::string trimmed = text::trim(content);
  if (protection.is_protected(trimmed)) return json::parse(protection.unprotect(trimmed));
  return json::parse(content);
}

void write_session_file(const fs::path& path, const json::Json& state,
                        const platform::DataProtection& protection) {
  if (path.has_parent_path()) files::create_private_directories(path.parent_path());
  files::write_file_atomic(path, protection.protect(json::dump_line(state)));
}

ProfiBrowserSource::ProfiBrowserSource(config::LiveSettings settings, fs::path session_path,
                                       std::optional<fs::path> import_session_path,
                                       bool interactive, std::optional<fs::path> screenshots_dir,
                                       const platform::DataProtection& protection,
                                       std::shared_ptr<const ports::Clock> clock)
    : settings_(std::move(settings)),
      session_path_(std::move(session_path)),
      import_session_path_(std::move(import_session_path)),
      interactive_(interactive),
      screenshots_dir_(std::move(screenshots_dir)),
      protection_(protection),
      clock_(std::move(clock)) {
  if (!clock_) throw std::invalid_argument("clock is required");
}

ProfiBrowserSource::~ProfiBrowserSource() {
  close();
}

std::optional<json::Json> ProfiBrowserSource::saved_storage_state() const {
  // The source's own file wins; the file of an earlier installation is only read, never
  // written. A damaged or foreign session file counts as no session: the reading then asks
  // for a login, and the login flow writes a good file over it.
  std::vector<fs::path> candidates{session_path_};
  if (import_session_path_) candidates.push_back(*import_session_path_);
  for (const fs::path& path : candidates) {
    if (!file_exists(path)) continue;
    try {
      return read_session_file(path, protection_);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

cdp::LaunchOptions ProfiBrowserSource::launch_options() const {
  cdp::LaunchOptions options;
  options.extra_arguments = settings_.browser_args;
  // The tutor logs in by hand: the window must show.
  if (interactive_) std::erase(options.extra_arguments, std::string("--start-minimized"));
  options.headless = settings_.headless && !interactive_;
  return options;
}

void ProfiBrowserSource::start() {
  if (page_) return;

  cdp::LaunchOptions options = launch_options();
  try {
    options.executable =
        cdp::find_browser_executable(settings_.browser_executable_path, shipped_browser_builds());
    browser_ = cdp::Browser::launch(options);
  } catch (const std::exception& e) {
    browser_.reset();
    throw std::runtime_error(std::string(PROFI_LAUNCH_FAILED_PREFIX) + e.what());
  }

  try {
    cdp::ContextOptions context_options;
    context_options.viewport_width = 1440;
    context_options.viewport_height = 900;
    context_options.storage_state = saved_storage_state();
    context_ = browser_->new_context(context_options);
    page_ = context_->new_page();
  } catch (...) {
    page_.reset();
    if (context_) context_->close();
    context_.reset();
    browser_->close();
    browser_.reset();
    throw;
  }
}

cdp::Page& ProfiBrowserSource::require_page() {
  if (!page_) throw std::runtime_error(std::string(PROFI_NOT_STARTED_MESSAGE));
  return *page_;
}

cdp::Page& ProfiBrowserSource::page() {
  return require_page();
}

void ProfiBrowserSource::open_login_page() {
  require_page().navigate(settings_.orders_url, ORDERS_PAGE_LOAD_TIMEOUT,
                          cdp::WaitUntil::DOM_CONTENT_LOADED);
}

bool ProfiBrowserSource::is_browser_open() const {
  try {
    return page_ && page_->is_open() && browser_ && browser_->is_connected();
  } catch (...) {
    return false;
  }
}

bool ProfiBrowserSource::ensure_browser_open() {
  if (is_browser_open()) return false;
  close();
  start();
  return true;
}

void ProfiBrowserSource::save_session() {
  if (!context_) return;
  write_session_file(session_path_, context_->storage_state(), protection_);
}

void ProfiBrowserSource::close() noexcept {
  if (context_) {
    try {
      // A browser closed by hand may still answer while it shuts down, with its cookies
      // already gone: only an open browser's session replaces the one saved last.
      if (is_browser_open()) save_session();
    } catch (...) {
      // A browser closed by hand cannot report its session; the last saved one stays.
    }
    try {
      context_->close();
    } catch (...) {
    }
  }
  if (browser_) {
    try {
      browser_->close();
    } catch (...) {
    }
  }
  page_.reset();
  context_.reset();
  browser_.reset();
}

std::vector<domain::Candidate> ProfiBrowserSource::fetch_candidates() {
  open_orders_page();
  return read_orders_page();
}

void ProfiBrowserSource::open_orders_page() {
  require_page().navigate(settings_.orders_url, ORDERS_PAGE_LOAD_TIMEOUT,
                          cdp::WaitUntil::DOM_CONTENT_LOADED);
  std::this_thread::sleep_for(ORDERS_PAGE_SETTLE_DELAY);
}

std::vector<domain::Candidate> ProfiBrowserSource::read_orders_page() {
  cdp::Page& tab = require_page();
  if (is_login_address(tab.url())) throw ProfiAuthenticationRequired();
  if (!tab.find_all(cdp::Selector::css("input[type='password']")).empty()) {
    throw ProfiAuthenticationRequired();
  }

  const json::Json found = tab.evaluate(scripts::READ_CARDS);
  const time::DateTime now = clock_->now();
  // Pictures are aged by the clock that stamped their files, whatever clock names them.
  if (screenshots_dir_) prune_pictures(*screenshots_dir_, time::now_local());

  std::vector<domain::Candidate> candidates;
  if (found.is_array()) {
    for (const json::Json& item : found) {
      const RawCard raw = RawCard::from_json(item);
      std::optional<domain::Candidate> candidate = build_candidate(raw, now);
      if (!candidate) continue;
      if (auto picture = take_card_picture(raw, *candidate, now)) {
        candidate->metadata["screenshot_path"] = picture->string();
      }
      candidates.push_back(std::move(*candidate));
    }
  }
  save_session();
  return candidates;
}

std::optional<fs::path> ProfiBrowserSource::take_card_picture(const RawCard& raw,
                                                              const domain::Candidate& candidate,
                                                              const time::DateTime& now) {
  if (!screenshots_dir_) return std::nullopt;
  cdp::Page& tab = require_page();
  const fs::path path = *screenshots_dir_ / card_picture_name(now, candidate.candidate_id);
  try {
    files::create_private_directories(*screenshots_dir_);
  } catch (const std::exception&) {
    return std::nullopt;
  }

  if (!raw.capture_id.empty()) {
    try {
      auto element = tab.scroll_to_first(
          "[data-halvik-capture=" + cdp::css_string(raw.capture_id) + "]", CARD_SCROLL_TIMEOUT);
      if (element) {
        std::this_thread::sleep_for(CAPTURE_SETTLE_DELAY);
        write_picture(path, element->screenshot(CAPTURE_PICTURE_TIMEOUT));
        return path;
      }
    } catch (const std::exception&) {
      // Falls back to the visible part of the page.
    }
  }
  try {
    write_picture(path, tab.screenshot());
    return path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace halvik::profi
