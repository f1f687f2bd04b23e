// The marketplace login of the connections tab against the local marketplace stand-in, in a
// visible Chromium on this binary's private X display, typed into with real keys.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/desktop/connections_tab.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/monitor_tab.h"
#include "halvik/support/files.h"
#include "harness/scripted_dialogs.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"
#include "sandbox/marketplace/marketplace_sandbox.h"

namespace halvik::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QString xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  EXPECT_TRUE(process.waitForFinished(30000)) << "xdotool did not run (install 'xdotool')";
  EXPECT_EQ(process.exitCode(), 0)
      << arguments.join(' ').toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class MarketplaceLogin : public ::testing::Test {
 protected:
  MarketplaceLogin() {
    // The window never names a browser program: the login finds the installed Chromium.
    desktop_.build();
    tab_ = desktop_.window().connections_tab();
    tab_->widgets().orders_url->setText(QString::fromStdString(sandbox_.orders_url()));
    desktop_.window().resize(900, 600);
    desktop_.window().show();
  }

  WindowController& controller() { return desktop_.controller(); }
  // The login's last event was handled: the login button is back and no login job runs.
  bool wait_stopped() {
    return desktop_.wait_for([&] {
      return !controller().login_running() && controller().connections().login_enabled.get();
    });
  }
  bool fed(const QString& head) {
    for (const QString& line : desktop_.feed_messages())
      if (line.startsWith(head)) return true;
    return false;
  }

  void start_login(bool expect_ready = true) {
    desktop_.scripted.on_next_dialog(
        [](QDialog& d) { testing::click(testing::find_button(&d, "Продолжить")); });
    testing::click(tab_->widgets().login);
    ASSERT_TRUE(controller().login_running());
    EXPECT_FALSE(tab_->widgets().login->isEnabled());
    EXPECT_FALSE(desktop_.window().monitor_tab()->start_button()->isEnabled());
    EXPECT_EQ(tab_->profi_summary(), "Открываю Profi для входа…");
    EXPECT_EQ(controller().monitor().status.get(), "Открываю Profi…");
    if (!expect_ready) return;
    // A browser's first start on a busy machine takes a while.
    bool ready = false;
    for (int i = 0; i < 3 && !ready; ++i)
      ready = desktop_.wait_for([&] { return tab_->widgets().save_login->isEnabled(); });
    ASSERT_TRUE(ready) << desktop_.feed_messages().join('\n').toStdString();
    EXPECT_TRUE(fed("Браузер открыт. Войдите в Profi и нажмите «Сохранить вход»."));
  }

  halvik::testing::MarketplaceSandbox sandbox_;
  testing::TestDesktop desktop_;
  ConnectionsTab* tab_ = nullptr;
};

TEST_F(MarketplaceLogin, TheTutorLogsInAndTheSessionIsSavedProtected) {
  start_login();
  // The marketplace sent the logged-out browser to its login page; the tutor types there.
  const QString window =
      xdotool({"search", "--sync", "--onlyvisible", "--name", "Вход"}).split('\n').last();
  xdotool({"windowfocus", "--sync", window});
  // A click on the page above the form (the top band, or the heading under it when the
  // browser shows no info bar), then Tab reaches the first field. The form is sent with
  // Space on its button: nothing typed can ever reach the address bar and leave loopback.
  xdotool({"mousemove", "--window", window, "20", "170", "click", "1"});
  xdotool({"key", "Tab"});
  xdotool({"type", "--delay", "20", "tutor@example.org"});
  xdotool({"key", "Tab"});
  xdotool({"type", "--delay", "20", "secret"});
  xdotool({"key", "Tab", "space"});
  // Logged in once the board is served a second time, now with the session.
  ASSERT_TRUE(desktop_.wait_for([&] { return sandbox_.board_requests() >= 2; }));

  testing::click(tab_->widgets().save_login);
  EXPECT_FALSE(tab_->widgets().save_login->isEnabled());
  EXPECT_EQ(controller().monitor().status.get(), "Сохраняю сессию…");
  ASSERT_TRUE(wait_stopped());
  EXPECT_TRUE(fed("Сессия Profi сохранена на этом компьютере."));
  EXPECT_FALSE(fed("Ошибка входа Profi"));
  EXPECT_EQ(desktop_.scripted.boxes().back().title, "Profi");
  EXPECT_EQ(desktop_.scripted.boxes().back().text, "Сессия успешно сохранена.");
  EXPECT_EQ(tab_->profi_summary(), "Сессия Profi сохранена на этом компьютере");
  EXPECT_TRUE(tab_->widgets().login->isEnabled());

  // Saved protected with the tutor's key, holding the marketplace's session cookie.
  const fs::path session = desktop_.layout.paths.session;
  const std::string raw = files::read_file(session);
  EXPECT_TRUE(desktop_.protection->is_protected(raw));
  EXPECT_EQ(raw.find("profi_sid"), std::string::npos);
  const auto state = profi::read_session_file(session, *desktop_.protection);
  ASSERT_TRUE(state.has_value());
  EXPECT_NE(state->dump().find(std::string(halvik::testing::MARKETPLACE_SESSION_COOKIE)),
            std::string::npos);
  // The quiet save before the login stored the page address typed in the tab.
  EXPECT_EQ(controller().repository().load_live().second.orders_url, sandbox_.orders_url());
}

TEST_F(MarketplaceLogin, ClosingTheWindowEndsTheWaitWithoutSaving) {
  start_login();
  const auto cancelled = Clock::now();
  controller().close();
  ASSERT_TRUE(desktop_.wait_for([&] { return !controller().login_running(); }));
  const auto stopped = Clock::now();
  EXPECT_FALSE(fed("Сессия Profi сохранена на этом компьютере."));
  // Closing the browser saved the logged-out session it had; no login was confirmed.
  const auto state = profi::read_session_file(desktop_.layout.paths.session, *desktop_.protection);
  EXPECT_TRUE(!state || state->dump().find(std::string(
                            halvik::testing::MARKETPLACE_SESSION_COOKIE)) == std::string::npos);
  std::printf(
      "[ figure ] close to the login's end (browser closed): %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(stopped - cancelled).count()));
}

TEST_F(MarketplaceLogin, APageThatDoesNotOpenEndsInAFailure) {
  // Nothing listens on the discard port of this machine.
  tab_->widgets().orders_url->setText(QStringLiteral("http://127.0.0.1:9/orders"));
  start_login(false);
  ASSERT_TRUE(wait_stopped());
  EXPECT_FALSE(fed("Браузер открыт."));
  ASSERT_TRUE(fed("Ошибка входа Profi: "));
  const auto errors = desktop_.scripted.boxes(testing::BoxKind::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Не удалось открыть Profi");
  EXPECT_NE(errors[0].text.indexOf(": "), -1) << errors[0].text.toStdString();
  EXPECT_FALSE(controller().login_running());
}

}  // namespace
}  // namespace halvik::desktop
