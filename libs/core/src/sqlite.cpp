#include "core/sqlite.h"

#include <fmt/format.h>

#include <limits>

#include "core/bounded_file.h"
#include "core/private_files.h"
#include "core/text.h"

namespace ovex::sqlite {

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

Result<Connection> Connection::open(const std::filesystem::path& file, int flags,
                                    NewFile new_file) {
  // A database made here holds the user's data: it is made readable by its
  // owner alone before SQLite opens it, whatever the umask, and the journal
  // and WAL files SQLite makes beside it take its mode.
  const std::string& name = file.native();
  if (new_file == NewFile::OwnerOnly && (flags & SQLITE_OPEN_CREATE) && !name.empty() &&
      name != ":memory:" && !name.starts_with("file:")) {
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

void Connection::close() {
  // The cached statements go first; one that a caller still holds keeps the
  // connection until it is finalised, rather than leaving it open for good.
  statements_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    budget_ = std::move(other.budget_);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

Connection::~Connection() {
  close();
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

Result<std::shared_ptr<Statement>> Connection::cached(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  // Filters make many distinct texts; a bounded cache keeps memory flat.
  if (statements_.size() >= 512) statements_.clear();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error());
  }
  if (stmt == nullptr) return fail("not an SQL statement");
  auto shared = std::shared_ptr<Statement>(new Statement(db_, stmt));
  statements_.emplace(sql, shared);
  return shared;
}

void Connection::forget_statements() {
  statements_.clear();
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

Result<void> Statement::bind_value(int index, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return bind_null(index);
  if (auto* number = std::get_if<std::int64_t>(&value)) return bind(index, *number);
  if (auto* real = std::get_if<double>(&value)) {
    if (sqlite3_bind_double(stmt_, index, *real) != SQLITE_OK) return fail(message_of(db_));
    return {};
  }
  return bind(index, std::string_view(std::get<std::string>(value)));
}

Result<void> Statement::bind_all(const std::vector<Value>& values) {
  sqlite3_clear_bindings(stmt_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind_value(static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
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

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

Value Statement::column_value(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_NULL:
      return nullptr;
    default: {
      const auto* text = sqlite3_column_text(stmt_, index);
      if (text == nullptr) return std::string();
      return std::string(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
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

Result<Transaction> Transaction::begin(Connection& db, Mode mode) {
  if (auto begun = db.execute_batch(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
      !begun) {
    return fail(begun.error());
  }
  return Transaction(db);
}

Result<void> Transaction::commit() {
  auto committed = db_->execute_batch("COMMIT");
  if (committed) db_ = nullptr;
  return committed;
}

Transaction::~Transaction() {
  // A failed step leaves the transaction open, and so may a failed COMMIT (one
  // that found the database busy); a failed COMMIT may also have ended it
  // already. Whatever is still open goes, so nothing of it stays for the next
  // write to commit.
  if (db_ != nullptr && sqlite3_get_autocommit(db_->handle()) == 0)
    (void)db_->execute_batch("ROLLBACK");
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace ovex::sqlite
