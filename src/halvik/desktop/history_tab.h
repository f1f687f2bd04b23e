// The tab "История": every recorded card, searched as the tutor types and filtered by period,
// outcome, verdict and price, newest first and coloured by outcome, with the chosen card's
// details beside the table (its picture, reasons, the response sent and its order) and the
// export of the rows found to CSV. It shows the controller's history record and hands every
// search and click to the controller. UI thread only.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "halvik/desktop/theme.h"
#include "halvik/desktop/window_services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;

namespace halvik::desktop {

class HistoryTab : public QWidget {
 public:
  HistoryTab(TabServices& services, QWidget* parent = nullptr, const ThemeTokens& tokens = TOKENS);

  // How "Открыть заказ" opens an address; the system's browser unless replaced (tests).
  void set_url_opener(std::function<void(const QString&)> open) { open_url_ = std::move(open); }

  // The widgets, for tests that type and click.
  struct Widgets {
    QLabel* summary = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* export_csv = nullptr;
    QLineEdit* search = nullptr;
    QComboBox* period = nullptr;
    QComboBox* outcome = nullptr;
    QComboBox* accepted = nullptr;
    QLineEdit* price_from = nullptr;
    QLineEdit* price_to = nullptr;
    QLabel* error = nullptr;
    QStackedWidget* rows = nullptr;  // the table, or the line saying why there is none
    QTreeWidget* table = nullptr;
    QLabel* no_rows = nullptr;
    QPushButton* more = nullptr;
    // The details pane.
    QStackedWidget* detail = nullptr;  // the card, or the line asking to choose one
    QLabel* title = nullptr;
    QLabel* facts = nullptr;
    QLabel* outcome_badge = nullptr;
    QLabel* price_score = nullptr;
    QLabel* seen = nullptr;
    QPushButton* open_order = nullptr;
    QLabel* reasons_heading = nullptr;
    QLabel* reasons = nullptr;
    QPlainTextEdit* response = nullptr;
    QLabel* no_response = nullptr;
    QLabel* action_heading = nullptr;
    QLabel* action = nullptr;
    QLabel* picture = nullptr;
  };
  const Widgets& widgets() const { return widgets_; }

 private:
  QWidget* build_toolbar();
  QWidget* build_filters();
  QWidget* build_table();
  QWidget* build_detail();
  // The filter as the widgets show it.
  HistoryFilter filter() const;
  void show_filter(const HistoryFilter& filter);
  void show_view(const std::optional<HistoryView>& view);
  void show_detail(const std::optional<HistoryDetail>& detail);
  // Chooses the card's row without asking for its details again.
  void select_row(const QString& candidate_id);
  void search_now();
  void export_rows();

  TabServices& services_;
  ThemeTokens tokens_;
  Widgets widgets_;
  // Typing waits for a pause before it searches.
  QTimer typing_;
  // Showing a filter set elsewhere must not search again.
  bool showing_filter_ = false;
  std::function<void(const QString&)> open_url_;
  QString order_url_;
  QString picture_file_;
};

}  // namespace halvik::desktop
