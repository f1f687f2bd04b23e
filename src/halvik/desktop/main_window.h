// The main window HalvikDesktop: the header band and the six tabs around the window's
// controller, which it borrows (the launcher owns it). It binds the tabs to the controller's
// display records and gives the controller what only widgets can: the dialogs, the forms, the
// selected tab and the clipboard. A tab's page is built where it stays, when it is first
// shown (the monitor at once). UI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/desktop/activity_feed.h"
#include "halvik/desktop/controller/window_controller.h"
#include "halvik/desktop/dialogs.h"
#include "halvik/desktop/window_services.h"

namespace halvik::desktop {

class ConnectionsTab;
class HistoryTab;
class MonitorTab;
class ProfileTab;
class QueueTab;
class TrayIcon;

class HalvikDesktop : public QWidget, public WindowSurface {
 public:
  // Builds the window hidden and runs the controller's start-up (WindowController::start_up):
  // declining the legal documents leaves the controller closing. Throws when the window
  // cannot be built (the launcher reports it). `controller` and `dialogs` must outlive it.
  HalvikDesktop(WindowController& controller, Dialogs& dialogs, QWidget* parent = nullptr);
  ~HalvikDesktop() override;

  WindowController& controller() { return controller_; }
  QTabWidget* notebook() const { return notebook_; }
  WindowTab current_tab() const;
  MonitorTab* monitor_tab() const { return monitor_; }
  // The other tabs, built now if they were not yet.
  ProfileTab* profile_tab();
  ConnectionsTab* connections_tab();
  QueueTab* queue_tab();
  HistoryTab* history_tab();
  ActivityFeed* feed() const;
  // The open "Telegram не настроен" warning, if any.
  QDialog* telegram_warning() const { return telegram_warning_; }
  // The icon in the tray; null where the system has no tray (or the window was declined).
  TrayIcon* tray() const { return tray_.get(); }

  // Brings the window to the front, also from the tray.
  void open_window();
  // The window in front with a card of the history shown (a notification's click).
  void open_card(const std::string& candidate_id);
  // Quits the program whatever the tray settings say: the window closes as a close without
  // the tray does, and the main loop ends.
  void quit();

  // WindowSurface.
  void show_information(std::string_view title, std::string_view text) override;
  void show_warning(std::string_view title, std::string_view text) override;
  void show_error(std::string_view title, std::string_view text) override;
  bool ask_yes_no(std::string_view title, std::string_view text, bool warning) override;
  bool ensure_external_service_notice(std::string_view service) override;
  bool request_legal_acceptance() override;
  void show_telegram_required_warning() override;
  void select_tab(WindowTab tab) override;
  std::optional<config::ProfileForm> typed_profile_form() const override;
  std::optional<config::LiveForm> typed_live_form() const override;
  void show_profile_form(const config::ProfileForm& form) override;
  void show_live_form(const config::LiveForm& form) override;
  void show_profile_field(ProfileField field, std::string_view text) override;
  void show_live_field(LiveField field, std::string_view text) override;
  void set_clipboard(std::string_view text) override;

 protected:
  // Closing: the controller closes (its jobs asked to end, the feed's last lines given half a
  // second to reach the disk); the window then closes.
  void closeEvent(QCloseEvent* event) override;

 private:
  void configure_window();
  void build_ui();
  // The page of `tab` with its content, built on its first use.
  void ensure_built(WindowTab tab);
  void build_tray();
  // A suitable card while the window is not in front.
  void notify(const CardNotice& notice);

  WindowController& controller_;
  Dialogs& dialogs_;
  TabServices services_;
  QTabWidget* notebook_ = nullptr;
  std::array<QWidget*, TAB_COUNT> pages_{};
  std::array<bool, TAB_COUNT> built_{};
  MonitorTab* monitor_ = nullptr;
  ProfileTab* profile_ = nullptr;
  ConnectionsTab* connections_ = nullptr;
  QueueTab* queue_ = nullptr;
  HistoryTab* history_ = nullptr;
  QPointer<QDialog> telegram_warning_;
  std::unique_ptr<TrayIcon> tray_;
  bool quitting_ = false;
  bool told_in_tray_ = false;
};

// The window's title: the program's name and HALVIK_WINDOW_SUFFIX, trimmed, without separator.
QString window_title();

}  // namespace halvik::desktop
