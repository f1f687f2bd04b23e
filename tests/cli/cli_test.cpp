#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

#include "cli_run.h"
#include "halvik/support/json.h"
#include "testing/testing.h"

namespace halvik {
namespace {

TEST(CliScore, WorkedExampleInTextAndJson) {
  CliRun r = run("score --profile " + fixture("profile.json") + " --card " + fixture("card.json") +
                 " --at 2026-03-02T14:00:00");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "accepted: yes\n"
            "score: 75.0\n"
            "reasons:\n"
            "  - maximum price 3000 +20.0\n"
            "  - subject +40\n"
            "  - priority keywords +5\n"
            "  - grade 10 +10\n"
            "rejection reasons: none\n"
            "response text:\n"
            "  Добрый день, Анна!\n"
            "notification text:\n"
            "  Цена: 3000 ₽\n"
            "  Предмет: Математика\n"
            "  Рейтинг: 75/100\n"
            "  Статус: Подходит для отклика\n"
            "  https://profi.ru/orders/1\n");

  CliRun cheap = run("score --json --profile " + fixture("profile.json") + " --card " +
                     fixture("card_cheap.json") + " --at 2026-03-02T19:00:00");
  EXPECT_EQ(cheap.status, 0);
  json::Json result = json::parse(cheap.out);
  EXPECT_EQ(result["accepted"], false);
  EXPECT_EQ(result["score"], 60.3);
  EXPECT_EQ(result["rejection_reasons"][0], "maximum price 800 is below 1000");
  EXPECT_EQ(result["response_text"], "Добрый вечер!");
  EXPECT_EQ(result["notification_text"],
            "Цена: до 800 ₽\nПредмет: Математика\nРейтинг: "
            "60.3/100\nСтатус: "
            "Пропущена\n"
            "https://profi.ru/orders/2");
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"accepted", "score", "reasons", "rejection_reasons",
                                            "response_text", "notification_text"}));
}

TEST(CliScore, BadInputGetsTheOwnMessageAndNonZeroExit) {
  testing::TempDir dir;
  auto bad_profile = dir.write("p.json", R"({"profile": {"profile_id": "p", "working_hour_start": 9,
      "working_hour_end": 8}})");
  auto blank_card =
      dir.write("c.json", R"({"candidate_id": " ", "price": {"minimum": 1, "maximum": 1}})");
  auto reversed =
      dir.write("r.json", R"({"candidate_id": "1", "price": {"minimum": 5, "maximum": 1}})");
  auto not_json = dir.write("n.json", "{");
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"score --profile " + bad_profile.string() + " --card " + fixture("card.json"), 1,
       "working_hour_start must be below working_hour_end"},
      {"score --profile " + fixture("profile.json") + " --card " + blank_card.string(), 1,
       "candidate_id cannot be empty"},
      {"score --profile " + fixture("profile.json") + " --card " + reversed.string(), 1,
       "Maximum price cannot be below minimum price"},
      {"score --profile " + fixture("profile.json") + " --card " + not_json.string(), 1,
       "parse error"},
      {"score --profile " + fixture("profile.json") + " --card " + (dir / "none.json").string(), 1,
       "none.json"},
      {"score --profile " + fixture("profile.json"), 2, "--card is required"},
      {"score --profile " + fixture("profile.json") + " --card " + fixture("card.json") +
           " --at yesterday",
       2, "--at is not an ISO 8601 time"},
      {"frobnicate", 2, "unknown command"},
  };
  for (const Case& c : cases) {
    CliRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
}  // namespace halvik
