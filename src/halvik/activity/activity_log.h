// The two on-disk copies of the activity feed: the history the window reloads at start
// ("activity_history.jsonl") and the plain technical log behind the diagnostics ("gui.log").
// Both keep a bounded number of days and entries and store only redacted text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/activity/redaction.h"
#include "halvik/support/time.h"

namespace halvik::activity {

// Source of the current time; tests pass a fixed one.
using Clock = std::function<time::DateTime()>;

// One of "info", "error", "success", "warning" (compared case-folded); anything else is "info".
std::string normalized_level(std::string_view value);
// The time in UTC; absent means the clock's now, a naive time is taken as UTC.
time::DateTime utc_or_now(const std::optional<time::DateTime>& value,
                          const Clock& clock = time::now_utc);

struct ActivityRecord {
  time::DateTime timestamp;  // UTC
  std::string level;
  std::string message;  // redacted, one line

  bool operator==(const ActivityRecord&) const = default;
};

// Pruning state shared by both stores: a full rewrite happens on the first append of the
// store's life, on the first append of a new UTC date and on every 100th append after a prune.
class PruneSchedule {
 public:
  bool due(const time::DateTime& now_utc);
  void reset() { appends_since_prune_ = 0; }
  void remember(const time::DateTime& now_utc);

 private:
  std::optional<std::int64_t> last_prune_day_;
  int appends_since_prune_ = 0;
};

// JSON Lines, one {"timestamp", "level", "message"} object per line. Reads never throw; write
// failures (folder, append, rewrite, delete) throw std::filesystem::filesystem_error.
class ActivityHistoryStore {
 public:
  explicit ActivityHistoryStore(std::filesystem::path path, int retention_days = 14,
                                std::size_t max_entries = 500, Clock clock = time::now_utc);

  void append(std::string_view message, std::string_view level = "info",
              const std::optional<time::DateTime>& now = std::nullopt);
  // Prunes, then returns the kept records, oldest first.
  std::vector<ActivityRecord> load_recent(const std::optional<time::DateTime>& now = std::nullopt);
  void clear();

  const std::filesystem::path& path() const { return path_; }
  int retention_days() const { return retention_days_; }
  std::size_t max_entries() const { return max_entries_; }

 private:
  // Both run with the lock held.
  std::vector<ActivityRecord> prune(const time::DateTime& now_utc);
  std::optional<std::vector<ActivityRecord>> read_records() const;

  std::filesystem::path path_;
  int retention_days_;
  std::size_t max_entries_;
  Clock clock_;
  std::mutex mutex_;
  PruneSchedule schedule_;
};

// Plain text, one "[{timestamp}] {LEVEL} {message}" line per entry.
class TechnicalLogStore {
 public:
  explicit TechnicalLogStore(std::filesystem::path path, int retention_days = 14,
                             std::size_t max_lines = 5000, Clock clock = time::now_utc);

  void append(std::string_view message, std::string_view level = "info",
              const std::optional<time::DateTime>& now = std::nullopt);
  // The last `limit` lines, oldest first, without the per-card lines (they carry customers'
  // names, cities and prices). A missing or unreadable file gives an empty list.
  std::vector<std::string> diagnostic_lines(std::size_t limit = 200);
  void clear();

  const std::filesystem::path& path() const { return path_; }
  int retention_days() const { return retention_days_; }
  std::size_t max_lines() const { return max_lines_; }

 private:
  void prune(const time::DateTime& now_utc);

  std::filesystem::path path_;
  int retention_days_;
  std::size_t max_lines_;
  Clock clock_;
  std::mutex mutex_;
  PruneSchedule schedule_;
};

}  // namespace halvik::activity
