/*
 * Tests the source that replays cards from a JSON Lines history, and the gateway that only reports
 * what it would do. Most cases write a small history into a temporary folder, build a source on it
 * and compare the fetched cards, often by title alone. Together they fix the order of the work:
 * unusable lines are skipped, one line is chosen per order, orders whose chosen line has no usable
 * price are dropped, and the rest are filtered by date, sorted and limited. Invalid arguments are
 * refused by the constructor.
 */
#include "halvik/adapters/replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace halvik::adapters {
namespace {

namespace fs = std::filesystem;
using domain::Candidate;
using json::Json;

// One history line with the keys the tests care about.
std::string row(const std::string& id, const std::string& timestamp, const std::string& title,
                const std::string& event = "", const std::string& price = "2000 ₽") {
  Json line = {{"order_id", id}, {"timestamp", timestamp}, {"title", title}, {"price_text", price}};
  // An empty event leaves the key out altogether, which is a different input from a null
  // event_type.
  if (!event.empty()) line["event_type"] = event;
  // The newline lets rows be joined with + into a whole file.
  return json::dump_line(line) + "\n";
}

std::vector<std::string> titles(const std::vector<Candidate>& cards) {
  std::vector<std::string> out;
  for (const Candidate& card : cards) out.push_back(card.title);
  return out;
}

// gtest builds a new fixture for each test, so no history passes from one test to another.
class ReplayTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  fs::path path_ = dir_ / "history.jsonl";

  // Each call replaces the file before reading it, so table cases can't affect each other. Titles
  // are enough to tell which lines were kept and in what order.
  std::vector<std::string> replay(const std::string& file,
                                  std::optional<std::string> report_date = std::nullopt,
                                  std::optional<std::int64_t> limit = std::nullopt) {
    dir_.write("history.jsonl", file);
    return titles(JsonlReplaySource(path_, report_date, limit).fetch_candidates());
  }
};

TEST_F(ReplayTest, BuildsOneCardFromEveryField) {
  // One line carries several irregularities: a byte order mark, a CRLF ending, blanks around the
  // identifier, a numeric level, a null name and an unknown key. The card must come out whole in
  // spite of them.
  dir_.write(
      "history.jsonl",
      "\xEF\xBB\xBF"
      R"({"order_id": " 123 ", "event_type": "new_order_detected", )"
      R"("timestamp": "2024-03-05T10:00:00Z", "price_text": "1000–1500 ₽ за 60 мин", )"
      R"("title": "Математика", "text": "Подготовка к ОГЭ", "url": "https://profi.ru/o/1", )"
      R"("subject": "Математика", "level": 9, "city": "Москва", "person_name": null, )"
      R"("extra": "ignored"})"
      "\r\n");
  const std::vector<Candidate> cards = JsonlReplaySource(path_).fetch_candidates();
  ASSERT_EQ(cards.size(), 1u);
  const Candidate& card = cards[0];
  EXPECT_EQ(card.candidate_id, "123");
  EXPECT_EQ(card.title, "Математика");
  EXPECT_EQ(card.description, "Подготовка к ОГЭ");
  EXPECT_EQ(card.url, "https://profi.ru/o/1");
  EXPECT_EQ(card.subject, "Математика");
  EXPECT_EQ(card.grade, "9") << "numbers by their text form";
  // The single city key fills both location and city.
  EXPECT_EQ(card.location, "Москва");
  EXPECT_EQ(card.city, "Москва");
  EXPECT_EQ(card.person_name, "");
  EXPECT_FALSE(card.remote);
  EXPECT_EQ(card.price, domain::PriceRange(1000, 1500, "1000–1500 ₽ за 60 мин", "range"));
  EXPECT_EQ(card.published_at, time::parse_iso("2024-03-05T10:00:00+00:00"));
  EXPECT_EQ(card.source, "profi-history");
  // Only event_type reaches the metadata; the unknown "extra" key is left behind.
  EXPECT_EQ(card.metadata, (Json{{"event_type", "new_order_detected"}}));

  // A numeric order_id gives the same identifier as the padded string above. The file also has no
  // final newline, and its last line must still be read.
  dir_.write("history.jsonl", R"({"order_id": 123, "price_text": "500", "event_type": null})");
  const Candidate bare = JsonlReplaySource(path_).fetch_candidates().at(0);
  EXPECT_EQ(bare.candidate_id, "123");
  EXPECT_EQ(bare.published_at, std::nullopt);
  EXPECT_EQ(bare.metadata, (Json{{"event_type", nullptr}})) << "copied unchanged";
  // A missing event_type becomes an empty string, while the explicit null above stays null.
  dir_.write("history.jsonl", R"({"order_id": "7", "price_text": "500"})");
  EXPECT_EQ(JsonlReplaySource(path_).fetch_candidates().at(0).metadata, (Json{{"event_type", ""}}));
}

// A detection line beats any other line of its order, then the later instant wins, then the later
// line in the file. The price is looked at only after that choice: in the "договорная" case the
// unpriced 11:00 line wins and the order disappears, with no return to the priced 10:00 line.
TEST_F(ReplayTest, ChoosesOneLinePerOrder) {
  // Offsets matter in two cases: 10:00+03:00 is 07:00 UTC and loses to 08:00Z, and 13:00+03:00
  // equals 10:00Z, so the tie goes to the second line. A price of 400 nines exceeds the range of a
  // double. Among the skipped lines, [1] and "text" are valid JSON but not objects, and an
  // order_id of one blank counts as missing.
  struct Case {
    std::string name, file;
    std::vector<std::string> expected;
  } cases[] = {
      {"detection wins over a later update",
       row("1", "2024-03-05T10:00:00Z", "detected", "new_order_detected") +
           row("1", "2024-03-05T11:00:00Z", "update", "order_updated"),
       {"detected"}},
      {"detection wins even when it comes later",
       row("1", "2024-03-05T11:00:00Z", "update") +
           row("1", "2024-03-05T10:00:00Z", "detected", "new_order_detected"),
       {"detected"}},
      {"later timestamp wins",
       row("1", "2024-03-05T11:00:00Z", "later") + row("1", "2024-03-05T10:00:00Z", "earlier"),
       {"later"}},
      {"compared as instants",
       row("1", "2024-03-05T10:00:00+03:00", "07:00 UTC") +
           row("1", "2024-03-05T08:00:00Z", "08:00 UTC"),
       {"08:00 UTC"}},
      {"equal timestamps: the later line",
       row("1", "2024-03-05T10:00:00Z", "first") + row("1", "2024-03-05T13:00:00+03:00", "second"),
       {"second"}},
      {"unreadable time loses",
       row("1", "2024-03-05T10:00:00Z", "timed") + row("1", "soon", "untimed"),
       {"timed"}},
      {"chosen line without a price drops the order",
       row("1", "2024-03-05T10:00:00Z", "priced") +
           row("1", "2024-03-05T11:00:00Z", "unpriced", "", "договорная") +
           row("2", "2024-03-05T09:00:00Z", "other"),
       {"other"}},
      {"a price too large to be finite drops only that order",
       row("1", "2024-03-05T10:00:00Z", "huge", "", std::string(400, '9') + " ₽") +
           row("2", "2024-03-05T09:00:00Z", "other"),
       {"other"}},
      {"skipped lines",
       "\n   \nnot json\n[1]\n\"text\"\n" + row(" ", "2024-03-05T10:00:00Z", "x") +
           row("1", "2024-03-05T10:00:00Z", "kept"),
       {"kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay(c.file), c.expected);
  }
}

TEST_F(ReplayTest, SortsFiltersAndLimits) {
  // Rows b and d have different dates in UTC and as written: 01:30+03:00 on 5 March is 22:30 UTC
  // on the 4th, and 23:30-02:00 on 4 March is 01:30 UTC on the 5th. Sorting uses the instant, so b
  // precedes d, while the date filter uses the written date, so 2024-03-05 keeps b and drops d.
  // Rows without a readable time sort first but never match a date.
  const std::string file = row("a", "2024-03-05T12:00:00Z", "noon") +
                           row("b", "2024-03-05T01:30:00+03:00", "early, 4 March in UTC") +
                           row("c", "", "no time") +
                           row("d", "2024-03-04T23:30:00-02:00", "5 March in UTC") +
                           row("e", "2024-03-05T12:00:00", "noon again, naive is UTC") +
                           row("f", "bad", "unreadable time");
  struct Case {
    std::string name;
    std::optional<std::string> date;
    std::optional<std::int64_t> limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"oldest first, no time first, ties keep file order",
       std::nullopt,
       std::nullopt,
       {"no time", "unreadable time", "early, 4 March in UTC", "5 March in UTC", "noon",
        "noon again, naive is UTC"}},
      {"date as written",
       "2024-03-05",
       std::nullopt,
       {"early, 4 March in UTC", "noon", "noon again, naive is UTC"}},
      {"limit 0", std::nullopt, 0, {}},
      {"limit 2", std::nullopt, 2, {"no time", "unreadable time"}},
      {"limit above the count", "2024-03-04", 10, {"5 March in UTC"}},
  };
  // The limit applies after sorting: a limit of 2 returns the third and sixth rows of the file,
  // not the first two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay(file, c.date, c.limit), c.expected);
  }
  fs::remove(path_);
  EXPECT_TRUE(JsonlReplaySource(path_).fetch_candidates().empty()) << "missing file";
}

// Matching ignores case, for Cyrillic too, and either field is enough to make a card remote.
TEST_F(ReplayTest, RemoteCardsAreRecognisedInTextAndCity) {
  struct Case {
    std::string text, city;
    bool remote;
  } cases[] = {
      {"", "Онлайн", true},        {"Занятия ДИСТАНЦИОННО", "Москва", true},
      {"Можно онлайн", "", true},  {"Только очно", "Москва", false},
      {"дистанцион", "но", false},  // joined by a blank, so no match across the two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.city);
    // The identifier and price are there only so that the line yields a card; without one, at(0)
    // would throw.
    dir_.write("history.jsonl",
               json::dump_line(Json{
                   {"order_id", "1"}, {"price_text", "1000"}, {"text", c.text}, {"city", c.city}}));
    EXPECT_EQ(JsonlReplaySource(path_).fetch_candidates().at(0).remote, c.remote);
  }
}

TEST_F(ReplayTest, RefusesInvalidArguments) {
  // Covers wrong widths, a missing separator, a trailing blank, letters, and well-formed dates
  // that don't exist, such as 29 February in the non-leap year 2023.
  for (const char* date : {"2024-3-5", "2024-02-30", "2023-02-29", "20240305", "", "2024-03-05 ",
                           "2024-13-01", "abcd-ef-gh"}) {
    SCOPED_TRACE(date);
    // Caught by hand because the message is checked as well as the type.
    try {
      JsonlReplaySource(path_, date);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "report_date must use YYYY-MM-DD");
    }
  }
  // 2024 is a leap year, so this date exists. No history has been written in this test, so
  // construction must not need the file.
  EXPECT_NO_THROW(JsonlReplaySource(path_, "2024-02-29"));
  try {
    JsonlReplaySource(path_, std::nullopt, -1);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "limit cannot be negative");
  }
}

TEST(DryRunActionGatewayTest, SimulatesBothActions) {
  DryRunActionGateway gateway;
  const Candidate card({.candidate_id = "77", .price = domain::PriceRange(1000, 1000)});
  const domain::Evaluation evaluation(true, 90);
  const std::string message = "Здравствуйте, А";  // 15 characters, 28 bytes
  // The length of 15 shows that characters are counted, not bytes. The two actions differ in
  // status and wording, and the message text itself is not part of either result.
  EXPECT_EQ(gateway.prepare(card, evaluation, message),
            domain::ActionResult(true, "simulated_prepared",
                                 "Would prepare a response to 77 with template length 15."));
  EXPECT_EQ(
      gateway.respond(card, evaluation, message),
      domain::ActionResult(true, "simulated", "Would respond to 77 with template length 15."));
}

}  // namespace
}  // namespace halvik::adapters
