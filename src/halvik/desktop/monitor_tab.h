// The tab "Мониторинг": Start and Stop with the status badge, the mode control, the countdown,
// the six counters, the feed heading and the activity feed. It shows the controller's monitor
// record and feed, and hands every click to the controller. UI thread only.
#pragma once

#include <QWidget>
#include <string>

#include "halvik/desktop/activity_feed.h"
#include "halvik/desktop/theme.h"
#include "halvik/desktop/window_services.h"

class QLabel;
class QPushButton;

namespace halvik::desktop {

class MonitorTab : public QWidget {
 public:
  MonitorTab(TabServices& services, QWidget* parent = nullptr);

  QPushButton* start_button() const { return start_; }
  QPushButton* stop_button() const { return stop_; }
  QLabel* status_badge() const { return badge_; }
  // The segment of a live mode; null for any other.
  SegmentButton* segment(domain::RunMode mode) const;
  QLabel* mode_description() const { return description_; }
  QLabel* next_check() const { return next_check_; }
  ActivityFeed* feed() const { return feed_; }

 private:
  QWidget* build_toolbar();
  QWidget* build_mode_card();
  QWidget* build_countdown_card();
  QWidget* build_counters();
  QWidget* build_feed_heading();

  TabServices& services_;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* badge_ = nullptr;
  SegmentButton* segments_[3] = {};
  QLabel* description_ = nullptr;
  QLabel* next_check_ = nullptr;
  ActivityFeed* feed_ = nullptr;
};

// Keeps the label's text equal to the value (a number in decimal digits).
void bind_text(QLabel* label, Variable<std::string>& value);
void bind_number(QLabel* label, Variable<int>& value);
// Keeps the widget enabled while the value is true.
void bind_enabled(QWidget* widget, Variable<bool>& value);

}  // namespace halvik::desktop
