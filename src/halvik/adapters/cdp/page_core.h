// Shared state behind BrowserContext, Page and Element, and the helpers their files share
// (not part of the public surface).
// Pages and elements hold the state by shared pointer, so a handle outliving its owner
// reports BrowserClosedError instead of touching freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/browser.h"
#include "halvik/adapters/cdp/connection.h"
#include "halvik/adapters/cdp/errors.h"
#include "halvik/support/json.h"

namespace halvik::cdp {

class PageCore;

// Name of the page binding through which the storage-restoring script reports an origin
// as done.
inline constexpr const char* STORAGE_BINDING = "__halvikStorageRestored";
// Object group of element handles; released on every navigation.
inline constexpr const char* ELEMENT_GROUP = "halvik-elements";

struct ContextCore {
  std::shared_ptr<Connection> connection;
  std::string browser_context_id;  // empty for the shared context
  ContextOptions options;
  bool headless = true;
  std::shared_ptr<std::atomic<bool>> shared_context_open;
  bool initial_tab_taken = false;

  mutable std::mutex mutex;
  bool closed = false;
  // origin -> [{name, value}] still to be written into local storage on first visit.
  json::Json pending_origins = json::Json::object();
  std::uint64_t pending_version = 0;
  // origin -> [{name, value}] as last read from a page before it navigated away.
  json::Json seen_origins = json::Json::object();
  std::vector<std::weak_ptr<PageCore>> pages;

  // Called from the reader thread: the origin's items are in place.
  void mark_restored(const std::string& origin);
  // The restoring script for the pending origins (empty when none) and its version.
  std::pair<std::string, std::uint64_t> restore_script() const;
  std::vector<std::shared_ptr<PageCore>> live_pages();
};

struct LifecycleRecord {
  std::string frame_id;
  std::string loader_id;
  std::string name;
};

class PageCore : public EventListener, public std::enable_shared_from_this<PageCore> {
 public:
  PageCore(std::shared_ptr<Connection> connection, std::shared_ptr<ContextCore> context,
           std::string target_id, std::string session_id);
  ~PageCore() override;

  // Registers for events; separate from construction so no event sees a half-built page.
  void start_listening();

  void on_event(const Event& event) override;
  void on_closed() override;

  // A command in this page's session; a closed page gives BrowserClosedError.
  json::Json send(std::string_view method, json::Json params, Deadline deadline);
  bool is_open() const;
  void mark_closed(const std::string& reason);

  // Waits for a lifecycle event of the load (frame, loader); false when the deadline
  // passes first; BrowserClosedError when the page goes away meanwhile.
  bool wait_lifecycle(const std::string& frame_id, const std::string& loader_id,
                      const std::string& name, Deadline deadline);

  // Runtime.evaluate / callFunctionOn with exception and time-out handling.
  json::Json evaluate_value(std::string_view expression, Deadline deadline);
  json::Json evaluate_remote(std::string_view expression, Deadline deadline);
  json::Json call_on(const std::string& object_id, std::string_view function_declaration,
                     const json::Json& args, Deadline deadline, bool by_value = true);
  // Elements held by an array object.
  std::vector<Element> elements_of(const json::Json& remote_object, Deadline deadline);
  std::vector<Element> find(const std::string& scope_object_id, const Selector& selector,
                            Deadline deadline);
  Element make_element(std::string object_id);

  // Keeps the restoring script in step with the context's pending origins.
  void sync_restore_script(Deadline deadline);
  // Origin and local storage items of the document shown now, or null.
  json::Json read_local_storage(Deadline deadline);

  void dispatch_key(const json::Json& params, Deadline deadline);
  void dispatch_keys(std::string_view keys, Deadline deadline);
  void type_text(std::string_view text, milliseconds delay, milliseconds per_key);
  void mouse_click(double x, double y, Deadline deadline);

  const std::shared_ptr<Connection> connection;
  const std::shared_ptr<ContextCore> context;
  const std::string target_id;
  const std::string session_id;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::string closed_reason_;
  std::deque<LifecycleRecord> lifecycle_;
  std::map<long long, std::string> context_origins_;
  bool listening_ = false;

  std::string restore_script_id_;
  std::uint64_t restore_version_ = 0;
};

// How often waits for a page's state look again.
inline constexpr milliseconds POLL_STEP{50};

// Whole milliseconds from one time to a later one; 0 when it is not later.
long long ms_between(Clock::time_point from, Clock::time_point to);

// Sleeps one polling step, or less when the deadline is nearer; false once it has passed.
bool pause_before_retry(Deadline deadline, milliseconds step = POLL_STEP);

// Runs an element action; whichever step its deadline cuts short, the TimeoutError says
// what the element was still doing, not which protocol command was waiting.
template <typename Body>
inline void timed_action(std::string_view action, milliseconds timeout, const std::string& state,
                         Body body) {
  try {
    body();
  } catch (const TimeoutError&) {
    throw TimeoutError(std::string(action) + ": element " + state + " (waited " +
                       std::to_string(timeout.count()) + " ms)");
  }
}

}  // namespace halvik::cdp
