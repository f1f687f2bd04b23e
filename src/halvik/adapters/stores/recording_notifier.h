// A notifier in front of the real one that records every published card into the card
// history, so the history sees exactly what the engine reported, whatever happens to the
// notification afterwards (queued for Telegram or dropped while Telegram is off).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "halvik/config/live_settings.h"
#include "halvik/ports/card_history.h"
#include "halvik/ports/ports.h"

namespace halvik::stores {

class RecordingNotifier : public ports::Notifier {
 public:
  // `feed` takes one line for the tutor's activity feed (Russian); it is called on the
  // publishing thread and must not throw.
  RecordingNotifier(std::shared_ptr<ports::CardHistory> history,
                    std::shared_ptr<ports::Notifier> target,
                    std::shared_ptr<const ports::Clock> clock,
                    std::function<void(std::string)> feed);

  // What the next publishes go to and are recorded with: the notifier behind this one, the
  // cycle's run mode, and how many days rows are kept (the daily prune's cutoff).
  void configure(std::shared_ptr<ports::Notifier> target, domain::RunMode mode,
                 double retention_days);

  // Publishes to the notifier behind, then records the card. A failure of the former
  // propagates and nothing is recorded; a failure of the history never does: it becomes one
  // feed line per kind of failure (not per card), and a line when writing works again. The
  // first record of every local calendar day prunes rows older than the retention first.
  void publish(const domain::Notification& notification) override;

  // How many publishes could not be recorded so far.
  int failed_records() const;

 private:
  void prune_if_due(const time::DateTime& now);
  void report_notices();
  void tell_once(const std::exception& e);

  std::shared_ptr<ports::CardHistory> history_;
  std::shared_ptr<const ports::Clock> clock_;
  std::function<void(std::string)> feed_;
  mutable std::mutex mutex_;
  std::shared_ptr<ports::Notifier> target_;
  domain::RunMode mode_ = domain::RunMode::NOTIFY;
  double retention_days_ = config::DEFAULT_CARD_HISTORY_RETENTION_DAYS;
  std::optional<std::tuple<int, int, int>> pruned_on_;
  // The failures already told, by their text; forgotten once a record succeeds again after
  // a failed one.
  std::set<std::string> told_;
  bool failing_ = false;
  int failed_records_ = 0;
};

}  // namespace halvik::stores
