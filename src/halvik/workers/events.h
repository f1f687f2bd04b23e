// What the background workers tell the window: (kind, payload) events on one FIFO queue,
// and the stop flags the window sets when it closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halvik/application/live_runner.h"
#include "halvik/application/profile_trial.h"
#include "halvik/application/runtime_control.h"
#include "halvik/domain/records.h"

namespace halvik::workers {

// The six counters shown after each cycle: the payload of the kind "stats".
struct CycleStats {
  int fetched = 0;
  int qualified = 0;
  int new_cards = 0;  // "new" in the payload
  int actions = 0;
  int sent = 0;
  int pending = 0;
  bool operator==(const CycleStats&) const = default;
};

// One small record per event kind. A kind's name is its `kind`; the runtime control record
// travels as itself ("control"), the counters as CycleStats ("stats") and a delivery report
// as itself ("queue_flushed").
// How a feed line reads: its colour in the window and its level in the technical log. The
// producer states it, so nothing inside the text (a card's title, an error's message) changes it.
enum class LogLevel { INFO, SUCCESS, WARNING, ERROR };
// What the monitoring worker is doing when it reports a status.
enum class MonitorState { WAITING_FOR_HOURS, RUNNING };

struct Log {
  static constexpr std::string_view KIND = "log";
  std::string text;
  LogLevel level = LogLevel::INFO;
};
struct Status {
  static constexpr std::string_view KIND = "status";
  std::string text;
  MonitorState state = MonitorState::RUNNING;
};
struct CycleStarted {
  static constexpr std::string_view KIND = "cycle_started";
};
struct ProfilePrice {
  static constexpr std::string_view KIND = "profile_price";
  double price = 0;
};
struct TelegramStartRequested {
  static constexpr std::string_view KIND = "telegram_start_requested";
  domain::RunMode mode = domain::RunMode::NOTIFY;
};
struct Paused {
  static constexpr std::string_view KIND = "paused";
};
struct Countdown {
  static constexpr std::string_view KIND = "countdown";
  double seconds = 0;
};
struct AuthenticationRequired {
  static constexpr std::string_view KIND = "authentication_required";
};
struct Fatal {
  static constexpr std::string_view KIND = "fatal";
  std::string text;
};
struct MonitorStopped {
  static constexpr std::string_view KIND = "monitor_stopped";
};
struct LoginReady {
  static constexpr std::string_view KIND = "login_ready";
};
struct LoginSaved {
  static constexpr std::string_view KIND = "login_saved";
};
struct LoginFailed {
  static constexpr std::string_view KIND = "login_failed";
  std::string text;
};
struct LoginStopped {
  static constexpr std::string_view KIND = "login_stopped";
};
struct TelegramTestOk {
  static constexpr std::string_view KIND = "telegram_test_ok";
};
struct TelegramTestFailed {
  static constexpr std::string_view KIND = "telegram_test_failed";
  std::string text;
};
struct QueueFailed {
  static constexpr std::string_view KIND = "queue_failed";
  std::string text;
};
// A card of the check just made that passed the filters (whatever the mode then did with it),
// as a desktop notification names it.
struct SuitableCard {
  static constexpr std::string_view KIND = "suitable_card";
  std::string candidate_id;
  std::string subject;  // empty when the card named none
  std::string title;
  std::string price;  // as the feed writes it: "3000 ₽", "от 2000 ₽"
  double score = 0;
  bool operator==(const SuitableCard&) const = default;
};
// The window's check of an edited profile on the recorded cards, done or failed.
struct ProfileTrialReady {
  static constexpr std::string_view KIND = "profile_trial_ready";
  application::ProfileTrial trial;
  int days = 0;
};
struct ProfileTrialFailed {
  static constexpr std::string_view KIND = "profile_trial_failed";
  std::string text;
};
// The window's export of the history's rows to a spreadsheet file, done or failed.
struct HistoryExported {
  static constexpr std::string_view KIND = "history_exported";
  int rows = 0;
  std::string file;  // UTF-8
};
struct HistoryExportFailed {
  static constexpr std::string_view KIND = "history_export_failed";
  std::string text;
};

template <typename T>
inline constexpr std::string_view EVENT_KIND = T::KIND;
template <>
inline constexpr std::string_view EVENT_KIND<application::RuntimeControl> = "control";
template <>
inline constexpr std::string_view EVENT_KIND<CycleStats> = "stats";
template <>
inline constexpr std::string_view EVENT_KIND<application::TelegramDeliveryReport> = "queue_flushed";

// Every kind the window handles; a handler that misses one does not compile.
using EventPayload =
    std::variant<Log, Status, CycleStats, CycleStarted, application::RuntimeControl, ProfilePrice,
                 TelegramStartRequested, Paused, Countdown, AuthenticationRequired, Fatal,
                 MonitorStopped, LoginReady, LoginSaved, LoginFailed, LoginStopped, TelegramTestOk,
                 TelegramTestFailed, application::TelegramDeliveryReport, QueueFailed, SuitableCard,
                 ProfileTrialReady, ProfileTrialFailed, HistoryExported, HistoryExportFailed>;

template <typename T>
concept EventKind = requires(EventPayload& p) {
  std::get<T>(p);
};

struct Event {
  std::string_view kind;
  EventPayload payload;

  template <EventKind T>
  Event(T value) : kind(EVENT_KIND<T>), payload(std::move(value)) {}  // NOLINT: implicit

  // The text of a kind that carries one (log, status, fatal, the failures); throws
  // std::bad_variant_access for the others.
  const std::string& text() const {
    return std::visit(
        [](const auto& value) -> const std::string& {
          if constexpr (requires { value.text; })
            return value.text;
          else
            throw std::bad_variant_access();
        },
        payload);
  }
};

// Thread-safe FIFO: workers put, the UI thread drains.
class EventQueue {
 public:
  // Once closed (its window is gone), what is put is dropped.
  void put(Event event) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    events_.push_back(std::move(event));
    ready_.notify_all();
    if (events_.size() == 1 && wake_) wake_();
  }
  // Called, under the queue's lock, when an event arrives in an empty queue: the window's
  // drain sleeps while nothing comes. Must not call back into the queue.
  void set_wake(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
  }
  // Drops what waits and all that is put later; the wake is forgotten.
  void close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    events_.clear();
    wake_ = nullptr;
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
  std::function<void()> wake_;
  bool closed_ = false;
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
