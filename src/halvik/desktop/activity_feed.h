// The activity feed: the card at the bottom of the monitor tab that shows the running journal
// the controller writes (FeedDisplay). One entry per line, the time in `faint`, the message in
// its level's colour, never more than 500 entries (the oldest go first). UI thread only.
#pragma once

#include <QFrame>
#include <vector>

#include "halvik/desktop/controller/displays.h"
#include "halvik/desktop/theme.h"

class QPlainTextEdit;

namespace halvik::desktop {

class ActivityFeed : public QFrame {
 public:
  static constexpr int MAX_ACTIVITY_DISPLAY_ENTRIES = 500;

  // Shows the lines `feed` adds from now on, and empties itself when it is cleared.
  explicit ActivityFeed(FeedDisplay& feed, QWidget* parent = nullptr,
                        const ThemeTokens& tokens = TOKENS);

  // Adds "{time}  {message}" lines at the bottom as one edit, and scrolls there once.
  void add_lines(const std::vector<FeedLine>& lines);
  void clear();
  int entries() const;
  QPlainTextEdit* text_area() const { return text_; }

 private:
  QPlainTextEdit* text_ = nullptr;
  ThemeTokens tokens_;
};

}  // namespace halvik::desktop
