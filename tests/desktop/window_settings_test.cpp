// The window's own settings on the tab «Подключения»: stored in the live file as they change,
// the login entry following the start with the system, failures put back, and a system
// without a tray, where they are disabled and closing still ends the program.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

#include "halvik/config/live_settings.h"
#include "halvik/desktop/connections_tab.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"

namespace halvik::desktop {
namespace {

namespace fs = std::filesystem;
using testing::BoxKind;
using testing::TestDesktop;

fs::path entry(const TestDesktop& desktop) {
  return desktop.data / "autostart" / "halvik.desktop";
}

json::Json live_json(const TestDesktop& desktop) {
  return json::parse(files::read_file(desktop.layout.paths.live));
}

TEST(WindowSettings, WithoutATrayTheySaySoAreDisabledAndClosingStillEndsTheProgram) {
  TestDesktop desktop;
  json::Json live = live_json(desktop);
  live["close_to_tray"] = true;
  files::write_file_atomic(desktop.layout.paths.live, json::dump_indented(live));
  HalvikDesktop& window = desktop.build();
  // The offscreen platform has no tray, as some Linux desktops have none.
  EXPECT_EQ(window.tray(), nullptr);
  const WindowSettingsCard& card = window.connections_tab()->window_settings();
  for (QCheckBox* box : {card.card_notifications, card.close_to_tray, card.start_with_system})
    EXPECT_FALSE(box->isEnabled()) << box->text().toStdString();
  EXPECT_TRUE(card.close_to_tray->isChecked());
  EXPECT_EQ(card.note->text(),
            "В этой системе нет области уведомлений (трея), поэтому эти настройки недоступны.");
  testing::save_picture(card.card, QStringLiteral("window-settings-without-tray"));

  window.show();
  window.close();
  EXPECT_TRUE(desktop.controller().closing());
}

TEST(WindowSettings, AChangeIsStoredAtOnceAndTheLoginEntryFollows) {
  TestDesktop desktop;
  HalvikDesktop& window = desktop.build();
  WindowController& controller = desktop.controller();
  const WindowSettingsCard& card = window.connections_tab()->window_settings();
  EXPECT_TRUE(card.card_notifications->isChecked());
  EXPECT_FALSE(card.close_to_tray->isChecked());
  EXPECT_FALSE(card.start_with_system->isChecked());

  controller.set_window_settings(
      {.card_notifications = false, .close_to_tray = true, .start_with_system = true});
  const json::Json live = live_json(desktop);
  EXPECT_EQ(live["card_notifications"], false);
  EXPECT_EQ(live["close_to_tray"], true);
  EXPECT_EQ(live["start_with_system"], true);
  EXPECT_NE(files::read_file(entry(desktop)).find(" --minimized\n"), std::string::npos);
  EXPECT_FALSE(card.card_notifications->isChecked());
  EXPECT_TRUE(card.close_to_tray->isChecked());
  EXPECT_TRUE(card.start_with_system->isChecked());
  EXPECT_EQ(desktop.feed_messages().last(), "Настройки окна сохранены.");

  controller.set_window_settings({.start_with_system = false});
  EXPECT_FALSE(fs::exists(entry(desktop)));
  EXPECT_EQ(live_json(desktop)["start_with_system"], false);
}

TEST(WindowSettings, AFailureIsToldAndTheStoredSettingsComeBack) {
  TestDesktop desktop;
  HalvikDesktop& window = desktop.build();
  WindowController& controller = desktop.controller();
  const WindowSettingsCard& card = window.connections_tab()->window_settings();
  const std::string stored = files::read_file(desktop.layout.paths.live);

  // The folder of login entries cannot be made: nothing is stored.
  desktop.data.write("autostart", "a file where the folder belongs");
  card.start_with_system->setChecked(true);
  controller.set_window_settings({.start_with_system = true});
  ASSERT_FALSE(desktop.scripted.boxes().empty());
  EXPECT_EQ(desktop.scripted.boxes().back().kind, BoxKind::error);
  EXPECT_EQ(desktop.scripted.boxes().back().title, "Не удалось сохранить настройки окна");
  EXPECT_FALSE(card.start_with_system->isChecked());
  EXPECT_EQ(files::read_file(desktop.layout.paths.live), stored);

  // A live file that no longer loads is not rewritten, and the entry made for it goes again.
  fs::remove(desktop.data / "autostart");
  files::write_file_atomic(desktop.layout.paths.live, R"({"orders_url": "ftp://x"})");
  controller.set_window_settings({.start_with_system = true});
  EXPECT_EQ(desktop.scripted.boxes().back().text, "orders_url must be an HTTP(S) URL");
  EXPECT_FALSE(fs::exists(entry(desktop)));
  EXPECT_EQ(files::read_file(desktop.layout.paths.live), R"({"orders_url": "ftp://x"})");
}

TEST(WindowSettings, TheStartWithTheSystemIsWrittenAgainWhereTheEntryIsMissing) {
  TestDesktop desktop;
  json::Json live = live_json(desktop);
  live["start_with_system"] = true;
  files::write_file_atomic(desktop.layout.paths.live, json::dump_indented(live));
  desktop.build();
  EXPECT_TRUE(fs::exists(entry(desktop)));
}

}  // namespace
}  // namespace halvik::desktop
