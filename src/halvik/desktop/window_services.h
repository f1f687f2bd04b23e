// What every tab of the main window needs from the window around it. The window's
// controller implements it; a tab gets it at construction and keeps the reference (the
// services outlive every tab). Tests give tabs a recording implementation instead.
//
// Everything here is called on the UI thread only, except events(), whose queue any thread
// may put on.
#pragma once

#include <QIcon>
#include <QString>
#include <string>
#include <string_view>

#include "halvik/adapters/telegram/telegram_api_client.h"
#include "halvik/config/installed_layout.h"
#include "halvik/config/settings_repository.h"
#include "halvik/desktop/dialogs.h"
#include "halvik/desktop/theme.h"
#include "halvik/platform/data_protection.h"
#include "halvik/support/time.h"
#include "halvik/workers/events.h"

class QWidget;

namespace halvik::desktop {

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The main window: the parent of every box and dialog a tab opens.
  virtual QWidget* main_window() = 0;
  // Every modal box goes through here.
  virtual Dialogs& dialogs() = 0;
  // The queue the window drains every 120 ms; background threads of a tab (the login, the
  // Telegram test) report only by putting events on it.
  virtual workers::EventQueue& events() = 0;
  // The only writer of the profile and live settings files.
  virtual config::DesktopSettingsRepository& repository() = 0;
  virtual const config::DesktopPaths& paths() const = 0;
  // The 64-pixel application icon, for the tab's own dialogs.
  virtual const QIcon& app_icon() const = 0;
  virtual const ThemeTokens& tokens() const { return TOKENS; }
  // The protection of the secrets at rest, the same the repository uses: the saved
  // marketplace session and the bot token. Must outlive the tab's background threads.
  virtual const platform::DataProtection& data_protection() const {
    return platform::user_data_protection();
  }
  // Scheme and host of the Telegram Bot API (a local stand-in in tests).
  virtual std::string bot_api_base() const { return std::string(telegram::TELEGRAM_API_BASE); }

  // Adds a line to the activity feed (redacted there; an empty line adds nothing). With
  // `visible` false the line goes to the technical log only.
  virtual void append_log(std::string_view message, bool visible) = 0;
  void append_log(std::string_view message) { append_log(message, true); }

  // The notice before the first connection to "profi" or "telegram": true when it was
  // acknowledged earlier or now; false when the tutor cancelled, or when storing the
  // acknowledgement failed, which the window has then shown in an error box.
  virtual bool ensure_external_service_notice(std::string_view service) = 0;

  // The present local time, from the window's one clock (scripted in tests).
  virtual time::DateTime local_now() const = 0;

  // Whether a monitoring worker is alive (a paused one counts).
  virtual bool monitor_alive() const = 0;
  // Writes the status shown in the monitor tab's badge.
  virtual void set_status(const QString& text) = 0;
  // Enables or disables the monitor tab's Start button.
  virtual void set_start_enabled(bool enabled) = 0;
};

}  // namespace halvik::desktop
