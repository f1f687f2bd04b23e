// One DevTools connection over the browser pipe: numbered commands whose replies are routed
// back by id, events handed to listeners, a deadline on every command, and the end of the
// browser noticed at once. A reader and a writer thread do the pipe work, so a browser that
// stops reading or answering never blocks a caller past its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "halvik/adapters/cdp/process.h"
#include "halvik/support/json.h"

namespace halvik::cdp {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using std::chrono::milliseconds;

inline Deadline deadline_after(milliseconds timeout) {
  return Clock::now() + timeout;
}

// An event as the browser sent it; session_id is empty for browser-level events.
struct Event {
  std::string method;
  json::Json params;
  std::string session_id;
};

// Receives events on the connection's reader thread. Implementations must be quick and must
// not call Connection::call, add_listener or remove_listener from inside (post() is fine).
class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void on_event(const Event& event) = 0;
  // The browser is gone (end of stream). Called once.
  virtual void on_closed() = 0;
};

class Connection {
 public:
  // Takes the process and starts the reader and writer threads.
  explicit Connection(std::unique_ptr<BrowserProcess> process);
  // Kills the browser if it still runs and joins both threads.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply until the deadline. Returns the reply's
  // "result" object. Throws ProtocolError for an error reply, TimeoutError when the deadline
  // passes first (a reply arriving later is dropped), BrowserClosedError when the browser is
  // or becomes gone. Safe from any thread except a listener callback.
  json::Json call(std::string_view method, json::Json params, std::string_view session_id,
                  Deadline deadline);
  // Sends a command without waiting; its reply is dropped. Safe from any thread, listener
  // callbacks included. Does nothing once the browser is gone.
  void post(std::string_view method, json::Json params, std::string_view session_id);

  // Fails every command of the session still waiting, with BrowserClosedError: its target
  // is gone and will never answer. Safe from a listener callback.
  void fail_session(std::string_view session_id, const std::string& message);

  // A listener stays registered until removed; after remove_listener returns it is never
  // called again. A listener added after the end gets on_closed at once.
  void add_listener(EventListener* listener);
  void remove_listener(EventListener* listener);

  // False once the end of the stream was seen. Any thread.
  bool is_connected() const { return connected_.load(); }
  // Waits up to timeout for the end of the stream; true when it has been seen.
  bool wait_until_closed(milliseconds timeout);

  BrowserProcess& process() { return *process_; }

  // Commands answered or failed through call() so far and the time callers spent waiting on
  // them: what a reading costs in round trips, beside what it costs in all. Any thread.
  struct CallTally {
    long long calls = 0;
    std::chrono::nanoseconds waited{0};
  };
  CallTally tally() const;
  // The same per method ("Page.captureScreenshot"), to see which kind of call a cost is in.
  std::map<std::string, CallTally, std::less<>> tally_by_method() const;

 private:
  struct Pending {
    std::promise<json::Json> reply;
    std::string method;
    std::string session_id;
  };

  void read_loop();
  void write_loop();
  void dispatch(std::string_view text);
  void enqueue(std::string message);
  void mark_closed();

  std::unique_ptr<BrowserProcess> process_;
  std::atomic<bool> connected_{true};
  std::atomic<long long> next_id_{1};
  mutable std::mutex method_tally_mutex_;
  std::map<std::string, CallTally, std::less<>> method_tallies_;

  std::mutex pending_mutex_;
  std::map<long long, std::shared_ptr<Pending>> pending_;

  std::mutex closed_mutex_;
  std::condition_variable closed_cv_;

  std::mutex listeners_mutex_;
  std::vector<EventListener*> listeners_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;
  bool stopping_ = false;

  std::thread reader_;
  std::thread writer_;
};

}  // namespace halvik::cdp
