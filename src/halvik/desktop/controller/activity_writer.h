// The one writer of the two activity stores, as a job of the window: every feed line goes to
// the technical log and the visible ones to the history, in the feed's order, so the UI thread
// never waits for the disk. File-system errors are ignored, so the feed goes on with a full or
// read-only disk.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "halvik/activity/activity_log.h"
#include "halvik/desktop/controller/job_runner.h"

namespace halvik::desktop {

class ActivityWriter {
 public:
  ActivityWriter(std::shared_ptr<activity::ActivityHistoryStore> history,
                 std::shared_ptr<activity::TechnicalLogStore> log);
  ActivityWriter(const ActivityWriter&) = delete;
  ActivityWriter& operator=(const ActivityWriter&) = delete;

  // Starts the job "halvik-activity-writer" on `runner` unless it runs.
  void start(JobRunner& runner);
  bool alive() const;
  // The line to the technical log ("info", "success", "warning" or "error"), and with
  // `visible` to the history as well.
  void append(std::string message, std::string level, bool visible);
  // Empties the history, then the technical log.
  void clear();
  // Puts the end marker and waits up to `wait` for the lines before it to reach the disk;
  // true when the writer has ended.
  bool stop(std::chrono::milliseconds wait);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<Job> job_;
};

}  // namespace halvik::desktop
