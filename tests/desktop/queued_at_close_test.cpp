// What the outbox still owes the owner's chat when the window closes goes out after the next
// start, once, even when the tutor does not start monitoring again.
#include <gtest/gtest.h>

#include <filesystem>

#include <QPushButton>

#include "halvik/adapters/outbox.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/monitor_tab.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "testing/scoped_environment.h"

namespace halvik::desktop {
namespace {

using testing::TestDesktop;

constexpr const char* TOKEN = "4242:queued";

std::size_t count_of(const halvik::testing::BotApiSandbox& bot, const std::string& method) {
  std::size_t n = 0;
  for (const auto& call : bot.calls())
    if (call.method == method) ++n;
  return n;
}

// The workers read the saved token with the user's key, as the program does: the window
// protects it with the same key.
void prepare(TestDesktop& desktop, const halvik::testing::BotApiSandbox& bot) {
  desktop.protection = std::make_unique<platform::KeyFileDataProtection>();
  desktop.options.protection = desktop.protection.get();
  desktop.options.bot_api_base = bot.base_address();
  desktop.write_live(true, TOKEN, "500");
  desktop.write_session();
  desktop.acknowledge("profi");
  desktop.acknowledge("telegram");
}

TEST(QueuedAtClose, RecordsOwedWhenTheWindowClosedGoOutOnceAfterTheNextStart) {
  halvik::testing::BotApiSandbox bot;
  halvik::testing::TempDir between;
  halvik::testing::TempDir keys;
  halvik::testing::ScopedEnvironment key_home("XDG_CONFIG_HOME", keys.path().string());
  std::size_t owed = 0;
  {
    // A check while Telegram cannot take messages: its cards stay queued, then the window
    // closes.
    TestDesktop first;
    prepare(first, bot);
    for (int i = 0; i < 40; ++i)
      bot.reply("sendMessage", halvik::testing::BotApiReply::error_status(502, "Bad Gateway"));
    HalvikDesktop& window = first.build();
    testing::click(window.monitor_tab()->start_button());
    ASSERT_TRUE(first.wait_for([&] {
      return first.feed_messages().contains("Telegram недоступен; сообщения остаются в очереди.");
    })) << first.feed_messages().join("\n").toStdString();
    owed = static_cast<std::size_t>(adapters::count_pending_records(first.layout.paths.outbox));
    ASSERT_GE(owed, 2u) << "the check queued its cards";
    window.controller().close();
    window.controller().wait_for_jobs(std::chrono::seconds(30));
    std::filesystem::copy(first.data.path(), between.path(),
                          std::filesystem::copy_options::recursive);
  }
  bot.clear_replies();
  const std::size_t refused = count_of(bot, "sendMessage");

  // The next start, on the same files: monitoring is not started.
  TestDesktop second;
  std::filesystem::copy(
      between.path(), second.data.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  second.protection = std::make_unique<platform::KeyFileDataProtection>();
  second.options.protection = second.protection.get();
  second.options.bot_api_base = bot.base_address();
  HalvikDesktop& window = second.build();
  ASSERT_TRUE(second.wait_for([&] { return count_of(bot, "sendMessage") >= refused + owed; }))
      << second.feed_messages().join("\n").toStdString();
  // A few more polls of the listener send nothing more.
  const std::size_t polls = count_of(bot, "getUpdates");
  ASSERT_TRUE(second.wait_for([&] { return count_of(bot, "getUpdates") >= polls + 3; }));
  EXPECT_EQ(count_of(bot, "sendMessage"), refused + owed);
  EXPECT_EQ(adapters::count_pending_records(second.layout.paths.outbox), 0);
  EXPECT_FALSE(window.controller().monitor_alive());
  const QString told = "Отправлены сообщения из очереди: " + QString::number(owed) + ".";
  EXPECT_TRUE(second.wait_for([&] { return second.feed_messages().contains(told); }))
      << second.feed_messages().join("\n").toStdString();
}

}  // namespace
}  // namespace halvik::desktop
