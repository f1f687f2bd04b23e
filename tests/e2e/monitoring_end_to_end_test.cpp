// The monitoring worker and the command listener with every outside part real: the sandbox
// marketplace in a headless Chromium, the Bot API stand-in on 127.0.0.1, and the data
// directory's own files. Only the pause between cycles is shortened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "halvik/adapters/cdp/finder.h"
#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/adapters/state_store.h"
#include "halvik/platform/external_service_notices.h"
#include "halvik/support/files.h"
#include "halvik/workers/monitor_worker.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "sandbox/marketplace/marketplace_sandbox.h"
#include "testing/test_browser.h"
#include "testing/testing.h"

namespace halvik::workers {
namespace {

namespace fs = std::filesystem;
using application::RuntimeControl;
using domain::RunMode;
using json::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* TOKEN = "4242:end-to-end";
constexpr const char* CHAT = "500";
// Worker seconds per real second: a 20-second pause between cycles lasts one real second.
constexpr double TIME_SCALE = 20;
// Longest real wait for one step before the test gives up (a hang guard, not a speed check).
constexpr auto STEP_LIMIT = std::chrono::seconds(180);

constexpr const char* REPLY = "Здравствуйте, {Имя}! Готова помочь с математикой.";

// Real time, a delay at its low bound, and waits shortened by TIME_SCALE.
WorkerClock fast_clock() {
  return WorkerClock{
      .now = [] { return time::now_local(); },
      .uniform = [](double low, double) { return low; },
      .wait = [](StopFlag& flag, double seconds) { return flag.wait(seconds / TIME_SCALE); },
  };
}

Json message_update(std::int64_t id, const std::string& text) {
  return {{"update_id", id},
          {"message",
           {{"message_id", id * 10},
            {"chat", {{"id", std::stoll(CHAT)}, {"type", "private"}}},
            {"date", 1767225600},
            {"text", text}}}};
}

bool session_cookie_of(const fs::path& session, std::string* token = nullptr) {
  const auto state = profi::read_session_file(session, platform::user_data_protection());
  if (!state) return false;
  for (const Json& cookie : state->value("cookies", Json::array())) {
    if (cookie.value("name", "") != testing::MARKETPLACE_SESSION_COOKIE) continue;
    if (token) *token = cookie.value("value", "");
    return true;
  }
  return false;
}

class MonitoringEndToEnd : public ::testing::Test {
 protected:
  MonitoringEndToEnd() {
    // The session file is protected with a per-user key: keep that key in the test's folder.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    layout_ = config::prepare_installed_layout(testing::source_dir() / "installer", dir_ / "Halvik",
                                               true);
    state_store_ = std::make_unique<adapters::JsonFileStateStore>(layout_.paths.control);
    control_store_ = std::make_unique<application::RuntimeControlStore>(*state_store_);
    repository_ = std::make_unique<config::DesktopSettingsRepository>(
        layout_.paths.profile, layout_.paths.live, layout_.paths.legacy_live);
  }

  ~MonitoringEndToEnd() override {
    monitor_stop_.set();
    command_stop_.set();
    if (monitor_.joinable()) monitor_.join();
    if (listener_.joinable()) listener_.join();
  }

  void write_settings() {
    Json profile = {{"profile",
                     {{"profile_id", "e2e"},
                      {"subjects", {"математика", "физика"}},
                      {"working_hour_start", 0},
                      {"working_hour_end", 24},
                      {"score_thresholds", {{{"until_hour", 24}, {"minimum_score", 1.0}}}},
                      {"default_template", REPLY},
                      {"student_template", REPLY}}},
                    {"runtime", {{"mode", "notify"}}}};
    files::write_file_atomic(layout_.paths.profile, json::dump_indented(profile));
    Json live = json::parse(files::read_file(layout_.paths.live));
    live["orders_url"] = market_.orders_url();
    live["start_url"] = market_.orders_url();
    live["browser_executable_path"] = halvik::testing::test_browser_program().string();
    live["headless"] = true;
    live["telegram"] = {
        {"enabled", true}, {"bot_token", TOKEN}, {"allowed_chat_ids", Json::array({CHAT})}};
    files::write_file_atomic(layout_.paths.live, json::dump_indented(live));
    platform::ExternalServiceNoticeStore(layout_.paths.notices_file()).acknowledge("telegram");
  }

  // The tutor logs in on the sandbox's login page; the session lands in the session file.
  void log_in() {
    profi::ProfiBrowserSource login(config::load_live_settings(layout_.paths.live),
                                    layout_.paths.session);
    profi::ProfiSourceScope scope(login);
    login.open_login_page();
    cdp::Page& page = login.page();
    ASSERT_TRUE(page.wait_for_function("location.pathname === '/auth/login'",
                                       std::chrono::milliseconds(10000)));
    page.find_first(cdp::Selector::css("input[name='login']"))->fill("tutor@example.org");
    page.find_first(cdp::Selector::css("input[type='password']"))->fill("secret");
    page.find_first(cdp::Selector::text("Войти").among("button"))->click();
    ASSERT_TRUE(page.wait_for_function("location.pathname === '/orders'",
                                       std::chrono::milliseconds(10000)));
    login.save_session();
  }

  WorkerContext context() {
    WorkerContext ctx{.events = events_,
                      .control_store = *control_store_,
                      .repository = *repository_,
                      .paths = layout_.paths};
    ctx.clock = fast_clock();
    ctx.bot_api_base = bot_.base_address();
    ctx.monitor_alive = [this] { return monitor_alive_.load(); };
    return ctx;
  }

  void start_monitor() {
    monitor_alive_ = true;
    monitor_ = std::thread([this] {
      WorkerContext ctx = context();
      monitor_worker(ctx, monitor_stop_);
      monitor_alive_ = false;
    });
  }
  void start_listener() {
    listener_ = std::thread([this] {
      WorkerContext ctx = context();
      telegram_command_worker(ctx, command_stop_);
    });
  }

  // Collects events until `done` holds for everything seen so far.
  template <typename Done>
  bool wait_for(Done done) {
    const auto limit = Clock::now() + STEP_LIMIT;
    while (!done(seen_)) {
      if (Clock::now() > limit) return false;
      if (auto e = events_.get(std::chrono::milliseconds(100))) seen_.push_back(std::move(*e));
    }
    return true;
  }
  int count(std::string_view kind) const {
    return static_cast<int>(
        std::count_if(seen_.begin(), seen_.end(), [&](const Event& e) { return e.kind == kind; }));
  }
  std::vector<const Event*> all(std::string_view kind) const {
    std::vector<const Event*> out;
    for (const Event& e : seen_)
      if (e.kind == kind) out.push_back(&e);
    return out;
  }
  bool logged(std::string_view line) const {
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const Event& e) { return e.kind == "log" && e.text() == line; });
  }

  // Bot API calls of one method, in order.
  std::vector<testing::BotApiCall> calls(std::string_view method) const {
    std::vector<testing::BotApiCall> out;
    for (auto& c : bot_.calls())
      if (c.method == method) out.push_back(std::move(c));
    return out;
  }

  // What every phase starts from: the tutor logged in, monitoring switched on in notify
  // mode, and the worker through `cycles` cycles of the sandbox board.
  void monitor_in_notify(int cycles) {
    write_settings();
    ASSERT_NO_FATAL_FAILURE(log_in());
    ASSERT_TRUE(session_cookie_of(layout_.paths.session, &session_token_));
    control_store_->update(true, RunMode::NOTIFY);
    start_monitor();
    ASSERT_TRUE(wait_for([&](auto&) { return count("stats") >= cycles || !monitor_alive_; }));
    ASSERT_EQ(count("stats"), cycles) << (count("fatal") ? all("fatal")[0]->text() : "");
  }

  std::string session_token_;
  testing::TempDir dir_;
  testing::MarketplaceSandbox market_;
  testing::BotApiSandbox bot_;
  config::InstalledLayout layout_;
  std::unique_ptr<adapters::JsonFileStateStore> state_store_;
  std::unique_ptr<application::RuntimeControlStore> control_store_;
  std::unique_ptr<config::DesktopSettingsRepository> repository_;
  EventQueue events_;
  StopFlag monitor_stop_;
  StopFlag command_stop_;
  std::atomic<bool> monitor_alive_{false};
  std::thread monitor_;
  std::thread listener_;
  std::vector<Event> seen_;
};

void print_phase(const char* name, Clock::time_point since) {
  std::printf("[ timing   ] %s: %.1f s\n", name,
              std::chrono::duration<double>(Clock::now() - since).count());
}

// Notify: two cycles; the fresh cards go to the chat as pictures with their texts, and the
// second cycle finds only cards it has already handled.
TEST_F(MonitoringEndToEnd, NotifyCyclesSendEveryFreshCardOnce) {
  const auto phase = Clock::now();
  ASSERT_NO_FATAL_FAILURE(monitor_in_notify(2));
  print_phase("two notify cycles", phase);
  ASSERT_GE(seen_.size(), 5u);
  EXPECT_EQ(seen_[0].kind, "control");
  EXPECT_EQ(std::get<RuntimeControl>(seen_[0].payload), (RuntimeControl{true, RunMode::NOTIFY}));
  EXPECT_EQ(seen_[1].kind, "log");
  EXPECT_EQ(seen_[1].text(), "Мониторинг запущен. Режим: Транслятор.");
  EXPECT_EQ(seen_[2].kind, "cycle_started");
  EXPECT_EQ(seen_[3].kind, "stats");
  // Five cards read, two of them one order (a duplicate within the cycle); two match the
  // subjects. Every distinct card reached the chat.
  const auto stats = all("stats");
  EXPECT_EQ(std::get<CycleStats>(stats[0]->payload),
            (CycleStats{.fetched = 5, .qualified = 2, .new_cards = 4, .sent = 4}));
  EXPECT_EQ(std::get<CycleStats>(stats[1]->payload),
            (CycleStats{.fetched = 5, .new_cards = 0, .sent = 4}));
  EXPECT_EQ(seen_[4].text(),
            "Цикл: карточек 5, подходящих сейчас 2, прошли базовые фильтры 2, уведомлений 2, "
            "подготовлено вручную 0, автооткликов 0, сообщений Telegram за цикл 5, карточек "
            "сегодня 4, в очереди 0.");
  EXPECT_TRUE(logged("Не прошли фильтры: предмет не совпал с профилем - 2."));
  EXPECT_TRUE(logged("Следующая проверка через 20 сек."));
  struct CardLine {
    const char* title;
    const char* status;
  };
  const CardLine first_cycle[] = {
      {"Математика", "отправлена в Telegram"},
      {"Алгебра и начала анализа", "пропущена - уже обработана"},
      {"Физика", "отправлена в Telegram"},
      {"Английский язык", "пропущена"},
      {"Химия", "пропущена"},
  };
  for (const CardLine& c : first_cycle) {
    const std::string head = std::string("Карточка «") + c.title + "»";
    const std::string tail = std::string("Статус: ") + c.status + ".";
    EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(), [&](const Event& e) {
      return e.kind == "log" && e.text().starts_with(head) &&
             e.text().find(tail) != std::string::npos;
    })) << c.title;
  }
  const auto photos = calls("sendPhoto");
  ASSERT_EQ(photos.size(), 5u);
  for (const char* title :
       {"Математика", "Физика", "Английский язык", "Химия", "Алгебра и начала анализа"}) {
    EXPECT_TRUE(std::any_of(photos.begin(), photos.end(), [&](const testing::BotApiCall& c) {
      return c.parts.at(1).content.find(std::string("\nПредмет: ") + title + "\n") !=
             std::string::npos;
    })) << title;
  }
  for (const auto& c : photos) {
    EXPECT_EQ(c.token, TOKEN);
    ASSERT_EQ(c.parts.size(), 3u);
    EXPECT_EQ(c.parts[0].content, CHAT);
    EXPECT_NE(c.parts[1].content.find("Статус: Отправлена в Telegram"), std::string::npos);
    EXPECT_EQ(c.parts[2].name, "photo");
    EXPECT_TRUE(c.parts[2].content.starts_with("\x89PNG\r\n\x1a\n"));
  }
}

// "авто" from the tutor's chat while the listener runs: the control record switches, and the
// worker's next cycle answers a card that appears on the board only now.
TEST_F(MonitoringEndToEnd, AutoFromTelegramAnswersACardThatAppearsLater) {
  ASSERT_NO_FATAL_FAILURE(monitor_in_notify(1));
  const auto phase = Clock::now();
  const std::size_t before_auto = seen_.size();
  start_listener();
  bot_.queue_updates(Json::array({message_update(71, "авто")}));
  auto auto_controls = [&](const std::vector<Event>& events) {
    return std::count_if(
        events.begin() + static_cast<long>(before_auto), events.end(), [](const Event& e) {
          return e.kind == "control" && std::get<RuntimeControl>(e.payload).mode == RunMode::AUTO;
        });
  };
  // One from the listener, one from the worker as its first pass in the new mode begins:
  // from then on no cycle in the old mode can read the board.
  ASSERT_TRUE(wait_for([&](auto& events) { return auto_controls(events) >= 2; }));
  market_.add_board_card(halvik::testing::ANSWERABLE_CARD);
  const RuntimeControl control = control_store_->load();
  EXPECT_TRUE(control.monitoring_enabled);
  EXPECT_EQ(control.mode, RunMode::AUTO);
  EXPECT_EQ(control.last_update_id, 71);
  EXPECT_TRUE(logged("Telegram изменил управление: Автомат, включён."));
  EXPECT_EQ(count("telegram_start_requested"), 0);  // the worker is alive
  const auto answers = calls("sendMessage");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json.at("chat_id"), CHAT);
  EXPECT_EQ(answers[0].json.at("text"),
            "Ок. Мониторинг включён. Режим: Автомат. Отклики отправляются автоматически без "
            "подтверждения.");

  auto sent_result = [this] {
    for (const auto& c : calls("sendPhoto"))
      if (c.parts.at(1).content.find("Статус: Отклик отправлен") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(wait_for([&](auto&) { return sent_result() || !monitor_alive_; }));
  print_phase("switch to auto and one response", phase);
  // The page saw a trusted press of «Отправить сообщение» and received the rendered text.
  std::vector<Json> clicks, sent;
  for (const Json& r : market_.records()) {
    if (r.value("order", "") != "777") continue;
    if (r.value("kind", "") == "sent") sent.push_back(r);
    if (r.value("kind", "") == "click") clicks.push_back(r);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("text", ""), "Здравствуйте, Пётр! Готова помочь с математикой.");
  EXPECT_TRUE(sent[0].value("trusted", false));  // a real press of «Отправить сообщение»
  std::vector<std::string> pressed;
  for (const Json& r : clicks) {
    EXPECT_TRUE(r.value("trusted", false)) << r.dump();
    pressed.push_back(r.value("target", ""));
  }
  EXPECT_EQ(pressed, (std::vector<std::string>{"commission", "continue"}));
  // The tutor's chat got the result with the picture of the filled form.
  for (const auto& c : calls("sendPhoto")) {
    if (c.parts.at(1).content.find("Статус: Отклик отправлен") == std::string::npos) continue;
    EXPECT_EQ(c.parts[0].content, CHAT);
    EXPECT_NE(c.parts[1].content.find(market_.url("/order/primary?o=777")), std::string::npos);
    EXPECT_TRUE(c.parts[2].content.starts_with("\x89PNG\r\n\x1a\n"));
  }
  // The cycle that answered: its counters and its line for the card.
  const std::string answered = "Карточка «Математика»: имя Пётр";
  auto answered_at = [&](const std::vector<Event>& events) {
    return std::find_if(events.begin(), events.end(), [&](const Event& e) {
      return e.kind == "log" && e.text().starts_with(answered);
    });
  };
  ASSERT_TRUE(wait_for([&](auto& events) { return answered_at(events) != events.end(); }));
  const auto line = answered_at(seen_);
  EXPECT_NE(line->text().find(". Статус: отклик отправлен автоматически. Причина: "),
            std::string::npos)
      << line->text();
  auto cycle_stats = std::make_reverse_iterator(line);
  while (cycle_stats != seen_.crend() && cycle_stats->kind != "stats") ++cycle_stats;
  ASSERT_NE(cycle_stats, seen_.crend());
  EXPECT_EQ(std::get<CycleStats>(cycle_stats->payload),
            (CycleStats{.fetched = 6, .qualified = 1, .new_cards = 1, .actions = 1, .sent = 5}));
  EXPECT_EQ(cycle_stats.base()->text(),
            "Цикл: карточек 6, подходящих сейчас 1, прошли базовые фильтры 1, уведомлений 0, "
            "подготовлено вручную 0, автооткликов 1, сообщений Telegram за цикл 2, карточек "
            "сегодня 5, в очереди 0.");
}

// The marketplace ends the session: the worker stops and keeps the session it had.
TEST_F(MonitoringEndToEnd, AnExpiredSessionStopsTheWorkerAndKeepsTheSession) {
  ASSERT_NO_FATAL_FAILURE(monitor_in_notify(1));
  const auto phase = Clock::now();
  fs::remove(layout_.paths.session);
  market_.expire_session(session_token_);
  ASSERT_TRUE(wait_for([this](auto&) { return count("monitor_stopped") > 0; }));
  print_phase("expired session to stop", phase);
  ASSERT_GE(seen_.size(), 2u);
  EXPECT_EQ(seen_[seen_.size() - 2].kind, "authentication_required");
  EXPECT_EQ(seen_.back().kind, "monitor_stopped");
  EXPECT_EQ(count("fatal"), 0);
  EXPECT_TRUE(session_cookie_of(layout_.paths.session));
  monitor_.join();
}

}  // namespace
}  // namespace halvik::workers
