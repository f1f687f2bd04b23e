// The main window's one controller, without widgets: it owns the stores, the background jobs
// and every display record, reacts to every event of the workers, and carries out every
// operation a tab asks for. The launcher owns it; the window (the widget layer) borrows it,
// binds its widgets to the display records, calls the operations below on clicks, and gives
// back only what widgets must provide (WindowSurface: dialogs, forms, the tab, the clipboard).
//
// Everything here runs on the UI thread, except the jobs it starts (job_runner.h), which
// reach the window only through the event queue.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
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
#include "halvik/desktop/controller/activity_writer.h"
#include "halvik/desktop/controller/displays.h"
#include "halvik/desktop/controller/job_runner.h"
#include "halvik/desktop/controller/window_surface.h"
#include "halvik/platform/data_protection.h"
#include "halvik/platform/external_service_notices.h"
#include "halvik/platform/start_with_system.h"
#include "halvik/ports/card_history.h"
#include "halvik/workers/events.h"
#include "halvik/workers/monitor_worker.h"

namespace halvik::desktop {

// The browser of the marketplace login: open and visible on the session files from its
// creation, closed when destroyed (which saves the session too). Used on the login's job only.
class LoginBrowser {
 public:
  virtual ~LoginBrowser() = default;
  virtual void open_login_page() = 0;
  virtual void save_session() = 0;
};
using LoginBrowserFactory = std::function<std::unique_ptr<LoginBrowser>(
    const config::LiveSettings&, const config::DesktopPaths&, const platform::DataProtection&)>;
// The marketplace's own login page in a visible Chromium.
std::unique_ptr<LoginBrowser> open_profi_login(const config::LiveSettings& settings,
                                               const config::DesktopPaths& paths,
                                               const platform::DataProtection& protection);

// What the window is built on. Tests script the clocks and the marketplace.
struct WindowOptions {
  config::DesktopPaths paths;
  // The user's own protection when null; must outlive the window's jobs otherwise.
  const platform::DataProtection* protection = nullptr;
  workers::WorkerClock worker_clock = workers::WorkerClock::real();
  workers::MarketplaceFactory marketplace = workers::open_profi_marketplace;
  LoginBrowserFactory login_browser = open_profi_login;
  std::string bot_api_base = "https://api.telegram.org";
  // Seconds of a monotonic clock; the steady clock when empty.
  std::function<double()> monotonic_seconds;
  // The local time with its offset; the computer's clock when empty.
  std::function<time::DateTime()> local_now;
  // The seven-day chart for the statistics command; the launcher passes the real drawing.
  decltype(workers::WorkerContext::statistics_chart) statistics_chart;
  // Lines the feed gets once the forms are loaded (the demo says where its chat page is).
  std::vector<std::string> start_notes;
  // The entry that starts the program at login; the user's own for this program when empty.
  std::optional<platform::StartWithSystem> start_with_system;
};

// How a save of the connections goes.
struct LiveSave {
  bool show_message = true;     // the box "Подключения" after a save
  bool telegram_notice = true;  // the Telegram notice first when Telegram is on
  // The four Telegram fields from the saved file, not from the tab (half-typed ones stay out).
  bool keep_saved_telegram = false;
};

class WindowController {
 public:
  static constexpr int POLL_UI_MS = 120;
  static constexpr int COUNTDOWN_UI_MS = 1000;
  static constexpr std::size_t MAX_UI_EVENTS_PER_POLL = 50;
  static constexpr int MAX_ACTIVITY_DISPLAY_ENTRIES = 500;
  // Closing gives the activity writer this long to put its last lines on the disk.
  static constexpr std::chrono::milliseconds WRITER_CLOSE_WAIT{500};

  // Creates the stores and the current legal document (which throws when the shipped texts
  // are missing). Starts nothing.
  explicit WindowController(WindowOptions options);
  // Closes (if not yet) and drops whatever the jobs still report.
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // ---- Start-up and end ----

  // The widget layer, before start_up(). It must outlive the controller's use of it: the
  // window detaches itself (detach()) before it goes.
  void attach(WindowSurface& surface) { surface_ = &surface; }
  void detach() { surface_ = nullptr; }
  // The start-up after the frame is built: the history into the feed, the activity writer,
  // both forms, the queue and the counters, then the legal documents. Declining them leaves
  // the controller closing with no timer and no worker; otherwise the drain, the tick and
  // the command listener start. False when declined.
  bool start_up();
  // Closing: no further drain or tick, every job asked to end, up to WRITER_CLOSE_WAIT for
  // the feed's last lines to reach the disk. Waits for nothing else.
  void close();
  bool closing() const { return closing_; }
  // The writer of the feed's lines (tests stop it to read the files).
  ActivityWriter& activity_writer() { return writer_; }
  // Waits until every job has ended; false on time-out (tests, the bench).
  bool wait_for_jobs(std::chrono::milliseconds timeout) { return jobs_.wait_all(timeout); }
  std::vector<std::string> running_jobs() const { return jobs_.running(); }
  // Whether the drain or the tick is scheduled.
  bool timers_active() const { return drain_timer_.isActive() || tick_timer_.isActive(); }
  bool drain_scheduled() const { return drain_timer_.isActive(); }
  // The tick's period now; 0 when none is scheduled.
  int tick_interval_ms() const { return tick_timer_.isActive() ? tick_timer_.interval() : 0; }

  // ---- What the tabs show ----

  MonitorDisplay& monitor() { return monitor_; }
  ConnectionsDisplay& connections() { return connections_; }
  QueueDisplay& queue() { return queue_; }
  FeedDisplay& feed() { return feed_; }
  HistoryDisplay& history() { return history_; }
  ProfileCheckDisplay& profile_check() { return profile_check_; }
  DesktopDisplay& desktop() { return desktop_; }
  const config::LegalDocument& legal_document() const { return legal_document_; }
  config::LegalAcceptanceStore& legal_store() { return legal_store_; }
  platform::ExternalServiceNoticeStore& notice_store() { return notice_store_; }
  // The forms as the tabs should show them: what is typed, else what was loaded or saved.
  config::ProfileForm profile_form() const;
  config::LiveForm live_form() const;
  workers::EventQueue& events();
  config::DesktopSettingsRepository& repository();
  const config::DesktopPaths& paths() const { return options_.paths; }
  time::DateTime local_now() const { return options_.local_now(); }
  std::optional<double> next_check_deadline() const { return next_check_deadline_; }
  // A monitoring worker runs (a paused one counts) and has not reported its end.
  bool monitor_alive() const;
  bool login_running() const;

  // ---- The event drain (every POLL_UI_MS while events come) ----

  // At most MAX_UI_EVENTS_PER_POLL events, each handled on its own (a failure becomes one
  // feed line); the feed gets their lines as one batch.
  void poll_events();
  void handle_event(const workers::Event& event);
  // The one-second tick while a countdown runs: the countdown and the daily counters.
  void update_countdown();

  // ---- Operations of the tabs ----

  // Monitor tab.
  void start_monitoring();
  void stop_monitoring();
  // A segment of the mode control: the automatic mode is confirmed first; a mode that is not
  // a live one puts the stored one back.
  void select_mode(domain::RunMode mode);
  void clear_history();
  void copy_diagnostics();
  // The copied diagnostics; throws on a file-system error or a mode that is not live.
  std::string diagnostics();
  // Adds a line to the feed (redacted; nothing left adds nothing) and gives it to the
  // writer; with `visible` false it goes to the technical log only.
  void log(std::string_view message, workers::LogLevel level = workers::LogLevel::INFO,
           bool visible = true);

  // Profile tab.
  // Loads the profile form from the file into the tab. Throws what the file throws (an
  // unreadable or invalid profile) before touching any field.
  void load_profile_form();
  // "Вернуть сохранённые": as load_profile_form; a failure keeps the tab, silently.
  void revert_profile();
  // Saves the profile as typed; a failure shows "Не удалось сохранить профиль" and keeps the
  // tab. With `show_message` the box "Профиль" follows a success.
  bool save_profile(bool show_message = true);
  // After every change of the selected tab: the introduction to the rating on the first
  // visit of the profile tab, once the window is idle.
  void on_tab_selected(WindowTab tab);

  // Connections tab.
  void load_live_form();
  void revert_live();
  bool save_live(LiveSave how = {});
  // The profile, then the connections, without boxes; false after the first failure.
  bool save_all();
  void start_login();
  void confirm_login();
  void test_telegram();

  // Queue tab.
  // Prunes the outbox and shows it with the counters; throws when it cannot be read.
  void refresh_queue();
  void flush_queue();
  // The daily counters, read again when the local date changed (or when forced).
  void refresh_today_statistics(bool force = false);

  // The window's own settings (notifications, the tray, the start with the system): the
  // entry that starts the program at login follows first, then the live file; a failure
  // shows "Не удалось сохранить настройки окна" and puts the stored settings back.
  void set_window_settings(const config::WindowSettings& settings);

  // Profile tab: the form as typed tried on the cards recorded in the last `days` days,
  // beside the saved profile, on a job of its own. The result reaches profile_check().ready;
  // a form that does not parse, or a history that cannot be read, shows "Не удалось
  // проверить профиль". Saves, sends and answers nothing.
  void check_profile(int days);

  // History tab. Searches run on the UI thread (a page is a few milliseconds) with a short
  // wait for a lock, so a locked file costs the tab an error line, never a frozen window.
  // The filter's first page; a price that is not a number is told in history().error.
  void search_history(const HistoryFilter& filter);
  // The current filter again, keeping the chosen card.
  void refresh_history();
  // The next page of the current filter.
  void more_history();
  void show_history_card(const std::string& candidate_id);
  // From a notification: every filter cleared, the card chosen and the tab shown.
  void open_history_card(const std::string& candidate_id);
  // The rows of the current filter into a CSV file, on a job: a feed line and a box follow.
  void export_history(const std::filesystem::path& file);

  // Contacts tab.
  void copy_to_clipboard(std::string_view value, std::string_view message);

  // Runs a click's work; a failure becomes one feed line instead of escaping into the toolkit.
  void guarded(std::string_view what, const std::function<void()>& work);

 private:
  struct Shared;

  void on_wake();
  void flush_feed();
  void load_history();
  void start_command_listener();
  void show_control(const application::RuntimeControl& control);
  void show_mode(domain::RunMode mode);
  void set_status(std::string_view text) { monitor_.status.set(std::string(text)); }
  void set_next_check(std::string_view text) { monitor_.next_check.set(std::string(text)); }
  void clear_deadline() { next_check_deadline_.reset(); }
  void schedule_tick();
  void show_telegram_summary(bool enabled, const std::string& token, const std::string& chats);
  // The boxes, after the feed has shown what came before them.
  void information(std::string_view title, std::string_view text);
  void warning(std::string_view title, std::string_view text);
  void error(std::string_view title, std::string_view text);

  // One reaction per event kind.
  void on(const workers::Log& e);
  void on(const workers::Status& e);
  void on(const workers::CycleStats& e);
  void on(const workers::CycleStarted&);
  void on(const application::RuntimeControl& control) { show_control(control); }
  void on(const workers::ProfilePrice& e);
  void on(const workers::TelegramStartRequested& e);
  void on(const workers::Paused&);
  void on(const workers::Countdown& e);
  void on(const workers::AuthenticationRequired&);
  void on(const workers::Fatal& e);
  void on(const workers::MonitorStopped&);
  void on(const workers::LoginReady&);
  void on(const workers::LoginSaved&);
  void on(const workers::LoginFailed& e);
  void on(const workers::LoginStopped&);
  void on(const workers::TelegramTestOk&);
  void on(const workers::TelegramTestFailed& e);
  void on(const application::TelegramDeliveryReport& report);
  void on(const workers::QueueFailed& e);
  void on(const workers::SuitableCard& e);
  void on(const workers::ProfileTrialReady& e);
  void on(const workers::ProfileTrialFailed& e);
  void on(const workers::HistoryExported& e);
  void on(const workers::HistoryExportFailed& e);
  // Runs `work` on a job and puts the event it returns; `work` turns its own failures into
  // an event and holds, by value, everything it uses.
  void run_job(std::string name, std::function<workers::Event(Job&)> work);
  void read_history(std::size_t rows);
  void apply_start_with_system();

  WindowOptions options_;
  std::shared_ptr<Shared> shared_;
  config::LegalAcceptanceStore legal_store_;
  config::LegalDocument legal_document_;
  platform::ExternalServiceNoticeStore notice_store_;
  std::shared_ptr<activity::ActivityHistoryStore> history_store_;
  std::shared_ptr<activity::TechnicalLogStore> technical_log_;
  JobRunner jobs_;
  ActivityWriter writer_;
  std::shared_ptr<Job> monitor_job_;
  std::shared_ptr<Job> command_job_;
  std::shared_ptr<Job> login_job_;
  std::shared_ptr<workers::StopFlag> login_confirm_;

  MonitorDisplay monitor_;
  ConnectionsDisplay connections_;
  QueueDisplay queue_;
  FeedDisplay feed_;
  HistoryDisplay history_;
  ProfileCheckDisplay profile_check_;
  DesktopDisplay desktop_;
  WindowSurface* surface_ = nullptr;
  // The tab's reader of the card history: a connection per call, never creating a file.
  std::shared_ptr<ports::CardHistory> history_reader_;

  // The forms as last loaded or saved; the tabs show them until the tutor types.
  config::ProfileForm profile_form_;
  config::LiveForm live_form_;

  bool closing_ = false;
  bool monitor_stopped_seen_ = false;
  bool profile_help_open_ = false;
  std::optional<double> next_check_deadline_;
  std::optional<std::chrono::year_month_day> statistics_date_;
  // Feed lines of the drain under way, shown together at its end.
  bool batching_ = false;
  std::vector<FeedLine> pending_lines_;
  // The drain, the tick and the wake-up of a sleeping drain; they die with the controller,
  // so none fires after it.
  QObject context_;
  QTimer drain_timer_;
  QTimer tick_timer_;
};

}  // namespace halvik::desktop
