// The tab "Подключения": the marketplace page and check timing, the marketplace login and
// Telegram. It shows the controller's connections record and the live form, and hands every
// button to the controller, which saves, logs in and tests. UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <string_view>

#include "halvik/config/settings_repository.h"
#include "halvik/desktop/window_services.h"
#include "halvik/desktop/window_settings_card.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace halvik::desktop {

class ConnectionsTab : public QWidget {
 public:
  explicit ConnectionsTab(TabServices& services, QWidget* parent = nullptr);

  // Fills every field from the form.
  void show_form(const config::LiveForm& form);
  // The form as typed; the maximum delay, which no field shows, is left empty.
  config::LiveForm form() const;
  void show_field(LiveField field, std::string_view text);
  // The marketplace summary of the first-start card as shown.
  QString profi_summary() const;

  // The form's widgets, for tests that type into them.
  struct Widgets {
    QLineEdit* orders_url = nullptr;
    QCheckBox* show_browser = nullptr;
    QLineEdit* poll_interval = nullptr;
    QLineEdit* poll_jitter = nullptr;
    QCheckBox* telegram_enabled = nullptr;
    QLineEdit* token = nullptr;
    QLineEdit* timeout = nullptr;
    QLineEdit* chat = nullptr;
    QCheckBox* show_token = nullptr;
    QLabel* profi_summary = nullptr;
    QLabel* telegram_summary = nullptr;
    QPushButton* login = nullptr;
    QPushButton* save_login = nullptr;
  };
  const Widgets& widgets() const { return widgets_; }
  const WindowSettingsCard& window_settings() const { return window_settings_; }

 private:
  QWidget* card(QVBoxLayout* cards, QWidget* page, std::string_view title, std::string_view helper,
                QVBoxLayout** body);
  void build_toolbar(QVBoxLayout* layout);
  void build_first_start(QVBoxLayout* cards, QWidget* page);
  void build_profi(QVBoxLayout* cards, QWidget* page);
  void build_telegram(QVBoxLayout* cards, QWidget* page);

  TabServices& services_;
  Widgets widgets_;
  WindowSettingsCard window_settings_;
};

// The texts of the two summaries.
std::string_view profi_summary_text(ProfiSummary summary);
std::string_view telegram_summary_text(TelegramSummary summary);

}  // namespace halvik::desktop
