// Daily counts of the notification outbox: cards delivered to Telegram and cards that got a
// successful automatic response, by local calendar day. They read the file without a lock;
// writers replace it by renaming, and a half-appended last line is simply skipped.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "halvik/support/time.h"

namespace halvik::telegram {

struct DayStatistics {
  std::chrono::year_month_day date;
  int cards = 0;      // distinct cards delivered to Telegram that day
  int responses = 0;  // distinct cards with a successful automatic response created that day

  bool operator==(const DayStatistics&) const = default;
};

// Seven entries, oldest first, ending with the local date of `now` (default: the present).
// A missing file gives zeros; a file that exists but cannot be read throws.
std::vector<DayStatistics> daily_statistics(const std::filesystem::path& source,
                                            std::optional<time::DateTime> now = std::nullopt);

// Today's distinct delivered cards and distinct automatically answered cards; a missing or
// unreadable file gives 0.
int count_delivered_today(const std::filesystem::path& path,
                          std::optional<time::DateTime> now = std::nullopt);
int count_auto_responses_today(const std::filesystem::path& path,
                               std::optional<time::DateTime> now = std::nullopt);

// The local calendar date of a moment; a time without an offset is already local.
std::chrono::year_month_day local_date(const time::DateTime& moment);

}  // namespace halvik::telegram
