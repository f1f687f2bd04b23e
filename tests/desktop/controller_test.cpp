// The window's controller alone, without a widget: a recording surface stands where the window
// would be. Its start-up and end, the sleeping drain, the levels of its feed lines, the forms it
// keeps for tabs not built yet, the typed summaries, the introduction to the rating, and the
// job runner under it.
#include "halvik/desktop/controller/window_controller.h"

#include <gtest/gtest.h>

#include <QTest>
#include <thread>

#include "halvik/desktop/controller/background_threads.h"
#include "halvik/desktop/controller/connections_texts.h"
#include "halvik/desktop/controller/frame_texts.h"
#include "halvik/desktop/controller/monitor_texts.h"
#include "halvik/desktop/controller/profile_texts.h"
#include "halvik/desktop/controller/queue_texts.h"
#include "halvik/desktop/controller/window_texts.h"
#include "halvik/domain/scoring.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "harness/recording_surface.h"
#include "harness/test_desktop.h"
#include "harness/widgets.h"

namespace halvik::desktop {
namespace {

using domain::RunMode;
using testing::RecordingSurface;
using testing::TestDesktop;
using workers::LogLevel;

// A controller on the test data folder, started on a recording surface; every line the feed
// gets is kept.
class ControllerTest : public ::testing::Test {
 protected:
  void start(bool accept_legal = true) {
    surface_.accept_legal = accept_legal;
    controller_ = std::make_unique<WindowController>(desktop_.options);
    controller_->feed().added.listen([this](const std::vector<FeedLine>& lines) {
      batches_.push_back(lines.size());
      lines_.insert(lines_.end(), lines.begin(), lines.end());
    });
    controller_->attach(surface_);
    started_ = controller_->start_up();
  }
  ~ControllerTest() override {
    if (!controller_) return;
    controller_->close();
    controller_->wait_for_jobs(std::chrono::seconds(30));
  }
  WindowController& c() { return *controller_; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const FeedLine& line : lines_) out.push_back(line.message);
    return out;
  }

  TestDesktop desktop_;
  RecordingSurface surface_;
  std::unique_ptr<WindowController> controller_;
  bool started_ = false;
  std::vector<FeedLine> lines_;
  std::vector<std::size_t> batches_;
};

TEST_F(ControllerTest, StartUpFillsTheRecordsAndTheFormsWithoutAWidget) {
  desktop_.store_control(application::RuntimeControl{false, RunMode::MANUAL, 0});
  start();
  ASSERT_TRUE(started_);
  EXPECT_EQ(c().monitor().mode.get(), RunMode::MANUAL);
  EXPECT_EQ(c().monitor().status.get(), texts::monitor::STOPPED);
  ASSERT_TRUE(surface_.shown_profile && surface_.shown_live);
  EXPECT_EQ(surface_.shown_profile->subjects, "математика");
  EXPECT_EQ(c().connections().telegram.get(), TelegramSummary::DISABLED);
  EXPECT_EQ(c().connections().profi.get(), ProfiSummary::LOGIN_REQUIRED);
  ASSERT_TRUE(c().queue().view.get().has_value());
  EXPECT_EQ(c().queue().view.get()->pending, 0);
  ASSERT_EQ(messages(), std::vector<std::string>{std::string(texts::frame::STARTED)});
  EXPECT_EQ(lines_[0].level, LogLevel::SUCCESS);
  // The command listener and the writer run; nothing else.
  std::vector<std::string> jobs = c().running_jobs();
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<std::string>{"halvik-activity-writer", "halvik-telegram-commands"}));
  EXPECT_TRUE(c().timers_active());
  EXPECT_TRUE(surface_.boxes.empty());
}

TEST_F(ControllerTest, DecliningTheDocumentsStartsNoTimerAndNoWorker) {
  start(false);
  EXPECT_FALSE(started_);
  EXPECT_TRUE(c().closing());
  EXPECT_FALSE(c().timers_active());
  EXPECT_EQ(c().running_jobs(), std::vector<std::string>{"halvik-activity-writer"});
}

TEST_F(ControllerTest, TheDrainSleepsUntilAWorkerPutsAnEvent) {
  start();
  // The first drain finds nothing and schedules no other.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c().drain_scheduled(); }, 5000));
  EXPECT_EQ(c().events().size(), 0u);
  std::thread worker([&] { c().events().put(workers::Log{"С другого потока"}); });
  worker.join();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !messages().empty() && messages().back() == "С другого потока"; }, 5000));
  // 120 events at once: three turns, the lines of each turn reaching the feed together.
  batches_.clear();
  for (int i = 0; i < 120; ++i) c().events().put(workers::Log{"Строка " + std::to_string(i)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return c().events().size() == 0; }, 10000));
  testing::settle();
  EXPECT_EQ(batches_, (std::vector<std::size_t>{50, 50, 20}));
}

TEST_F(ControllerTest, ATickWakesEverySecondOnlyWhileACountdownRuns) {
  start();
  c().update_countdown();
  // Without a countdown the next tick waits for the date to change (at most a quarter hour):
  // at noon, no sooner than that.
  EXPECT_EQ(c().tick_interval_ms(), 15 * 60 * 1000);
  c().events().put(workers::Countdown{45});
  c().poll_events();
  EXPECT_EQ(c().monitor().next_check.get(), "00:45");
  EXPECT_EQ(c().tick_interval_ms(), WindowController::COUNTDOWN_UI_MS);
  desktop_.monotonic += 46;
  c().update_countdown();
  EXPECT_EQ(c().monitor().next_check.get(), texts::monitor::NOW);
  EXPECT_FALSE(c().next_check_deadline());
  EXPECT_EQ(c().tick_interval_ms(), 15 * 60 * 1000);
  // Near midnight the tick comes just after it, so today's counters start again.
  desktop_.local_now = *time::parse_iso("2026-03-02T23:59:50+03:00");
  c().update_countdown();
  EXPECT_EQ(c().tick_interval_ms(), 11 * 1000);
}

// Each line the window writes itself has the level the feed's text table gives its words, so
// the colours stay as they were; a producer's level, not a search of the text, decides now.
TEST_F(ControllerTest, TheWindowsOwnLinesKeepTheLevelsOfTheirWords) {
  desktop_.write_session();
  start();
  surface_.answers = {true, true};
  const std::vector<workers::Event> events = {
      workers::MonitorStopped{},
      workers::LoginReady{},
      workers::LoginSaved{},
      workers::LoginFailed{"TimeoutError: x"},
      workers::TelegramTestOk{},
      workers::TelegramTestFailed{"ValueError: x"},
      application::TelegramDeliveryReport{.sent_messages = 1, .pending_items = 0, .error = "E"},
      workers::QueueFailed{"OSError: x"},
      workers::Fatal{"StateStoreError: x"},
  };
  for (const workers::Event& event : events) c().handle_event(event);
  c().select_mode(RunMode::AUTO);
  c().save_profile(false);
  c().save_live({.show_message = false});
  c().copy_to_clipboard("a", "Email скопирован.");
  c().clear_history();
  ASSERT_GE(lines_.size(), 15u);
  for (const FeedLine& line : lines_) {
    const std::string_view expected = activity_level(line.message);
    const std::string_view got = line.level == LogLevel::ERROR     ? "error"
                                 : line.level == LogLevel::WARNING ? "warning"
                                 : line.level == LogLevel::SUCCESS ? "success"
                                                                   : "info";
    EXPECT_EQ(got, expected) << line.message;
  }
}

TEST_F(ControllerTest, FormsOfTabsNotBuiltYetKeepWhatTheControllerWrote) {
  start();
  // No tab exists: the price from Telegram and the raised delays land in the forms kept here.
  c().handle_event(workers::ProfilePrice{1750});
  EXPECT_EQ(c().profile_form().minimum_average_price, "1750");
  config::LiveForm typed = c().live_form();
  typed.poll_interval_seconds = "30";
  typed.poll_jitter_seconds = "5";
  surface_.typed_live = typed;
  ASSERT_TRUE(c().save_live({.show_message = false}));
  surface_.typed_live.reset();
  EXPECT_EQ(c().live_form().poll_interval_seconds, "45");
  EXPECT_EQ(c().live_form().poll_jitter_seconds, "25");
  EXPECT_EQ(c().live_form().maximum_poll_interval_seconds, "70");
  EXPECT_EQ(surface_.live_fields,
            (std::vector<std::pair<LiveField, std::string>>{{LiveField::POLL_INTERVAL, "45"},
                                                            {LiveField::POLL_JITTER, "25"}}));
  // A saved profile without thresholds shows the stored default row.
  config::ProfileForm profile = c().profile_form();
  profile.score_thresholds.clear();
  surface_.typed_profile = profile;
  ASSERT_TRUE(c().save_profile(false));
  EXPECT_EQ(surface_.profile_fields.back(),
            std::make_pair(ProfileField::SCORE_THRESHOLDS, std::string("до 24 = 0")));
}

TEST_F(ControllerTest, TheTelegramSummaryIsAStateNotALabel) {
  desktop_.write_live(true, "123:abc", "42");
  start();
  EXPECT_EQ(c().connections().telegram.get(), TelegramSummary::SAVED);
  c().handle_event(workers::TelegramTestOk{});
  EXPECT_EQ(c().connections().telegram.get(), TelegramSummary::TESTED);
  // Typed half: the test's success does not claim a complete setup.
  config::LiveForm typed = c().live_form();
  typed.telegram_chat_ids.clear();
  surface_.typed_live = typed;
  c().handle_event(workers::TelegramTestOk{});
  EXPECT_EQ(c().connections().telegram.get(), TelegramSummary::INCOMPLETE);
}

TEST_F(ControllerTest, TheIntroductionComesOnceAndAgainAfterAFailedRecord) {
  start();
  auto introductions = [&] {
    testing::settle();
    std::size_t n = 0;
    for (const auto& box : surface_.boxes)
      if (box.title == texts::profile::INTRO_TITLE) ++n;
    return n;
  };
  c().on_tab_selected(WindowTab::QUEUE);
  EXPECT_EQ(introductions(), 0u);
  // Asked twice before it shows: one introduction.
  c().on_tab_selected(WindowTab::PROFILE);
  c().on_tab_selected(WindowTab::PROFILE);
  EXPECT_EQ(introductions(), 1u);
  EXPECT_EQ(surface_.boxes.back().text, texts::profile::intro_text());
  EXPECT_TRUE(c().repository().profile_help_seen());
  c().on_tab_selected(WindowTab::PROFILE);
  EXPECT_EQ(introductions(), 1u);

  // A profile that no longer validates cannot be marked: a feed line, and the next visit
  // shows the introduction again.
  json::Json profile = json::parse(files::read_file(desktop_.layout.paths.profile));
  profile["ui"] = json::Json::object();
  profile["profile"]["grade_score_rules"] = json::Json::array();
  desktop_.data.write("profile.json", json::dump_indented(profile));
  c().on_tab_selected(WindowTab::PROFILE);
  EXPECT_EQ(introductions(), 2u);
  EXPECT_EQ(messages().back(),
            "Не удалось сохранить отметку справки профиля: grade_score_rules must be a "
            "non-empty array");
  c().on_tab_selected(WindowTab::PROFILE);
  EXPECT_EQ(introductions(), 3u);
  // A profile that cannot be read at all shows nothing.
  desktop_.data.write("profile.json", "{");
  c().on_tab_selected(WindowTab::PROFILE);
  EXPECT_EQ(introductions(), 3u);
}

TEST_F(ControllerTest, TheRatingHelpQuotesTheScorersWeights) {
  using domain::CandidateScorer;
  static_assert(CandidateScorer::PRICE_WEIGHT == 40 && CandidateScorer::SUBJECT_WEIGHT == 40 &&
                CandidateScorer::PRIORITY_WEIGHT == 5);
  // The texts as the tutor reads them, word for word.
  EXPECT_EQ(texts::profile::intro_text(),
            "Карточка - это отдельный заказ, который Halvik видит в списке Profi. Программа "
            "оценивает карточки, чтобы показать их полезность и понять, нужно ли автоматически "
            "откликаться.\n\nСначала применяются жёсткие фильтры: минимальная цена, предмет, "
            "исключённые слова и правила классов с действием «Отклонить». Затем начисляются "
            "сырые баллы: до 40 за цену, 40 за предмет, по 5 за каждое найденное приоритетное "
            "слово и заданный вами бонус за класс.\n\nСумма может быть больше 100. Поэтому итог "
            "нормируется под ваш профиль: баллы карточки делятся на максимально возможную сумму "
            "ваших настроек и умножаются на 100. Пороги автоотклика сравниваются уже с этим "
            "итоговым рейтингом 0-100. Знаки «?» возле разделов открывают подробные пояснения.");
  EXPECT_EQ(texts::profile::price_points_label(), "40 баллов с");
  EXPECT_EQ(texts::profile::card(texts::profile::ProfileCard::PRIORITY).helper,
            "Каждое совпавшее слово или фраза добавляет карточке 5 сырых баллов.");
}

TEST_F(ControllerTest, WhatJobsReportAfterTheControllerIsGoneIsDropped) {
  desktop_.write_live(true, "123:abc", "42");
  desktop_.acknowledge("telegram");
  start();
  const int before = background_threads_running();
  // The test's request goes to a port where nothing listens; the controller goes first.
  c().test_telegram();
  c().flush_queue();
  controller_.reset();
  ASSERT_TRUE(wait_for_background_threads(std::chrono::seconds(30)));
  EXPECT_LE(background_threads_running(), before);
}

TEST(JobRunner, NamedCountedCancelledAndJoined) {
  const int before = background_threads_running();
  {
    JobRunner runner;
    auto slow = runner.start("halvik-test-slow", [](Job& job) { job.stop().wait(60); });
    auto quick = runner.start("halvik-test-quick", [](Job&) {});
    ASSERT_TRUE(quick->wait(std::chrono::seconds(10)));
    EXPECT_EQ(runner.running(), std::vector<std::string>{"halvik-test-slow"});
    EXPECT_EQ(background_threads_running(), before + 1);
    EXPECT_FALSE(runner.wait_all(std::chrono::milliseconds(50)));
    runner.cancel_all();
    EXPECT_TRUE(runner.wait_all(std::chrono::seconds(10)));
    EXPECT_FALSE(slow->running());
    // A job that throws still ends and counts itself out.
    auto failing = runner.start("halvik-test-fail", [](Job&) { throw std::runtime_error("x"); });
    EXPECT_TRUE(failing->wait(std::chrono::seconds(10)));
    // One still busy when the runner goes is left to end on its own, not waited for.
    runner.start("halvik-test-left", [](Job& job) { job.stop().wait(0.2); });
  }
  EXPECT_TRUE(wait_for_background_threads(std::chrono::seconds(10)));
  EXPECT_EQ(background_threads_running(), before);
}

}  // namespace
}  // namespace halvik::desktop
