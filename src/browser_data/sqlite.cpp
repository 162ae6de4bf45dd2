#include "browser_data/sqlite.h"

#include <fmt/format.h>

#include <limits>

#include "browser_data/file_io.h"
#include "browser_data/text.h"
#include "core/private_files.h"

namespace ovex::browser_data::sqlite {

// Checked by SQLite's progress handler every few hundred virtual machine steps,
// which is also how a query that never ends (a recursive query behind a table
// name, a sort of endless rows) is stopped.
struct Connection::Budget {
  std::chrono::steady_clock::time_point deadline;
  std::int64_t heap_ceiling;
  UntrustedLimits limits;
  std::optional<std::string> stop;

  static int check(void* self) {
    auto* budget = static_cast<Budget*>(self);
    if (budget->stop) return 1;
    if (std::chrono::steady_clock::now() > budget->deadline) {
      auto ms = budget->limits.time.count();
      budget->stop = ms % 1000 == 0 ? fmt::format("took longer than {} s", ms / 1000)
                                    : fmt::format("took longer than {} ms", ms);
    } else if (sqlite3_memory_used() > budget->heap_ceiling) {
      budget->stop = fmt::format("needed more than {} of memory",
                                 size_text(static_cast<std::uint64_t>(budget->limits.heap_bytes)));
    }
    return budget->stop ? 1 : 0;
  }
};

namespace {

std::string message_of(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  return sqlite3_errmsg(db);
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& file, int flags) {
  // A database made here holds the user's data: it is made readable by its
  // owner alone before SQLite opens it, whatever the umask, and the journal
  // and WAL files SQLite makes beside it take its mode.
  const std::string& name = file.native();
  if ((flags & SQLITE_OPEN_CREATE) && !name.empty() && name != ":memory:" &&
      !name.starts_with("file:")) {
    if (auto made = create_private_file(file); !made) {
      // SQLite's own open below fails as well and says why in the library's
      // words, which are what the pages are shown.
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? message_of(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(text);
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<Connection> Connection::open_untrusted(const std::filesystem::path& file,
                                              const UntrustedLimits& limits) {
  auto opened = open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened) return opened;
  sqlite3* db = opened->db_;
  // Views and triggers would run SQL of the file's author; a schema that is not
  // trusted may not call functions with side effects from generated columns or
  // indexes; defensive mode refuses writes to the schema and pages.
  for (int option : {SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                     SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
    if (sqlite3_db_config(db, option, 0, nullptr) != SQLITE_OK) return fail(opened->last_error());
  }
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
    return fail(opened->last_error());
  }
  // The page cache keeps SQLite's default of about 2 MiB, and nothing is mapped.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.max_value_bytes);
  sqlite3_int64 no_mapping = 0;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &no_mapping);
  std::unique_ptr<Budget, BudgetDeleter> budget(new Budget());
  budget->deadline = std::chrono::steady_clock::now() + limits.time;
  budget->heap_ceiling = sqlite3_memory_used() + limits.heap_bytes;
  budget->limits = limits;
  sqlite3_progress_handler(db, 200, &Budget::check, budget.get());
  opened->budget_ = std::move(budget);
  return opened;
}

void Connection::BudgetDeleter::operator()(Budget* budget) const {
  delete budget;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    budget_ = std::move(other.budget_);
  }
  return *this;
}

Connection::~Connection() {
  sqlite3_close(db_);
}

std::string Connection::last_error() const {
  return message_of(db_);
}

int Connection::last_error_code() const {
  return db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
}

std::optional<std::string> Connection::budget_stop() const {
  if (!budget_) return std::nullopt;
  return budget_->stop;
}

Result<std::optional<std::string>> Connection::schema_object_kind(std::string_view name) {
  // Names are compared as SQLite resolves them in a query: without regard to
  // the case of ASCII letters.
  auto stmt = prepare("SELECT type, sql FROM sqlite_master WHERE name = ?1 COLLATE NOCASE");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, name); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  auto type = stmt->column_text(0);
  if (!type) return fail(type.error());
  auto sql = stmt->column_optional_text(1);
  if (*type == "table" && sql && sql->has_value() &&
      sqlite3_strnicmp((**sql).c_str(), "CREATE VIRTUAL", 14) == 0) {
    return std::optional<std::string>("virtual table");
  }
  return std::optional<std::string>(std::move(*type));
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string; the statements are our own constants.
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error());
  }
  if (stmt == nullptr) return fail("not an SQL statement");
  return Statement(db_, stmt);
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(last_error());
  return {};
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(message_of(db_));
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return fail(message_of(db_));
  }
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(message_of(db_));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message_of(db_));
}

void Statement::reset() {
  // The result is that of the last step, which its caller has already seen.
  sqlite3_reset(stmt_);
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

std::string Statement::type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return fmt::format("Invalid column type {} at index: {}, name: {}",
                     type_name(sqlite3_column_type(stmt_, index)), index,
                     name != nullptr ? name : "");
}

std::string Statement::out_of_range_error(int index, std::int64_t value) const {
  return fmt::format("Integer {} out of range at index {}", value, index);
}

Result<std::int64_t> Statement::column_int64(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return fail(fmt::format("Invalid column index: {}", index));
  }
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return fail(type_error(index));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::int32_t> Statement::column_int32(int index) const {
  auto value = column_int64(index);
  if (!value) return fail(value.error());
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return fail(out_of_range_error(index, *value));
  }
  return static_cast<std::int32_t>(*value);
}

Result<std::uint32_t> Statement::column_uint32(int index) const {
  auto value = column_int64(index);
  if (!value) return fail(value.error());
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(out_of_range_error(index, *value));
  }
  return static_cast<std::uint32_t>(*value);
}

Result<std::string> Statement::column_text(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return fail(fmt::format("Invalid column index: {}", index));
  }
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return fail(type_error(index));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  std::string value(bytes != nullptr ? bytes : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!is_valid_utf8(value)) {
    return fail(fmt::format("Invalid UTF-8 text in column at index: {}", index));
  }
  return value;
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (index >= 0 && index < sqlite3_column_count(stmt_) &&
      sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  auto value = column_text(index);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<void> Statement::column_require_blob(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return fail(fmt::format("Invalid column index: {}", index));
  }
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) return fail(type_error(index));
  return {};
}

}  // namespace ovex::browser_data::sqlite
