#include "halvik/desktop/connections_tab.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/adapters/telegram/telegram_api_client.h"
#include "halvik/config/live_settings.h"
#include "halvik/desktop/controller/background_threads.h"
#include "halvik/desktop/scrolled_frame.h"
#include "halvik/desktop/text_editing.h"
#include "halvik/desktop/window_helpers.h"
#include "halvik/platform/thread_name.h"
#include "halvik/support/errors.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"
#include "halvik/support/time.h"

namespace halvik::desktop {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// The window's event queue as the tab's threads see it: once the tab is gone, what they
// report is dropped instead of reaching a queue that may be gone too.
class EventSink {
 public:
  explicit EventSink(workers::EventQueue& queue) : queue_(&queue) {}
  void put(workers::Event event) {
    std::lock_guard guard(lock_);
    if (queue_) queue_->put(std::move(event));
  }
  void detach() {
    std::lock_guard guard(lock_);
    queue_ = nullptr;
  }

 private:
  std::mutex lock_;
  workers::EventQueue* queue_;
};

// Starts a detached worker that the program's exit waits for like the window's own threads,
// so a test or login ending as the window closes still finds what it was given.
template <typename Work, typename... Args>
void start_counted(Work work, Args... args) {
  note_background_thread_started();
  std::thread([work, args...]() mutable {
    struct Ended {
      ~Ended() { note_background_thread_ended(); }
    } ended;
    work(std::move(args)...);
  }).detach();
}

QLineEdit* entry(int width_chars, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  const int digit = QFontMetrics(field->font()).horizontalAdvance(QLatin1Char('0'));
  field->setMinimumWidth(digit * width_chars + 2 * 9 + 2);
  return field;
}

QLabel* label(const QString& text, std::string_view role, QWidget* parent, int wrap = 0) {
  auto* widget = set_role(new QLabel(text, parent), role);
  if (wrap > 0) {
    widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    widget->setProperty("wrapLength", wrap);
    bind_responsive_wrap(widget);
  }
  return widget;
}

std::optional<double> decimal(const std::string& text) {
  auto value = numbers::parse_double(text::replace_all(text::trim(text), ",", "."));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

QString telegram_summary(bool enabled, const QString& token, const QString& chats) {
  if (!enabled) return QStringLiteral("Telegram отключён - автоотклики работают без уведомлений");
  if (token.trimmed().isEmpty() || chats.trimmed().isEmpty())
    return QStringLiteral("Telegram включён - укажите токен и ID чата");
  return QStringLiteral("Настройки Telegram: токен и ID сохранены");
}

std::string local_time_text(const time::DateTime& now) {
  return numbers::zero_padded(now.day, 2) + "." + numbers::zero_padded(now.month, 2) + "." +
         numbers::zero_padded(now.year, 4) + " " + numbers::zero_padded(now.hour, 2) + ":" +
         numbers::zero_padded(now.minute, 2) + ":" + numbers::zero_padded(now.second, 2);
}

// What the login worker shares with the tab; it outlives the tab when the window closes first.
struct LoginFlow {
  explicit LoginFlow(std::shared_ptr<EventSink> sink) : events(std::move(sink)) {}

  // Waits up to `step` for a confirmation or a cancel; which one came, if any.
  enum class Outcome { WAITING, CONFIRMED, CANCELLED };
  Outcome wait(std::chrono::milliseconds step) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, step, [this] { return confirm || cancel; });
    if (cancel) return Outcome::CANCELLED;
    return confirm ? Outcome::CONFIRMED : Outcome::WAITING;
  }
  void set(bool LoginFlow::*flag) {
    std::lock_guard guard(lock);
    this->*flag = true;
    changed.notify_all();
  }

  std::shared_ptr<EventSink> events;
  std::atomic<bool> alive{false};
  std::mutex lock;
  std::condition_variable changed;
  bool confirm = false;
  bool cancel = false;
};

// The login worker's whole life. Nothing of the tab is touched here.
void login_worker(std::shared_ptr<LoginFlow> flow, fs::path live_path, config::DesktopPaths paths,
                  const platform::DataProtection* protection) {
  platform::name_current_thread("halvik-profi-login");
  try {
    config::LiveSettings settings = config::load_live_settings(live_path, *protection);
    profi::ProfiBrowserSource source(std::move(settings), paths.session, paths.import_session,
                                     /*interactive=*/true, std::nullopt, *protection);
    // Leaving the scope closes the browser, which saves the session too.
    profi::ProfiSourceScope scope(source);
    source.open_login_page();
    flow->events->put(workers::LoginReady{});
    LoginFlow::Outcome outcome = LoginFlow::Outcome::WAITING;
    // Checked every 0.2 s; a cancel or a confirmation ends the wait at once.
    while (outcome == LoginFlow::Outcome::WAITING)
      outcome = flow->wait(std::chrono::milliseconds(200));
    if (outcome == LoginFlow::Outcome::CONFIRMED) {
      source.save_session();
      flow->events->put(workers::LoginSaved{});
    }
  } catch (const std::exception& e) {
    flow->events->put(workers::LoginFailed{describe_error(e)});
  } catch (...) {
    flow->events->put(workers::LoginFailed{describe_current_exception()});
  }
  flow->alive = false;
  flow->events->put(workers::LoginStopped{});
}

void telegram_test_worker(std::shared_ptr<EventSink> events, fs::path live_path,
                          std::string bot_api_base, const platform::DataProtection* protection,
                          time::DateTime now) {
  platform::name_current_thread("halvik-telegram-test");
  try {
    const config::LiveSettings settings = config::load_live_settings(live_path, *protection);
    const config::TelegramSettings& telegram = settings.telegram;
    if (!telegram.enabled) throw ValueError("Сначала включите Telegram");
    if (telegram.chat_ids.empty()) throw ValueError("Не указан ID чата");
    telegram::make_api_client(telegram, bot_api_base)
        ->send_message(telegram.chat_ids.front(),
                       "Halvik: тест подключения " + local_time_text(now));
    events->put(workers::TelegramTestOk{});
  } catch (const std::exception& e) {
    events->put(workers::TelegramTestFailed{describe_error(e)});
  } catch (...) {
    events->put(workers::TelegramTestFailed{describe_current_exception()});
  }
}

}  // namespace

struct ConnectionsTab::Fields : ConnectionsTab::Widgets {
  // The loaded upper bound of the delay: no widget shows it, every save rewrites it.
  std::string maximum_poll;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<LoginFlow> login_flow;
};

ConnectionsTab::ConnectionsTab(WindowServices& services, QWidget* parent)
    : QWidget(parent), services_(services), fields_(std::make_unique<Fields>()) {
  Fields& f = *fields_;
  f.events = std::make_shared<EventSink>(services.events());
  f.login_flow = std::make_shared<LoginFlow>(f.events);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* toolbar = set_role(new QFrame(this), "Toolbar.TFrame");
  auto* tools = new QHBoxLayout(toolbar);
  tools->setContentsMargins(14, 10, 14, 10);
  tools->setSpacing(8);
  tools->addStretch(1);
  auto* revert =
      set_role(new QPushButton(QStringLiteral("Вернуть сохранённые"), toolbar), "Ghost.TButton");
  auto* save = set_role(new QPushButton(QStringLiteral("Сохранить подключения"), toolbar),
                        "Primary.TButton");
  tools->addWidget(revert);
  tools->addWidget(save);
  layout->addWidget(toolbar);
  layout->addSpacing(10);
  // A file that no longer loads keeps the tab as it was, without a message.
  connect(revert, &QPushButton::clicked, this, [this] {
    try {
      load_form();
    } catch (const std::exception&) {
    }
  });
  connect(save, &QPushButton::clicked, this, [this] { save_live(); });

  auto* page = new VerticalScrolledFrame(this, services.tokens());
  layout->addWidget(page, 1);
  auto* cards = new QVBoxLayout(page->content);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(12);
  auto card = [&](const char* title, const char* helper) {
    auto* frame = set_role(new QFrame(page->content), "Card.TFrame");
    auto* body = new QVBoxLayout(frame);
    body->setContentsMargins(16, 13, 16, 13);
    body->setSpacing(0);
    body->addWidget(
        card_heading(frame, services.dialogs(), QString::fromUtf8(title), QString::fromUtf8(helper))
            .widget);
    cards->addWidget(frame);
    return std::pair{frame, body};
  };

  // First start: the two steps side by side.
  auto [first, first_body] =
      card("Первый запуск",
           "Пройдите шаги по порядку, слева направо. Затем настройте вкладку «Профиль» и "
           "запускайте мониторинг. Уже настроенные шаги можно пропустить.");
  auto* steps = new QGridLayout;
  steps->setContentsMargins(0, 0, 0, 0);
  steps->setHorizontalSpacing(14);
  steps->setVerticalSpacing(0);
  steps->setColumnStretch(0, 1);
  steps->setColumnStretch(1, 1);
  auto step = [&](int column, const char* title, QLabel*& summary, const QString& initial) {
    auto* box = new QVBoxLayout;
    box->setSpacing(0);
    box->addWidget(label(QString::fromUtf8(title), "CardTitle.TLabel", first));
    box->addSpacing(4);
    summary = label(initial, "CardHelper.TLabel", first, 300);
    box->addWidget(summary);
    box->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    box->addLayout(buttons);
    box->addStretch(1);
    steps->addLayout(box, 0, column);
    return buttons;
  };
  const bool session_saved = fs::exists(services.paths().session);
  QHBoxLayout* profi_buttons = step(0, "1. Вход в Profi", f.profi_summary,
                                    session_saved ? QStringLiteral("Сессия Profi сохранена")
                                                  : QStringLiteral("Требуется вход в Profi"));
  f.login = set_role(new QPushButton(QStringLiteral("Войти в Profi"), first), "Secondary.TButton");
  f.save_login =
      set_role(new QPushButton(QStringLiteral("Сохранить вход"), first), "Ghost.TButton");
  f.save_login->setEnabled(false);
  profi_buttons->addWidget(f.login);
  profi_buttons->addWidget(f.save_login);
  profi_buttons->addStretch(1);
  QHBoxLayout* telegram_buttons =
      step(1, "2. Telegram", f.telegram_summary, QStringLiteral("Telegram не настроен"));
  auto* test =
      set_role(new QPushButton(QStringLiteral("Тест Telegram"), first), "Secondary.TButton");
  telegram_buttons->addWidget(test);
  telegram_buttons->addStretch(1);
  first_body->addSpacing(12);
  first_body->addLayout(steps);
  connect(f.login, &QPushButton::clicked, this, [this] { start_login(); });
  connect(f.save_login, &QPushButton::clicked, this, [this] { confirm_login(); });
  connect(test, &QPushButton::clicked, this, [this] { test_telegram(); });

  // The marketplace page and the check timing.
  auto [profi, profi_body] = card("Profi", "Страница заказов и окно рабочей сессии");
  profi_body->addSpacing(10);
  profi_body->addWidget(label(QStringLiteral("Страница заказов"), "CardMuted.TLabel", profi));
  profi_body->addSpacing(4);
  f.orders_url = new QLineEdit(profi);
  profi_body->addWidget(f.orders_url);
  profi_body->addSpacing(8);
  f.show_browser =
      set_role(new QCheckBox(QStringLiteral("Показывать окно браузера во время работы"), profi),
               "Card.TCheckbutton");
  f.show_browser->setChecked(true);
  profi_body->addWidget(f.show_browser, 0, Qt::AlignLeft);
  profi_body->addSpacing(10);
  auto* timing = new QHBoxLayout;
  timing->setSpacing(0);
  f.poll_interval = entry(10, profi);
  f.poll_jitter = entry(10, profi);
  timing->addWidget(
      label(QStringLiteral("Среднее время обновления, сек."), "CardMuted.TLabel", profi));
  timing->addSpacing(8);
  timing->addWidget(f.poll_interval, 1);
  timing->addSpacing(22);
  timing->addWidget(label(QStringLiteral("Случайный разброс, сек."), "CardMuted.TLabel", profi));
  timing->addSpacing(8);
  timing->addWidget(f.poll_jitter, 1);
  profi_body->addLayout(timing);
  profi_body->addSpacing(5);
  profi_body->addWidget(label(QStringLiteral("Можно выбрать более редкие проверки. Если указать "
                                             "значения ниже допустимых, при сохранении "
                                             "приложение автоматически подставит минимальные."),
                              "CardHelper.TLabel", profi, 470));
  profi_body->addSpacing(8);
  profi_body->addWidget(
      label(QStringLiteral("После входа приложение сохранит сессию только на этом компьютере, "
                           "чтобы видеть доступные вам заказы и выполнять выбранные вами "
                           "действия. Проверки выполняются через случайные интервалы, поэтому "
                           "запросы не идут строго по таймеру."),
            "CardMuted.TLabel", profi, 560));

  // Telegram: three columns weighted 5, 1 and 3, with 10 and 24 pixels between them.
  auto [telegram, telegram_body] =
      card("Telegram",
           "Доставка карточек и команды управления для одного владельца. По умолчанию Telegram "
           "включён; снимите галочку, если нужны автоотклики без уведомлений и команд "
           "Telegram.");
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 5);
  grid->setColumnMinimumWidth(1, 10);
  grid->setColumnStretch(2, 1);
  grid->setColumnMinimumWidth(3, 24);
  grid->setColumnStretch(4, 3);
  f.telegram_enabled = set_role(
      new QCheckBox(QStringLiteral("Включить доставку и команды"), telegram), "Card.TCheckbutton");
  grid->addWidget(f.telegram_enabled, 0, 0, 1, 5, Qt::AlignLeft);
  grid->setRowMinimumHeight(1, 9);
  grid->addWidget(label(QStringLiteral("Токен бота"), "CardMuted.TLabel", telegram), 2, 0);
  grid->addWidget(label(QStringLiteral("Таймаут, сек."), "CardMuted.TLabel", telegram), 2, 2);
  grid->addWidget(label(QStringLiteral("ID Telegram-чата"), "CardMuted.TLabel", telegram), 2, 4);
  grid->setRowMinimumHeight(3, 4);
  f.token = new QLineEdit(telegram);
  f.token->setEchoMode(QLineEdit::Password);
  f.timeout = entry(8, telegram);
  f.chat = new QLineEdit(telegram);
  QFont mono(QStringLiteral("Consolas"), 10);
  mono.setStyleHint(QFont::Monospace);
  f.chat->setFont(mono);
  grid->addWidget(f.token, 4, 0);
  grid->addWidget(f.timeout, 4, 2);
  grid->addWidget(f.chat, 4, 4);
  auto* token_tools = new QHBoxLayout;
  token_tools->setContentsMargins(0, 4, 0, 0);
  f.show_token =
      set_role(new QCheckBox(QStringLiteral("Показать токен"), telegram), "Card.TCheckbutton");
  auto* paste = set_role(new QPushButton(QStringLiteral("Вставить"), telegram), "Ghost.TButton");
  token_tools->addWidget(f.show_token);
  token_tools->addStretch(1);
  token_tools->addWidget(paste);
  grid->addLayout(token_tools, 5, 0, Qt::AlignTop);
  QLabel* one_chat = label(QStringLiteral("Можно подключить только один Telegram-чат владельца."),
                           "CardHelper.TLabel", telegram, 360);
  one_chat->setContentsMargins(0, 6, 0, 0);
  grid->addWidget(one_chat, 5, 4, Qt::AlignTop);
  grid->setRowMinimumHeight(6, 10);
  grid->addWidget(label(QStringLiteral("Токен и ID чата хранятся на этом компьютере и "
                                       "используются только для уведомлений и команд Halvik. "
                                       "Личные переписки не читаются."),
                        "CardMuted.TLabel", telegram, 980),
                  7, 0, 1, 5);
  telegram_body->addSpacing(9);
  telegram_body->addLayout(grid);
  cards->addStretch(1);
  // The token shows as "•" unless the tutor asks to see it.
  connect(f.show_token, &QCheckBox::toggled, this, [token = f.token](bool shown) {
    token->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  });
  connect(paste, &QPushButton::clicked, this,
          [token = f.token] { perform_clipboard_action(token, "paste"); });
  page->bind_mousewheel_tree();
}

ConnectionsTab::~ConnectionsTab() {
  cancel_login();
  // The threads may outlive the window; what they report from now on goes nowhere.
  fields_->events->detach();
}

const ConnectionsTab::Widgets& ConnectionsTab::widgets() const {
  return *fields_;
}

void ConnectionsTab::load_form() {
  auto [settings, form] = services_.repository().load_live();
  (void)settings;
  Fields& f = *fields_;
  f.orders_url->setText(q(form.orders_url));
  f.show_browser->setChecked(form.show_browser_window);
  f.poll_interval->setText(q(form.poll_interval_seconds));
  f.poll_jitter->setText(q(form.poll_jitter_seconds));
  f.maximum_poll = form.maximum_poll_interval_seconds;
  f.telegram_enabled->setChecked(form.telegram_enabled);
  f.token->setText(q(form.telegram_bot_token));
  f.chat->setText(q(form.telegram_chat_ids));
  f.timeout->setText(q(form.telegram_timeout_seconds));
  f.telegram_summary->setText(
      telegram_summary(form.telegram_enabled, f.token->text(), f.chat->text()));
}

config::LiveForm ConnectionsTab::form() const {
  const Fields& f = *fields_;
  return config::LiveForm{
      .orders_url = f.orders_url->text().toStdString(),
      .browser_executable_path = {},
      .poll_interval_seconds = f.poll_interval->text().toStdString(),
      .poll_jitter_seconds = f.poll_jitter->text().toStdString(),
      .maximum_poll_interval_seconds = f.maximum_poll,
      .show_browser_window = f.show_browser->isChecked(),
      .telegram_enabled = f.telegram_enabled->isChecked(),
      .telegram_bot_token = f.token->text().toStdString(),
      .telegram_chat_ids = f.chat->text().toStdString(),
      .telegram_timeout_seconds = f.timeout->text().toStdString(),
  };
}

bool ConnectionsTab::save_live(bool show_message, bool require_telegram_notice,
                               bool preserve_saved_telegram) {
  config::LiveForm live = form();
  QWidget* owner = services_.main_window();
  // Delays below the floors are raised here already, so the tab shows what is stored.
  auto average = decimal(live.poll_interval_seconds);
  auto spread = decimal(live.poll_jitter_seconds);
  if (average && spread) {
    *average = std::max(*average, config::FIXED_POLL_INTERVAL_SECONDS);
    *spread = std::max(*spread, config::FIXED_POLL_JITTER_SECONDS);
    live.poll_interval_seconds = numbers::format_g(*average);
    live.poll_jitter_seconds = numbers::format_g(*spread);
    live.maximum_poll_interval_seconds = numbers::format_g(*average + *spread);
  }
  if (preserve_saved_telegram) {
    try {
      auto [settings, saved] = services_.repository().load_live();
      (void)settings;
      live.telegram_enabled = saved.telegram_enabled;
      live.telegram_bot_token = saved.telegram_bot_token;
      live.telegram_chat_ids = saved.telegram_chat_ids;
      live.telegram_timeout_seconds = saved.telegram_timeout_seconds;
    } catch (const std::exception& e) {
      services_.dialogs().error(owner, QStringLiteral("Не удалось прочитать подключения"),
                                QString::fromUtf8(e.what()));
      return false;
    }
  }
  if (require_telegram_notice && live.telegram_enabled &&
      !services_.ensure_external_service_notice("telegram"))
    return false;
  config::LiveSettings stored;
  try {
    stored = services_.repository().save_live(live);
  } catch (const std::exception& e) {
    services_.dialogs().error(owner, QStringLiteral("Не удалось сохранить подключения"),
                              QString::fromUtf8(e.what()));
    return false;
  }
  Fields& f = *fields_;
  f.poll_interval->setText(q(numbers::format_g(stored.poll_interval_seconds)));
  f.poll_jitter->setText(q(numbers::format_g(stored.poll_jitter_seconds)));
  f.maximum_poll = numbers::format_g(stored.maximum_poll_interval_seconds);
  f.telegram_summary->setText(telegram_summary(stored.telegram.enabled,
                                               q(stored.telegram.bot_token),
                                               q(text::join(stored.telegram.chat_ids, "\n"))));
  services_.append_log("Настройки подключений сохранены.");
  if (show_message)
    services_.dialogs().information(owner, QStringLiteral("Подключения"),
                                    QStringLiteral("Настройки подключений сохранены."));
  return true;
}

bool ConnectionsTab::telegram_enabled() const {
  return fields_->telegram_enabled->isChecked();
}

QString ConnectionsTab::telegram_token_text() const {
  return fields_->token->text();
}

QString ConnectionsTab::telegram_chat_text() const {
  return fields_->chat->text();
}

QString ConnectionsTab::profi_summary() const {
  return fields_->profi_summary->text();
}

void ConnectionsTab::set_profi_summary(const QString& text) {
  fields_->profi_summary->setText(text);
}

void ConnectionsTab::set_login_enabled(bool enabled) {
  fields_->login->setEnabled(enabled);
}

void ConnectionsTab::set_save_login_enabled(bool enabled) {
  fields_->save_login->setEnabled(enabled);
}

bool ConnectionsTab::login_running() const {
  return fields_->login_flow->alive;
}

void ConnectionsTab::cancel_login() {
  fields_->login_flow->set(&LoginFlow::cancel);
}

void ConnectionsTab::show_telegram_tested() {
  const Fields& f = *fields_;
  QString summary =
      telegram_summary(f.telegram_enabled->isChecked(), f.token->text(), f.chat->text());
  if (summary == QStringLiteral("Настройки Telegram: токен и ID сохранены"))
    summary = QStringLiteral("Telegram проверен: тестовое сообщение доставлено");
  f.telegram_summary->setText(summary);
}

void ConnectionsTab::start_login() {
  QWidget* owner = services_.main_window();
  if (services_.monitor_alive()) {
    services_.dialogs().warning(owner, QStringLiteral("Мониторинг"),
                                QStringLiteral("Сначала останови мониторинг."));
    return;
  }
  if (login_running()) return;
  if (!services_.ensure_external_service_notice("profi")) return;
  // The page and timing as typed; Telegram as saved, half-typed settings stay out.
  if (!save_live(false, false, true)) return;

  // A fresh flow per login: a worker of an earlier login never sees this one's flags.
  auto flow = std::make_shared<LoginFlow>(fields_->events);
  fields_->login_flow = flow;
  set_login_enabled(false);
  services_.set_start_enabled(false);
  set_profi_summary(QStringLiteral("Открываю Profi для входа…"));
  services_.set_status(QStringLiteral("Открываю Profi…"));
  flow->alive = true;
  start_counted(login_worker, flow, services_.repository().active_live_path(), services_.paths(),
                &services_.data_protection());
}

void ConnectionsTab::confirm_login() {
  fields_->save_login->setEnabled(false);
  services_.set_status(QStringLiteral("Сохраняю сессию…"));
  fields_->login_flow->set(&LoginFlow::confirm);
}

void ConnectionsTab::test_telegram() {
  if (!save_live(false)) return;
  start_counted(telegram_test_worker, fields_->events, services_.repository().active_live_path(),
                services_.bot_api_base(), &services_.data_protection(), services_.local_now());
  services_.append_log("Проверяю Telegram…");
}

}  // namespace halvik::desktop
