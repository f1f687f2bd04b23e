// The two ways the controller tells the widgets what to show: a Variable holds a value that
// widgets bind to; a Signal carries a happening (feed lines added) to whoever listens. UI thread
// only; a watcher lives as long as the record it watches.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace halvik::desktop {

// A value the window shows. A write that changes nothing reaches nobody, so an unchanged
// widget is never redrawn; `notify()` reaches every watcher anyway (the status badge follows
// every write of the status, whoever writes it).
template <typename T>
class Variable {
 public:
  explicit Variable(T initial) : value_(std::move(initial)) {}
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  const T& get() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    notify();
  }
  void notify() const {
    for (const auto& watcher : watchers_) watcher(value_);
  }
  // Calls `watcher` with the value now and after every change.
  void watch(std::function<void(const T&)> watcher) {
    watcher(value_);
    watchers_.push_back(std::move(watcher));
  }

 private:
  T value_;
  std::vector<std::function<void(const T&)>> watchers_;
};

template <typename... Args>
class Signal {
 public:
  void send(const Args&... args) const {
    for (const auto& listener : listeners_) listener(args...);
  }
  void listen(std::function<void(const Args&...)> listener) {
    listeners_.push_back(std::move(listener));
  }

 private:
  std::vector<std::function<void(const Args&...)>> listeners_;
};

}  // namespace halvik::desktop
