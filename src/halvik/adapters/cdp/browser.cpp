/*
 * Starts a browser process, drives it over one shared connection and shuts it down again. A launch
 * yields a browser, which hands out contexts; a context opens pages by attaching to targets and
 * can export its cookies and local storage. A context and its pages share one core object, whose
 * mutex guards the closed flag, the page list and the local storage maps, while an atomic flag
 * shared with the browser admits one non-isolated context at a time. An imported storage state is
 * checked first; its cookies are sent when the context is created, its local storage waits in the
 * core.
 */
#include "halvik/adapters/cdp/browser.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "halvik/adapters/cdp/page_core.h"
#include "halvik/adapters/cdp/scripts.h"
#include "halvik/support/crypto.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"

namespace halvik::cdp {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Lives inside the profile folder, so it disappears with a temporary profile and has to be read
// before that folder is removed.
constexpr const char* LOG_NAME = "browser.log";

bool running_as_root() {
#ifdef _WIN32
  return false;
#else
  // The effective user counts, not the real one, so a process raised to root by sudo or setuid is
  // treated as root.
  return ::geteuid() == 0;
#endif
}

// The last lines of the browser's own output, to say why it did not start.
std::string log_tail(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  // A log that cannot be opened reads as an empty string, which gives an empty tail, and the
  // launch error then leaves out its browser output part.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  for (auto& line : halvik::text::split(all, "\n")) {
    std::string trimmed = halvik::text::trim(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  std::string out;
  // With 8 lines the loop starts at index 3 and joins the last five. The size test comes first
  // because the subtraction is unsigned and would wrap for fewer than five lines.
  for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
    out += (out.empty() ? "" : " / ") + lines[i];
  // Keeps the end of the text, where the latest output is. The limit counts bytes, and the three
  // dots come on top of it.
  if (out.size() > 800) out = "..." + out.substr(out.size() - 800);
  return out;
}

// Tries up to 20 times, 100 ms apart, so it can take about two seconds. Failures of the removal go
// into an error code, and if the folder outlasts every attempt it is left in place without a
// report.
void remove_tree(const fs::path& dir) {
  // Helper processes may still be letting go of files for a moment after the exit.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code error;
    fs::remove_all(dir, error);
    if (!fs::exists(dir, error)) return;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

// The message argument is built even when the condition holds, so whatever it reads must already
// be checked. That is why the cookie checks prove the name to be text before later messages quote
// it.
void require(bool condition, const std::string& message) {
  if (!condition) throw ValueError("Invalid storage state: " + message);
}

// Checks the document's shape and returns the protocol cookies and the origins.
std::pair<Json, Json> read_storage_state(const Json& state) {
  require(state.is_object(), "not a JSON object");
  Json cookies = Json::array();
  // A missing or null list counts as an empty one; a value of another type is refused. The same
  // holds for the origins and for each origin's local storage.
  if (auto c = state.find("cookies"); c != state.end() && !c->is_null()) {
    require(c->is_array(), "\"cookies\" is not a list");
    for (const auto& cookie : *c) cookies.push_back(storage_cookie_to_protocol(cookie));
  }
  Json origins = Json::object();
  if (auto o = state.find("origins"); o != state.end() && !o->is_null()) {
    require(o->is_array(), "\"origins\" is not a list");
    for (const auto& entry : *o) {
      // The tests rely on short-circuit order: the entry must be an object holding the key before
      // the key is looked up, because a lookup in a const object cannot add what is missing.
      require(entry.is_object() && entry.contains("origin") && entry["origin"].is_string(),
              "an origin without \"origin\"");
      Json items = Json::array();
      if (auto ls = entry.find("localStorage"); ls != entry.end() && !ls->is_null()) {
        require(ls->is_array(), "\"localStorage\" is not a list");
        for (const auto& item : *ls) {
          require(item.is_object() && item.contains("name") && item["name"].is_string() &&
                      item.contains("value") && item["value"].is_string(),
                  "a local storage item without a text name and value");
          // Copies just the two known fields, so extra fields in the input do not travel further.
          items.push_back({{"name", item["name"]}, {"value", item["value"]}});
        }
      }
      // Keyed by origin, so when an origin is listed twice the later non-empty entry replaces the
      // earlier one as a whole. An origin without items leaves no entry.
      if (!items.empty()) origins[entry["origin"].get<std::string>()] = std::move(items);
    }
  }
  return {cookies, origins};
}

// Sizes a window so that its inner area (the page) is the wanted size. A window that is
// minimised or maximised keeps its state; its size then stays what the launch gave it.
void size_window(PageCore& page, int width, int height, Deadline deadline) {
  // Bounds are read and set by window id, so the target's window is looked up once and the id
  // serves all attempts.
  Json window = page.connection->call("Browser.getWindowForTarget", {{"targetId", page.target_id}},
                                      "", deadline);
  long long window_id = window.value("windowId", 0LL);
  // The window system may not grant the exact size at once, so the result is measured again. After
  // three attempts the function returns with whatever size was reached, without an error.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Json bounds =
        page.connection->call("Browser.getWindowBounds", {{"windowId", window_id}}, "", deadline)
            .value("bounds", Json::object());
    if (bounds.value("windowState", "normal") != "normal") return;
    Json inner = page.evaluate_value(scripts::VIEWPORT_SIZE, deadline);
    int inner_width = inner.at(0).get<int>();
    int inner_height = inner.at(1).get<int>();
    if (inner_width == width && inner_height == height) return;
    // Bounds describe the outer window, so the missing inner size is added to them. Wanted
    // 1280x720, outer 1280x800 and inner 1264x640 give 1280+1280-1264 = 1296 by 800+720-640 = 880.
    page.connection->call("Browser.setWindowBounds",
                          {{"windowId", window_id},
                           {"bounds",
                            {{"width", bounds.value("width", width) + width - inner_width},
                             {"height", bounds.value("height", height) + height - inner_height}}}},
                          "", deadline);
    // The page learns of its new size a moment later.
    for (int wait = 0; wait < 20; ++wait) {
      Json now = page.evaluate_value(scripts::VIEWPORT_SIZE, deadline);
      // Any change ends the wait, even if it is not the final size, because the next attempt
      // measures afresh. Without a change the wait ends after about a second.
      if (now != inner) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
}

}  // namespace

// Takes the root flag as a parameter instead of asking the system, so the same arguments give the
// same command line on every machine.
std::vector<std::string> browser_arguments(const LaunchOptions& options,
                                           const fs::path& profile_dir, bool as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + files::path_to_utf8(profile_dir),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--password-store=basic",
      // A minimised or covered window must go on running the page's scripts at full pace.
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-features=Translate",
  };
  // A headless browser gets no window size here, as new_page overrides the device metrics of each
  // page. A real window starts at roughly the right size and is corrected by size_window.
  if (options.headless) {
    args.emplace_back("--headless=new");
    args.emplace_back("--disable-gpu");
  } else {
    args.emplace_back("--window-size=" + std::to_string(VIEWPORT_WIDTH) + "," +
                      std::to_string(VIEWPORT_HEIGHT));
    args.emplace_back("--window-position=0,0");
  }
  // Chromium refuses to start as root while its sandbox is on.
  if (as_root) args.emplace_back("--no-sandbox");
  // Matching by prefix drops both "--remote-debugging-port" and "--remote-debugging-port=9222".
  // The remaining extras follow the built-in switches in the order given.
  for (const auto& extra : options.extra_arguments) {
    // The pipe is the only way in: no debugging port, whatever the settings say.
    if (halvik::text::starts_with(extra, "--remote-debugging-port") ||
        halvik::text::starts_with(extra, "--remote-debugging-address"))
      continue;
    args.push_back(extra);
  }
  // Last, or the first tab opens chrome://newtab/.
  args.emplace_back("about:blank");
  return args;
}

// ---------------------------------------------------------------------------------------
// Browser

std::unique_ptr<Browser> Browser::launch(const LaunchOptions& options) {
#ifndef _WIN32
  // Writing to a pipe whose reader has died raises SIGPIPE, which by default ends the whole
  // process. Ignored, it turns into a failed write. The setting is process-wide and stays in force
  // after the launch.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::unique_ptr<Browser> browser(new Browser());
  browser->headless_ = options.headless;
  if (options.user_data_dir) {
    browser->profile_dir_ = *options.user_data_dir;
  } else {
    // The random part keeps browsers running side by side out of each other's profile. Only a
    // folder named here is marked temporary; one given by the caller is never deleted.
    browser->profile_dir_ =
        fs::temp_directory_path() / ("halvik-browser-" + halvik::crypto::random_hex(8));
    browser->temporary_profile_ = true;
  }
  fs::path log = browser->profile_dir_ / LOG_NAME;
  // Returns the exception instead of throwing it, so each handler reads as a throw. The order
  // matters: the log is read while its folder exists, the process is killed before the folder
  // goes, and closed_ keeps the destructor from repeating the clean-up.
  auto fail = [&](const std::string& message) {
    std::string tail = log_tail(log);
    if (browser->connection_) browser->connection_->process().kill();
    browser->connection_.reset();
    if (browser->temporary_profile_) remove_tree(browser->profile_dir_);
    browser->closed_ = true;
    return BrowserLaunchError(message + (tail.empty() ? "" : "; browser output: " + tail));
  };

  try {
    // Creates the profile folder along the way, which must exist before the spawn because the log
    // file is placed in it.
    fs::create_directories(browser->profile_dir_ / ".config");
    fs::create_directories(browser->profile_dir_ / ".cache");
    SpawnOptions spawn;
    spawn.executable = options.executable;
    spawn.arguments = browser_arguments(options, browser->profile_dir_, running_as_root());
    spawn.environment = {
        {"XDG_CONFIG_HOME", files::path_to_utf8(browser->profile_dir_ / ".config")},
        {"XDG_CACHE_HOME", files::path_to_utf8(browser->profile_dir_ / ".cache")}};
    spawn.log_file = log;
    // If the spawn throws, connection_ stays null, which is why the failure handler tests it
    // before killing anything.
    browser->connection_ = std::make_shared<Connection>(BrowserProcess::spawn(spawn));
  } catch (const BrowserLaunchError& e) {
    throw fail(e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    throw fail(std::string("Could not prepare the browser profile: ") + e.what());
  }

  // One deadline covers both start-up calls together, counted from after the spawn.
  Deadline deadline = deadline_after(options.launch_timeout);
  try {
    Json version = browser->connection_->call("Browser.getVersion", Json::object(), "", deadline);
    browser->version_ = version.value("product", "");
    browser->connection_->call("Target.setDiscoverTargets", {{"discover", true}}, "", deadline);
  } catch (const BrowserClosedError&) {
    auto& process = browser->connection_->process();
    // The connection can break before the process has fully ended. Waiting up to two seconds makes
    // it likelier that an exit status is there for the message.
    process.wait_for_exit(2000);
    auto status = process.exit_status();
    throw fail(files::path_to_utf8(options.executable) + " exited during start-up" +
               (status ? " with status " + std::to_string(*status) : ""));
  } catch (const TimeoutError&) {
    throw fail(files::path_to_utf8(options.executable) + " did not answer within " +
               std::to_string(options.launch_timeout.count()) + " ms");
  } catch (const ProtocolError& e) {
    throw fail(std::string("The browser refused to start a session: ") + e.what());
  }
  // Held by shared pointer, so a context that outlives its browser can still clear the flag.
  browser->shared_context_open_ = std::make_shared<std::atomic<bool>>(false);
  return browser;
}

Browser::~Browser() {
  close();
}

bool Browser::is_connected() const {
  return connection_ && connection_->is_connected();
}

Connection::CallTally Browser::call_tally() const {
  // Needs no null check, unlike is_connected and pid: a browser that launch returned keeps its
  // connection object, even after close.
  return connection_->tally();
}

std::map<std::string, Connection::CallTally, std::less<>> Browser::call_tally_by_method() const {
  return connection_->tally_by_method();
}

long long Browser::pid() const {
  return connection_ ? connection_->process().pid() : 0;
}

// Escalates in steps: ask the browser to close, wait up to five seconds for the exit, then kill
// it. Errors are swallowed because the destructor takes this path too, and a second call returns
// at once.
void Browser::close() noexcept {
  if (closed_) return;
  closed_ = true;
  try {
    if (connection_) {
      if (connection_->is_connected()) {
        try {
          connection_->call("Browser.close", Json::object(), "",
                            deadline_after(milliseconds(3000)));
        } catch (...) {
        }
      }
      auto& process = connection_->process();
      if (!process.wait_for_exit(5000)) process.kill();
      connection_->wait_until_closed(milliseconds(2000));
    }
  } catch (...) {
  }
  // Comes after the process has ended, since a running browser would go on writing to the folder.
  // It stands outside the try block so that a failed shutdown does not skip it.
  if (temporary_profile_) remove_tree(profile_dir_);
}

std::unique_ptr<BrowserContext> Browser::new_context(const ContextOptions& options) {
  if (!is_connected()) throw BrowserClosedError("Browser has been closed");
  // Checked before anything is created in the browser, so a malformed storage state throws with
  // nothing to undo.
  auto [cookies, origins] = options.storage_state
                                ? read_storage_state(*options.storage_state)
                                : std::pair<Json, Json>(Json::array(), Json::object());
  auto core = std::make_shared<ContextCore>();
  core->connection = connection_;
  core->options = options;
  core->headless = headless_;
  Deadline deadline = deadline_after(DEFAULT_TIMEOUT);
  if (options.isolated) {
    // With disposeOnDetach the browser drops the context by itself when the connection goes away.
    Json reply =
        connection_->call("Target.createBrowserContext", {{"disposeOnDetach", true}}, "", deadline);
    core->browser_context_id = reply.value("browserContextId", "");
  } else {
    // The exchange tests and sets in one step, so two threads cannot both win. The core receives
    // the flag only after winning; otherwise closing a refused context would release the flag of
    // the one in use.
    if (shared_context_open_->exchange(true))
      throw std::logic_error("The shared browser context is already open");
    core->shared_context_open = shared_context_open_;
  }
  try {
    if (!cookies.empty()) {
      Json params = {{"cookies", cookies}};
      if (!core->browser_context_id.empty()) params["browserContextId"] = core->browser_context_id;
      connection_->call("Storage.setCookies", std::move(params), "", deadline);
    }
    if (!origins.empty()) {
      // Local storage belongs to an origin and is reached through a page, so nothing is sent yet.
      // Until a page reports newer items, storage_state exports these.
      core->pending_origins = std::move(origins);
      core->pending_version = 1;
    }
  } catch (...) {
    // Runs the normal close on the half-made context, which disposes of it in the browser or
    // releases the shared flag, and then passes on the original error.
    BrowserContext(core).close();
    throw;
  }
  return std::unique_ptr<BrowserContext>(new BrowserContext(core));
}

// ---------------------------------------------------------------------------------------
// BrowserContext

BrowserContext::~BrowserContext() {
  close();
}

// A dead connection makes this false even when close was never called.
bool BrowserContext::is_open() const {
  std::lock_guard lock(core_->mutex);
  return !core_->closed && core_->connection->is_connected();
}

std::unique_ptr<Page> BrowserContext::new_page(milliseconds timeout) {
  if (!is_open()) throw BrowserClosedError("Browser context has been closed");
  // One deadline spans every step from finding the tab to sizing it, so slow early steps leave
  // less time for later ones.
  Deadline deadline = deadline_after(timeout);
  auto& connection = *core_->connection;
  // An empty id is the mark of the shared context; new_context sets one only for isolated
  // contexts.
  bool shared = core_->browser_context_id.empty();

  std::string target_id;
  // The flag is set before the search, so a context looks for the start-up tab once, even if the
  // search throws or finds nothing. Later pages get new tabs.
  if (shared && !core_->initial_tab_taken) {
    // The tab the browser started with: with a window, it is the window the user sees.
    core_->initial_tab_taken = true;
    Json targets = connection.call("Target.getTargets", Json::object(), "", deadline);
    for (const auto& info : targets.value("targetInfos", Json::array())) {
      // Skips tabs that already have a session attached. If none is left, the empty id leads to a
      // new tab below.
      if (info.value("type", "") == "page" && !info.value("attached", false)) {
        target_id = info.value("targetId", "");
        break;
      }
    }
  }
  if (target_id.empty()) {
    Json params = {{"url", "about:blank"}};
    if (!shared) params["browserContextId"] = core_->browser_context_id;
    target_id = connection.call("Target.createTarget", std::move(params), "", deadline)
                    .value("targetId", "");
  }

  std::shared_ptr<PageCore> page;
  try {
    // In flat mode the page's messages travel over the same connection, told apart by the session
    // id.
    Json attached = connection.call("Target.attachToTarget",
                                    {{"targetId", target_id}, {"flatten", true}}, "", deadline);
    page = std::make_shared<PageCore>(core_->connection, core_, target_id,
                                      attached.value("sessionId", ""));
    // Must come before the enable calls: enabling a domain makes the browser send events at once,
    // such as those for script contexts that already exist.
    page->start_listening();
    page->send("Page.enable", Json::object(), deadline);
    page->send("Page.setLifecycleEventsEnabled", {{"enabled", true}}, deadline);
    page->send("Runtime.enable", Json::object(), deadline);
    page->sync_restore_script(deadline);
    // A page without focus (headless, or a window behind others) still gets focus events.
    page->send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, deadline);
    const auto& o = core_->options;
    if (core_->headless) {
      page->send("Emulation.setDeviceMetricsOverride",
                 {{"width", o.viewport_width},
                  {"height", o.viewport_height},
                  {"deviceScaleFactor", 1},
                  {"mobile", false}},
                 deadline);
    } else {
      size_window(*page, o.viewport_width, o.viewport_height, deadline);
    }
  } catch (...) {
    // Closes the tab that was only partly set up, which would otherwise stay open without an
    // owner.
    connection.post("Target.closeTarget", {{"targetId", target_id}}, "");
    throw;
  }
  {
    // Only a fully set up page enters the list, so storage_state and close do not meet one that is
    // still being prepared.
    std::lock_guard lock(core_->mutex);
    core_->pages.push_back(page);
  }
  return std::unique_ptr<Page>(new Page(page));
}

// Fetches the cookies with one call for the whole context and local storage page by page, all
// under one deadline. The result has the shape read_storage_state accepts, so it can seed a new
// context.
Json BrowserContext::storage_state(milliseconds timeout) {
  Deadline deadline = deadline_after(timeout);
  Json params = Json::object();
  if (!core_->browser_context_id.empty()) params["browserContextId"] = core_->browser_context_id;
  Json reply = core_->connection->call("Storage.getCookies", std::move(params), "", deadline);
  Json cookies = Json::array();
  for (const auto& cookie : reply.value("cookies", Json::array()))
    cookies.push_back(storage_cookie_from_protocol(cookie));

  // Imported origins not visited yet, then what pages showed before they moved on, then
  // what pages show now: later readings win.
  Json origins;
  {
    // The maps are copied under the lock, which is released before the slow page reads. Items
    // replace each other per origin as a whole: pending a=1, seen b=2 gives only b=2.
    std::lock_guard lock(core_->mutex);
    origins = core_->pending_origins;
    for (const auto& [origin, items] : core_->seen_origins.items()) origins[origin] = items;
  }
  for (const auto& page : core_->live_pages()) {
    if (!page->is_open()) continue;
    try {
      Json now = page->read_local_storage(deadline);
      if (now.is_object() && now.contains("origin")) {
        // An empty reading counts too: it replaces older items, and the origin then drops out of
        // the final list. Storing the reading in the core keeps it for later exports, after the
        // page has moved on.
        origins[now["origin"].get<std::string>()] = now["items"];
        std::lock_guard lock(core_->mutex);
        core_->seen_origins[now["origin"].get<std::string>()] = now["items"];
      }
    } catch (const TimeoutError&) {
      // Caught ahead of the general handler, which would swallow it and return an incomplete
      // export as if it were whole.
      throw;
    } catch (const std::exception&) {
      // A page that closes meanwhile or shows no readable document adds nothing.
    }
  }
  Json origin_list = Json::array();
  for (const auto& [origin, items] : origins.items()) {
    if (items.is_array() && !items.empty())
      origin_list.push_back({{"origin", origin}, {"localStorage", items}});
  }
  return {{"cookies", std::move(cookies)}, {"origins", std::move(origin_list)}};
}

// The flag is set under the lock before any work, so one caller does the closing. Another caller
// returns at once, possibly before the first has finished.
void BrowserContext::close() noexcept {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed) return;
    core_->closed = true;
  }
  try {
    for (const auto& page : core_->live_pages()) {
      if (page->is_open()) {
        try {
          core_->connection->call("Target.closeTarget", {{"targetId", page->target_id}}, "",
                                  deadline_after(milliseconds(5000)));
        } catch (...) {
        }
      }
      // Done even when the close call failed or timed out, so the page object counts as closed
      // either way.
      page->mark_closed("its context was closed");
    }
    // The shared context has no id and is not disposed of; its cookies stay with the browser.
    if (!core_->browser_context_id.empty() && core_->connection->is_connected()) {
      core_->connection->call("Target.disposeBrowserContext",
                              {{"browserContextId", core_->browser_context_id}}, "",
                              deadline_after(milliseconds(5000)));
    }
  } catch (...) {
  }
  // Released last, so the next shared context cannot open while this one's tabs are still closing,
  // and outside the try block so that an error cannot leave it taken.
  if (core_->shared_context_open) core_->shared_context_open->store(false);
}

// ---------------------------------------------------------------------------------------
// Storage-state cookies

Json storage_cookie_from_protocol(const Json& cookie) {
  // A missing expiry defaults to -1 and so counts as a session cookie; a set session flag wins
  // over any expiry.
  bool session = cookie.value("session", false) || cookie.value("expires", -1.0) < 0;
  Json out = {{"name", cookie.value("name", "")},
              {"value", cookie.value("value", "")},
              {"domain", cookie.value("domain", "")},
              {"path", cookie.value("path", "/")}};
  if (session) {
    out["expires"] = -1;
  } else {
    // The key is certain to exist here, because a missing one would have taken the session branch.
    out["expires"] = cookie["expires"];
  }
  out["httpOnly"] = cookie.value("httpOnly", false);
  out["secure"] = cookie.value("secure", false);
  // The browser leaves sameSite out when the cookie set none; it then behaves as Lax.
  out["sameSite"] = cookie.value("sameSite", "Lax");
  return out;
}

// Name, value and a domain or url are required and throw when absent. Optional fields of the wrong
// type do not throw; they are left out or, for the path, replaced by "/".
Json storage_cookie_to_protocol(const Json& cookie) {
  require(cookie.is_object(), "a cookie is not an object");
  require(cookie.contains("name") && cookie["name"].is_string(), "a cookie without a name");
  require(cookie.contains("value") && cookie["value"].is_string(),
          "cookie " + cookie["name"].get<std::string>() + " has no text value");
  bool has_domain = cookie.contains("domain") && cookie["domain"].is_string() &&
                    !cookie["domain"].get<std::string>().empty();
  bool has_url = cookie.contains("url") && cookie["url"].is_string();
  // Without either of them the browser could not tell which site the cookie belongs to. When both
  // are given, both are passed on.
  require(has_domain || has_url,
          "cookie " + cookie["name"].get<std::string>() + " has neither domain nor url");
  Json out = {{"name", cookie["name"]}, {"value", cookie["value"]}};
  if (has_url) out["url"] = cookie["url"];
  if (has_domain) out["domain"] = cookie["domain"];
  out["path"] = cookie.contains("path") && cookie["path"].is_string() ? cookie["path"] : Json("/");
  if (auto v = cookie.find("secure"); v != cookie.end() && v->is_boolean()) out["secure"] = *v;
  if (auto v = cookie.find("httpOnly"); v != cookie.end() && v->is_boolean()) out["httpOnly"] = *v;
  if (auto v = cookie.find("sameSite"); v != cookie.end() && v->is_string()) {
    std::string same_site = v->get<std::string>();
    // The comparison is exact, so "lax" in lower case is left out, just like an unknown word.
    if (same_site == "Strict" || same_site == "Lax" || same_site == "None")
      out["sameSite"] = same_site;
  }
  // A session cookie (-1 or no expiry) is written without one.
  if (auto v = cookie.find("expires"); v != cookie.end() && v->is_number() && v->get<double>() > 0)
    out["expires"] = *v;
  return out;
}

}  // namespace halvik::cdp
