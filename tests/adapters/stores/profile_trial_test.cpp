// A profile tried on a recorded week: the exact cards it lets in and shuts out.
#include <gtest/gtest.h>

#include "halvik/adapters/stores/sqlite_card_history.h"
#include "halvik/application/profile_trial.h"
#include "testing/testing.h"

namespace halvik::application {
namespace {

using domain::TutorProfile;

time::DateTime at(const char* text) {
  return *time::parse_iso(text);
}

std::vector<std::string> ids(const std::vector<TrialChange>& changes) {
  std::vector<std::string> out;
  for (const TrialChange& c : changes) out.push_back(c.candidate.candidate_id);
  return out;
}

TEST(ProfileTrial, ARecordedWeekShowsTheCardsLetInAndShutOut) {
  testing::TempDir dir;
  stores::SqliteCardHistory history(dir / "card_history.sqlite3");
  const time::DateTime now = at("2024-03-11T12:00:00+03:00");
  struct Card {
    const char* id;
    const char* seen;
    const char* title;
    const char* description;
    double price;
  };
  const Card cards[] = {
      {"too-old", "2024-03-03T11:00:00+03:00", "Физика", "8 класс", 2000},
      {"cheap", "2024-03-05T09:00:00+03:00", "Математика", "7 класс", 1200},
      {"physics", "2024-03-06T09:00:00+03:00", "Физика", "9 класс", 2000},
      {"olympiad", "2024-03-07T09:00:00+03:00", "Математика", "олимпиада, 6 класс", 2000},
      {"student", "2024-03-08T09:00:00+03:00", "Математика", "для студента", 3000},
      {"good", "2024-03-09T09:00:00+03:00", "Математика", "ЕГЭ", 2500},
      {"cheap-physics", "2024-03-10T09:00:00+03:00", "Физика", "10 класс", 1200},
      {"very-cheap", "2024-03-11T09:00:00+03:00", "Математика", "5 класс", 500},
  };
  for (const Card& c : cards) {
    domain::Candidate card({.candidate_id = c.id,
                            .title = c.title,
                            .description = c.description,
                            .price = domain::PriceRange(c.price, c.price)});
    history.record(domain::Notification("skipped", card, domain::Evaluation(false, 10), "текст"),
                   domain::RunMode::NOTIFY, at(c.seen));
  }
  const TutorProfile saved({.profile_id = "saved",
                            .subjects = {"математика"},
                            .minimum_average_price = 1500,
                            .excluded_keywords = {"студент"}});
  TutorProfile edited = saved;
  edited.subjects = {"математика", "физика"};
  edited.minimum_average_price = 1000;
  edited.excluded_keywords = {"студент", "олимпиада"};

  const ProfileTrial trial = try_profile_on_history(history, saved, edited, 7, now);
  EXPECT_EQ(trial.cards, 7);
  EXPECT_EQ(trial.passed_saved, 2);   // olympiad, good
  EXPECT_EQ(trial.passed_edited, 4);  // cheap, physics, good, cheap-physics
  ASSERT_EQ(ids(trial.let_in), (std::vector<std::string>{"cheap-physics", "physics", "cheap"}));
  EXPECT_EQ(ids(trial.shut_out), std::vector<std::string>{"olympiad"});

  const TrialChange& both = trial.let_in[0];
  EXPECT_EQ(both.changed_reasons,
            (std::vector<std::string>{"maximum price 1200 is below 1500",
                                      "subject does not match the tutor profile"}));
  EXPECT_EQ(both.seen_at, at("2024-03-10T09:00:00+03:00"));
  EXPECT_FALSE(both.saved.accepted);
  EXPECT_TRUE(both.edited.accepted);
  EXPECT_LT(both.saved.score, both.edited.score);
  EXPECT_EQ(trial.let_in[2].changed_reasons,
            std::vector<std::string>{"maximum price 1200 is below 1500"});
  EXPECT_EQ(trial.shut_out[0].changed_reasons,
            std::vector<std::string>{"excluded keywords: олимпиада"});

  // A day back holds only the last card; the trial changed nothing it read.
  const ProfileTrial last_day = try_profile_on_history(history, saved, edited, 1, now);
  EXPECT_EQ(last_day.cards, 1);
  EXPECT_TRUE(last_day.let_in.empty() && last_day.shut_out.empty());
  EXPECT_EQ(history.count({}), 8);
  EXPECT_EQ(history.find("good")->outcome, "skipped");
}

}  // namespace
}  // namespace halvik::application
