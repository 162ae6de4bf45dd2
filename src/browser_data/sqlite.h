#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace ovex::browser_data::sqlite {

// Flags of every connection this module opens: read-write, created when missing,
// URI names allowed, and no connection mutex because a connection never leaves the
// command that opened it.
inline constexpr int kDefaultOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

class Statement;

// What a connection to a database of outside origin may spend. Its schema and
// rows are what someone else wrote, so a query over them is stopped when it runs
// too long or makes SQLite hold too much, and no single value may be larger
// than `max_value_bytes` (SQLite's own length limit, so reading a larger one
// fails with "string or blob too big" before it is loaded).
struct UntrustedLimits {
  std::chrono::milliseconds time{10000};
  // SQLite's own heap may grow by at most this much while the connection works.
  std::int64_t heap_bytes = 256 << 20;
  int max_value_bytes = 4 << 20;
};

// One open connection, closed when the object goes. Every error is SQLite's own
// message for the failing step, so the page sees exactly what the library said.
class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& file, int flags = kDefaultOpenFlags);

  // Opens a database of outside origin read-only, with views and triggers
  // switched off, nothing from its schema trusted to run functions with side
  // effects, and the limits above. Once a limit stops a statement,
  // budget_stop() tells which.
  static Result<Connection> open_untrusted(const std::filesystem::path& file,
                                           const UntrustedLimits& limits = {});

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), budget_(std::move(other.budget_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs statements that take no parameters and return no rows (schema set-up).
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  Result<void> set_busy_timeout(int milliseconds);

  std::string last_error() const;
  // The extended result code of the last failing call.
  int last_error_code() const;
  sqlite3* handle() const { return db_; }

  // The kind of the schema object named `name` ("table", "view", "index",
  // "trigger", or "virtual table"), or nothing when there is none.
  Result<std::optional<std::string>> schema_object_kind(std::string_view name);

  // "took longer than 10 s" or "needed more than 256 MiB" once a limit of
  // open_untrusted has stopped a statement, else nothing.
  std::optional<std::string> budget_stop() const;

 private:
  struct Budget;
  struct BudgetDeleter {
    void operator()(Budget* budget) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unique_ptr<Budget, BudgetDeleter> budget_;
};

// A prepared statement with positional parameters (1-based, as in ?1) and strict
// column reads: a value is only converted when its stored type is the one asked
// for, so a NULL where text is expected is an error and never an empty string.
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind_null(int index);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();
  // Makes the statement ready to run again; its bound values stay.
  void reset();

  Result<std::int64_t> column_int64(int index) const;
  Result<std::int32_t> column_int32(int index) const;
  Result<std::uint32_t> column_uint32(int index) const;
  Result<std::string> column_text(int index) const;
  // NULL reads as absent; any other type than text is an error.
  Result<std::optional<std::string>> column_optional_text(int index) const;
  // Checks that the value is a BLOB without looking at its bytes.
  Result<void> column_require_blob(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string type_error(int index) const;
  std::string out_of_range_error(int index, std::int64_t value) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace ovex::browser_data::sqlite
