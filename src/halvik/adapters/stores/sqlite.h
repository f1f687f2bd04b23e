// A thin owner of SQLite handles: a connection, its prepared statements and a write
// transaction, each released on every path. Errors become SqliteError with the result code,
// so callers can tell a damaged or locked file from a full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/ports/card_history.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvik::stores::sqlite {

class SqliteError : public ports::CardHistoryError {
 public:
  SqliteError(int code, const std::string& message);
  // The full (extended) result code; primary_code() is its low byte (SQLITE_BUSY, ...).
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }
  // The file is not a database, or its content is damaged.
  bool damaged() const;
  // Another connection holds a lock the call could not wait out.
  bool locked() const;

 private:
  int code_;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  // Parameters are numbered from 1. Texts are copied by SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  // NULL when absent.
  Statement& bind_optional(int index, const std::optional<std::string>& text);

  // True while a row is available; false once the statement is done.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Ready to run again with new parameters.
  void reset();

  // Columns are numbered from 0.
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens the file (created when `create` is set); throws SqliteError.
  Database(const std::filesystem::path& path, bool create);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs one or more statements without results.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // The first column of the first row of a one-row query, as integer or text.
  std::int64_t integer(std::string_view sql);
  std::string text(std::string_view sql);
  // Waits up to this long for another connection's lock before failing with SQLITE_BUSY.
  void set_busy_timeout(int milliseconds);

 private:
  void close() noexcept;
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction (the write lock is taken at once, so a lock held elsewhere
// shows here and not halfway through); ROLLBACK on destruction unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

// Throws SqliteError for a result code other than OK, ROW and DONE, with the connection's
// message.
void check(sqlite3* db, int code);

}  // namespace halvik::stores::sqlite
