#include "halvik/desktop/controller/window_controller.h"

#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/state_store.h"
#include "halvik/adapters/telegram/outbox_statistics.h"
#include "halvik/adapters/telegram/telegram_outbox_worker.h"
#include "halvik/config/live_settings.h"
#include "halvik/desktop/controller/background_threads.h"
#include "halvik/desktop/controller/window_texts.h"
#include "halvik/platform/thread_name.h"
#include "halvik/support/errors.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"

namespace halvik::desktop {

using application::mode_label;
using application::RuntimeControl;
using domain::RunMode;

namespace {

// The batch of one delivery retry from the queue tab.
constexpr int QUEUE_RETRY_LIMIT = 100;

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

std::optional<RunMode> live_mode(std::string_view value) {
  auto mode = domain::parse_run_mode(value);
  if (mode && application::is_live_mode(*mode)) return mode;
  return std::nullopt;
}

std::string mode_value(RunMode mode) {
  return std::string(domain::to_string(mode));
}

}  // namespace

// Everything the background threads use. They hold it too, so it lives until the last of
// them has ended, even when the window is gone.
struct WindowController::Shared {
  explicit Shared(const WindowOptions& options)
      : protection(options.protection ? *options.protection : platform::user_data_protection()),
        control_state(options.paths.control),
        control_store(control_state),
        repository(options.paths.profile, options.paths.live, options.paths.legacy_live,
                   protection),
        worker_context{.events = events,
                       .control_store = control_store,
                       .repository = repository,
                       .paths = options.paths,
                       .clock = options.worker_clock,
                       .marketplace = options.marketplace,
                       .bot_api_base = options.bot_api_base} {
    worker_context.monitor_alive = [this] { return monitor_running.load(); };
    worker_context.statistics_chart = options.statistics_chart;
  }

  const platform::DataProtection& protection;
  adapters::JsonFileStateStore control_state;
  application::RuntimeControlStore control_store;
  config::DesktopSettingsRepository repository;
  workers::EventQueue events;
  workers::StopFlag monitor_stop;
  workers::StopFlag command_stop;
  std::atomic<bool> monitor_running{false};
  std::atomic<bool> command_running{false};
  workers::WorkerContext worker_context;

  std::mutex threads_lock;
  std::condition_variable thread_ended;
  int threads_running = 0;
};

struct WindowController::Launched {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

WindowController::WindowController(WindowOptions options)
    : options_(std::move(options)),
      shared_(std::make_shared<Shared>(options_)),
      legal_store_(options_.paths.consent_file()),
      legal_document_(config::select_current_legal_document(legal_store_.cached_document())),
      notice_store_(options_.paths.notices_file()),
      history_store_(
          std::make_shared<activity::ActivityHistoryStore>(options_.paths.history_file())),
      technical_log_(std::make_shared<activity::TechnicalLogStore>(options_.paths.log)) {
  if (!options_.monotonic_seconds)
    options_.monotonic_seconds = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  if (!options_.local_now) options_.local_now = [] { return time::now_local(); };
  drain_timer_.setSingleShot(true);
  tick_timer_.setSingleShot(true);
  QObject::connect(&drain_timer_, &QTimer::timeout, [this] { poll_events(); });
  QObject::connect(&tick_timer_, &QTimer::timeout, [this] { update_countdown(); });
}

WindowController::~WindowController() {
  for (Launched& launched : threads_) {
    if (launched.done->load())
      launched.thread.join();
    else
      launched.thread.detach();
  }
}

const platform::DataProtection& WindowController::data_protection() const {
  return shared_->protection;
}

const config::DesktopPaths& WindowController::paths() const {
  return options_.paths;
}

config::DesktopSettingsRepository& WindowController::repository() {
  return shared_->repository;
}

application::RuntimeControlStore& WindowController::control_store() {
  return shared_->control_store;
}

workers::EventQueue& WindowController::events() {
  return shared_->events;
}

void WindowController::log(std::string_view line) {
  surface_->append_log(line, true);
}

void WindowController::set_next_check(std::string text) {
  if (display_.next_check.get() != text) display_.next_check.set(std::move(text));
}

void WindowController::launch(std::string name, std::function<void(Shared&)> work) {
  std::erase_if(threads_, [](Launched& launched) {
    if (!launched.done->load()) return false;
    launched.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard guard(shared_->threads_lock);
    ++shared_->threads_running;
  }
  note_background_thread_started();
  std::thread thread([shared = shared_, name = std::move(name), work = std::move(work), done] {
    platform::name_current_thread(name);
    work(*shared);
    done->store(true);
    {
      std::lock_guard guard(shared->threads_lock);
      --shared->threads_running;
      shared->thread_ended.notify_all();
    }
    note_background_thread_ended();
  });
  threads_.push_back(Launched{std::move(thread), std::move(done)});
}

bool WindowController::wait_for_threads(std::chrono::milliseconds timeout) {
  std::unique_lock guard(shared_->threads_lock);
  return shared_->thread_ended.wait_for(guard, timeout,
                                        [this] { return shared_->threads_running == 0; });
}

bool WindowController::monitor_alive() const {
  return shared_->monitor_running.load() && !monitor_stopped_seen_;
}

// ---- Start-up ----

bool WindowController::load_forms() {
  try {
    surface_->load_profile_form();
    surface_->load_live_form();
    show_control(shared_->control_store.load());
  } catch (const std::exception& e) {
    surface_->show_error("Ошибка конфигурации", e.what());
    log("Ошибка загрузки настроек: " + describe_error(e));
    return false;
  }
  log("GUI запущен. Настройки загружены.");
  for (const std::string& note : options_.start_notes) log(note);
  return true;
}

void WindowController::refresh_queue() {
  const time::DateTime now = options_.local_now();
  adapters::prune_outbox(options_.paths.outbox, adapters::OUTBOX_RETENTION_DAYS, now);
  QueueView view = read_queue_view(options_.paths.outbox);
  display_.queue_summary.set(view.summary());
  display_.actions.set(std::to_string(telegram::count_auto_responses_today(paths().outbox, now)));
  display_.sent.set(std::to_string(telegram::count_delivered_today(paths().outbox, now)));
  display_.pending.set(std::to_string(view.pending));
  surface_->show_queue(view);
}

void WindowController::refresh_today_statistics(bool force) {
  const time::DateTime now = options_.local_now();
  const auto today = telegram::local_date(now);
  if (!force && statistics_date_ == today) return;
  statistics_date_ = today;
  display_.sent.set(std::to_string(telegram::count_delivered_today(paths().outbox, now)));
  display_.actions.set(std::to_string(telegram::count_auto_responses_today(paths().outbox, now)));
}

void WindowController::start_timers() {
  drain_timer_.start(POLL_UI_MS);
  tick_timer_.start(COUNTDOWN_UI_MS);
}

void WindowController::start_command_listener() {
  if (shared_->command_running.load()) return;
  shared_->command_stop.clear();
  shared_->command_running = true;
  launch("halvik-telegram-commands", [](Shared& s) {
    workers::telegram_command_worker(s.worker_context, s.command_stop);
    s.command_running = false;
  });
}

// ---- The event drain ----

void WindowController::poll_events() {
  for (const workers::Event& event : shared_->events.drain(MAX_UI_EVENTS_PER_POLL)) {
    try {
      handle_event(event);
    } catch (...) {
      try {
        log("Внутренняя ошибка интерфейса при обработке «" + std::string(event.kind) +
            "»: " + describe_current_exception());
      } catch (...) {
        // Not even the feed line could be written; the other events still count.
      }
    }
  }
  if (!closing_) drain_timer_.start(POLL_UI_MS);
}

void WindowController::handle_event(const workers::Event& event) {
  WindowSurface& ui = *surface_;
  std::visit(Overloaded{
                 [&](const workers::Log& e) { ui.append_log(e.text, true); },
                 [&](const workers::Status& e) { set_status(e.text); },
                 [&](const workers::CycleStats& e) {
                   display_.fetched.set(std::to_string(e.fetched));
                   display_.qualified.set(std::to_string(e.qualified));
                   display_.fresh.set(std::to_string(e.new_cards));
                   display_.actions.set(std::to_string(e.actions));
                   display_.sent.set(std::to_string(e.sent));
                   display_.pending.set(std::to_string(e.pending));
                   refresh_queue();
                 },
                 [&](const workers::CycleStarted&) {
                   clear_deadline();
                   set_next_check("Сейчас");
                 },
                 [&](const RuntimeControl& control) { show_control(control); },
                 [&](const workers::ProfilePrice& e) {
                   ui.set_minimum_price_text(numbers::format_g(e.price));
                 },
                 [&](const workers::TelegramStartRequested& e) {
                   // The text under the segments follows them, also when the start stops early.
                   display_.mode.set(mode_value(e.mode));
                   set_mode_description(e.mode);
                   start_monitoring();
                 },
                 [&](const workers::Paused&) {
                   clear_deadline();
                   set_next_check("-");
                 },
                 [&](const workers::Countdown& e) {
                   next_check_deadline_ = options_.monotonic_seconds() + e.seconds;
                   set_next_check(format_countdown(e.seconds));
                 },
                 [&](const workers::AuthenticationRequired&) {
                   set_status("Нужен вход в Profi");
                   ui.set_profi_summary("Сессия истекла - войдите в Profi заново");
                   ui.select_tab(WindowTab::CONNECTIONS);
                   ui.show_warning(
                       "Требуется вход",
                       "Сессия Profi истекла. На вкладке «Подключения» нажмите «Войти в "
                       "Profi», авторизуйтесь и сохраните вход.");
                 },
                 [&](const workers::Fatal& e) {
                   log("Критическая ошибка: " + e.text);
                   ui.show_error("Мониторинг остановлен", e.text);
                 },
                 [&](const workers::MonitorStopped&) {
                   monitor_stopped_seen_ = true;
                   set_status("Остановлен");
                   clear_deadline();
                   set_next_check("-");
                   display_.start_enabled.set(true);
                   display_.stop_enabled.set(false);
                   ui.set_login_enabled(true);
                   log("Мониторинг остановлен.");
                 },
                 [&](const workers::LoginReady&) {
                   set_status("Ожидаю вход");
                   ui.set_profi_summary("Войдите в открытом Profi и сохраните вход");
                   ui.set_save_login_enabled(true);
                   log("Браузер открыт. Войдите в Profi и нажмите «Сохранить вход».");
                 },
                 [&](const workers::LoginSaved&) {
                   set_status("Сессия сохранена");
                   ui.set_profi_summary("Сессия Profi сохранена на этом компьютере");
                   log("Сессия Profi сохранена на этом компьютере.");
                   ui.show_information("Profi", "Сессия успешно сохранена.");
                 },
                 [&](const workers::LoginFailed& e) {
                   set_status("Ошибка входа");
                   ui.set_profi_summary("Не удалось сохранить вход в Profi");
                   log("Ошибка входа Profi: " + e.text);
                   ui.show_error("Не удалось открыть Profi", e.text);
                 },
                 [&](const workers::LoginStopped&) {
                   ui.set_login_enabled(true);
                   display_.start_enabled.set(true);
                   ui.set_save_login_enabled(false);
                   set_status("Остановлен");
                 },
                 [&](const workers::TelegramTestOk&) {
                   ui.show_telegram_tested();
                   log("Тестовое сообщение Telegram отправлено.");
                   ui.show_information("Telegram", "Тестовое сообщение отправлено.");
                 },
                 [&](const workers::TelegramTestFailed& e) {
                   log("Ошибка теста Telegram: " + e.text);
                   ui.show_error("Telegram недоступен", e.text);
                 },
                 [&](const application::TelegramDeliveryReport& report) {
                   log("Очередь: сообщений отправлено " + std::to_string(report.sent_messages) +
                       ", осталось " + std::to_string(report.pending_items) + ".");
                   if (!report.error.empty()) log("Ошибка доставки: " + report.error);
                   refresh_queue();
                 },
                 [&](const workers::QueueFailed& e) {
                   log("Не удалось обработать очередь: " + e.text);
                   ui.show_error("Очередь", e.text);
                 },
             },
             event.payload);
}

// ---- Monitoring ----

void WindowController::start_monitoring() {
  WindowSurface& ui = *surface_;
  const RunMode mode = live_mode(display_.mode.get()).value_or(RunMode::NOTIFY);
  std::error_code ignored;
  if (!std::filesystem::exists(paths().session, ignored) &&
      !std::filesystem::exists(paths().import_session, ignored)) {
    ui.select_tab(WindowTab::CONNECTIONS);
    ui.set_profi_summary("Требуется вход в Profi");
    ui.show_warning("Войдите в Profi",
                    "Теперь войдите в Profi на вкладке «Подключения» и сохраните вход.");
    return;
  }
  const TelegramFields telegram = ui.telegram_fields();
  if (telegram.enabled &&
      (text::trim(telegram.token).empty() || text::trim(telegram.chat).empty())) {
    ui.select_tab(WindowTab::CONNECTIONS);
    ui.show_telegram_required_warning();
    return;
  }
  if (!ui.ensure_external_service_notice("profi")) return;
  if (telegram.enabled && !ui.ensure_external_service_notice("telegram")) return;
  if (monitor_alive()) {
    // The paused worker notices the record within its next three-second wait.
    shared_->control_store.update(true, mode);
    set_status("Проверяю браузер…");
    set_next_check("Сейчас");
    clear_deadline();
    log("Запуск: проверяю браузер. Режим: " + mode_label(mode) + ".");
    return;
  }
  if (ui.login_running()) {
    ui.show_warning("Вход в Profi", "Сначала заверши вход в Profi.");
    return;
  }
  if (!ui.save_all()) return;
  shared_->control_store.update(true, mode);
  shared_->monitor_stop.clear();
  display_.start_enabled.set(false);
  display_.stop_enabled.set(true);
  ui.set_login_enabled(false);
  set_status("Запускается…");
  clear_deadline();
  set_next_check("Сейчас");
  monitor_stopped_seen_ = false;
  shared_->monitor_running = true;
  launch("halvik-live-monitor", [](Shared& s) {
    workers::monitor_worker(s.worker_context, s.monitor_stop);
    s.monitor_running = false;
  });
}

void WindowController::stop_monitoring() {
  if (!monitor_alive()) return;
  show_control(shared_->control_store.update(false));
  clear_deadline();
  set_next_check("-");
  log("Мониторинг поставлен на паузу. Telegram-команды продолжают работать.");
}

void WindowController::on_mode_selected() {
  const RuntimeControl stored = shared_->control_store.load();
  const auto chosen = live_mode(display_.mode.get());
  if (!chosen) {
    display_.mode.set(mode_value(stored.mode));
    return;
  }
  if (*chosen == RunMode::AUTO && stored.mode != RunMode::AUTO &&
      !surface_->ask_warning_question(
          "Автоматический режим",
          "В автоматическом режиме бот сам выбирает комиссию, вставляет шаблон и нажимает "
          "«Отправить сообщение». Включить его?")) {
    display_.mode.set(mode_value(stored.mode));
    set_mode_description(stored.mode);
    return;
  }
  show_control(shared_->control_store.update(std::nullopt, *chosen));
  log("Выбран режим: " + mode_label(*chosen) + ".");
}

void WindowController::show_control(const RuntimeControl& control) {
  display_.mode.set(mode_value(control.mode));
  set_mode_description(control.mode);
  if (!monitor_alive()) return;
  if (control.monitoring_enabled) {
    set_status("Работает · " + mode_label(control.mode));
    display_.start_enabled.set(false);
    display_.stop_enabled.set(true);
  } else {
    set_status("Остановлен");
    display_.start_enabled.set(true);
    display_.stop_enabled.set(false);
  }
}

void WindowController::set_mode_description(RunMode mode) {
  display_.mode_description.set(mode_description(mode));
}

void WindowController::update_countdown() {
  if (closing_) return;
  try {
    refresh_today_statistics(false);
    if (next_check_deadline_) {
      const double remaining = *next_check_deadline_ - options_.monotonic_seconds();
      if (remaining <= 0) {
        clear_deadline();
        set_next_check("Сейчас");
      } else {
        set_next_check(format_countdown(remaining));
      }
    }
  } catch (...) {
    // The counters never fail; whatever else does, the clock keeps ticking.
  }
  tick_timer_.start(COUNTDOWN_UI_MS);
}

// ---- The queue ----

void WindowController::flush_queue() {
  if (!surface_->save_live_quietly()) return;
  const std::filesystem::path outbox = paths().outbox;
  launch("halvik-outbox-flush", [outbox](Shared& s) {
    try {
      const config::LiveSettings live =
          config::load_live_settings(s.repository.active_live_path(), s.protection);
      telegram::TelegramOutboxWorker worker(
          outbox, telegram::with_api_base(live.telegram, s.worker_context.bot_api_base));
      s.events.put(worker.flush(QUEUE_RETRY_LIMIT));
    } catch (...) {
      s.events.put(workers::QueueFailed{describe_current_exception()});
    }
  });
  log("Запущена повторная доставка очереди.");
}

// ---- Diagnostics and closing ----

std::string WindowController::diagnostics() {
  const auto mode = live_mode(display_.mode.get());
  if (!mode) throw ValueError("unknown mode: " + display_.mode.get());
  return diagnostics_text(options_.local_now(), display_.status.get(), *mode,
                          technical_log_->diagnostic_lines(200));
}

void WindowController::begin_close() {
  closing_ = true;
  shared_->monitor_stop.set();
  shared_->command_stop.set();
  surface_->cancel_login();
}

}  // namespace halvik::desktop
