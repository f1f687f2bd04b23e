// The main window's decisions, without its widgets: the stores and workers the window holds,
// the event drain with the reaction to every event kind, the start, pause and close of
// monitoring, the mode control, the countdown, the daily counters, the delivery queue and its
// retry. The widgets part implements WindowSurface and shows the display values.
//
// Everything here runs on the UI thread, except the background threads it starts, which reach
// the window only through the event queue.
#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/activity/activity_log.h"
#include "halvik/application/runtime_control.h"
#include "halvik/config/installed_layout.h"
#include "halvik/config/legal_documents.h"
#include "halvik/config/settings_repository.h"
#include "halvik/desktop/controller/queue_view.h"
#include "halvik/platform/data_protection.h"
#include "halvik/platform/external_service_notices.h"
#include "halvik/workers/events.h"
#include "halvik/workers/monitor_worker.h"

namespace halvik::desktop {

// A value the window shows. Every write reaches every watcher, also when the value stays the
// same: the status badge follows each write of the status, whoever writes it.
template <typename T>
class Variable {
 public:
  explicit Variable(T initial) : value_(std::move(initial)) {}
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  const T& get() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    for (const auto& watcher : watchers_) watcher(value_);
  }
  // Calls `watcher` with the value now and after every write.
  void watch(std::function<void(const T&)> watcher) {
    watcher(value_);
    watchers_.push_back(std::move(watcher));
  }

 private:
  T value_;
  std::vector<std::function<void(const T&)>> watchers_;
};

// What the monitor and queue tabs show, with the initial values.
struct WindowDisplay {
  Variable<std::string> status{"Остановлен"};
  Variable<std::string> mode{"notify"};  // "notify", "manual" or "auto"
  Variable<std::string> mode_description{""};
  Variable<std::string> next_check{"-"};
  // The last cycle.
  Variable<std::string> fetched{"0"};
  Variable<std::string> qualified{"0"};
  Variable<std::string> fresh{"0"};
  // Today, from the outbox.
  Variable<std::string> actions{"0"};
  Variable<std::string> sent{"0"};
  Variable<std::string> pending{"0"};
  Variable<std::string> queue_summary{"Очередь ещё не проверялась"};
  Variable<bool> start_enabled{true};
  Variable<bool> stop_enabled{false};
};

enum class WindowTab { MONITOR, PROFILE, CONNECTIONS, QUEUE, LEGAL, CONTACTS };

// The Telegram card of the connections tab as typed.
struct TelegramFields {
  bool enabled = false;
  std::string token;
  std::string chat;
};

// What the controller asks of the widgets around it. Texts are UTF-8.
class WindowSurface {
 public:
  virtual ~WindowSurface() = default;

  // Adds a line to the activity feed (redacted; a line with nothing left adds nothing). With
  // `visible` false the line goes to the technical log only.
  virtual void append_log(std::string_view message, bool visible = true) = 0;

  // Modal boxes owned by the main window.
  virtual void show_information(std::string_view title, std::string_view text) = 0;
  virtual void show_warning(std::string_view title, std::string_view text) = 0;
  virtual void show_error(std::string_view title, std::string_view text) = 0;
  // A yes/no question with the warning icon; true for "Да".
  virtual bool ask_warning_question(std::string_view title, std::string_view text) = 0;
  virtual void select_tab(WindowTab tab) = 0;
  // The one "Telegram не настроен" warning; raises the open one instead of a second.
  virtual void show_telegram_required_warning() = 0;
  // The notice before the first use of "profi" or "telegram": false when the tutor declined
  // it or it could not be stored (the window has then said so).
  virtual bool ensure_external_service_notice(std::string_view service) = 0;

  // The forms. Loading throws what the settings files throw, before touching a field.
  virtual void load_profile_form() = 0;
  virtual void load_live_form() = 0;
  // The profile, then the connections, without message boxes; false after a failure, whose
  // error box was shown.
  virtual bool save_all() = 0;
  // The connections without a message box, after the Telegram notice when Telegram is on.
  virtual bool save_live_quietly() = 0;
  virtual void set_minimum_price_text(std::string_view text) = 0;

  // The connections tab.
  virtual TelegramFields telegram_fields() const = 0;
  virtual void set_profi_summary(std::string_view text) = 0;
  virtual void set_login_enabled(bool enabled) = 0;
  virtual void set_save_login_enabled(bool enabled) = 0;
  virtual bool login_running() const = 0;
  virtual void cancel_login() = 0;
  virtual void show_telegram_tested() = 0;

  // Fills the queue table.
  virtual void show_queue(const QueueView& view) = 0;
};

// What the window is built on. Tests script the clocks and the marketplace.
struct WindowOptions {
  config::DesktopPaths paths;
  // The user's own protection when null; must outlive the window's threads otherwise.
  const platform::DataProtection* protection = nullptr;
  workers::WorkerClock worker_clock = workers::WorkerClock::real();
  workers::MarketplaceFactory marketplace = workers::open_profi_marketplace;
  std::string bot_api_base = "https://api.telegram.org";
  // Seconds of a monotonic clock; the steady clock when empty.
  std::function<double()> monotonic_seconds;
  // The local time with its offset; the computer's clock when empty.
  std::function<time::DateTime()> local_now;
  // The seven-day chart for the statistics command; the window passes the real drawing.
  decltype(workers::WorkerContext::statistics_chart) statistics_chart;
  // Lines the feed gets once the forms are loaded (the demo says where its chat page is).
  std::vector<std::string> start_notes;
};

class WindowController {
 public:
  static constexpr int POLL_UI_MS = 120;
  static constexpr int COUNTDOWN_UI_MS = 1000;
  static constexpr std::size_t MAX_UI_EVENTS_PER_POLL = 50;

  // Creates the stores and the current legal document (which throws when the shipped texts
  // are missing). Starts nothing.
  explicit WindowController(WindowOptions options);
  // Threads that have ended are joined; the others end with the process.
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The widgets part, before any other call.
  void attach(WindowSurface& surface) { surface_ = &surface; }

  WindowDisplay& display() { return display_; }
  const config::DesktopPaths& paths() const;
  // The protection of the saved secrets and the Bot API address the window was given.
  const platform::DataProtection& data_protection() const;
  const std::string& bot_api_base() const { return options_.bot_api_base; }
  config::DesktopSettingsRepository& repository();
  application::RuntimeControlStore& control_store();
  workers::EventQueue& events();
  config::LegalAcceptanceStore& legal_store() { return legal_store_; }
  const config::LegalDocument& legal_document() const { return legal_document_; }
  platform::ExternalServiceNoticeStore& notice_store() { return notice_store_; }
  const std::shared_ptr<activity::ActivityHistoryStore>& history_store() const {
    return history_store_;
  }
  const std::shared_ptr<activity::TechnicalLogStore>& technical_log() const {
    return technical_log_;
  }
  time::DateTime local_now() const { return options_.local_now(); }

  // Start-up. Loads both forms and shows the stored control record, with the feed line; a
  // failure shows "Ошибка конфигурации" and its feed line, and returns false.
  bool load_forms();
  // Prunes the outbox and shows it with the counters; throws when it cannot be read.
  void refresh_queue();
  // The two daily counters, read again when the local date changed (or when forced).
  void refresh_today_statistics(bool force = false);
  // The first drain after POLL_UI_MS, the first countdown tick after COUNTDOWN_UI_MS.
  void start_timers();
  // The Telegram command listener, unless one is alive.
  void start_command_listener();

  // One drain: at most MAX_UI_EVENTS_PER_POLL events, each handled on its own; then the next
  // drain is scheduled unless the window is closing.
  void poll_events();
  void handle_event(const workers::Event& event);

  void start_monitoring();
  void stop_monitoring();
  // After a segment of the mode control wrote display().mode.
  void on_mode_selected();
  void show_control(const application::RuntimeControl& control);
  void set_mode_description(domain::RunMode mode);
  // The one-second tick: the daily counters and the countdown; schedules the next tick.
  void update_countdown();
  void flush_queue();
  // The text "Копировать диагностику" puts on the clipboard; throws on a file-system error or
  // a mode that is not a live mode.
  std::string diagnostics();

  // Declined legal documents: no timer and no worker will start.
  void mark_closing() { closing_ = true; }
  // The first step of closing: no further drain or tick, every worker and the login asked to
  // end. Waits for nothing.
  void begin_close();
  bool closing() const { return closing_; }

  // A monitoring worker runs (a paused one counts) and has not reported its end.
  bool monitor_alive() const;
  std::optional<double> next_check_deadline() const { return next_check_deadline_; }
  // Waits until every thread started here has ended; false on time-out.
  bool wait_for_threads(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  struct Launched;

  void log(std::string_view line);
  void set_status(std::string text) { display_.status.set(std::move(text)); }
  void set_next_check(std::string text);
  void clear_deadline() { next_check_deadline_.reset(); }
  void launch(std::string name, std::function<void(Shared&)> work);

  WindowOptions options_;
  std::shared_ptr<Shared> shared_;
  config::LegalAcceptanceStore legal_store_;
  config::LegalDocument legal_document_;
  platform::ExternalServiceNoticeStore notice_store_;
  std::shared_ptr<activity::ActivityHistoryStore> history_store_;
  std::shared_ptr<activity::TechnicalLogStore> technical_log_;
  WindowDisplay display_;
  WindowSurface* surface_ = nullptr;
  std::vector<Launched> threads_;
  bool closing_ = false;
  bool monitor_stopped_seen_ = false;
  std::optional<double> next_check_deadline_;
  std::optional<std::chrono::year_month_day> statistics_date_;
  // The next drain and the next tick; they die with the controller, so none fires after it.
  QTimer drain_timer_;
  QTimer tick_timer_;
};

}  // namespace halvik::desktop
