// The card history in one SQLite file (WAL): a row per card, and a full-text index over its
// subject, title, description and client's name that reads ё as е and ignores case.
//
// The monitoring worker holds the one writer; the window and the command line open readers,
// which take a connection per call, so the writer can always rename a file that went bad
// (Windows renames no file another handle holds open).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "halvik/config/installed_layout.h"
#include "halvik/ports/card_history.h"
#include "halvik/ports/ports.h"

namespace halvik::stores {

// The schema this program writes. Older files are brought forward when opened; a file of a
// newer program is refused (CardHistoryError) and left as it is.
inline constexpr int CARD_HISTORY_SCHEMA_VERSION = 2;

// "card_history.sqlite3" in the runtime folder, beside the engine's state.
std::filesystem::path card_history_path(const config::DesktopPaths& paths);

struct SqliteCardHistoryOptions {
  enum class Access {
    // Creates a missing file, keeps its connection, and moves a damaged file aside.
    WRITER,
    // Never creates or moves a file: a missing file is an empty history.
    READER,
  };
  Access access = Access::WRITER;
  // A prune deletes pictures inside this folder only; without one it deletes none.
  std::optional<std::filesystem::path> pictures_dir{};
  // How long a call waits for another connection's lock.
  int busy_timeout_ms = 2000;
  // Dates the name of a file moved aside and times the pause after a lock; the computer's
  // clock when absent.
  std::shared_ptr<const ports::Clock> clock{};
};

class SqliteCardHistory : public ports::CardHistory {
 public:
  // Opens nothing yet: the first call opens (and checks and migrates) the file, so a
  // history that cannot be opened never stops whoever builds it. Calls after a failure
  // try again.
  explicit SqliteCardHistory(std::filesystem::path path, SqliteCardHistoryOptions options = {});
  ~SqliteCardHistory() override;

  void record(const domain::Notification& notification, domain::RunMode mode,
              const time::DateTime& at) override;
  std::vector<ports::CardHistoryEntry> query(const ports::CardHistoryQuery& query) override;
  std::int64_t count(const ports::CardHistoryQuery& query) override;
  std::optional<ports::CardHistoryEntry> find(const std::string& candidate_id) override;
  ports::CardHistoryPruneResult prune(const time::DateTime& cutoff) override;
  std::vector<ports::CardHistoryNotice> take_notices() override;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Connection;
  template <class Result, class Work>
  Result with_connection(bool writes, Result empty, Work&& work);
  std::unique_ptr<Connection> open_connection();
  void move_aside(const std::exception& cause);
  time::DateTime now() const;

  std::filesystem::path path_;
  SqliteCardHistoryOptions options_;
  std::mutex mutex_;
  std::unique_ptr<Connection> writer_;
  std::vector<ports::CardHistoryNotice> notices_;
  // Until when writes fail at once after the file was found locked, and with what message.
  std::optional<time::DateTime> locked_until_;
  std::string locked_message_;
};

// The monitoring worker's history: the writer on card_history_path, pruning pictures in the
// screenshots folder, dating moved files by `clock`.
std::shared_ptr<SqliteCardHistory> open_card_history_writer(
    const config::DesktopPaths& paths, std::shared_ptr<const ports::Clock> clock);
// A reader of the same file, for the window and the command line.
std::shared_ptr<SqliteCardHistory> open_card_history_reader(const std::filesystem::path& path);

}  // namespace halvik::stores
