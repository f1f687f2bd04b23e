/*
 * Stores one row per candidate id in an SQLite file, with a full-text index that triggers keep in
 * step, and reads the rows back as entries. Work on the database passes through with_connection,
 * which takes the mutex, supplies an open connection and decides what to do about a locked or
 * damaged file. A writer keeps its connection between calls, while a reader opens one per call.
 * Opening sets the connection up and migrates the file before any work runs. Writing and reading
 * both depend on the column order of the SQL texts here.
 */
#include "halvik/adapters/stores/sqlite_card_history.h"

#include <sqlite3.h>

#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "halvik/adapters/stores/folding_tokenizer.h"
#include "halvik/adapters/stores/sqlite.h"
#include "halvik/application/intents.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"

namespace halvik::stores {
namespace fs = std::filesystem;
using json::Json;
using sqlite::Database;
using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::WriteTransaction;
namespace outcome = ports::card_outcome;

namespace {

// Each step brings a file of the version before it to its own version (index + 1). A file
// of version 1 has the rows but no search index.
constexpr const char* MIGRATIONS[] = {
    R"sql(
CREATE TABLE cards (
  id INTEGER PRIMARY KEY,
  candidate_id TEXT NOT NULL UNIQUE,
  first_seen_at TEXT NOT NULL,
  first_seen_us INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  updated_us INTEGER NOT NULL,
  source TEXT NOT NULL,
  subject TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  url TEXT NOT NULL,
  price_text TEXT NOT NULL,
  price_minimum REAL NOT NULL,
  price_maximum REAL NOT NULL,
  price_kind TEXT NOT NULL,
  grade TEXT NOT NULL,
  location TEXT NOT NULL,
  city TEXT NOT NULL,
  person_name TEXT NOT NULL,
  remote INTEGER NOT NULL,
  published_at TEXT,
  metadata TEXT NOT NULL,
  accepted INTEGER NOT NULL,
  score REAL NOT NULL,
  reasons TEXT NOT NULL,
  rejection_reasons TEXT NOT NULL,
  mode TEXT NOT NULL,
  outcome TEXT NOT NULL,
  last_kind TEXT NOT NULL,
  action_success INTEGER,
  action_status TEXT,
  action_details TEXT,
  action_screenshot TEXT,
  response_text TEXT,
  picture_path TEXT NOT NULL
);
CREATE INDEX cards_by_first_seen ON cards(first_seen_us);
CREATE INDEX cards_by_update ON cards(updated_us);
)sql",
    R"sql(
CREATE VIRTUAL TABLE card_search USING fts5(
  subject, title, description, person_name,
  content = 'cards', content_rowid = 'id', tokenize = 'halvik_folded');
CREATE TRIGGER cards_search_insert AFTER INSERT ON cards BEGIN
  INSERT INTO card_search(rowid, subject, title, description, person_name)
  VALUES (new.id, new.subject, new.title, new.description, new.person_name);
END;
CREATE TRIGGER cards_search_delete AFTER DELETE ON cards BEGIN
  INSERT INTO card_search(card_search, rowid, subject, title, description, person_name)
  VALUES ('delete', old.id, old.subject, old.title, old.description, old.person_name);
END;
CREATE TRIGGER cards_search_update AFTER UPDATE OF subject, title, description, person_name
ON cards WHEN old.subject IS NOT new.subject OR old.title IS NOT new.title
  OR old.description IS NOT new.description OR old.person_name IS NOT new.person_name
BEGIN
  INSERT INTO card_search(card_search, rowid, subject, title, description, person_name)
  VALUES ('delete', old.id, old.subject, old.title, old.description, old.person_name);
  INSERT INTO card_search(rowid, subject, title, description, person_name)
  VALUES (new.id, new.subject, new.title, new.description, new.person_name);
END;
INSERT INTO card_search(card_search) VALUES ('rebuild');
)sql",
};
// A step added without raising the schema version, or the reverse, stops the build here; otherwise
// migrate would skip the step or index past the array. The search table keeps no text of its own
// (content = 'cards'), which is why its triggers pass the old values along with 'delete'.
static_assert(std::size(MIGRATIONS) == CARD_HISTORY_SCHEMA_VERSION);

// Fills 34 columns from 32 parameters: ?2 and ?3 are used twice, so a new card starts with its
// update time equal to its first-seen time. The numbers must match the bind calls in record, which
// also appends the conflict clause.
constexpr const char* INSERT_CARD = R"sql(
INSERT INTO cards (candidate_id, first_seen_at, first_seen_us, updated_at, updated_us, source,
  subject, title, description, url, price_text, price_minimum, price_maximum, price_kind, grade,
  location, city, person_name, remote, published_at, metadata, accepted, score, reasons,
  rejection_reasons, mode, outcome, last_kind, action_success, action_status, action_details,
  action_screenshot, response_text, picture_path)
VALUES (?1, ?2, ?3, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,
  ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32)
)sql";

// Leaves first_seen_at and first_seen_us out, so a card keeps the time of its first record. The
// action columns change together and only when the new notification brings an action: a card
// stored as "prepared" keeps that result through a later notification without one. The first
// non-empty picture path stays.
constexpr const char* UPDATE_ON_CONFLICT = R"sql(
ON CONFLICT(candidate_id) DO UPDATE SET
  updated_at = excluded.updated_at, updated_us = excluded.updated_us, source = excluded.source,
  subject = excluded.subject, title = excluded.title, description = excluded.description,
  url = excluded.url, price_text = excluded.price_text, price_minimum = excluded.price_minimum,
  price_maximum = excluded.price_maximum, price_kind = excluded.price_kind,
  grade = excluded.grade, location = excluded.location, city = excluded.city,
  person_name = excluded.person_name, remote = excluded.remote,
  published_at = excluded.published_at, metadata = excluded.metadata,
  accepted = excluded.accepted, score = excluded.score, reasons = excluded.reasons,
  rejection_reasons = excluded.rejection_reasons, mode = excluded.mode,
  outcome = excluded.outcome, last_kind = excluded.last_kind,
  action_success = iif(excluded.action_status IS NULL, action_success, excluded.action_success),
  action_status = iif(excluded.action_status IS NULL, action_status, excluded.action_status),
  action_details = iif(excluded.action_status IS NULL, action_details, excluded.action_details),
  action_screenshot =
    iif(excluded.action_status IS NULL, action_screenshot, excluded.action_screenshot),
  response_text = iif(excluded.action_status IS NULL, response_text, excluded.response_text),
  picture_path = iif(picture_path = '', excluded.picture_path, picture_path)
)sql";

// The order is a contract with entry_from, which reads by position: candidate_id is 0,
// picture_path is 31. A column added in the middle shifts the numbers after it.
constexpr const char* ENTRY_COLUMNS =
    "candidate_id, first_seen_at, updated_at, source, subject, title, description, url, "
    "price_text, price_minimum, price_maximum, price_kind, grade, location, city, person_name, "
    "remote, published_at, metadata, accepted, score, reasons, rejection_reasons, mode, "
    "outcome, last_kind, action_success, action_status, action_details, action_screenshot, "
    "response_text, picture_path";

// Instants are compared as UTC integers, so rows written under different local offsets still sort
// and filter correctly; the ISO text beside them is what entries are read back from.
std::int64_t utc_microseconds(const time::DateTime& at) {
  return time::to_utc(at).wall_microseconds();
}

Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

std::vector<std::string> texts_from(const std::string& stored) {
  std::vector<std::string> out;
  for (const Json& item : json::parse(stored, false)) out.push_back(item.get<std::string>());
  return out;
}

time::DateTime stored_time(const std::string& text) {
  std::optional<time::DateTime> t = time::parse_iso(text);
  // An unreadable time fails the whole read instead of giving the entry an invented one.
  if (!t) throw ValueError("unreadable time in the card history: " + text);
  return *t;
}

std::string metadata_text(const Json& metadata, const char* key) {
  auto it = metadata.find(key);
  return it == metadata.end() || it->is_null() ? std::string() : json::to_text(*it);
}

// The outcome a notification gives its card; none for a repeat that changes nothing.
std::optional<std::string> outcome_of(const domain::Notification& n) {
  const std::string& kind = n.kind;
  // No outcome makes record insert the card if it is new and leave an existing row untouched.
  if (kind == "already_processed") return std::nullopt;
  if (kind == "qualified") return std::string(outcome::FORWARDED);
  if (kind == "skipped") return std::string(outcome::SKIPPED);
  if (kind == "held") return std::string(outcome::HELD);
  if (kind == "approval_required") return std::string(outcome::AWAITING_APPROVAL);
  if (kind == "action_candidate") return std::string(outcome::SUITABLE);
  const std::optional<domain::ActionResult>& action = n.action_result;
  // Tested before the success flag is looked at, because an unconfirmed result must not be filed
  // as failed, answered or approved.
  if ((kind == "action_result" || kind == "approval_result") && action &&
      action->status == application::UNCONFIRMED_STATUS)
    return std::string(outcome::UNCONFIRMED);
  if (kind == "action_result" && action) {
    if (!action->success) return std::string(outcome::FAILED);
    // Success alone does not mean an answer went out: these two statuses mark one that was just
    // prepared.
    const bool prepared = action->status == "prepared" || action->status == "simulated_prepared";
    return std::string(prepared ? outcome::PREPARED : outcome::ANSWERED);
  }
  if (kind == "approval_result" && action) {
    if (!action->success) return std::string(outcome::FAILED);
    return std::string(action->status == "rejected" ? outcome::REJECTED : outcome::APPROVED);
  }
  // A kind not listed above, or a result kind that came without its action, becomes the outcome
  // under its own name.
  return kind;
}

// Words as the tokenizer splits them, each searched as the start of a word. Only letters and
// digits reach the expression, so nothing typed can change its meaning.
std::string match_expression(std::string_view words) {
  // FTS5 joins terms separated by a space with AND, so "C++ dev2" becomes "C"* "dev2"* and finds
  // rows having both beginnings. The quoted words still go through the table's tokenizer, which
  // folds case and ё. Input without a letter or digit gives an empty expression.
  std::string expression;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!expression.empty()) expression += ' ';
    expression += '"' + text::to_utf8(word) + "\"*";
    word.clear();
  };
  for (char32_t cp : text::to_u32(words)) {
    if (text::is_alnum(cp))
      word.push_back(cp);
    else
      flush();
  }
  // The last word has no separator after it to trigger the flush.
  flush();
  return expression;
}

// The WHERE clause and its parameters, in order.
struct Filter {
  // Holds one question mark per entry of values, in the same order; bind_all relies on that.
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t, double>> values;
  // Only words: the search index alone can count the rows.
  bool words_only = false;
};

Filter filter_of(const ports::CardHistoryQuery& q) {
  Filter f;
  // The constant condition lets each filter below append itself with AND, and an empty query
  // matches every row.
  f.sql = " WHERE 1";
  // MATCH rejects an empty expression as a syntax error, so a query without usable words drops the
  // condition.
  if (std::string match = match_expression(q.words); !match.empty()) {
    f.sql += " AND id IN (SELECT rowid FROM card_search WHERE card_search MATCH ?)";
    f.values.emplace_back(std::move(match));
  }
  if (q.seen_from) {
    f.sql += " AND first_seen_us >= ?";
    f.values.emplace_back(utc_microseconds(*q.seen_from));
  }
  if (q.seen_until) {
    // The upper bound is exclusive, so adjoining periods share no card: one seen exactly at the
    // boundary belongs to the later period.
    f.sql += " AND first_seen_us < ?";
    f.values.emplace_back(utc_microseconds(*q.seen_until));
  }
  if (!q.outcomes.empty()) {
    // One placeholder per outcome: three of them give IN (?, ?, ?).
    f.sql += " AND outcome IN (";
    for (std::size_t i = 0; i < q.outcomes.size(); ++i) {
      f.sql += i == 0 ? "?" : ", ?";
      f.values.emplace_back(q.outcomes[i]);
    }
    f.sql += ")";
  }
  if (q.accepted) {
    f.sql += " AND accepted = ?";
    f.values.emplace_back(std::int64_t{*q.accepted ? 1 : 0});
  }
  if (q.price_from) {
    // The two price filters look for overlapping ranges. With price_from 1500, a card priced 1000
    // to 2000 passes because its maximum reaches 1500, and one of kind 'from' passes whatever its
    // maximum, being open upwards.
    f.sql += " AND (price_kind = 'from' OR price_maximum >= ?)";
    f.values.emplace_back(*q.price_from);
  }
  if (q.price_to) {
    f.sql += " AND price_minimum <= ?";
    f.values.emplace_back(*q.price_to);
  }
  // One value alone could belong to another filter, such as accepted, so the other fields are
  // checked to be unset; what remains is the word match.
  f.words_only = f.values.size() == 1 && !q.seen_from && !q.seen_until && q.outcomes.empty() &&
                 !q.accepted && !q.price_from && !q.price_to;
  return f;
}

void bind_all(Statement& statement, const Filter& filter, int first = 1) {
  // SQLite numbers plain question marks from 1 in order of appearance, and the variant's type
  // picks the bind overload.
  int index = first;
  for (const auto& value : filter.values)
    std::visit([&](const auto& v) { statement.bind(index++, v); }, value);
}

// Rebuilds an entry from a row selected with ENTRY_COLUMNS. The row must be the statement's
// current one, since the values are read from it in place.
ports::CardHistoryEntry entry_from(const Statement& row) {
  std::optional<time::DateTime> published;
  if (std::optional<std::string> text = row.optional_text(17)) published = stored_time(*text);
  // Metadata that is not a JSON object is replaced by an empty object further down, so lookups by
  // key work on the result.
  Json metadata = json::parse(row.text(18), false);
  domain::Candidate candidate({
      .candidate_id = row.text(0),
      .title = row.text(5),
      .description = row.text(6),
      .url = row.text(7),
      .price = domain::PriceRange(row.real(9), row.real(10), row.text(8), row.text(11)),
      .subject = row.text(4),
      .grade = row.text(12),
      .location = row.text(13),
      .city = row.text(14),
      .person_name = row.text(15),
      .remote = row.integer(16) != 0,
      .published_at = published,
      .source = row.text(3),
      .metadata = metadata.is_object() ? std::move(metadata) : Json::object(),
  });
  std::optional<domain::RunMode> mode = domain::parse_run_mode(row.text(23));
  // An unknown mode is an error rather than a default, so the entry does not claim a mode it was
  // not recorded with.
  if (!mode) throw ValueError("unknown mode in the card history: " + row.text(23));
  std::optional<domain::ActionResult> action;
  // The status column decides whether the row has an action at all, the same test the upsert uses.
  // The success flag cannot serve, as NULL would read as 0, a failure.
  if (!row.is_null(27))
    action = domain::ActionResult(row.integer(26) != 0, row.text(27), row.text(28), row.text(29),
                                  row.text(30));
  return ports::CardHistoryEntry{
      .candidate = std::move(candidate),
      .evaluation = domain::Evaluation(row.integer(19) != 0, row.real(20), texts_from(row.text(21)),
                                       texts_from(row.text(22))),
      .first_seen_at = stored_time(row.text(1)),
      .updated_at = stored_time(row.text(2)),
      .mode = *mode,
      .outcome = row.text(24),
      .last_kind = row.text(25),
      .action = std::move(action),
      .picture_path = row.text(31),
  };
}

void migrate(Database& db) {
  // A new, empty file reports 0 and so runs every step; a file of version 1 runs just the second,
  // whose 'rebuild' indexes the rows already there.
  const auto version = db.integer("PRAGMA user_version");
  if (version == CARD_HISTORY_SCHEMA_VERSION) return;
  // Refused before anything is written, so a file with an unfamiliar layout stays as it is.
  if (version > CARD_HISTORY_SCHEMA_VERSION || version < 0)
    throw ports::CardHistoryError(
        "the card history was written by a newer version of the "
        "program (schema " +
        std::to_string(version) + ")");
  // The steps and the version number are committed together: if a step fails, the rollback
  // restores both, and the next open starts from the old version.
  WriteTransaction transaction(db);
  // Another program may have brought the file forward since the first look.
  for (auto v = db.integer("PRAGMA user_version"); v < CARD_HISTORY_SCHEMA_VERSION; ++v)
    db.exec(MIGRATIONS[v]);
  db.exec("PRAGMA user_version = " + std::to_string(CARD_HISTORY_SCHEMA_VERSION));
  transaction.commit();
}

// True when `file` lies inside `dir`, links resolved: a picture path read from the file can
// never make a prune delete anything elsewhere.
bool inside(const fs::path& dir, const fs::path& file) {
  // For a directory /p/shots, /p/shots/a.png gives a.png and is inside, while /p/x.png gives
  // ../x.png and is not. The directory itself gives ".", and paths with different roots give an
  // empty result; both are refused, as is a path that cannot be resolved.
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(file, ec);
  if (ec) return false;
  const fs::path relative = target.lexically_relative(base);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// A write that found the file locked is not tried again for this long, so that a file held
// by another program costs one wait, not one per card.
constexpr double LOCKED_PAUSE_SECONDS = 60.0;
// A picture this young may still go out with a message queued for Telegram (the outbox keeps
// a week), whatever the rows say: with a short retention it outlives its row.
constexpr double PICTURE_GRACE_DAYS = 7.0;

}  // namespace

// Members are destroyed in reverse order, so the statements are finalised before the connection
// they belong to closes. The two statements are the forms of record's INSERT, prepared on first
// use and kept for later cards.
struct SqliteCardHistory::Connection {
  Database db;
  std::optional<Statement> upsert;
  std::optional<Statement> insert_new;
};

fs::path card_history_path(const config::DesktopPaths& paths) {
  return paths.log.parent_path() / "card_history.sqlite3";
}

// Opens nothing; a missing, locked or damaged file shows at the first call that needs it.
SqliteCardHistory::SqliteCardHistory(fs::path path, SqliteCardHistoryOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

// Defined here, where Connection is a complete type and can be destroyed.
SqliteCardHistory::~SqliteCardHistory() = default;

// Order matters: the busy timeout precedes whatever may meet a lock, and the tokenizer is
// registered before migrate, which creates and fills a search table naming it. For a reader,
// migrate may still bring an older file forward.
std::unique_ptr<SqliteCardHistory::Connection> SqliteCardHistory::open_connection() {
  const bool writer = options_.access == SqliteCardHistoryOptions::Access::WRITER;
  if (writer) {
    // A bare file name has no parent directory to create.
    if (!path_.parent_path().empty()) files::create_private_directories(path_.parent_path());
    // Created by hand so that it is the owner's alone; SQLite gives its journal files the
    // database's permissions.
    std::error_code ec;
    if (!fs::exists(path_, ec)) files::write_file_synced(path_, "");
  }
  // Opened without the create flag, so a reader cannot leave an empty file behind; an empty file
  // made above is a valid database of version 0.
  auto connection = std::make_unique<Connection>(Connection{Database(path_, false), {}, {}});
  Database& db = connection->db;
  db.set_busy_timeout(options_.busy_timeout_ms);
  register_folding_tokenizer(db.handle());
  if (writer) {
    // The WAL mode is stored in the file itself, so readers need not set it.
    db.text("PRAGMA journal_mode = WAL");
    const std::string check = db.text("PRAGMA quick_check");
    // Thrown as SQLITE_CORRUPT so that with_connection treats a failed check like any other damage
    // and starts a new file.
    if (check != "ok") throw SqliteError(SQLITE_CORRUPT, "the file failed its check: " + check);
  }
  // Losing the last writes to a power cut is acceptable; a damaged file is not, and WAL
  // with this setting never leaves one.
  db.exec("PRAGMA synchronous = NORMAL");
  migrate(db);
  return connection;
}

time::DateTime SqliteCardHistory::now() const {
  return options_.clock ? options_.clock->now() : time::now_local();
}

// Runs work on an open connection under the mutex and reports failures as CardHistoryError. After
// damage found by a writer it moves the file aside and runs work once more, so work must be able
// to start over: whatever it collects outside itself has to be cleared first. Work must not call
// back into a method that takes the mutex.
template <class Result, class Work>
Result SqliteCardHistory::with_connection(bool writes, Result empty, Work&& work) {
  std::lock_guard guard(mutex_);
  const bool writer = options_.access == SqliteCardHistoryOptions::Access::WRITER;
  // The pause holds back writes only; reads still go to the file.
  if (writer && writes && locked_until_) {
    if (time::seconds_between(now(), *locked_until_) > 0)
      throw ports::CardHistoryError(locked_message_);
    locked_until_.reset();
  }
  for (int attempt = 0;; ++attempt) {
    try {
      if (writer) {
        // Opened on first use, and again after a failure has dropped the previous connection.
        if (!writer_) writer_ = open_connection();
        return work(*writer_);
      }
      std::error_code ec;
      // No file yet means nothing has been recorded, which for a reader is an empty answer and not
      // an error.
      if (!writes && !fs::exists(path_, ec)) return empty;
      // Lives for this call alone, so a reader holds no file open in between and sees a replaced
      // file at its next call.
      std::unique_ptr<Connection> connection = open_connection();
      return work(*connection);
    } catch (const SqliteError& e) {
      // The next call starts from a fresh connection.
      writer_.reset();
      if (writer && writes && e.locked()) {
        locked_message_ =
            std::string("the card history file is locked by another program (") + e.what() + ")";
        // A write that fails on a lock at 12:00:00 makes later ones fail at once with the stored
        // message until 12:01:00.
        locked_until_ = now().plus_seconds(LOCKED_PAUSE_SECONDS);
        throw ports::CardHistoryError(locked_message_);
      }
      // A reader leaves the damaged file to the writer, and damage on the second attempt is passed
      // on, so the loop ends after two rounds at most.
      if (!writer || attempt > 0 || !e.damaged()) throw;
      move_aside(e);
    } catch (const ports::CardHistoryError&) {
      writer_.reset();
      throw;
    } catch (const std::exception& e) {
      writer_.reset();
      throw ports::CardHistoryError(describe_error(e));
    }
  }
}

void SqliteCardHistory::move_aside(const std::exception& cause) {
  // The connection has to be closed before the file is renamed; Windows refuses to move an open
  // one.
  writer_.reset();
  const time::DateTime today = now();
  const std::string date = numbers::zero_padded(today.year, 4) + "-" +
                           numbers::zero_padded(today.month, 2) + "-" +
                           numbers::zero_padded(today.day, 2);
  fs::path target = path_;
  target += "." + date;
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n) {
    // Built from the original path again, so suffixes do not pile up: the plain date is tried
    // first, then the date with -2, then -3.
    target = path_;
    target += "." + date + "-" + std::to_string(n);
  }
  try {
    fs::rename(path_, target);
  } catch (const fs::filesystem_error& e) {
    // Nothing has been moved at this point, so no new history is started; the message carries both
    // the damage and the reason the move failed.
    throw ports::CardHistoryError(std::string(cause.what()) +
                                  "; the file could not be moved aside: " + e.code().message());
  }
  // The journal files go with it, so that neither is ever applied to the fresh file.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path from = path_;
    from += suffix;
    fs::path to = target;
    to += suffix;
    if (fs::exists(from, ec)) fs::rename(from, to, ec);
    // If a journal cannot follow its database it is deleted, since leaving it beside the new file
    // is the worse outcome.
    if (ec) fs::remove(from, ec);
  }
  notices_.push_back(
      ports::CardHistoryNotice{.moved_to = files::path_to_utf8(target), .cause = cause.what()});
}

void SqliteCardHistory::record(const domain::Notification& n, domain::RunMode mode,
                               const time::DateTime& at) {
  const std::optional<std::string> result = outcome_of(n);
  const domain::Candidate& card = n.candidate;
  std::string picture = metadata_text(card.metadata, "screenshot_path");
  // With an action result, photo_path is not taken for the card's own picture; the action's
  // screenshot has a column of its own.
  if (picture.empty() && !n.action_result) picture = n.photo_path;
  with_connection(true, 0, [&](Connection& c) {
    // A card with an outcome goes to the upsert, a repeat without one to the insert that ignores
    // conflicts.
    std::optional<Statement>& slot = result ? c.upsert : c.insert_new;
    if (!slot)
      slot.emplace(c.db.prepare(std::string(INSERT_CARD) +
                                (result ? UPDATE_ON_CONFLICT : "ON CONFLICT DO NOTHING")));
    Statement& s = *slot;
    // Clears what the previous card bound. Parameters 27 to 31 are set only for an action, and
    // without this they would attach the last action to a card that has none.
    s.reset();
    s.bind(1, card.candidate_id)
        .bind(2, time::format_iso(at))
        .bind(3, utc_microseconds(at))
        .bind(4, card.source)
        .bind(5, card.subject)
        .bind(6, card.title)
        .bind(7, card.description)
        .bind(8, card.url)
        .bind(9, card.price.raw)
        .bind(10, card.price.minimum)
        .bind(11, card.price.maximum)
        .bind(12, domain::to_string(card.price.kind))
        .bind(13, card.grade)
        .bind(14, card.location)
        .bind(15, card.city)
        .bind(16, card.person_name)
        .bind(17, std::int64_t{card.remote ? 1 : 0})
        .bind_optional(18, card.published_at ? std::optional(time::format_iso(*card.published_at))
                                             : std::nullopt)
        .bind(19, json::dump_line(card.metadata))
        .bind(20, std::int64_t{n.evaluation.accepted ? 1 : 0})
        .bind(21, n.evaluation.score)
        .bind(22, json::dump_line(texts_json(n.evaluation.reasons)))
        .bind(23, json::dump_line(texts_json(n.evaluation.rejection_reasons)))
        .bind(24, domain::to_string(mode))
        .bind(25, result.value_or(std::string(outcome::ALREADY_PROCESSED)))
        .bind(26, n.kind)
        .bind(32, picture);
    if (const std::optional<domain::ActionResult>& action = n.action_result) {
      s.bind(27, std::int64_t{action->success ? 1 : 0})
          .bind(28, action->status)
          .bind(29, action->details)
          .bind(30, action->screenshot_path)
          .bind(31, action->message_text);
    }
    // Outside an explicit transaction the statement commits by itself, and the trigger's changes
    // to the search index commit or fail along with the row.
    s.run();
    return 0;
  });
}

std::vector<ports::CardHistoryEntry> SqliteCardHistory::query(const ports::CardHistoryQuery& q) {
  return with_connection(false, std::vector<ports::CardHistoryEntry>{}, [&](Connection& c) {
    const Filter filter = filter_of(q);
    // Newest first along the index, stopping at the page's end: left to itself the planner
    // sorts every match, and a common word matches half the cards.
    std::string sql = std::string("SELECT ") + ENTRY_COLUMNS +
                      " FROM cards INDEXED BY cards_by_first_seen" + filter.sql +
                      " ORDER BY first_seen_us DESC, id DESC";
    // SQLite accepts OFFSET only after LIMIT, so either one brings in both. The id in the ordering
    // settles cards seen in the same microsecond, which keeps pages from overlapping.
    if (q.limit > 0 || q.offset > 0) sql += " LIMIT ? OFFSET ?";
    Statement s = c.db.prepare(sql);
    bind_all(s, filter);
    if (q.limit > 0 || q.offset > 0) {
      // The page parameters follow those of the filter: after two filter values they are numbers 3
      // and 4.
      const int next = static_cast<int>(filter.values.size()) + 1;
      // A limit of -1 means no limit: offset 10 without a limit skips ten cards and returns the
      // rest, while limit 20 with offset 40 returns the 41st to the 60th.
      s.bind(next, q.limit > 0 ? static_cast<std::int64_t>(q.limit) : std::int64_t{-1})
          .bind(next + 1, static_cast<std::int64_t>(q.offset));
    }
    std::vector<ports::CardHistoryEntry> entries;
    while (s.step()) entries.push_back(entry_from(s));
    return entries;
  });
}

// Ignores limit and offset, so it gives the total behind the pages that query returns for the same
// filter.
std::int64_t SqliteCardHistory::count(const ports::CardHistoryQuery& q) {
  return with_connection(false, std::int64_t{0}, [&](Connection& c) {
    const Filter filter = filter_of(q);
    // Counting in the index alone spares the lookup in cards. Both texts fit bind_all, because
    // with words only the single value is the match expression.
    Statement s = c.db.prepare(filter.words_only
                                   ? "SELECT count(*) FROM card_search WHERE card_search MATCH ?"
                                   : "SELECT count(*) FROM cards" + filter.sql);
    bind_all(s, filter);
    return s.step() ? s.integer(0) : std::int64_t{0};
  });
}

std::optional<ports::CardHistoryEntry> SqliteCardHistory::find(const std::string& candidate_id) {
  return with_connection(false, std::optional<ports::CardHistoryEntry>{}, [&](Connection& c) {
    Statement s =
        c.db.prepare(std::string("SELECT ") + ENTRY_COLUMNS + " FROM cards WHERE candidate_id = ?");
    s.bind(1, candidate_id);
    std::optional<ports::CardHistoryEntry> entry;
    // The id is unique in the table, so there is at most one row to read.
    if (s.step()) entry = entry_from(s);
    return entry;
  });
}

ports::CardHistoryPruneResult SqliteCardHistory::prune(const time::DateTime& cutoff) {
  // Collected inside the transaction but acted on after it commits, so a failed delete costs no
  // pictures.
  std::set<std::string> unreferenced;
  ports::CardHistoryPruneResult result;
  with_connection(true, 0, [&](Connection& c) {
    // A second attempt after damage works on a fresh file and must not inherit paths from the
    // first.
    unreferenced.clear();
    const std::int64_t limit = utc_microseconds(cutoff);
    // Taken before the select, so no other connection can change rows between collecting the paths
    // and deleting. The statements below are declared later and so are finalised before a
    // rollback.
    WriteTransaction transaction(c.db);
    // Age is measured from the last update: an old card that was reported again recently stays.
    Statement old =
        c.db.prepare("SELECT picture_path, action_screenshot FROM cards WHERE updated_us < ?");
    old.bind(1, limit);
    while (old.step())
      for (int column : {0, 1})
        if (std::string p = old.text(column); !p.empty()) unreferenced.insert(std::move(p));
    Statement remove = c.db.prepare("DELETE FROM cards WHERE updated_us < ?");
    remove.bind(1, limit).run();
    // Counts the rows of the DELETE itself, without those its trigger wrote to the search table.
    result.rows = sqlite3_changes(c.db.handle());
    if (!unreferenced.empty()) {
      // A remaining card may share a picture with a deleted one; its path is struck from the list,
      // compared as exact text.
      Statement kept = c.db.prepare("SELECT picture_path, action_screenshot FROM cards");
      while (kept.step())
        for (int column : {0, 1}) unreferenced.erase(kept.text(column));
    }
    transaction.commit();
    return 0;
  });
  if (!options_.pictures_dir) return result;
  // Seven days are 604800 seconds: a picture written three days ago stays, one written eight days
  // ago may go.
  const double young = now().epoch_seconds() - PICTURE_GRACE_DAYS * 86400.0;
  for (const std::string& picture : unreferenced) {
    const fs::path file = files::path_from_utf8(picture);
    std::error_code ec;
    if (!inside(*options_.pictures_dir, file) || !fs::is_regular_file(file, ec)) continue;
    const auto written = fs::last_write_time(file, ec);
    // A file whose age cannot be read is kept.
    if (ec) continue;
    // The file clock may count from another epoch, so its time is converted to the system clock
    // before it is compared with epoch seconds.
    const double seconds =
        std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
    if (seconds >= young) continue;
    // Counts a file only if it was really removed; one that is already gone or cannot be deleted
    // is passed over.
    if (fs::remove(file, ec)) ++result.pictures;
  }
  return result;
}

std::vector<ports::CardHistoryNotice> SqliteCardHistory::take_notices() {
  std::lock_guard guard(mutex_);
  // Handing the list over empties it, so a notice is delivered once.
  return std::exchange(notices_, {});
}

std::shared_ptr<SqliteCardHistory> open_card_history_writer(
    const config::DesktopPaths& paths, std::shared_ptr<const ports::Clock> clock) {
  // Naming the screenshot directory is what lets prune delete pictures; without it only rows go.
  return std::make_shared<SqliteCardHistory>(
      card_history_path(paths),
      SqliteCardHistoryOptions{.access = SqliteCardHistoryOptions::Access::WRITER,
                               .pictures_dir = paths.screenshots_dir(),
                               .clock = std::move(clock)});
}

std::shared_ptr<SqliteCardHistory> open_card_history_reader(const fs::path& path) {
  // With no clock given, now falls back to local time.
  return std::make_shared<SqliteCardHistory>(
      path, SqliteCardHistoryOptions{.access = SqliteCardHistoryOptions::Access::READER});
}

}  // namespace halvik::stores
