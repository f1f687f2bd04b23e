/*
 * Queues numbered commands as JSON text for a writer thread and settles their replies by id on a
 * reader thread. call() puts a promise into pending_, queues the message and waits on the future.
 * dispatch() fulfils it, and a time-out, fail_session() or mark_closed() can take the entry away
 * first. Whoever removes an entry under pending_mutex_ is the one to settle or abandon it, so no
 * promise is set twice. When the stream ends, read_loop() leaves its loop and mark_closed() fails
 * what still waits, then tells the listeners.
 */
#include "halvik/adapters/cdp/connection.h"

#include <algorithm>
#include <cstdlib>

#include "halvik/adapters/cdp/errors.h"

namespace halvik::cdp {
namespace {

// Null params and an empty session id are left out: id 7 with neither gives an object holding just
// "id" and "method".
std::string serialize(long long id, std::string_view method, json::Json params,
                      std::string_view session_id) {
  json::Json message = {{"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (!session_id.empty()) message["sessionId"] = session_id;
  // Page texts may hold broken UTF-8; the browser gets a replacement character, not a throw.
  std::string text = message.dump(-1, ' ', false, json::Json::error_handler_t::replace);
  // A NUL ends each message on the debugging pipe. None can occur inside the text, because JSON
  // writes that character as an escape.
  text.push_back('\0');
  return text;
}

// The browser writes "id" first; this recovers it from a reply the JSON parser refused
// (for instance a lone surrogate in a page text), so its caller is told at once.
long long leading_id(std::string_view text) {
  // 0 means no id was found, which is unambiguous because next_id_ starts at 1. For
  // {"id":42,"result":... the 20 characters after the prefix are copied and strtoll stops at the
  // comma, giving 42.
  constexpr std::string_view PREFIX = "{\"id\":";
  if (text.substr(0, PREFIX.size()) != PREFIX) return 0;
  return std::strtoll(std::string(text.substr(PREFIX.size(), 20)).c_str(), nullptr, 10);
}

// A member of an object, or nullptr when the value is no object or lacks it.
const json::Json* member(const json::Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

Connection::Connection(std::unique_ptr<BrowserProcess> process) : process_(std::move(process)) {
  reader_ = std::thread([this] { read_loop(); });
  writer_ = std::thread([this] { write_loop(); });
}

// Killing the process first ends the stream, which lets the reader return and be joined. Listeners
// still registered get on_closed during that join, so they must still exist then.
Connection::~Connection() {
  process_->kill();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(queue_mutex_);
    // Set under the mutex so the writer cannot check its condition, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

json::Json Connection::call(std::string_view method, json::Json params, std::string_view session_id,
                            Deadline deadline) {
  auto started = Clock::now();
  // Counts the call in its destructor, so every way out is recorded: a reply, an error, a time-out
  // and a refusal because the browser is gone.
  struct Tally {
    Connection& connection;
    std::string_view method;
    Clock::time_point started;
    ~Tally() {
      const auto waited =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
      std::lock_guard lock(connection.method_tally_mutex_);
      auto it = connection.method_tallies_.find(method);
      if (it == connection.method_tallies_.end())
        it = connection.method_tallies_.emplace(std::string(method), CallTally{}).first;
      ++it->second.calls;
      it->second.waited += waited;
    }
  } tally{*this, method, started};
  auto pending = std::make_shared<Pending>();
  pending->method = method;
  pending->session_id = session_id;
  auto reply = pending->reply.get_future();
  long long id = next_id_++;
  {
    // connected_ is tested under the mutex mark_closed() holds to clear it. A call is therefore
    // either refused here or found in pending_ and failed there; it cannot slip in between and
    // wait out its deadline.
    std::lock_guard lock(pending_mutex_);
    if (!connected_) throw BrowserClosedError("Browser has been closed");
    // Registered before the message is queued, or a fast reply could arrive and find nobody
    // waiting.
    pending_[id] = pending;
  }
  enqueue(serialize(id, method, std::move(params), session_id));
  if (reply.wait_until(deadline) != std::future_status::ready) {
    bool dropped;
    {
      std::lock_guard lock(pending_mutex_);
      dropped = pending_.erase(id) > 0;
    }
    // Not dropped means the reply was being delivered at this very moment: take it.
    if (dropped) {
      // This is the time this call had, not the whole action's: if 12000 of 30000 ms were used up
      // before it, the message says 18000 ms. A deadline already past on entry reads 0.
      auto waited = std::chrono::duration_cast<milliseconds>(deadline - started).count();
      throw TimeoutError(std::string(method) + " got no answer within " +
                         std::to_string(std::max<long long>(waited, 0)) + " ms");
    }
  }
  // Returns the result or rethrows the exception stored by whoever took the entry.
  return reply.get();
}

Connection::CallTally Connection::tally() const {
  std::lock_guard lock(method_tally_mutex_);
  CallTally all;
  for (const auto& [method, tally] : method_tallies_) {
    all.calls += tally.calls;
    all.waited += tally.waited;
  }
  return all;
}

std::map<std::string, Connection::CallTally, std::less<>> Connection::tally_by_method() const {
  std::lock_guard lock(method_tally_mutex_);
  return method_tallies_;
}

void Connection::post(std::string_view method, json::Json params, std::string_view session_id) {
  if (!connected_) return;
  // An id nobody waits for: the reply is dropped like a late one.
  enqueue(serialize(next_id_++, method, std::move(params), session_id));
}

// Entries are collected under the lock and failed after it is released, so woken callers do not
// run into it. An empty session_id matches the browser-level commands.
void Connection::fail_session(std::string_view session_id, const std::string& message) {
  std::vector<std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->session_id == session_id) {
        failed.push_back(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& pending : failed)
    pending->reply.set_exception(std::make_exception_ptr(BrowserClosedError(message)));
}

// mark_closed() clears connected_ before it takes this mutex, so a listener arriving around the
// end is told exactly once: here, on the caller's thread, or there.
void Connection::add_listener(EventListener* listener) {
  std::lock_guard lock(listeners_mutex_);
  if (!connected_) {
    listener->on_closed();
    return;
  }
  listeners_.push_back(listener);
}

// dispatch() holds this mutex while it runs the callbacks, so getting it means none is still
// running. That is also why a callback calling this would deadlock.
void Connection::remove_listener(EventListener* listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool Connection::wait_until_closed(milliseconds timeout) {
  std::unique_lock lock(closed_mutex_);
  return closed_cv_.wait_for(lock, timeout, [this] { return !connected_.load(); });
}

void Connection::enqueue(std::string message) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(message));
  }
  queue_cv_.notify_one();
}

void Connection::write_loop() {
  bool broken = false;
  for (;;) {
    std::string message;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so messages still waiting at shutdown are discarded. The write
      // below happens outside the lock, so a full pipe does not hold up enqueue().
      if (stopping_) return;
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    // After a failed write the browser is gone; the reader reports it, the rest is dropped.
    if (!broken && !process_->write_all(message)) broken = true;
  }
}

void Connection::read_loop() {
  MessageFramer framer;
  std::vector<char> buffer(1 << 16);
  std::vector<std::string> messages;
  for (;;) {
    // A read may end in the middle of a message or hold several, so the framer lives across reads
    // and hands over complete ones.
    std::size_t n = process_->read_some(buffer.data(), buffer.size());
    if (n == 0) break;
    framer.feed(std::string_view(buffer.data(), n), messages);
    for (const auto& m : messages) dispatch(m);
    messages.clear();
  }
  mark_closed();
}

void Connection::dispatch(std::string_view text) {
  json::Json message;
  try {
    message = json::parse(text, false);
  } catch (const std::exception& e) {
    if (long long id = leading_id(text)) {
      std::shared_ptr<Pending> pending;
      {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        pending = it->second;
        pending_.erase(it);
      }
      pending->reply.set_exception(std::make_exception_ptr(
          ProtocolError(pending->method, -32700, std::string("unreadable reply: ") + e.what())));
    }
    return;
  }
  if (!message.is_object()) return;

  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(pending_mutex_);
      auto it = pending_.find(id->get<long long>());
      if (it == pending_.end()) return;  // late reply, or one nobody waits for
      pending = it->second;
      pending_.erase(it);
    }
    auto result = message.find("result");
    // An error wins over a result. Code -32000, message "No node" and data "id 5" become "No node
    // (id 5)"; a missing code reads 0.
    if (auto error = message.find("error"); error != message.end()) {
      const json::Json* code = member(*error, "code");
      const json::Json* words = member(*error, "message");
      std::string text_message =
          words && words->is_string() ? words->get<std::string>() : std::string("unknown error");
      if (const json::Json* data = member(*error, "data"); data && data->is_string())
        text_message += " (" + data->get<std::string>() + ")";
      pending->reply.set_exception(std::make_exception_ptr(ProtocolError(
          pending->method, code && code->is_number_integer() ? code->get<long long>() : 0,
          text_message)));
    } else if (result != message.end() && !result->is_object()) {
      // Every command answers with an object; anything else is an error of this call, not
      // something for its caller to trip over.
      pending->reply.set_exception(std::make_exception_ptr(
          ProtocolError(pending->method, -32700, "malformed reply: result is not an object")));
    } else {
      // A reply with neither result nor error counts as success with an empty object, so callers
      // can look up members without a null check.
      pending->reply.set_value(result != message.end() ? std::move(*result) : json::Json::object());
    }
    return;
  }

  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;  // an error without an id
  Event event;
  event.method = method->get<std::string>();
  if (auto params = message.find("params"); params != message.end())
    event.params = std::move(*params);
  if (auto session = message.find("sessionId"); session != message.end() && session->is_string())
    event.session_id = session->get<std::string>();
  std::lock_guard lock(listeners_mutex_);
  for (auto* listener : listeners_) {
    // An event a listener cannot read is that event's failure alone: the reader thread
    // must go on for every other page and call.
    try {
      listener->on_event(event);
    } catch (const std::exception&) {
    }
  }
}

void Connection::mark_closed() {
  std::map<long long, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(pending_mutex_);
    connected_ = false;
    // Emptied in the same locked step that clears connected_, so no later call can add an entry
    // that nobody would fail.
    failed.swap(pending_);
  }
  for (auto& [id, pending] : failed) {
    pending->reply.set_exception(
        std::make_exception_ptr(BrowserClosedError("Browser has been closed")));
  }
  { std::lock_guard lock(closed_mutex_); }
  // Passing through closed_mutex_ first ensures that a waiter which still saw connected_ as true
  // is already asleep and gets this wake-up.
  closed_cv_.notify_all();
  std::lock_guard lock(listeners_mutex_);
  for (auto* listener : listeners_) listener->on_closed();
}

}  // namespace halvik::cdp
