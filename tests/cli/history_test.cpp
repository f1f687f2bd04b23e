// The card history from the command line: two replayed days recorded, printed, searched,
// exported, and a profile tried on them.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "halvik/support/json.h"

namespace halvik {
namespace {

// Counterpart of `fixture` for the files kept with the adapter tests.
std::string adapters_fixture(const char* name) {
  return (testing::source_dir() / "tests" / "adapters" / "fixtures" / name).string();
}

// Two days of the replay fixture in auto mode, recorded into dir/h.sqlite3.
std::string record_two_days(const testing::TempDir& dir) {
  const std::string db = (dir / "h.sqlite3").string();
  // Both runs share one state file, outbox and database, so the second day starts from what the
  // first left behind. --at fixes the clock at 14:00 of the replayed day, which is the time the
  // history lines show.
  for (const char* day : {"2024-03-04", "2024-03-05"}) {
    CliRun r = run("replay " + adapters_fixture("replay_history.jsonl") + " --profile " +
                   adapters_fixture("replay_profile.json") + " --mode auto --state " +
                   (dir / "state.json").string() + " --outbox " + (dir / "outbox.jsonl").string() +
                   " --date " + day + " --at " + day + "T14:00:00 --record " + db);
    // A failed replay is reported but doesn't stop the caller, since gtest's fatal assertions need
    // a void function; the path is returned either way.
    EXPECT_EQ(r.status, 0) << r.out;
  }
  return db;
}

TEST(CliHistory, PrintsSearchesFiltersAndExportsTheRecordedCards) {
  testing::TempDir dir;
  const std::string db = record_two_days(dir);
  CliRun all = run("history --db " + db);
  ASSERT_EQ(all.status, 0) << all.out;
  // Newest day first: seven cards of 5 March (one held, two answered, four skipped) and one
  // answered on 4 March make the eight in the last line. Neighbouring literals are joined by the
  // compiler, so only \n ends a printed line.
  EXPECT_EQ(all.out,
            "2024-03-05 14:00  отложена  рейтинг 64.2  1600 ₽  «Математика»  имя не "
            "указано, "
            "город не указан\n"
            "2024-03-05 14:00  отклик отправлен (имитация)  рейтинг 84.2  2500 ₽  «Математика» "
            " "
            "Анна, Москва  https://profi.ru/o/1\n"
            "2024-03-05 14:00  отклик отправлен (имитация)  рейтинг 94.7  от 1500 ₽  «Физика» "
            " "
            "имя не указано, город не указан  https://profi.ru/o/2\n"
            "2024-03-05 14:00  пропущена  рейтинг 52.6  до 1000 ₽  «Математика»  имя не "
            "указано, "
            "город не указан\n"
            "2024-03-05 14:00  пропущена  рейтинг 63.2  2000 ₽  «Математика»  имя не "
            "указано, "
            "город не указан\n"
            "2024-03-05 14:00  пропущена  рейтинг 31.6  2000 ₽  «Химия»  имя не указано, город "
            "не "
            "указан\n"
            "2024-03-05 14:00  пропущена  рейтинг 73.7  3000 ₽  «Математика»  имя не "
            "указано, "
            "город не указан\n"
            "2024-03-04 14:00  отклик отправлен (имитация)  рейтинг 84.2  5000 ₽  «Математика» "
            " "
            "имя не указано, город не указан\n"
            "Карточек: 8.\n");

  struct Case {
    std::string arguments;
    // Left empty when nothing should be found; the closing line is then the whole output.
    std::vector<std::string> titles_or_none;  // the lines' starts, newest first
    std::string last_line;
  };
  // The search word isn't in the printed line it finds, so the search reaches card text that the
  // listing doesn't show. Answered and held since 5 March give 2 + 1 = 3, as the answer of 4 March
  // falls outside, while the bound itself is included. The limit keeps the first of the four
  // skipped cards in listing order.
  const Case cases[] = {
      {"--search егэ",
       {"2024-03-05 14:00  отклик отправлен (имитация)  рейтинг 84.2"},
       "Карточек: 1."},
      {"--outcome answered,held --since 2024-03-05",
       {"2024-03-05 14:00  отложена", "2024-03-05 14:00  отклик отправлен",
        "2024-03-05 14:00  отклик отправлен"},
       "Карточек: 3."},
      {"--since 2024-03-06", {}, "Карточек не найдено."},
      {"--limit 1 --outcome skipped",
       {"2024-03-05 14:00  пропущена  рейтинг 52.6"},
       "Карточек: 1."},
  };
  for (const Case& c : cases) {
    CliRun r = run("history --db " + db + " " + c.arguments);
    ASSERT_EQ(r.status, 0) << c.arguments << "\n" << r.out;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Collects lines ended by \n; a tail without one would be left out.
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(r.out.substr(start, end - start));
    // One more than the expected cards, for the closing line. It has to be fatal, because the loop
    // below indexes `lines` and `back` needs at least one element.
    ASSERT_EQ(lines.size(), c.titles_or_none.size() + 1) << c.arguments << "\n" << r.out;
    for (std::size_t i = 0; i < c.titles_or_none.size(); ++i)
      EXPECT_EQ(lines[i].rfind(c.titles_or_none[i], 0), 0u) << c.arguments << "\n" << lines[i];
    EXPECT_EQ(lines.back(), c.last_line) << c.arguments;
  }

  CliRun csv = run("history --db " + db + " --csv --outcome held");
  ASSERT_EQ(csv.status, 0) << csv.out;
  // The export opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding, directly followed by the header.
  EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBF"
                          "Впервые замечена;",
                          0),
            0u)
      << csv.out;
  // The leading \r\n shows that the row starts a line of its own. Fields are split by semicolons,
  // which leaves the comma free for decimals: the held card's 64.2 is written as 64,2.
  EXPECT_NE(csv.out.find("\r\n2024-03-05 14:00:00;2024-03-05 14:00:00;отложена;Автомат;64,2;да;"),
            std::string::npos)
      << csv.out;

  // A database that doesn't exist gives 1, a bad option value 2; a limit of zero counts as a bad
  // value.
  for (const auto& [arguments, status] : std::vector<std::pair<std::string, int>>{
           {"history --db " + (dir / "none.sqlite3").string(), 1},
           {"history --db " + db + " --outcome turbo", 2},
           {"history --db " + db + " --since yesterday", 2},
           {"history --db " + db + " --limit 0", 2},
       }) {
    CliRun r = run(arguments);
    EXPECT_EQ(r.status, status) << arguments << "\n" << r.out;
    // The message must come first, so no cards or other text may be printed ahead of it.
    EXPECT_EQ(r.out.rfind("halvik-cli: ", 0), 0u) << r.out;
  }
}

TEST(CliReplay, TriesAProfileOnTheRecordedCards) {
  testing::TempDir dir;
  const std::string db = record_two_days(dir);
  // More subjects and a lower price let the chemistry card in; a new excluded word shuts the
  // remote one out.
  const auto edited = dir.write("edited.json", R"({"profile": {"profile_id": "replay",
      "subjects": ["математика", "физика", "химия"], "minimum_average_price": 1500,
      "price_score_ceiling": 4000, "excluded_keywords": ["студент", "дистанционно"],
      "priority_keywords": ["ЕГЭ"]}})");
  // The recorded cards are judged under both the saved and the edited profile, and the report
  // lists those whose outcome differs.
  const std::string trial = "replay --history-db " + db + " --profile " + edited.string() +
                            " --saved-profile " + adapters_fixture("replay_profile.json") +
                            " --at 2024-03-06T10:00:00";
  CliRun text = run(trial);
  ASSERT_EQ(text.status, 0) << text.out;
  // Without --days the window is 7 days and holds all eight cards. One card gained and one lost
  // leave the total at 4, which is why both lists are checked. The lost card keeps its 64.2: an
  // excluded word rejects it without changing its score.
  EXPECT_EQ(text.out,
            "Карточек за 7 дн.: 8\n"
            "Проходят фильтры с сохранённым профилем: 4\n"
            "Проходят фильтры с новым профилем: 4\n"
            "Новый профиль пропустит: 1\n"
            "  2024-03-05 14:00  «Химия»  2000 ₽  рейтинг 31.6 → 73.7  было: предмет не совпал "
            "с "
            "профилем\n"
            "Новый профиль отсеет: 1\n"
            "  2024-03-05 14:00  «Математика»  1600 ₽  рейтинг 64.2 → 64.2  стало: "
            "исключённые "
            "слова: дистанционно\n");

  // One day back from 10:00 on 6 March reaches the cards of 14:00 on the 5th but not the one of
  // the 4th: 8 - 1 = 7.
  CliRun one_day = run(trial + " --days 1 --json");
  ASSERT_EQ(one_day.status, 0) << one_day.out;
  const json::Json result = json::parse(one_day.out);
  EXPECT_EQ(result["cards"], 7);
  EXPECT_EQ(result["let_in"][0]["candidate_id"], "o4");
  // JSON carries the reason in English, where the text report above gives it in Russian.
  EXPECT_EQ(result["let_in"][0]["changed_reasons"][0], "subject does not match the tutor profile");
  EXPECT_EQ(result["shut_out"][0]["candidate_id"], "o8");

  CliRun no_profile = run("replay --history-db " + db);
  EXPECT_EQ(no_profile.status, 2);
  EXPECT_NE(no_profile.out.find("--profile is required with --history-db"), std::string::npos);
  // The profile is valid here, so the missing database alone causes the failure, with status 1 and
  // not the 2 of a wrong command line.
  CliRun no_db = run("replay --history-db " + (dir / "none.sqlite3").string() + " --profile " +
                     edited.string());
  EXPECT_EQ(no_db.status, 1);
  EXPECT_NE(no_db.out.find("halvik-cli: no card history at "), std::string::npos) << no_db.out;
  // A window of zero days is refused as a wrong argument, not reported as an empty result.
  EXPECT_EQ(run(trial + " --days 0").status, 2);
}

}  // namespace
}  // namespace halvik
