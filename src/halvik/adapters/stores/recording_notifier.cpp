/*
 * Hands a notification to the target, then writes it to the card history, and turns trouble with
 * the history into lines for the feed. One plain mutex guards the settings and the failure state
 * and is held through the whole publish, target and feed included, so neither may call back into
 * the same object. Within a publish the order is target, daily prune, record, pending notices,
 * recovery line.
 */
#include "halvik/adapters/stores/recording_notifier.h"

#include <cmath>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "halvik/support/errors.h"
#include "halvik/support/numbers.h"

namespace halvik::stores {

RecordingNotifier::RecordingNotifier(std::shared_ptr<ports::CardHistory> history,
                                     std::shared_ptr<ports::Notifier> target,
                                     std::shared_ptr<const ports::Clock> clock,
                                     std::function<void(std::string)> feed)
    : history_(std::move(history)),
      clock_(std::move(clock)),
      feed_(std::move(feed)),
      target_(std::move(target)) {
  if (!history_ || !target_ || !clock_) throw std::invalid_argument("a port is missing");
}

void RecordingNotifier::configure(std::shared_ptr<ports::Notifier> target, domain::RunMode mode,
                                  double retention_days) {
  if (!target) throw std::invalid_argument("a port is missing");
  std::lock_guard guard(mutex_);
  target_ = std::move(target);
  mode_ = mode;
  retention_days_ = retention_days;
}

void RecordingNotifier::publish(const domain::Notification& notification) {
  std::lock_guard guard(mutex_);
  target_->publish(notification);
  const time::DateTime now = clock_->now();
  prune_if_due(now);
  try {
    history_->record(notification, mode_, now);
  } catch (const std::exception& e) {
    ++failed_records_;
    failing_ = true;
    // A failing record may still have moved a damaged file aside, so its notices are due here too.
    report_notices();
    tell_once(e);
    return;
  }
  report_notices();
  if (failing_) {
    failing_ = false;
    told_.clear();
    feed_("История карточек снова записывается.");
  }
}

int RecordingNotifier::failed_records() const {
  std::lock_guard guard(mutex_);
  return failed_records_;
}

void RecordingNotifier::prune_if_due(const time::DateTime& now) {
  const std::tuple day{now.year, now.month, now.day};
  // A retention that is zero, negative or not finite switches pruning off without marking the day,
  // so a usable value set later still prunes today.
  if (pruned_on_ == day || !std::isfinite(retention_days_) || retention_days_ <= 0) return;
  // Marked before the attempt, so a prune that fails is not repeated with every card of the day.
  pruned_on_ = day;
  try {
    // A retention of 30 days puts the cutoff 30 * 86400 = 2592000 seconds before now.
    const ports::CardHistoryPruneResult removed =
        history_->prune(now.plus_seconds(-retention_days_ * 86400.0));
    if (removed.rows > 0)
      feed_("История карточек: удалены записи старше " + numbers::format_g(retention_days_) +
            " дн. (" + std::to_string(removed.rows) +
            "), картинок: " + std::to_string(removed.pictures) + ".");
  } catch (const std::exception& e) {
    tell_once(e);
  }
}

void RecordingNotifier::report_notices() {
  for (const ports::CardHistoryNotice& notice : history_->take_notices())
    feed_("Файл истории карточек повреждён (" + notice.cause + "); он сохранён как «" +
          notice.moved_to + "», начата новая история. Остальные данные не затронуты.");
}

void RecordingNotifier::tell_once(const std::exception& e) {
  const std::string error = describe_error(e);
  if (!told_.insert(error).second) return;
  feed_("История карточек не записывается: " + error + ". Мониторинг продолжается.");
}

}  // namespace halvik::stores
