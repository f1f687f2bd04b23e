// The clipboard keys under a Russian keyboard layout, with real key presses on this binary's
// private X display (its layout can be changed without touching anyone's desktop).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "halvik/desktop/connections_tab.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/text_editing.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"

namespace halvik::desktop {
namespace {

void run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  ASSERT_TRUE(process.waitForFinished(30000))
      << program.toStdString() << " did not run (scripts/setup.sh installs it)";
  ASSERT_EQ(process.exitCode(), 0)
      << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
      << process.readAllStandardError().toStdString();
}

void click_into(QWidget* field) {
  const QPoint at = field->mapToGlobal(field->rect().center());
  run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 10000));
}

TEST(ClipboardKeys, CtrlWithTheLatinKeysWorksUnderARussianLayout) {
  testing::TestDesktop desktop;
  HalvikDesktop& window = desktop.build();
  window.select_tab(WindowTab::CONNECTIONS);
  ConnectionsTab* tab = window.connections_tab();
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QLineEdit* url = tab->widgets().orders_url;
  QLineEdit* chat = tab->widgets().chat;
  ASSERT_TRUE(chat->text().isEmpty());
  QApplication::clipboard()->setText(QStringLiteral("из буфера"));

  run("setxkbmap", {"us"});
  url->clear();
  click_into(url);
  run("xdotool", {"type", "--delay", "10", "https://profi.ru/learning"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return url->text() == "https://profi.ru/learning"; }, 10000))
      << url->text().toStdString();

  // The keys of Latin A and C carry Ф and С now.
  run("setxkbmap", {"ru"});
  run("xdotool", {"key", "ctrl+Cyrillic_ef", "ctrl+Cyrillic_es"});
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return QApplication::clipboard()->text() == "https://profi.ru/learning"; }, 10000))
      << QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(url->text(), "https://profi.ru/learning");

  // And the key of Latin V (М) pastes into an empty field, further down the page.
  tab->findChild<QScrollArea*>()->ensureWidgetVisible(chat);
  testing::settle();
  click_into(chat);
  run("xdotool", {"key", "ctrl+Cyrillic_em"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return chat->text() == "https://profi.ru/learning"; }, 10000))
      << chat->text().toStdString();
  testing::save_picture(&window, "clipboard-keys-russian-layout");
  run("setxkbmap", {"us"});
}

}  // namespace
}  // namespace halvik::desktop
