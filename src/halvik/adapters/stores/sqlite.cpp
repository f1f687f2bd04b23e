/*
 * Wraps SQLite connections, statements and transactions in objects that free their handle on
 * destruction and turn result codes into SqliteError through check. A Statement keeps the raw
 * pointer of its connection, so the Database has to outlive it. A prepared statement goes through
 * bind, step and column reads, then reset before it is bound again.
 */
#include "halvik/adapters/stores/sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "halvik/support/files.h"

namespace halvik::stores::sqlite {

SqliteError::SqliteError(int code, const std::string& message)
    : ports::CardHistoryError(message), code_(code) {}

// Extended codes carry the primary one in their low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
// 0xff gives 11, SQLITE_CORRUPT.
bool SqliteError::damaged() const {
  return primary_code() == SQLITE_CORRUPT || primary_code() == SQLITE_NOTADB;
}

bool SqliteError::locked() const {
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
}

void check(sqlite3* db, int code) {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
  // Without a connection there is only the code itself to describe.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  // The connection's code belongs to its last call, which is this one unless it was a
  // misuse before any call.
  throw SqliteError((extended & 0xff) == (code & 0xff) ? extended : code,
                    message != nullptr ? message : sqlite3_errstr(code));
}

namespace {

// SQLite takes lengths as int, and a negative one means read up to the first NUL, so a size that
// would wrap in the cast is refused.
int text_size(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw SqliteError(SQLITE_TOOBIG, "text too long for the card history");
  return static_cast<int>(text.size());
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), text_size(sql), &stmt_, nullptr));
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::bind(int index, std::string_view text) {
  check(db_, sqlite3_bind_text(stmt_, index, text.data(), text_size(text), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(db_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_null(int index) {
  check(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

bool Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement must be reset before its connection reports the real cause.
  sqlite3_reset(stmt_);
  check(db_, code);
  return false;
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The code returned here repeats a failure that step already threw, so it is ignored. Resetting
  // alone keeps the old values, hence the separate clearing: parameters left unbound next time are
  // NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
  // The text is fetched before its length, since the fetch may convert the value and change the
  // byte count. NULL reads as empty; optional_text keeps the two apart.
  const unsigned char* value = sqlite3_column_text(stmt_, column);
  if (value == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(value),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::Database(const std::filesystem::path& path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const std::string name = files::path_to_utf8(path);
  const int code = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. The destructor does not run after
  // a throwing constructor, so it is closed here, once its message has been copied.
  if (code != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    close();
    throw SqliteError(code, message + ": " + name);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  close();
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::close() noexcept {
  // Every statement is finalised by its owner first; close_v2 copes if one is not.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string owned(sql);
  check(db_, sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, nullptr));
}

std::int64_t Database::integer(std::string_view sql) {
  Statement statement(db_, sql);
  // A query without rows gives 0, the same as a stored zero.
  return statement.step() ? statement.integer(0) : 0;
}

std::string Database::text(std::string_view sql) {
  Statement statement(db_, sql);
  return statement.step() ? statement.text(0) : std::string();
}

void Database::set_busy_timeout(int milliseconds) {
  check(db_, sqlite3_busy_timeout(db_, milliseconds));
}

WriteTransaction::WriteTransaction(Database& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  // Goes around exec because a throw from a destructor would end the program; the result is
  // dropped.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  db_.exec("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

}  // namespace halvik::stores::sqlite
