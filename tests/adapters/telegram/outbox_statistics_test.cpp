/*
 * Checks the per-day figures read from an outbox of JSON lines: a seven-day series, and counts for
 * the day of one given moment. A sample outbox is built row by row, written to a temporary folder
 * and read back by the functions under test, so rows that count and rows that must not are judged
 * together. The local time zone is pinned first, because it decides on which day a row falls.
 */
#include "halvik/adapters/telegram/outbox_statistics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "halvik/support/json.h"
#include "testing/testing.h"

namespace halvik::telegram {
namespace {

using json::Json;
using std::chrono::March;
using std::chrono::year_month_day;
using namespace std::chrono_literals;

// Runs a test in a fixed local time zone, three hours east of UTC, without tz data.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied before the variable changes, because the pointer from getenv may go
    // stale once the environment is modified.
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(zone);
  }
  ~ScopedTimeZone() { set(old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* zone) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, which matches unsetenv in the other branch.
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
#else
    if (zone)
      setenv("TZ", zone, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }
  std::optional<std::string> old_;
};

time::DateTime at(const char* iso) {
  return *time::parse_iso(iso);
}

std::string line(const char* text) {
  return std::string(text) + "\n";
}

// One outbox with every kind of row the counters must take or leave.
std::string sample_outbox() {
  std::string out = "\xEF\xBB\xBF";
  // A card delivered yesterday at 23:59 whose response was created today at 00:01.
  out += line(
      R"({"candidate_id": "A", "delivery_status": "delivered", "delivered_at": "2025-03-11T23:59:00", "kind": "qualified"})");
  // Still pending, yet it counts as a response on the 12th: responses go by kind, result and
  // created_at, not by the state of delivery.
  out += line(
      R"({"candidate_id": "A", "delivery_status": "pending", "kind": "action_result", "action_result": {"success": true, "status": "sent"}, "created_at": "2025-03-12T00:01:00+03:00"})");
  // The same card again that day, with white space around its identifier: counts once.
  out += line(
      R"({"candidate_id": " A ", "delivery_status": "delivered", "delivered_at": "2025-03-11T10:00:00"})");
  // UTC 22:30 is 01:30 of the next local day.
  out += line(
      R"({"candidate_id": "D", "delivery_status": "delivered", "delivered_at": "2025-03-10T22:30:00Z"})");
  // B falls on the 6th, the first of the seven days ending on the 12th. C, one second before that
  // day begins, must drop out of the series.
  out += line(
      R"({"candidate_id": "B", "delivery_status": "delivered", "delivered_at": "2025-03-06T08:00:00"})");
  out += line(
      R"({"candidate_id": "C", "delivery_status": "delivered", "delivered_at": "2025-03-05T23:59:59"})");
  // One row can feed both figures: K is a delivered card and a sent response on the 9th. Its
  // delivery on the 10th counts again, since duplicates are merged only within a day.
  out += line(
      R"({"candidate_id": "K", "delivery_status": "delivered", "delivered_at": "2025-03-09T12:00:00", "kind": "action_result", "action_result": {"success": true, "status": "sent"}, "created_at": "2025-03-09T11:00:00"})");
  out += line(
      R"({"candidate_id": "K", "delivery_status": "delivered", "delivered_at": "2025-03-10T12:00:00"})");
  // 11:00+03:00 and 08:00+00:00 are the same instant, so N counts once on the 12th. The blank CRLF
  // line between the two rows must be skipped.
  out += line(
      R"({"candidate_id": "N", "delivery_status": "delivered", "delivered_at": "2025-03-12T11:00:00+03:00"})");
  out += "\r\n";
  out += line(
      R"({"candidate_id": "N", "delivery_status": "delivered", "delivered_at": "2025-03-12T08:00:00+00:00"})");
  // Rows that never count.
  out += line(R"({"candidate_id": "E", "delivery_status": "delivered"})");
  out += line(
      R"({"candidate_id": "F", "delivery_status": "pending", "delivered_at": "2025-03-12T09:00:00"})");
  // Only the JSON value true marks success; the string here and the number 1 in the next row do
  // not.
  out += line(
      R"({"candidate_id": "G", "kind": "action_result", "action_result": {"success": "true", "status": "sent"}, "created_at": "2025-03-12T09:00:00"})");
  out += line(
      R"({"candidate_id": "H", "kind": "action_result", "action_result": {"success": 1, "status": "sent"}, "created_at": "2025-03-12T09:00:00"})");
  out += line(
      R"({"candidate_id": "I", "kind": "action_result", "action_result": {"success": true, "status": "prepared"}, "created_at": "2025-03-12T09:00:00"})");
  out += line(
      R"({"candidate_id": "J", "kind": "qualified", "action_result": {"success": true, "status": "sent"}, "created_at": "2025-03-12T09:00:00"})");
  out += line(
      R"({"candidate_id": "  ", "delivery_status": "delivered", "delivered_at": "2025-03-12T09:00:00"})");
  out += line(R"({"delivery_status": "delivered", "delivered_at": "2025-03-12T09:00:00"})");
  out +=
      line(R"({"candidate_id": "L", "delivery_status": "delivered", "delivered_at": "yesterday"})");
  out += line("not json");
  out += line("[1, 2]");
  // A last line still being appended.
  out += R"({"candidate_id": "M", "delivery_status": "delivered", "deliv)";
  return out;
}

TEST(OutboxStatistics, CountsDistinctCardsPerLocalDay) {
  // POSIX zone strings count hours west of Greenwich, so -3 means UTC+3.
  ScopedTimeZone zone("XXX-3");
  halvik::testing::TempDir dir;
  const auto outbox = dir.write("live_outbox.jsonl", sample_outbox());

  // The 11th has two cards, A and D; the 12th has card N and the response for A. Days without rows
  // are still listed, with zeros, oldest first.
  const std::vector<DayStatistics> expected = {
      {2025y / March / 6, 1, 0},  {2025y / March / 7, 0, 0},  {2025y / March / 8, 0, 0},
      {2025y / March / 9, 1, 1},  {2025y / March / 10, 1, 0}, {2025y / March / 11, 2, 0},
      {2025y / March / 12, 1, 1},
  };
  EXPECT_EQ(daily_statistics(outbox, at("2025-03-12T15:00:00")), expected);
  // "Now" with an offset is first moved to local time: 22:00 UTC is already the 12th here.
  EXPECT_EQ(daily_statistics(outbox, at("2025-03-11T22:00:00+00:00")), expected);

  struct Case {
    const char* now;
    int delivered;
    int responses;
  };
  // The counters follow the day of the moment passed in, not the computer's clock: the 9th gives K
  // in both figures, and the 4th has no rows.
  const Case cases[] = {
      {"2025-03-12T15:00:00", 1, 1},
      {"2025-03-11T09:00:00+03:00", 2, 0},
      {"2025-03-09T20:00:00", 1, 1},
      {"2025-03-04T12:00:00", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_delivered_today(outbox, at(c.now)), c.delivered) << c.now;
    EXPECT_EQ(count_auto_responses_today(outbox, at(c.now)), c.responses) << c.now;
  }
}

TEST(OutboxStatistics, MissingFileGivesSevenEmptyDaysAndUnreadableFileOnlyFailsTheChart) {
  halvik::testing::TempDir dir;
  const auto now = at("2025-01-03T10:00:00");
  // Seven days ending on 3 January reach back over the new year to 28 December.
  const std::vector<DayStatistics> days = daily_statistics(dir / "absent.jsonl", now);
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days.front(), (DayStatistics{2024y / std::chrono::December / 28, 0, 0}));
  EXPECT_EQ(days.back(), (DayStatistics{2025y / std::chrono::January / 3, 0, 0}));
  EXPECT_EQ(count_delivered_today(dir / "absent.jsonl", now), 0);

  // A folder where the file should be cannot be read as one.
  EXPECT_THROW(daily_statistics(dir.path(), now), std::filesystem::filesystem_error);
  EXPECT_EQ(count_delivered_today(dir.path(), now), 0);
  EXPECT_EQ(count_auto_responses_today(dir.path(), now), 0);
}

}  // namespace
}  // namespace halvik::telegram
