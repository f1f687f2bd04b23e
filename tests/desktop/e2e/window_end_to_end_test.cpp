// The whole window with every outside part real, on a private X display: the marketplace
// stand-in in a headless Chromium, the Bot API stand-in, and the data folder's own files,
// driven through the window's own buttons. Only the pause between cycles is shortened.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <map>
#include <set>

#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/demo/demo_environment.h"
#include "halvik/desktop/connections_tab.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/monitor_tab.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/numbers.h"
#include "halvik/workers/monitor_worker.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "sandbox/marketplace/marketplace_sandbox.h"
#include "testing/test_browser.h"

namespace halvik::desktop {
namespace {

using json::Json;
using testing::TestDesktop;

constexpr const char* TOKEN = "4242:window";
constexpr const char* CHAT = "500";

int lines_with(const QStringList& lines, const QString& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const QString& l) { return l.contains(part); }));
}

std::vector<halvik::testing::BotApiCall> calls_of(const halvik::testing::BotApiSandbox& botapi,
                                                  const std::string& method) {
  std::vector<halvik::testing::BotApiCall> out;
  for (auto& call : botapi.calls())
    if (call.method == method) out.push_back(call);
  return out;
}

// The workers read the saved settings with the user's own key, as the program does: the
// window must protect with the same key, kept in the test's folder.
void use_the_users_key(TestDesktop& desktop) {
  ::setenv("XDG_CONFIG_HOME", (desktop.data / "config").c_str(), 1);
  desktop.protection = std::make_unique<platform::KeyFileDataProtection>();
  desktop.options.protection = desktop.protection.get();
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  WindowEndToEnd() {
    // The browser saves the session with the user's key: keep it in the test's folder.
    use_the_users_key(desktop_);
    market_.start_new_orders(std::chrono::hours(1));
    Json profile = {{"profile",
                     {{"profile_id", "window-e2e"},
                      {"subjects", Json::array({"математика", "физика"})},
                      {"working_hour_start", 0},
                      {"working_hour_end", 24}}}};
    files::write_file_atomic(desktop_.layout.paths.profile, json::dump_indented(profile));
    Json live = json::parse(files::read_file(desktop_.layout.paths.live));
    live["orders_url"] = market_.orders_url();
    live["start_url"] = market_.orders_url();
    live["browser_executable_path"] = halvik::testing::test_browser_program().string();
    live["headless"] = true;
    live["telegram"] = {
        {"enabled", true}, {"bot_token", TOKEN}, {"allowed_chat_ids", Json::array({CHAT})}};
    files::write_file_atomic(desktop_.layout.paths.live, json::dump_indented(live));
    // A session as the login on the connections tab leaves it (written by hand: plain).
    token_ = market_.issue_session();
    files::write_file_atomic(desktop_.layout.paths.session,
                             json::dump_line(market_.storage_state(token_)));
    desktop_.acknowledge("profi");
    desktop_.acknowledge("telegram");
    desktop_.options.marketplace = workers::open_profi_marketplace;
    desktop_.options.bot_api_base = botapi_.base_address();
    // A 20-second pause between checks lasts one second here.
    desktop_.time_scale = 20;
  }

  // A browser's first start on a busy machine takes a while: up to two minutes.
  bool wait_long(const std::function<bool()>& condition) {
    for (int i = 0; i < 6; ++i)
      if (desktop_.wait_for(condition)) return true;
    return false;
  }

  halvik::testing::MarketplaceSandbox market_;
  halvik::testing::BotApiSandbox botapi_;
  TestDesktop desktop_;
  std::string token_;
};

TEST_F(WindowEndToEnd, NotifyCyclesPauseResumeAndAnExpiredSession) {
  HalvikDesktop& window = desktop_.build();
  MonitorTab& monitor = *window.monitor_tab();
  testing::click(monitor.start_button());

  // The first cycle: three new orders, two of them fit; in notify mode each reaches
  // Telegram as a photo with its text.
  ASSERT_TRUE(wait_long([&] { return lines_with(desktop_.feed_messages(), "Цикл: карточек") > 0; }))
      << desktop_.feed_messages().join('\n').toStdString();
  EXPECT_EQ(lines_with(desktop_.feed_messages(), "Цикл: карточек 3, подходящих сейчас 2,"), 1);
  EXPECT_EQ(window.controller().display().fetched.get(), "3");
  EXPECT_EQ(window.controller().display().qualified.get(), "2");
  const auto photos = calls_of(botapi_, "sendPhoto");
  ASSERT_EQ(photos.size(), 3u);
  std::set<std::string> subjects;
  for (const auto& photo : photos) {
    std::map<std::string, std::string> parts;
    for (const auto& part : photo.parts) parts[part.name] = part.content;
    EXPECT_EQ(parts["chat_id"], CHAT);
    EXPECT_EQ(parts["photo"].rfind("\x89PNG", 0), 0u);
    const std::string& caption = parts["caption"];
    subjects.insert(caption.substr(caption.find("Предмет: ")));
    EXPECT_NE(caption.find(market_.url("/order/primary?o=500")), std::string::npos) << caption;
  }
  EXPECT_EQ(subjects.size(), 3u);
  testing::select_and_save(window, WindowTab::MONITOR, "end-to-end-first-cycle");

  // The second cycle finds the same cards again.
  ASSERT_TRUE(
      wait_long([&] { return lines_with(desktop_.feed_messages(), "Цикл: карточек") > 1; }));
  EXPECT_GE(lines_with(desktop_.feed_messages(), "Статус: пропущена - уже обработана."), 3);
  EXPECT_EQ(window.controller().display().fresh.get(), "0");
  EXPECT_EQ(calls_of(botapi_, "sendPhoto").size(), 3u);

  // Stop pauses; the worker and its browser stay.
  testing::click(monitor.stop_button());
  ASSERT_TRUE(desktop_.wait_for([&] { return !desktop_.stored_control().monitoring_enabled; }));
  // The paused window's own CPU (UI, paused worker, command listener; not the browser),
  // kept with the results as a figure, not asserted.
  const auto cpu_seconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu_seconds();
  QTest::qWait(5000);
  ::testing::Test::RecordProperty(
      "paused_cpu_percent", numbers::format_fixed((cpu_seconds() - cpu_before) / 5.0 * 100, 2));
  EXPECT_TRUE(window.monitor_alive());

  // Profi now asks for a login; Start again resumes the same worker, which meets it.
  market_.expire_session(token_);
  testing::click(monitor.start_button());
  EXPECT_EQ(desktop_.feed_messages().last(), "Запуск: проверяю браузер. Режим: Транслятор.");
  ASSERT_TRUE(wait_long([&] { return !desktop_.scripted.boxes().empty(); }));
  EXPECT_EQ(desktop_.scripted.boxes().back().title, "Требуется вход");
  EXPECT_EQ(desktop_.scripted.boxes().back().text,
            "Сессия Profi истекла. На вкладке «Подключения» нажмите «Войти в Profi», "
            "авторизуйтесь и сохраните вход.");
  ASSERT_TRUE(wait_long([&] { return !window.monitor_alive(); }));
  EXPECT_EQ(window.connections_tab()->profi_summary(), "Сессия истекла - войдите в Profi заново");
  const auto messages = calls_of(botapi_, "sendMessage");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().json["chat_id"], CHAT);
  EXPECT_EQ(messages.back().json["text"], std::string(workers::SESSION_EXPIRED_TEXT));
  testing::select_and_save(window, WindowTab::CONNECTIONS, "end-to-end-session-expired");
}

// The demo as `halvik --demo` builds it, after one cycle: its feed says where the chat page
// is, and each of the six tabs is drawn at the window's size. The pictures go to
// HALVIK_SCREENSHOTS_DIR when it is set (scripts/screenshots.sh), else to the test's folder.
TEST(DemoWindow, OneCycleAndAPictureOfEveryTab) {
  TestDesktop desktop;
  use_the_users_key(desktop);
  std::filesystem::remove(desktop.layout.paths.profile);
  demo::DemoEnvironment environment(halvik::testing::source_dir() / "installer",
                                    desktop.data.path());
  // The tutor's part in the real demo: the login on the stand-in's page and the notices.
  environment.log_in(platform::user_data_protection());
  Json live = json::parse(files::read_file(desktop.layout.paths.live));
  live["browser_executable_path"] = halvik::testing::test_browser_program().string();
  live["headless"] = true;
  files::write_file_atomic(desktop.layout.paths.live, json::dump_indented(live));
  desktop.acknowledge("profi");
  desktop.acknowledge("telegram");
  desktop.options.marketplace = workers::open_profi_marketplace;
  desktop.options.bot_api_base = environment.bot_api_base();
  desktop.options.start_notes = {environment.welcome_text()};
  desktop.time_scale = 1;
  HalvikDesktop& window = desktop.build();
  EXPECT_TRUE(desktop.feed_messages().contains(QString::fromStdString(environment.welcome_text())));

  testing::click(window.monitor_tab()->start_button());
  bool cycled = false;
  for (int i = 0; i < 6 && !cycled; ++i)
    cycled = desktop.wait_for(
        [&] { return desktop.window().controller().display().fetched.get() != "0"; });
  ASSERT_TRUE(cycled) << desktop.feed_messages().join('\n').toStdString();
  // Every card of the cycle reached the chat page.
  const std::vector<demo::ChatEntry> chat = environment.bot_api().chat();
  EXPECT_EQ(
      std::count_if(chat.begin(), chat.end(), [](const demo::ChatEntry& e) { return e.photo; }), 3);

  const char* dir = std::getenv("HALVIK_SCREENSHOTS_DIR");
  const std::pair<WindowTab, const char*> tabs[] = {{WindowTab::MONITOR, "monitor"},
                                                    {WindowTab::PROFILE, "profile"},
                                                    {WindowTab::CONNECTIONS, "connections"},
                                                    {WindowTab::QUEUE, "queue"},
                                                    {WindowTab::LEGAL, "legal"},
                                                    {WindowTab::CONTACTS, "contacts"}};
  for (const auto& [tab, name] : tabs) {
    window.select_tab(tab);
    const QImage image = testing::picture(&window);
    EXPECT_EQ(image.size(), QSize(1120, 820)) << name;
    if (dir && *dir)
      image.save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name) +
                 QStringLiteral(".png"));
    else
      testing::save_picture(&window, QStringLiteral("demo-") + QString::fromUtf8(name));
  }
}

}  // namespace
}  // namespace halvik::desktop
