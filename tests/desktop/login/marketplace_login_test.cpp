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
#include "halvik/support/files.h"
#include "harness/scripted_dialogs.h"
#include "harness/test_services.h"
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
    tab_.load_form();
    tab_.widgets().orders_url->setText(QString::fromStdString(sandbox_.orders_url()));
    services_.window.resize(900, 600);
    services_.window.show();
  }

  // The window's part of the events, as its drain would apply them; every event is kept.
  std::optional<std::string> next_event(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto event = services_.queue.get(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (!event) return std::nullopt;
    events_.emplace_back(event->kind);
    if (event->kind == "login_ready") tab_.set_save_login_enabled(true);
    if (event->kind == "login_saved")
      tab_.set_profi_summary(QStringLiteral("Сессия Profi сохранена на этом компьютере"));
    if (event->kind == "login_failed") failure_ = event->text();
    if (event->kind == "login_stopped") {
      tab_.set_login_enabled(true);
      tab_.set_save_login_enabled(false);
      services_.set_start_enabled(true);
    }
    return std::string(event->kind);
  }

  bool wait_for(const std::string& kind) {
    while (auto got = next_event())
      if (*got == kind) return true;
    return false;
  }

  void start_login(bool expect_ready = true) {
    services_.scripted.on_next_dialog(
        [](QDialog& d) { testing::click(testing::find_button(&d, "Продолжить")); });
    testing::click(tab_.widgets().login);
    ASSERT_TRUE(tab_.login_running());
    EXPECT_FALSE(tab_.widgets().login->isEnabled());
    EXPECT_FALSE(services_.start_enabled);
    EXPECT_EQ(tab_.profi_summary(), "Открываю Profi для входа…");
    EXPECT_EQ(services_.status, "Открываю Profi…");
    if (!expect_ready) return;
    ASSERT_TRUE(wait_for("login_ready")) << failure_;
    EXPECT_TRUE(tab_.widgets().save_login->isEnabled());
  }

  // A worker still running uses the services' key: it is ended before they go.
  ~MarketplaceLogin() override {
    tab_.cancel_login();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (tab_.login_running() && Clock::now() < deadline) QTest::qWait(50);
  }

  halvik::testing::MarketplaceSandbox sandbox_;
  testing::TestWindowServices services_;
  ConnectionsTab tab_{services_, &services_.window};
  std::vector<std::string> events_;
  std::string failure_;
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
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (sandbox_.board_requests() < 2 && Clock::now() < deadline) QTest::qWait(50);
  ASSERT_GE(sandbox_.board_requests(), 2);

  testing::click(tab_.widgets().save_login);
  EXPECT_FALSE(tab_.widgets().save_login->isEnabled());
  EXPECT_EQ(services_.status, "Сохраняю сессию…");
  ASSERT_TRUE(wait_for("login_stopped"));
  EXPECT_EQ(events_, (std::vector<std::string>{"login_ready", "login_saved", "login_stopped"}));
  EXPECT_FALSE(tab_.login_running());
  EXPECT_EQ(tab_.profi_summary(), "Сессия Profi сохранена на этом компьютере");
  EXPECT_TRUE(tab_.widgets().login->isEnabled());

  // Saved protected with the tutor's key, holding the marketplace's session cookie.
  const fs::path session = services_.layout.paths.session;
  const std::string raw = files::read_file(session);
  EXPECT_TRUE(services_.protection->is_protected(raw));
  EXPECT_EQ(raw.find("profi_sid"), std::string::npos);
  const auto state = profi::read_session_file(session, *services_.protection);
  ASSERT_TRUE(state.has_value());
  EXPECT_NE(state->dump().find(std::string(halvik::testing::MARKETPLACE_SESSION_COOKIE)),
            std::string::npos);
  // The quiet save before the login stored the page address typed in the tab.
  EXPECT_EQ(services_.repository().load_live().second.orders_url, sandbox_.orders_url());
}

TEST_F(MarketplaceLogin, ClosingTheWindowEndsTheWaitWithoutSaving) {
  start_login();
  const auto cancelled = Clock::now();
  tab_.cancel_login();
  ASSERT_TRUE(wait_for("login_stopped"));
  const auto stopped = Clock::now();
  EXPECT_EQ(events_, (std::vector<std::string>{"login_ready", "login_stopped"}));
  EXPECT_FALSE(tab_.login_running());
  // Closing the browser saved the logged-out session it had; no login was confirmed.
  const auto state =
      profi::read_session_file(services_.layout.paths.session, *services_.protection);
  EXPECT_TRUE(!state || state->dump().find(std::string(
                            halvik::testing::MARKETPLACE_SESSION_COOKIE)) == std::string::npos);
  std::printf(
      "[ figure ] cancel to login_stopped (browser closed): %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(stopped - cancelled).count()));
}

TEST_F(MarketplaceLogin, APageThatDoesNotOpenEndsInAFailure) {
  // Nothing listens on the discard port of this machine.
  tab_.widgets().orders_url->setText(QStringLiteral("http://127.0.0.1:9/orders"));
  start_login(false);
  ASSERT_TRUE(wait_for("login_stopped"));
  EXPECT_EQ(events_, (std::vector<std::string>{"login_failed", "login_stopped"}));
  EXPECT_NE(failure_.find(": "), std::string::npos) << failure_;
  EXPECT_FALSE(tab_.login_running());
}

}  // namespace
}  // namespace halvik::desktop
