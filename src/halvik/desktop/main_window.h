// The main window HalvikDesktop: the header band, the six tabs and the activity feed around
// the window's controller. It gives the tabs their services and the controller its surface.
// UI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <memory>
#include <string_view>

#include "halvik/desktop/activity_feed.h"
#include "halvik/desktop/controller/window_controller.h"
#include "halvik/desktop/dialogs.h"
#include "halvik/desktop/window_services.h"

namespace halvik::desktop {

class ConnectionsTab;
class MonitorTab;
class ProfileTab;
class QueueTab;

class HalvikDesktop : public QWidget, public WindowServices, public WindowSurface {
 public:
  // Builds the window hidden, in the start-up order: the stores, the frame and its tabs, the
  // feed with its history and writer, text editing, both forms, the queue and the counters,
  // then the legal documents. Declining them leaves the controller closing, with no timer
  // and no worker started; otherwise the drains, the tick and the command listener start.
  // Throws when the window cannot be built (the launcher reports it). `dialogs` must outlive
  // the window.
  HalvikDesktop(WindowOptions options, Dialogs& dialogs, QWidget* parent = nullptr);
  ~HalvikDesktop() override;

  WindowController& controller() { return *controller_; }
  QTabWidget* notebook() const { return notebook_; }
  MonitorTab* monitor_tab() const { return monitor_; }
  ProfileTab* profile_tab() const { return profile_; }
  ConnectionsTab* connections_tab() const { return connections_; }
  QueueTab* queue_tab() const { return queue_; }
  ActivityFeed* feed() const;
  ActivityWriter& activity_writer() { return *writer_; }
  // The open "Telegram не настроен" warning, if any.
  QDialog* telegram_warning() const { return telegram_warning_; }

  // The buttons of the monitor tab's feed heading and of the contacts tab.
  void clear_activity_history();
  void copy_diagnostics();
  void copy_to_clipboard(const QString& value, const QString& message);

  // WindowServices, for the tabs.
  QWidget* main_window() override { return this; }
  Dialogs& dialogs() override { return dialogs_; }
  workers::EventQueue& events() override { return controller_->events(); }
  config::DesktopSettingsRepository& repository() override { return controller_->repository(); }
  const config::DesktopPaths& paths() const override { return controller_->paths(); }
  const QIcon& app_icon() const override { return icon_; }
  const platform::DataProtection& data_protection() const override {
    return controller_->data_protection();
  }
  std::string bot_api_base() const override { return controller_->bot_api_base(); }
  using WindowServices::append_log;
  void append_log(std::string_view message, bool visible) override;
  bool ensure_external_service_notice(std::string_view service) override;
  bool monitor_alive() const override { return controller_->monitor_alive(); }
  time::DateTime local_now() const override { return controller_->local_now(); }
  void set_status(const QString& text) override;
  void set_start_enabled(bool enabled) override;

  // WindowSurface, for the controller.
  void show_information(std::string_view title, std::string_view text) override;
  void show_warning(std::string_view title, std::string_view text) override;
  void show_error(std::string_view title, std::string_view text) override;
  bool ask_warning_question(std::string_view title, std::string_view text) override;
  void select_tab(WindowTab tab) override;
  void show_telegram_required_warning() override;
  void load_profile_form() override;
  void load_live_form() override;
  bool save_all() override;
  bool save_live_quietly() override;
  void set_minimum_price_text(std::string_view text) override;
  TelegramFields telegram_fields() const override;
  void set_profi_summary(std::string_view text) override;
  void set_login_enabled(bool enabled) override;
  void set_save_login_enabled(bool enabled) override;
  bool login_running() const override;
  void cancel_login() override;
  void show_telegram_tested() override;
  void show_queue(const QueueView& view) override;

 protected:
  // Closing: the controller's first step, then up to 0.5 s for the feed's lines to reach the
  // disk; the window then closes.
  void closeEvent(QCloseEvent* event) override;

 private:
  void configure_window();
  void build_ui();
  void load_activity_history();
  // Runs a button's work; a failure becomes one feed line instead of escaping into Qt.
  template <typename F>
  void guarded(std::string_view what, F&& work);

  Dialogs& dialogs_;
  QIcon icon_;
  std::unique_ptr<WindowController> controller_;
  std::unique_ptr<ActivityWriter> writer_;
  QTabWidget* notebook_ = nullptr;
  MonitorTab* monitor_ = nullptr;
  ProfileTab* profile_ = nullptr;
  ConnectionsTab* connections_ = nullptr;
  QueueTab* queue_ = nullptr;
  QWidget* pages_[6] = {};
  QPointer<QDialog> telegram_warning_;
};

// The window's title: the program's name and HALVIK_WINDOW_SUFFIX, trimmed, without separator.
QString window_title();

}  // namespace halvik::desktop
