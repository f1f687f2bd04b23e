// The window's one way to run work off the UI thread: every background thread of the window
// (the two long-lived workers, the activity writer, the marketplace login, the Telegram test
// and the delivery retry) is a job here. A job runs on its own named thread, is counted
// process-wide (the program lets counted threads end before its static objects go), has a
// stop flag that cancel() and the runner's end set, and reports only by putting events on
// the window's queue, which drops them once the window is gone.
//
// The runner is used from the UI thread; a Job's flag and state from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvik/workers/events.h"

namespace halvik::desktop {

class Job {
 public:
  explicit Job(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // Set by cancel() and when the runner ends: the work leaves its waits.
  workers::StopFlag& stop() { return stop_; }
  void cancel() { stop_.set(); }
  // Until the work has returned.
  bool running() const;
  // True once the work has returned, at once or within `timeout`.
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  friend class JobRunner;
  void finished();

  std::string name_;
  workers::StopFlag stop_;
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  bool running_ = true;
};

class JobRunner {
 public:
  JobRunner() = default;
  // Cancels every job and joins those that have ended; a job still busy (a browser step, a
  // request) keeps what its work captured and ends with the process, never waited for here.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs `work` on a new thread named `name` (at most 15 characters show in the system's
  // tools). The work must hold, by value, everything it uses.
  std::shared_ptr<Job> start(std::string name, std::function<void(Job&)> work);
  // Sets every job's stop flag. Waits for nothing.
  void cancel_all();
  // True once no job of this runner runs, at once or within `timeout`.
  bool wait_all(std::chrono::milliseconds timeout);
  // The jobs still running, by name (for tests and the diagnostics of a stuck close).
  std::vector<std::string> running() const;

 private:
  struct Started {
    std::shared_ptr<Job> job;
    std::thread thread;
  };
  void join_ended();

  std::vector<Started> started_;
};

}  // namespace halvik::desktop
