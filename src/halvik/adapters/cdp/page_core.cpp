/*
 * Drives one browser tab through its DevTools protocol session and keeps what the threads share
 * about it. Commands go out through send, while events come in through on_event, which updates the
 * records under mutex_ and wakes the waiter in wait_lifecycle. Script calls, element lookup and
 * input are built on send, and objects kept as handles go into one object group. The context holds
 * the local storage still to be restored: sync_restore_script installs a script for it, and the
 * binding event that answers takes the origin off the list. Events arrive only after
 * start_listening, and elements can be made only once a shared_ptr owns the page.
 */
#include "halvik/adapters/cdp/page.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/keyboard.h"
#include "halvik/adapters/cdp/page_core.h"
#include "halvik/adapters/cdp/scripts.h"
#include "halvik/support/text.h"

namespace halvik::cdp {
namespace {

using json::Json;

// Once the list is full the oldest record goes first, so a wait must begin before this many later
// events have arrived.
constexpr std::size_t LIFECYCLE_LIMIT = 256;

// Members of an event's parameters; a member of another type than the protocol's reads as
// absent, so a malformed event never stops the connection's reader.
std::string event_text(const Json& params, const char* key, const std::string& absent = {}) {
  if (!params.is_object()) return absent;
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : absent;
}

// A missing or non-integer member reads as 0, so callers cannot tell it from a real 0.
long long event_integer(const Json& params, const char* key) {
  if (!params.is_object()) return 0;
  auto it = params.find(key);
  return it != params.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// Values JSON cannot carry, such as NaN, come back as their text in unserializableValue. An
// undefined result has neither member and reads as null.
Json value_of(const Json& remote) {
  if (auto v = remote.find("value"); v != remote.end()) return *v;
  if (auto u = remote.find("unserializableValue"); u != remote.end()) return *u;
  return nullptr;
}

// The script's own error text: "Error: boom" without the stack lines.
std::string exception_message(const Json& details) {
  // The conditional yields a temporary copy in both cases; binding it to a const reference keeps
  // it alive to the end of the function.
  const Json& exception = details.contains("exception") ? details["exception"] : Json::object();
  if (auto d = exception.find("description"); d != exception.end() && d->is_string()) {
    std::string text = d->get<std::string>();
    // Only the part from the first stack line on is cut, so a message of several lines survives:
    // "Error: a\nb\n    at f" becomes "Error: a\nb".
    if (auto at = text.find("\n    at "); at != std::string::npos) text.resize(at);
    return text;
  }
  // Script may throw something that is not an Error; a thrown string has a value but no
  // description.
  if (auto v = exception.find("value"); v != exception.end()) return json::to_text(*v);
  return details.value("text", std::string("Script failed"));
}

// A script that throws still gives a successful protocol reply, so this has to run before the
// reply's result is used.
void throw_if_exception(const Json& reply) {
  auto details = reply.find("exceptionDetails");
  if (details == reply.end()) return;
  std::string message = exception_message(*details);
  // A terminated script is known only by this text; mapping it to TimeoutError gives callers the
  // same type as when the command itself runs out of time.
  if (message.find("Execution was terminated") != std::string::npos) {
    throw TimeoutError("Script was stopped at its time-out");
  }
  throw ScriptError(message);
}

// The time-out is what is left until the deadline, at least 1: 250 ms ahead gives 250, while a
// deadline already passed gives 0 from ms_between and is raised to 1. Without by_value the result
// stays in the browser as a handle, so it joins the element group to be released with it.
Json evaluate_params(std::string_view expression, Deadline deadline, bool by_value) {
  Json params = {{"expression", expression},
                 {"returnByValue", by_value},
                 {"awaitPromise", true},
                 {"userGesture", true},
                 // The browser stops a runaway script itself at our deadline.
                 {"timeout", std::max<long long>(1, ms_between(Clock::now(), deadline))}};
  if (!by_value) params["objectGroup"] = ELEMENT_GROUP;
  return params;
}

std::string normalized(std::string_view s) {
  return halvik::text::collapse_whitespace(s);
}

// A selector without a name accepts every node. Whitespace is collapsed on both sides first; then
// EXACT compares with case, and otherwise the wanted text may stand anywhere regardless of case,
// so "save" matches "Save as" only in the second mode.
bool name_matches(const std::string& name, const Selector& selector) {
  if (!selector.name()) return true;
  std::string have = normalized(name);
  std::string want = normalized(*selector.name());
  if (selector.match() == Selector::Match::EXACT) return have == want;
  return halvik::text::casefold(have).find(halvik::text::casefold(want)) != std::string::npos;
}

}  // namespace

long long ms_between(Clock::time_point from, Clock::time_point to) {
  // The cast drops fractions, so 1.9 ms counts as 1, and a negative span is raised to 0.
  return std::max<long long>(0, std::chrono::duration_cast<milliseconds>(to - from).count());
}

bool pause_before_retry(Deadline deadline, milliseconds step) {
  auto now = Clock::now();
  if (now >= deadline) return false;
  // With 20 ms left and a step of 50 ms this sleeps 20 ms, and the check below then returns false.
  std::this_thread::sleep_until(std::min(deadline, now + step));
  return Clock::now() < deadline;
}

// ---------------------------------------------------------------------------------------
// ContextCore

void ContextCore::mark_restored(const std::string& origin) {
  std::lock_guard lock(mutex);
  // The version moves only when an origin is really removed, so a repeated report does not make
  // the pages reinstall their scripts.
  if (pending_origins.contains(origin)) {
    pending_origins.erase(origin);
    ++pending_version;
  }
}

// Script and version are read under one lock, so the version always belongs to that script.
// Invalid UTF-8 in a stored item is replaced in the dump instead of throwing.
std::pair<std::string, std::uint64_t> ContextCore::restore_script() const {
  std::lock_guard lock(mutex);
  if (pending_origins.empty()) return {"", pending_version};
  // Runs before the page's own scripts in every new document; the binding tells us the
  // origin is done, so later documents of that origin keep what the page wrote since.
  std::string script = "(" + std::string(scripts::RESTORE_STORAGE) + ")(" +
                       pending_origins.dump(-1, ' ', false, Json::error_handler_t::replace) + ", " +
                       Json(STORAGE_BINDING).dump() + ");";
  return {script, pending_version};
}

// Drops the entries of destroyed pages on the way. The result holds shared pointers, so the pages
// stay alive while the caller works on them without the lock.
std::vector<std::shared_ptr<PageCore>> ContextCore::live_pages() {
  std::lock_guard lock(mutex);
  std::vector<std::shared_ptr<PageCore>> out;
  std::vector<std::weak_ptr<PageCore>> kept;
  for (auto& weak : pages) {
    if (auto page = weak.lock()) {
      out.push_back(page);
      kept.push_back(weak);
    }
  }
  pages.swap(kept);
  return out;
}

// ---------------------------------------------------------------------------------------
// PageCore

PageCore::PageCore(std::shared_ptr<Connection> connection_, std::shared_ptr<ContextCore> context_,
                   std::string target_id_, std::string session_id_)
    : connection(std::move(connection_)),
      context(std::move(context_)),
      target_id(std::move(target_id_)),
      session_id(std::move(session_id_)) {}

PageCore::~PageCore() {
  // The connection was given a bare pointer to this object, which must not outlast it.
  if (listening_) connection->remove_listener(this);
}

void PageCore::start_listening() {
  listening_ = true;
  connection->add_listener(this);
}

// Handles events of this page's own session, and those without a session that name its target or
// session; others are ignored. It runs on the connection's reader thread, so it must not wait for
// a reply that the same thread would have to read: the dialog is answered with post, not send.
void PageCore::on_event(const Event& event) {
  const Json& p = event.params;
  if (event.session_id == session_id) {
    if (event.method == "Page.lifecycleEvent") {
      {
        std::lock_guard lock(mutex_);
        lifecycle_.push_back(
            {event_text(p, "frameId"), event_text(p, "loaderId"), event_text(p, "name")});
        if (lifecycle_.size() > LIFECYCLE_LIMIT) lifecycle_.pop_front();
      }
      cv_.notify_all();
    } else if (event.method == "Runtime.executionContextCreated") {
      const Json& c = p.is_object() && p.contains("context") ? p["context"] : Json::object();
      std::lock_guard lock(mutex_);
      // Kept so that a later binding call, which carries only the context id, can be traced to its
      // origin.
      context_origins_[event_integer(c, "id")] = event_text(c, "origin");
    } else if (event.method == "Runtime.executionContextDestroyed") {
      std::lock_guard lock(mutex_);
      context_origins_.erase(event_integer(p, "executionContextId"));
    } else if (event.method == "Runtime.executionContextsCleared") {
      std::lock_guard lock(mutex_);
      context_origins_.clear();
    } else if (event.method == "Runtime.bindingCalled" &&
               event_text(p, "name") == STORAGE_BINDING) {
      // The origin comes from the browser's record of the calling document, never from
      // what the page passes: a page can only report its own origin as restored.
      std::string origin;
      {
        // The origin is copied out so that mutex_ is free before mark_restored takes the context's
        // own mutex; the two are not held together here.
        std::lock_guard lock(mutex_);
        auto it = context_origins_.find(event_integer(p, "executionContextId"));
        if (it != context_origins_.end()) origin = it->second;
      }
      // An id with no recorded context leaves the origin empty, and the report is dropped.
      if (!origin.empty()) context->mark_restored(origin);
    } else if (event.method == "Page.javascriptDialogOpening") {
      // Nobody is there to answer a dialog; an open one would stall every script. Leaving
      // a page is allowed, everything else is dismissed.
      connection->post("Page.handleJavaScriptDialog",
                       {{"accept", event_text(p, "type") == "beforeunload"}}, session_id);
    } else if (event.method == "Inspector.detached") {
      mark_closed("the page was detached (" + event_text(p, "reason", "closed") + ")");
    } else if (event.method == "Inspector.targetCrashed") {
      mark_closed("the page crashed");
    }
  } else if (event.session_id.empty()) {
    if ((event.method == "Target.targetDestroyed" && event_text(p, "targetId") == target_id) ||
        (event.method == "Target.detachedFromTarget" && event_text(p, "sessionId") == session_id)) {
      mark_closed("the page was closed");
    } else if (event.method == "Target.targetCrashed" && event_text(p, "targetId") == target_id) {
      mark_closed("the page crashed");
    }
  }
}

void PageCore::on_closed() {
  mark_closed("the browser has been closed");
}

void PageCore::mark_closed(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // The first reason stays: a crash followed by the target's destruction is still reported as a
    // crash.
    if (closed_) return;
    closed_ = true;
    closed_reason_ = reason;
  }
  // Waiters are woken and the session failed after mutex_ is released, because the threads this
  // sets going may need it at once.
  cv_.notify_all();
  connection->fail_session(session_id, "Page is closed: " + reason);
}

bool PageCore::is_open() const {
  std::lock_guard lock(mutex_);
  return !closed_ && connection->is_connected();
}

Json PageCore::send(std::string_view method, Json params, Deadline deadline) {
  {
    // The lock covers only the check. Held during the call, it would block on_event on the reader
    // thread, and the reply could not arrive.
    std::lock_guard lock(mutex_);
    if (closed_) throw BrowserClosedError("Page is closed: " + closed_reason_);
  }
  try {
    return connection->call(method, std::move(params), session_id, deadline);
  } catch (const ProtocolError& e) {
    // -32001: the browser no longer knows the session, so the tab is gone.
    if (e.code() == -32001) {
      // Recording the closure makes later commands fail at the check above without asking the
      // browser, and wakes a thread in wait_lifecycle.
      mark_closed("the page was closed");
      throw BrowserClosedError("Page is closed: the page was closed");
    }
    throw;
  }
}

bool PageCore::wait_lifecycle(const std::string& frame_id, const std::string& loader_id,
                              const std::string& name, Deadline deadline) {
  std::unique_lock lock(mutex_);
  // Looks through the records already stored, so an event that came before the wait began still
  // counts. The loader id keeps an earlier load of the same frame from matching.
  auto seen = [&] {
    return std::any_of(lifecycle_.begin(), lifecycle_.end(), [&](const LifecycleRecord& r) {
      return r.frame_id == frame_id && r.loader_id == loader_id && r.name == name;
    });
  };
  bool done = cv_.wait_until(lock, deadline, [&] { return closed_ || seen(); });
  // Closure is tested first, so a page that has gone throws even if the event had been seen.
  if (closed_) throw BrowserClosedError("Page is closed: " + closed_reason_);
  return done;
}

namespace {

// After a time-out: a page whose main thread is still busy gets its script terminated,
// while an idle one is left alone (a termination request would hit its next script).
void unstick(PageCore& page) {
  // Evaluates a trivial expression: an answer within 300 ms means the main thread is free, a
  // time-out means it is stuck. Other errors are swallowed so that the caller can rethrow its own
  // TimeoutError, which may come up to 300 ms after the deadline.
  try {
    page.connection->call("Runtime.evaluate", {{"expression", "0"}}, page.session_id,
                          deadline_after(milliseconds(300)));
  } catch (const TimeoutError&) {
    page.connection->post("Runtime.terminateExecution", Json::object(), page.session_id);
  } catch (...) {
  }
}

}  // namespace

Json PageCore::evaluate_value(std::string_view expression, Deadline deadline) {
  Json reply;
  try {
    reply = send("Runtime.evaluate", evaluate_params(expression, deadline, true), deadline);
  } catch (const TimeoutError&) {
    unstick(*this);
    throw;
  }
  throw_if_exception(reply);
  return value_of(reply.value("result", Json::object()));
}

// Returns the browser's description of the result, not its value; its objectId can go on to
// call_on or elements_of.
Json PageCore::evaluate_remote(std::string_view expression, Deadline deadline) {
  Json reply;
  try {
    reply = send("Runtime.evaluate", evaluate_params(expression, deadline, false), deadline);
  } catch (const TimeoutError&) {
    unstick(*this);
    throw;
  }
  throw_if_exception(reply);
  return reply.value("result", Json::object());
}

Json PageCore::call_on(const std::string& object_id, std::string_view function_declaration,
                       const Json& args, Deadline deadline, bool by_value) {
  // The object is both "this" and the first argument. An array in args is spread out, so [1, "x"]
  // calls f(object, 1, "x"); null adds nothing, and any other value becomes one argument. To pass
  // an array as a single argument, wrap it in another.
  Json arguments = Json::array({{{"objectId", object_id}}});
  if (args.is_array()) {
    for (const auto& a : args) arguments.push_back({{"value", a}});
  } else if (!args.is_null()) {
    arguments.push_back({{"value", args}});
  }
  Json params = {{"functionDeclaration", function_declaration},
                 {"objectId", object_id},
                 {"arguments", std::move(arguments)},
                 {"returnByValue", by_value},
                 {"awaitPromise", true},
                 {"userGesture", true}};
  if (!by_value) params["objectGroup"] = ELEMENT_GROUP;
  Json reply;
  try {
    // Unlike the evaluate parameters, these carry no time-out for the browser, so a runaway
    // function is stopped only through unstick.
    reply = send("Runtime.callFunctionOn", std::move(params), deadline);
  } catch (const TimeoutError&) {
    unstick(*this);
    throw;
  }
  throw_if_exception(reply);
  Json result = reply.value("result", Json::object());
  return by_value ? value_of(result) : result;
}

Element PageCore::make_element(std::string object_id) {
  // shared_from_this throws unless a shared_ptr already owns the page, so this cannot be used on a
  // page built on the stack.
  return Element(shared_from_this(), std::move(object_id));
}

std::vector<Element> PageCore::elements_of(const Json& remote, Deadline deadline) {
  std::vector<Element> out;
  std::string array_id = remote.value("objectId", "");
  // A result without a handle, such as null, holds no elements.
  if (array_id.empty()) return out;
  Json props =
      send("Runtime.getProperties", {{"objectId", array_id}, {"ownProperties", true}}, deadline);
  std::vector<std::pair<long long, std::string>> indexed;
  for (const auto& prop : props.value("result", Json::array())) {
    std::string name = prop.value("name", "");
    // Own properties of an array include "length"; only names made wholly of digits are indexes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const Json& value = prop.contains("value") ? prop["value"] : Json::object();
    std::string id = value.value("objectId", "");
    if (!id.empty()) indexed.emplace_back(std::stoll(name), id);
  }
  // Sorted by number to restore the array's order; as text, "10" would come before "2".
  std::sort(indexed.begin(), indexed.end());
  for (auto& [index, id] : indexed) out.push_back(make_element(std::move(id)));
  // The elements have handles of their own, so the array's can go. Nothing depends on the answer,
  // hence post.
  connection->post("Runtime.releaseObject", {{"objectId", array_id}}, session_id);
  return out;
}

std::vector<Element> PageCore::find(const std::string& scope_id, const Selector& selector,
                                    Deadline deadline) {
  if (selector.kind() != Selector::Kind::ROLE) {
    Json query = {{"kind", selector.kind() == Selector::Kind::CSS     ? "css"
                           : selector.kind() == Selector::Kind::REGEX ? "regex"
                                                                      : "text"},
                  {"value", selector.value()},
                  {"match", selector.match() == Selector::Match::EXACT ? "exact" : "contains"},
                  {"flags", selector.flags()},
                  {"among", selector.among_css()}};
    // Asked for as a handle, since DOM nodes do not survive being returned by value.
    Json array = call_on(scope_id, scripts::FIND, Json::array({query}), deadline, false);
    return elements_of(array, deadline);
  }

  // Roles and names as the accessibility tree computes them, not guessed from tags.
  Json reply = send("Accessibility.queryAXTree",
                    {{"objectId", scope_id}, {"role", selector.value()}}, deadline);
  // Used to leave the scope itself out of its own matches. If it stays 0 nothing is excluded by
  // it, as nodes without an id are skipped anyway.
  long long scope_backend_id = 0;
  if (auto d = send("DOM.describeNode", {{"objectId", scope_id}}, deadline); d.contains("node"))
    scope_backend_id = d["node"].value("backendNodeId", 0LL);
  std::vector<Element> out;
  for (const auto& node : reply.value("nodes", Json::array())) {
    if (node.value("ignored", false)) continue;
    long long backend_id = node.value("backendDOMNodeId", 0LL);
    if (!backend_id || backend_id == scope_backend_id) continue;
    std::string name;
    if (auto n = node.find("name");
        n != node.end() && n->contains("value") && (*n)["value"].is_string())
      name = (*n)["value"].get<std::string>();
    // Names are compared here to apply the selector's match mode, and before the node is resolved,
    // which saves a round trip for each rejected one.
    if (!name_matches(name, selector)) continue;
    Json resolved = send("DOM.resolveNode",
                         {{"backendNodeId", backend_id}, {"objectGroup", ELEMENT_GROUP}}, deadline);
    std::string id = resolved.value("object", Json::object()).value("objectId", "");
    if (!id.empty()) out.push_back(make_element(std::move(id)));
  }
  return out;
}

void PageCore::sync_restore_script(Deadline deadline) {
  auto [script, version] = context->restore_script();
  // A new page and a context that never had pending origins both stand at 0, so nothing is sent
  // for them.
  if (version == restore_version_) return;
  // The old script goes first, or both would run in each new document. Its id is cleared at once,
  // so a failure further down does not lead to removing it twice.
  if (!restore_script_id_.empty()) {
    send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", restore_script_id_}},
         deadline);
    restore_script_id_.clear();
  }
  if (!script.empty()) {
    // The binding comes before the script that reports through it.
    send("Runtime.addBinding", {{"name", STORAGE_BINDING}}, deadline);
    Json reply = send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, deadline);
    restore_script_id_ = reply.value("identifier", "");
  } else {
    send("Runtime.removeBinding", {{"name", STORAGE_BINDING}}, deadline);
  }
  // Set last: if a command above throws, the version still differs and the next call tries again.
  // For example, when one of two origins is reported at version 4, version 5 brings in a script
  // for the other alone.
  restore_version_ = version;
}

Json PageCore::read_local_storage(Deadline deadline) {
  return evaluate_value(scripts::LOCAL_STORAGE, deadline);
}

void PageCore::dispatch_key(const Json& params, Deadline deadline) {
  send("Input.dispatchKeyEvent", params, deadline);
}

void PageCore::dispatch_keys(std::string_view keys, Deadline deadline) {
  // One deadline covers the whole sequence, not each event.
  for (const auto& event : key_press_events(keys)) dispatch_key(event, deadline);
}

void PageCore::type_text(std::string_view text, milliseconds delay, milliseconds per_key) {
  bool first = true;
  for (char32_t c : halvik::text::to_u32(text)) {
    // The delay falls between characters only: three characters at 100 ms sleep 200 ms in all.
    // Each character then gets a fresh deadline, so long text does not run out of time as a whole.
    if (!first && delay.count() > 0) std::this_thread::sleep_for(delay);
    first = false;
    Deadline deadline = deadline_after(per_key);
    for (const auto& event : key_type_events(c)) dispatch_key(event, deadline);
  }
}

void PageCore::mouse_click(double x, double y, Deadline deadline) {
  // Moving first lets the page react to the pointer, for instance with hover styles, before the
  // press.
  send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, deadline);
  send("Input.dispatchMouseEvent",
       {{"type", "mousePressed"},
        {"x", x},
        {"y", y},
        {"button", "left"},
        {"buttons", 1},
        {"clickCount", 1}},
       deadline);
  // "buttons" tells which buttons are still held, so it falls from 1 to 0 here, while "button"
  // names the one that changed.
  send("Input.dispatchMouseEvent",
       {{"type", "mouseReleased"},
        {"x", x},
        {"y", y},
        {"button", "left"},
        {"buttons", 0},
        {"clickCount", 1}},
       deadline);
}

}  // namespace halvik::cdp
