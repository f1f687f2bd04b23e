// The tab "Очередь": the Telegram messages of the outbox, the newest first, with the summary,
// "Обновить" and "Повторить доставку". It shows the controller's queue record. UI thread only.
#pragma once

#include <QWidget>

#include "halvik/desktop/theme.h"
#include "halvik/desktop/window_services.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace halvik::desktop {

class QueueTab : public QWidget {
 public:
  QueueTab(TabServices& services, QWidget* parent = nullptr, const ThemeTokens& tokens = TOKENS);

  QTreeWidget* table() const { return table_; }
  QLabel* summary() const { return summary_; }
  QPushButton* refresh_button() const { return refresh_; }
  QPushButton* flush_button() const { return flush_; }

 private:
  // Replaces the table's rows; the colour of a row follows its delivery status.
  void show_queue(const QueueView& view);

  ThemeTokens tokens_;
  QTreeWidget* table_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* flush_ = nullptr;
};

}  // namespace halvik::desktop
