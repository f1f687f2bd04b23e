// What the controller asks of the widget layer around it, and nothing more: the modal dialogs,
// the forms as typed and as shown, the selected tab and the clipboard. Everything the window
// shows besides lives in the display records (displays.h), which the widgets bind to.
//
// UI thread only. Texts are UTF-8.
#pragma once

#include <optional>
#include <string_view>

#include "halvik/config/settings_repository.h"
#include "halvik/desktop/controller/displays.h"

namespace halvik::desktop {

// Fields the controller writes on a form that the tutor may be typing into.
enum class ProfileField { MINIMUM_PRICE, SCORE_THRESHOLDS };
enum class LiveField { POLL_INTERVAL, POLL_JITTER };

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;

  // Modal boxes owned by the main window; each returns when the tutor closed it.
  virtual void show_information(std::string_view title, std::string_view text) = 0;
  virtual void show_warning(std::string_view title, std::string_view text) = 0;
  virtual void show_error(std::string_view title, std::string_view text) = 0;
  // "Да" or "Нет"; true only for "Да". `warning` gives the warning icon, else the question one.
  virtual bool ask_yes_no(std::string_view title, std::string_view text, bool warning) = 0;
  // The notice before the first connection to "profi" or "telegram": true when acknowledged
  // earlier or now; false when the tutor cancelled or storing failed (the window said so).
  virtual bool ensure_external_service_notice(std::string_view service) = 0;
  // The legal documents at start-up: true when the tutor may go on.
  virtual bool request_legal_acceptance() = 0;
  // The one "Telegram не настроен" warning, not modal; raises the open one instead of a second.
  virtual void show_telegram_required_warning() = 0;

  virtual void select_tab(WindowTab tab) = 0;

  // The forms as typed now; none while their tab was never built (nothing was typed then).
  // The live form's maximum delay has no field: the controller keeps it.
  virtual std::optional<config::ProfileForm> typed_profile_form() const = 0;
  virtual std::optional<config::LiveForm> typed_live_form() const = 0;
  // Fills a built tab; a tab built later takes the controller's form then.
  virtual void show_profile_form(const config::ProfileForm& form) = 0;
  virtual void show_live_form(const config::LiveForm& form) = 0;
  virtual void show_profile_field(ProfileField field, std::string_view text) = 0;
  virtual void show_live_field(LiveField field, std::string_view text) = 0;

  // Replaces the clipboard's text and lets the system take it over.
  virtual void set_clipboard(std::string_view text) = 0;
};

}  // namespace halvik::desktop
