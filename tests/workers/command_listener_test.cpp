// The command listener against the Bot API stand-in, on a clock that moves only when it
// waits: the presses of the cards' buttons, the owner chat's command menu, and what the
// outbox still owes the chat while no monitoring cycle delivers it.
#include <gtest/gtest.h>

#include <functional>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/replay.h"
#include "halvik/adapters/state_store.h"
#include "halvik/adapters/telegram/telegram_api_client.h"
#include "halvik/adapters/telegram/telegram_command_processor.h"
#include "halvik/application/approval_token.h"
#include "halvik/application/approvals.h"
#include "halvik/platform/external_service_notices.h"
#include "halvik/support/files.h"
#include "halvik/workers/monitor_worker.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "testing/testing.h"

namespace halvik::workers {
namespace {

using json::Json;

constexpr const char* TOKEN = "77:listener";
constexpr const char* OWNER = "500";

class CommandListenerTest : public ::testing::Test {
 protected:
  CommandListenerTest()
      : layout_(config::prepare_installed_layout(testing::source_dir() / "installer", dir_.path(),
                                                 true)),
        state_(layout_.paths.control),
        controls_(state_),
        repository_(layout_.paths.profile, layout_.paths.live, layout_.paths.legacy_live) {
    write_live(TOKEN);
    platform::ExternalServiceNoticeStore(layout_.paths.notices_file()).acknowledge("telegram");
    botapi_.set_owner_chat(OWNER);
  }

  void write_live(const std::string& token) {
    Json live = Json::object();
    live["orders_url"] = "https://profi.ru/backoffice/n.php";
    live["telegram"] = {{"enabled", true},
                        {"bot_token", token},
                        {"allowed_chat_ids", Json::array({OWNER})},
                        {"card_buttons", true}};
    files::write_file_atomic(layout_.paths.live, json::dump_indented(live));
  }

  // Runs the listener for `passes` passes of three seconds on its clock; `between` runs at
  // every wait with the seconds the clock has moved.
  void listen(int passes, const std::function<void(double)>& between = {}) {
    StopFlag stop;
    double elapsed = 0;
    WorkerContext ctx{.events = events_,
                      .control_store = controls_,
                      .repository = repository_,
                      .paths = layout_.paths};
    ctx.clock = WorkerClock{
        .now = [this, &elapsed] { return start_.plus_seconds(elapsed); },
        .uniform = [](double low, double) { return low; },
        .wait =
            [&, passes](StopFlag&, double seconds) {
              elapsed += seconds;
              if (between) between(elapsed);
              if (elapsed >= 3.0 * passes) stop.set();
              return stop.is_set();
            },
    };
    ctx.bot_api_base = botapi_.base_address();
    ctx.presses = &presses_;
    ctx.monitor_alive = [this] { return monitor_alive_; };
    telegram_command_worker(ctx, stop);
  }

  std::vector<testing::BotApiCall> calls(const std::string& method) const {
    std::vector<testing::BotApiCall> out;
    for (const auto& call : botapi_.calls())
      if (call.method == method) out.push_back(call);
    return out;
  }

  testing::TempDir dir_;
  config::InstalledLayout layout_;
  adapters::JsonFileStateStore state_;
  application::RuntimeControlStore controls_;
  config::DesktopSettingsRepository repository_;
  testing::BotApiSandbox botapi_;
  EventQueue events_;
  PressQueue presses_;
  bool monitor_alive_ = true;
  time::DateTime start_ = time::now_local();
};

TEST_F(CommandListenerTest, OnlyTheOwnersPressesReachTheMonitoringWorkerAndAllAreAnswered) {
  // The card waits in the approval queue, as the monitoring worker left it.
  application::ApprovalManager(
      {.profile = domain::TutorProfile({.profile_id = "p"}),
       .notifier = std::make_shared<DiscardingNotifier>(),
       .action_gateway = std::make_shared<adapters::DryRunActionGateway>(),
       .state_store = std::make_shared<adapters::JsonFileStateStore>(layout_.paths.state)})
      .add(domain::Candidate({.candidate_id = "card-7",
                              .title = "Заказ card-7",
                              .price = domain::PriceRange(3000, 3000)}),
           domain::Evaluation(true, 80), start_);
  const std::string token = application::approval_token("card-7");
  telegram::TelegramApiClient bot(TOKEN, 5, botapi_.base_address());
  const std::int64_t card = bot.send_message_with_buttons(
      OWNER, "Карточка",
      {{telegram::InlineButton{.text = "Откликнуться", .callback_data = "approve:" + token},
        telegram::InlineButton{.text = "Пропустить", .callback_data = "reject:" + token}}});
  ASSERT_TRUE(botapi_.press(card, "reject:" + token, "999"));            // a stranger
  ASSERT_TRUE(botapi_.press(card, "approve:" + token, OWNER, "-1005"));  // another chat
  ASSERT_TRUE(botapi_.press(card, "approve:" + token));                  // the owner

  listen(1);

  const std::vector<Press> handed = presses_.take_all();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].token, token);
  EXPECT_TRUE(handed[0].approve);
  EXPECT_EQ(handed[0].chat_id, 500);
  EXPECT_EQ(handed[0].message_id, card);
  std::vector<std::string> answers;
  for (const auto& call : calls("answerCallbackQuery")) answers.push_back(call.json["text"]);
  EXPECT_EQ(answers, (std::vector<std::string>{"Эти кнопки работают только у владельца.",
                                               "Эти кнопки работают только у владельца.",
                                               "Принято: отклик отправляется"}));
  EXPECT_EQ(calls("sendMessage").size(), 1u) << "a press is answered, never replied to";

  // No monitoring worker to carry it out: nothing is handed over, the card stays pressable and
  // the owner is told so.
  monitor_alive_ = false;
  ASSERT_TRUE(botapi_.press(card, "reject:" + token));
  listen(1);
  EXPECT_TRUE(presses_.take_all().empty());
  EXPECT_EQ(calls("answerCallbackQuery").back().json["text"],
            "Мониторинг не запущен: нажмите кнопку после запуска");
}

TEST_F(CommandListenerTest, SetsTheCommandMenuAtItsStartAndAgainWhenTheSettingsChange) {
  listen(3, [&](double elapsed) {
    if (elapsed == 6.0) write_live("77:another");
  });

  const auto menus = calls("setMyCommands");
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].token, TOKEN);
  EXPECT_EQ(menus[1].token, "77:another");
  EXPECT_EQ(menus[0].json["scope"], Json({{"type", "chat"}, {"chat_id", OWNER}}));
  EXPECT_EQ(botapi_.menu(OWNER).size(), telegram::owner_command_menu().size());
}

TEST_F(CommandListenerTest, WhatTheOutboxOwesGoesOutOnceWhileNoMonitoringCycleDeliversIt) {
  // Two cards a closed window left queued an hour ago.
  adapters::JsonlOutboxNotifier outbox(layout_.paths.outbox);
  auto queue = [&](const char* id, double seconds_ago) {
    outbox.publish_at(
        domain::Notification(
            "skipped", domain::Candidate({.candidate_id = id, .title = id, .price = {1000, 1000}}),
            domain::Evaluation(false, 10), std::string("Пропущена ") + id),
        start_.plus_seconds(-seconds_ago));
  };
  queue("a", 3600);
  queue("b", 3600);

  // While a running monitor delivers around its cycles, the listener leaves it to it.
  listen(2);
  EXPECT_TRUE(calls("sendMessage").empty());

  // After a start, before monitoring runs: they go, once.
  monitor_alive_ = false;
  listen(4);
  std::vector<std::string> sent;
  for (const auto& call : calls("sendMessage")) sent.push_back(call.json["text"]);
  EXPECT_EQ(sent, (std::vector<std::string>{"Пропущена a", "Пропущена b"}));
  EXPECT_EQ(adapters::count_pending_records(layout_.paths.outbox), 0);

  // A paused monitor delivers nothing either: the listener does, once a record has waited
  // long enough not to be on its way through a delivery of its own.
  monitor_alive_ = true;
  controls_.update(false);
  queue("c", 0);
  listen(2);
  EXPECT_EQ(calls("sendMessage").size(), 2u);
  listen(30);
  EXPECT_EQ(calls("sendMessage").size(), 3u);
  EXPECT_EQ(adapters::count_pending_records(layout_.paths.outbox), 0);
}

}  // namespace
}  // namespace halvik::workers
