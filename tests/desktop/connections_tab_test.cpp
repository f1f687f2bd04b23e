#include "halvik/desktop/connections_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "halvik/config/live_settings.h"
#include "halvik/desktop/controller/connections_texts.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/monitor_tab.h"
#include "halvik/support/files.h"
#include "harness/scripted_dialogs.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"

namespace halvik::desktop {
namespace {

using testing::BoxKind;
using testing::TestDesktop;

class ConnectionsTabTest : public ::testing::Test {
 protected:
  ConnectionsTabTest() {
    desktop_.build();
    tab_ = desktop_.window().connections_tab();
  }
  const ConnectionsTab::Widgets& w() const { return tab_->widgets(); }
  std::string live_file() const { return files::read_file(desktop_.layout.paths.live); }
  config::LiveSettings stored() const {
    return config::load_live_settings(desktop_.layout.paths.live, *desktop_.protection);
  }
  config::DesktopSettingsRepository& repository() { return desktop_.controller().repository(); }
  void save_telegram(bool enabled, const char* token, const char* chat) {
    config::LiveForm form = repository().load_live().second;
    form.telegram_enabled = enabled;
    form.telegram_bot_token = token;
    form.telegram_chat_ids = chat;
    repository().save_live(form);
  }
  // The feed's lines since the window started.
  QStringList lines() const { return desktop_.feed_messages().mid(1); }
  bool save(LiveSave how = {}) { return desktop_.controller().save_live(how); }
  testing::ScriptedDialogs& scripted() { return desktop_.scripted; }

  TestDesktop desktop_;
  ConnectionsTab* tab_ = nullptr;
};

TEST_F(ConnectionsTabTest, DelaysAreRaisedToTheFloorsAndShown) {
  desktop_.acknowledge("telegram");
  desktop_.controller().load_live_form();
  w().telegram_enabled->setChecked(true);
  w().poll_interval->setText(QStringLiteral("30"));
  w().poll_jitter->setText(QStringLiteral("10,5"));
  w().orders_url->setText(QStringLiteral(" http://127.0.0.1:1/orders "));
  w().show_browser->setChecked(false);
  testing::click(testing::find_button(tab_, testing::q(texts::connections::SAVE)));

  const config::LiveSettings live = stored();
  EXPECT_EQ(live.poll_interval_seconds, 45);
  EXPECT_EQ(live.poll_jitter_seconds, 25);
  EXPECT_EQ(live.maximum_poll_interval_seconds, 70);
  EXPECT_EQ(live.orders_url, "http://127.0.0.1:1/orders");
  EXPECT_TRUE(live.headless);
  EXPECT_EQ(w().poll_interval->text(), "45");
  EXPECT_EQ(w().poll_jitter->text(), "25");
  EXPECT_EQ(desktop_.controller().live_form().maximum_poll_interval_seconds, "70");
  ASSERT_EQ(scripted().boxes().size(), 1u);
  EXPECT_EQ(scripted().boxes()[0].title, "Подключения");
  EXPECT_EQ(scripted().boxes()[0].text, "Настройки подключений сохранены.");
  EXPECT_EQ(lines().last(), "Настройки подключений сохранены.");

  // Larger values stay; the maximum follows their sum.
  w().poll_interval->setText(QStringLiteral("100"));
  w().poll_jitter->setText(QStringLiteral("40.5"));
  EXPECT_TRUE(save({.show_message = false}));
  EXPECT_EQ(stored().maximum_poll_interval_seconds, 140.5);
  EXPECT_EQ(scripted().boxes().size(), 1u);

  // Loading shows the file again, including the maximum that no field shows.
  desktop_.controller().load_live_form();
  config::LiveForm expected = repository().load_live().second;
  expected.browser_executable_path.clear();
  EXPECT_EQ(desktop_.controller().live_form(), expected);
}

TEST_F(ConnectionsTabTest, AFailedSaveKeepsWhatWasTyped) {
  w().telegram_enabled->setChecked(false);
  const std::string before = live_file();
  const struct {
    const char* average;
    const char* chat;
    const char* message;
  } cases[] = {
      {"abc", "", "Среднее время обновления: требуется число"},
      {"45", "1, 2", "Можно подключить только один ID Telegram-чата"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    scripted().clear();
    w().poll_interval->setText(QString::fromUtf8(c.average));
    w().chat->setText(QString::fromUtf8(c.chat));
    EXPECT_FALSE(save());
    const auto errors = scripted().boxes(BoxKind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Не удалось сохранить подключения");
    EXPECT_EQ(errors[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(w().poll_interval->text(), QString::fromUtf8(c.average));
    EXPECT_EQ(live_file(), before);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(ConnectionsTabTest, TheTelegramNoticeComesOnlyWithTelegramOn) {
  w().telegram_enabled->setChecked(true);
  const std::string before = live_file();
  scripted().on_next_dialog([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Halvik - Подключение Telegram");
    d.reject();
  });
  EXPECT_FALSE(save());
  EXPECT_EQ(live_file(), before);
  EXPECT_EQ(scripted().boxes().size(), 1u);  // the notice only, no message

  w().telegram_enabled->setChecked(false);
  EXPECT_TRUE(save({.show_message = false}));
  EXPECT_FALSE(stored().telegram.enabled);
  EXPECT_EQ(scripted().boxes().size(), 1u);
  EXPECT_EQ(w().telegram_summary->text(),
            "Telegram отключён - автоотклики работают без уведомлений");
}

TEST_F(ConnectionsTabTest, TheQuietSaveBeforeALoginKeepsTheSavedTelegram) {
  save_telegram(true, "123:saved-token", "42");
  desktop_.controller().load_live_form();
  w().token->setText(QStringLiteral("half-typed"));
  w().chat->setText(QStringLiteral("1, 2, 3"));
  w().telegram_enabled->setChecked(false);
  w().orders_url->setText(QStringLiteral("http://127.0.0.1:1/board"));
  EXPECT_TRUE(save({.show_message = false, .telegram_notice = false, .keep_saved_telegram = true}));
  const config::LiveSettings live = stored();
  EXPECT_EQ(live.orders_url, "http://127.0.0.1:1/board");
  EXPECT_TRUE(live.telegram.enabled);
  EXPECT_EQ(live.telegram.bot_token, "123:saved-token");
  EXPECT_EQ(live.telegram.chat_ids, std::vector<std::string>{"42"});
  EXPECT_TRUE(scripted().boxes().empty());
  // The tab keeps what was typed; the summary tells what is stored.
  EXPECT_EQ(w().token->text(), "half-typed");
  EXPECT_EQ(w().telegram_summary->text(), "Настройки Telegram: токен и ID сохранены");

  desktop_.data.write("live.json", "{");
  EXPECT_FALSE(
      save({.show_message = false, .telegram_notice = false, .keep_saved_telegram = true}));
  const auto errors = scripted().boxes(BoxKind::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Не удалось прочитать подключения");
}

TEST_F(ConnectionsTabTest, SummariesAndTheTokenField) {
  EXPECT_EQ(w().profi_summary->text(), "Требуется вход в Profi");
  const struct {
    bool enabled;
    const char* token;
    const char* chat;
    const char* summary;
  } cases[] = {
      {true, "", "", "Telegram включён - укажите токен и ID чата"},
      {true, "123:abc", "", "Telegram включён - укажите токен и ID чата"},
      {true, "123:abc", "42", "Настройки Telegram: токен и ID сохранены"},
      {false, "123:abc", "42", "Telegram отключён - автоотклики работают без уведомлений"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    save_telegram(c.enabled, c.token, c.chat);
    desktop_.controller().load_live_form();
    EXPECT_EQ(w().telegram_summary->text(), QString::fromUtf8(c.summary));
  }
  save_telegram(true, "123:abc", "42");
  desktop_.controller().load_live_form();
  desktop_.controller().events().put(workers::TelegramTestOk{});
  desktop_.controller().poll_events();
  EXPECT_EQ(w().telegram_summary->text(), "Telegram проверен: тестовое сообщение доставлено");

  // Hidden by default, shown while the box is ticked; "Вставить" pastes like Ctrl+V.
  EXPECT_EQ(w().token->echoMode(), QLineEdit::Password);
  testing::click(w().show_token);
  EXPECT_EQ(w().token->echoMode(), QLineEdit::Normal);
  testing::click(w().show_token);
  EXPECT_EQ(w().token->echoMode(), QLineEdit::Password);
  w().token->clear();
  QApplication::clipboard()->setText(QStringLiteral("777:pasted"));
  testing::click(testing::find_button(tab_, testing::q(texts::connections::PASTE)));
  EXPECT_EQ(w().token->text(), "777:pasted");

  desktop_.write_session();
  TestDesktop again;
  again.write_session();
  EXPECT_EQ(again.build().connections_tab()->profi_summary(), "Сессия Profi сохранена");

  desktop_.window().select_tab(WindowTab::CONNECTIONS);
  testing::save_picture(&desktop_.window(), "connections-tab");
}

TEST_F(ConnectionsTabTest, TheLoginWaitsForTheNotice) {
  const std::string before = live_file();
  scripted().on_next_dialog([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Halvik - Подключение Profi");
    d.reject();
  });
  testing::click(w().login);
  // The refusal saved nothing and started no login.
  EXPECT_FALSE(desktop_.controller().login_running());
  EXPECT_TRUE(w().login->isEnabled());
  EXPECT_TRUE(desktop_.window().monitor_tab()->start_button()->isEnabled());
  EXPECT_EQ(live_file(), before);
  EXPECT_EQ(desktop_.controller().events().size(), 0u);
  EXPECT_EQ(tab_->profi_summary(), "Требуется вход в Profi");
  EXPECT_EQ(scripted().unused(), 0u);
}

TEST(ConnectionsTab, TheLoginWaitsForMonitoringToStop) {
  TestDesktop desktop;
  desktop.write_session();
  desktop.acknowledge("profi");
  HalvikDesktop& window = desktop.build();
  testing::click(window.monitor_tab()->start_button());
  ASSERT_TRUE(desktop.controller().monitor_alive());
  testing::click(window.monitor_tab()->stop_button());
  // A paused worker still counts (its button is disabled meanwhile; the refusal stands).
  EXPECT_FALSE(window.connections_tab()->widgets().login->isEnabled());
  desktop.controller().start_login();
  const auto warnings = desktop.scripted.boxes(BoxKind::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Мониторинг");
  EXPECT_EQ(warnings[0].text, "Сначала останови мониторинг.");
  EXPECT_FALSE(desktop.controller().login_running());
}

}  // namespace
}  // namespace halvik::desktop
