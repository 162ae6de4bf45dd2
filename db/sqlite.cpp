/*
 * Wraps SQLite's C handles in owning objects and turns its return codes into Result values. A
 * Connection owns the database handle and a map of prepared statements; a Statement owns one
 * compiled statement, which is bound, stepped, read column by column and reset before its next
 * run. Column values belong to the current row, so they are read after step() returns true and
 * before the next step or reset. Connections are opened without SQLite's own mutex, so callers
 * must keep two threads from using one at once.
 */
#include "db/sqlite.h"

#include <fmt/format.h>

namespace ovex::db {

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// Without the self-check, assigning a statement to itself would finalize the handle it is about to
// keep.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

static std::string statement_error(sqlite3_stmt* stmt) {
  return fmt::format("SQLite error: {}", sqlite3_errmsg(sqlite3_db_handle(stmt)));
}

Result<void> Statement::bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else {
    const auto& s = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be gone before step(); the
    // explicit length keeps embedded zero bytes.
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return fail(statement_error(stmt_));
  return {};
}

Result<void> Statement::bind_all(const std::vector<SqlValue>& values) {
  // A shorter list than last time leaves the remaining placeholders NULL instead of holding the
  // earlier run's values. Placeholders count from 1, so values[0] goes to ?1.
  sqlite3_clear_bindings(stmt_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = bind(static_cast<int>(i + 1), values[i]); !r) return r;
  }
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(statement_error(stmt_));
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const {
  return sqlite3_column_double(stmt_, column);
}

// The text is fetched first because that call may convert the value, and the byte count must be
// that of the converted text. NULL comes back as an empty string; is_null() tells the two apart.
std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

SqlValue Statement::column(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return column_int(column);
    case SQLITE_FLOAT:
      return column_double(column);
    case SQLITE_NULL:
      return nullptr;
    default:
      // Blobs land here as well and come back as a string of their bytes.
      return column_text(column);
  }
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; the message is copied from it
    // before it is closed.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(fmt::format("Failed to open database {}: {}", path.string(), message));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // Cached statements are finalized before the close. One still shared by a caller keeps the
  // underlying connection alive under sqlite3_close_v2 until it is finalized too.
  statements_.clear();
  sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
  char* error = nullptr;
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    return fail(fmt::format("SQLite error: {}", message));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr) !=
      SQLITE_OK) {
    return fail(fmt::format("SQLite error: {}", sqlite3_errmsg(db_)));
  }
  return Statement(stmt);
}

Result<std::shared_ptr<Statement>> Connection::cached(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  // Filters make many distinct texts; a bounded cache keeps memory flat.
  if (statements_.size() >= 512) statements_.clear();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    return fail(fmt::format("SQLite error: {}", sqlite3_errmsg(db_)));
  }
  auto shared = std::make_shared<Statement>(stmt);
  statements_.emplace(sql, shared);
  return shared;
}

void Connection::forget_statements() {
  statements_.clear();
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

int Connection::extended_error_code() const {
  return sqlite3_extended_errcode(db_);
}

std::string Connection::error_message() const {
  return sqlite3_errmsg(db_);
}

// Doubles embedded quotes, so a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace ovex::db
