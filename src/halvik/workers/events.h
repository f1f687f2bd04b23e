// What the background workers tell the window: (kind, payload) events on one FIFO queue,
// and the stop flags the window sets when it closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halvik/application/runtime_control.h"
#include "halvik/domain/records.h"

namespace halvik::workers {

// The six counters shown after each cycle.
struct CycleStats {
  int fetched = 0;
  int qualified = 0;
  int new_cards = 0;  // "new" in the payload
  int actions = 0;
  int sent = 0;
  int pending = 0;
  bool operator==(const CycleStats&) const = default;
};

using EventPayload = std::variant<std::monostate, std::string, double, application::RuntimeControl,
                                  CycleStats, domain::RunMode>;

struct Event {
  std::string kind;
  EventPayload payload;

  const std::string& text() const { return std::get<std::string>(payload); }
};

// Thread-safe FIFO: workers put, the UI thread drains.
class EventQueue {
 public:
  void put(std::string kind, EventPayload payload = std::monostate{}) {
    std::lock_guard guard(lock_);
    events_.push_back(Event{std::move(kind), std::move(payload)});
    ready_.notify_all();
  }
  // At most `limit` events, oldest first; never blocks.
  std::vector<Event> drain(std::size_t limit = SIZE_MAX) {
    std::lock_guard guard(lock_);
    std::vector<Event> out;
    while (!events_.empty() && out.size() < limit) {
      out.push_back(std::move(events_.front()));
      events_.pop_front();
    }
    return out;
  }
  // Waits up to `timeout` for one event.
  std::optional<Event> get(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!ready_.wait_for(guard, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  std::size_t size() const {
    std::lock_guard guard(lock_);
    return events_.size();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Event> events_;
};

// A flag with timed waits: set once to end a worker, waited on instead of sleeping.
class StopFlag {
 public:
  void set() {
    std::lock_guard guard(lock_);
    set_ = true;
    changed_.notify_all();
  }
  void clear() {
    std::lock_guard guard(lock_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard guard(lock_);
    return set_;
  }
  // True when the flag is (or becomes) set within `seconds`.
  bool wait(double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                             [this] { return set_; });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace halvik::workers
