// The whole window driven through its own buttons, every outside part real (see the fixture).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QPushButton>
#include <QTest>
#include <map>
#include <set>

#include "e2e/end_to_end_fixture.h"
#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/desktop/connections_tab.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/monitor_tab.h"
#include "halvik/support/numbers.h"
#include "harness/time_zone.h"
#include "harness/widgets.h"

namespace halvik::desktop::e2e {
namespace {

using json::Json;
using testing::TestDesktop;

TEST_F(WindowEndToEnd, NotifyCyclesPauseResumeAndAnExpiredSession) {
  HalvikDesktop& window = desktop_.build();
  MonitorTab& monitor = *window.monitor_tab();
  testing::click(monitor.start_button());

  // The first cycle: three new orders, two of them fit; in notify mode each reaches
  // Telegram as a photo with its text.
  ASSERT_TRUE(wait_long([&] { return lines_with(desktop_.feed_messages(), "Цикл: карточек") > 0; }))
      << desktop_.feed_messages().join('\n').toStdString();
  EXPECT_EQ(lines_with(desktop_.feed_messages(), "Цикл: карточек 3, подходящих сейчас 2,"), 1);
  EXPECT_EQ(window.controller().monitor().fetched.get(), 3);
  EXPECT_EQ(window.controller().monitor().qualified.get(), 2);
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
  EXPECT_EQ(window.controller().monitor().fresh.get(), 0);
  EXPECT_EQ(calls_of(botapi_, "sendPhoto").size(), 3u);

  // Stop pauses within three seconds; the worker and its browser stay.
  testing::click(monitor.stop_button());
  EXPECT_FALSE(desktop_.stored_control().monitoring_enabled);
  EXPECT_TRUE(pause_seen_within(std::chrono::seconds(3)));
  EXPECT_TRUE(window.controller().monitor_alive());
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
  EXPECT_TRUE(window.controller().monitor_alive());

  // Profi now asks for a login; Start again resumes the same worker, which meets it.
  market_.expire_session(token_);
  testing::click(monitor.start_button());
  EXPECT_EQ(desktop_.feed_messages().last(), "Запуск: проверяю браузер. Режим: Транслятор.");
  ASSERT_TRUE(wait_long([&] { return !desktop_.scripted.boxes().empty(); }));
  EXPECT_EQ(desktop_.scripted.boxes().back().title, "Требуется вход");
  EXPECT_EQ(desktop_.scripted.boxes().back().text,
            "Сессия Profi истекла. На вкладке «Подключения» нажмите «Войти в Profi», "
            "авторизуйтесь и сохраните вход.");
  ASSERT_TRUE(wait_long([&] { return !window.controller().monitor_alive(); }));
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
  // The computer's zone is the one of the workers' clock, as on a tutor's computer, so the
  // queue's times agree with the feed's.
  testing::ScopedTimeZone zone("MSK-3");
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
    cycled = desktop.wait_for([&] { return desktop.controller().monitor().fetched.get() != 0; });
  ASSERT_TRUE(cycled) << desktop.feed_messages().join('\n').toStdString();
  // Every card of the cycle reached the chat page.
  const std::vector<demo::ChatEntry> chat = environment.bot_api().chat();
  EXPECT_EQ(
      std::count_if(chat.begin(), chat.end(), [](const demo::ChatEntry& e) { return e.photo; }), 3);

  // As the tutor sees it: shown, each tab laid out when it is first opened.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const char* dir = std::getenv("HALVIK_SCREENSHOTS_DIR");
  const std::pair<WindowTab, const char*> tabs[] = {
      {WindowTab::MONITOR, "monitor"},         {WindowTab::PROFILE, "profile"},
      {WindowTab::CONNECTIONS, "connections"}, {WindowTab::QUEUE, "queue"},
      {WindowTab::HISTORY, "history"},         {WindowTab::LEGAL, "legal"},
      {WindowTab::CONTACTS, "contacts"}};
  for (const auto& [tab, name] : tabs) {
    window.select_tab(tab);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (tab == WindowTab::HISTORY) {
      // The cycle's cards are there; the newest is chosen, as after a click on its row.
      const std::optional<HistoryView>& view = desktop.controller().history().view.get();
      ASSERT_TRUE(view && !view->rows.empty());
      desktop.controller().show_history_card(view->rows.front().candidate_id);
    }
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
}  // namespace halvik::desktop::e2e
