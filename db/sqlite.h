#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ovex::db {

// A value crossing into or out of SQLite. Outside input only ever reaches a
// statement in this form, bound to a placeholder.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Clears earlier bindings and binds the values to ?1, ?2, ... in order.
  Result<void> bind_all(const std::vector<SqlValue>& values);
  Result<void> bind(int index, const SqlValue& value);

  // True while a row is available, false once the statement is done.
  Result<bool> step();
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  SqlValue column(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // A statement kept prepared across calls; the caller must reset it before
  // letting go. Shared so that an eviction never pulls it from under a user.
  Result<std::shared_ptr<Statement>> cached(const std::string& sql);
  void forget_statements();

  std::int64_t changes() const;
  int extended_error_code() const;
  std::string error_message() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::shared_ptr<Statement>> statements_;
};

// Resets the statement when the scope ends, so an early return never leaves a
// cached statement holding a read transaction open.
class ResetGuard {
 public:
  explicit ResetGuard(Statement& stmt) : stmt_(stmt) {}
  ~ResetGuard() { stmt_.reset(); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  Statement& stmt_;
};

// Double-quoted SQL identifier. Only names already checked against the
// identifier pattern are passed here; the quoting guards against keywords.
std::string quote_identifier(std::string_view name);

}  // namespace ovex::db
