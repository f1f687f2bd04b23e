// A stop with the real worker, a real headless Chromium on the marketplace stand-in and the
// Bot API stand-in: the stop is stored while the first of two suitable cards is being
// answered in auto mode. That response is finished, the second card is neither answered
// nor announced, the feed says the check stopped, and the next check after the start answers
// the second card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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
using domain::RunMode;
using json::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* TOKEN = "4242:stop";
constexpr const char* CHAT = "500";
// A hang guard for each step, not a speed check.
constexpr auto STEP_LIMIT = std::chrono::seconds(180);

std::string answerable_card(int order, const char* price) {
  return std::string(R"(<a class="card" href="/order/primary?o=)") + std::to_string(order) +
         R"(">
    <div class="subject">Математика</div>
    <div class="when">Только что</div>
    <div>Онлайн</div>
    <div>10 класс</div>
    <div>Подготовка к ЕГЭ</div>
    <div class="price">)" +
         price + R"( ₽ за 60 минут</div>
  </a>)";
}

// The real gateway; the stop is stored while its first response is on its way.
class StoppingGateway : public ports::ActionGateway {
 public:
  StoppingGateway(std::shared_ptr<ports::ActionGateway> inner,
                  application::RuntimeControlStore& control)
      : inner_(std::move(inner)), control_(control) {}
  domain::ActionResult prepare(const domain::Candidate& c, const domain::Evaluation& e,
                               const std::string& m) override {
    return inner_->prepare(c, e, m);
  }
  domain::ActionResult respond(const domain::Candidate& c, const domain::Evaluation& e,
                               const std::string& m) override {
    if (responses_++ == 0) control_.update(false);
    return inner_->respond(c, e, m);
  }

 private:
  std::shared_ptr<ports::ActionGateway> inner_;
  application::RuntimeControlStore& control_;
  std::atomic<int> responses_{0};
};

class StopWithTheStandIns : public ::testing::Test {
 protected:
  StopWithTheStandIns() {
    // The session file is protected with a per-user key: keep that key in the test's folder.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    layout_ = config::prepare_installed_layout(testing::source_dir() / "installer", dir_ / "Halvik",
                                               true);
    control_file_ = std::make_unique<adapters::JsonFileStateStore>(layout_.paths.control);
    control_ = std::make_unique<application::RuntimeControlStore>(*control_file_);
    repository_ = std::make_unique<config::DesktopSettingsRepository>(
        layout_.paths.profile, layout_.paths.live, layout_.paths.legacy_live);
  }
  ~StopWithTheStandIns() override {
    stop_.set();
    if (monitor_.joinable()) monitor_.join();
  }

  void write_settings() {
    Json profile = {{"profile",
                     {{"profile_id", "stop"},
                      {"subjects", {"математика"}},
                      {"working_hour_start", 0},
                      {"working_hour_end", 24},
                      {"score_thresholds", {{{"until_hour", 24}, {"minimum_score", 1.0}}}}}}};
    files::write_file_atomic(layout_.paths.profile, json::dump_indented(profile));
    Json live = json::parse(files::read_file(layout_.paths.live));
    live["orders_url"] = market_.orders_url();
    live["start_url"] = market_.orders_url();
    live["browser_executable_path"] = testing::test_browser_program().string();
    live["headless"] = true;
    live["telegram"] = {
        {"enabled", true}, {"bot_token", TOKEN}, {"allowed_chat_ids", Json::array({CHAT})}};
    files::write_file_atomic(layout_.paths.live, json::dump_indented(live));
    platform::ExternalServiceNoticeStore(layout_.paths.notices_file()).acknowledge("telegram");
    profi::write_session_file(layout_.paths.session, market_.storage_state(market_.issue_session()),
                              platform::user_data_protection());
  }

  void start_monitor() {
    monitor_ = std::thread([this] {
      WorkerContext ctx{.events = events_,
                        .control_store = *control_,
                        .repository = *repository_,
                        .paths = layout_.paths};
      // Real time with the pause between checks shortened twentyfold.
      ctx.clock = WorkerClock{
          .now = [] { return time::now_local(); },
          .uniform = [](double low, double) { return low; },
          .wait = [](StopFlag& flag, double seconds) { return flag.wait(seconds / 20); },
      };
      ctx.bot_api_base = bot_.base_address();
      ctx.marketplace = [this](const config::LiveSettings& live, const config::DesktopPaths& paths,
                               std::shared_ptr<const ports::Clock> clock) {
        MarketplaceSession session = open_profi_marketplace(live, paths, std::move(clock));
        session.gateway = std::make_shared<StoppingGateway>(session.gateway, *control_);
        return session;
      };
      monitor_worker(ctx, stop_);
    });
  }

  template <typename Done>
  bool wait_for(Done done) {
    const auto limit = Clock::now() + STEP_LIMIT;
    while (!done()) {
      if (Clock::now() > limit) return false;
      if (auto e = events_.get(std::chrono::milliseconds(100))) seen_.push_back(std::move(*e));
    }
    return true;
  }
  int count(std::string_view kind) const {
    return static_cast<int>(
        std::count_if(seen_.begin(), seen_.end(), [&](const Event& e) { return e.kind == kind; }));
  }
  std::vector<std::string> sent_orders() const {
    std::vector<std::string> out;
    for (const Json& r : market_.records("sent")) out.push_back(r.value("order", ""));
    return out;
  }
  // Card texts that reached the chat, by the order's address in them.
  int chat_messages_about(int order) const {
    int n = 0;
    const std::string address = "o=" + std::to_string(order);
    for (const testing::BotApiCall& c : bot_.calls())
      if (c.method == "sendPhoto" && c.parts.size() > 1 &&
          c.parts[1].content.find(address) != std::string::npos)
        ++n;
    return n;
  }

  testing::TempDir dir_;
  testing::MarketplaceSandbox market_;
  testing::BotApiSandbox bot_;
  config::InstalledLayout layout_;
  std::unique_ptr<adapters::JsonFileStateStore> control_file_;
  std::unique_ptr<application::RuntimeControlStore> control_;
  std::unique_ptr<config::DesktopSettingsRepository> repository_;
  EventQueue events_;
  StopFlag stop_;
  std::thread monitor_;
  std::vector<Event> seen_;
};

TEST_F(StopWithTheStandIns, AStopBetweenTwoSuitableCardsInAutoModeSendsExactlyTheFirst) {
  write_settings();
  // The fixed board is read once in notify mode, so only the two new cards are new.
  control_->update(true, RunMode::NOTIFY);
  start_monitor();
  ASSERT_TRUE(wait_for([&] { return count("stats") >= 1 || count("monitor_stopped") > 0; }));
  ASSERT_EQ(count("fatal"), 0);
  market_.add_board_card(answerable_card(778, "1900"));
  market_.add_board_card(answerable_card(777, "2500"));
  control_->update(true, RunMode::AUTO);
  const std::string stopped_line = "Проверка остановлена: мониторинг выключен.";
  auto stopped = [&] {
    return std::any_of(seen_.begin(), seen_.end(), [&](const Event& e) {
      return e.kind == "log" && e.text().starts_with(stopped_line);
    });
  };
  ASSERT_TRUE(
      wait_for([&] { return (stopped() && count("paused") > 0) || count("monitor_stopped") > 0; }));

  EXPECT_EQ(sent_orders(), std::vector<std::string>{"777"});
  const auto line = std::find_if(seen_.begin(), seen_.end(), [&](const Event& e) {
    return e.kind == "log" && e.text().starts_with(stopped_line);
  });
  EXPECT_NE(line->text().find("Действие, начатое до остановки, завершено: «Математика» - "
                              "отклик отправлен автоматически."),
            std::string::npos)
      << line->text();
  // The first card's result reached the chat; nothing of the second card did.
  ASSERT_TRUE(wait_for([&] { return chat_messages_about(777) >= 2; }));
  EXPECT_EQ(chat_messages_about(778), 0);
  const Json state = adapters::JsonFileStateStore(layout_.paths.state).load();
  const Json seen = state.value("seen_candidate_ids", Json::array());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Json("778")), 0) << seen;

  // Started again: the card the stopped check did not reach is answered now, once.
  seen_.clear();
  control_->update(true);
  ASSERT_TRUE(wait_for([&] { return count("stats") >= 1 || count("monitor_stopped") > 0; }));
  EXPECT_EQ(sent_orders(), (std::vector<std::string>{"777", "778"}));
}

}  // namespace
}  // namespace halvik::workers
