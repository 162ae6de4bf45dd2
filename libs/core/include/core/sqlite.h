#pragma once
// The one SQLite layer of the program: every store (ovex-db's, the history and
// bookmarks, the community store and the peer book) and the Chrome import open
// their databases, run their statements and their transactions through it.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ovex::sqlite {

// Flags of a connection unless its user asks for others: read-write, created
// when missing, URI names allowed, and no connection mutex. A connection may
// outlive the command that opened it and move between threads, but it is never
// used by two at once: the history and bookmark stores keep theirs on their own
// store thread; the community store and the peer book keep theirs for the
// program's life and use it only under their own lock; ovex-db's writer is
// used under the store's lock and each reader by one request at a time.
inline constexpr int kDefaultOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// How a database file that does not exist yet is made.
enum class NewFile {
  // Readable by its owner alone (0600) whatever the umask; the journal and
  // WAL files SQLite makes beside it take its mode.
  OwnerOnly,
  // As SQLite makes it, under the process's umask (for a process that has
  // set a strict one of its own).
  ProcessUmask,
};

// A value crossing into or out of SQLite. Outside input only ever reaches a
// statement in this form or through bind(), bound to a placeholder.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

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

// A prepared statement with positional parameters (1-based, as in ?1). The
// typed column reads are strict: a value is only converted when its stored
// type is the one asked for, so a NULL where text is expected is an error and
// never an empty string. column_value() reads whatever is stored, as it is.
// Every error is SQLite's own message for the failing step.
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
  Result<void> bind_value(int index, const Value& value);
  // Clears earlier bindings and binds the values to ?1, ?2, ... in order.
  Result<void> bind_all(const std::vector<Value>& values);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();
  // Makes the statement ready to run again; its bound values stay.
  void reset();

  int column_count() const;
  // The stored value of the column, of the type it is stored as (a BLOB is
  // read as its bytes).
  Value column_value(int index) const;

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

// One open connection, closed when the object goes. Every error is SQLite's own
// message for the failing step, so the page sees exactly what the library said.
class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& file, int flags = kDefaultOpenFlags,
                                 NewFile new_file = NewFile::OwnerOnly);

  // Opens a database of outside origin read-only, with views and triggers
  // switched off, nothing from its schema trusted to run functions with side
  // effects, and the limits above. Once a limit stops a statement,
  // budget_stop() tells which.
  static Result<Connection> open_untrusted(const std::filesystem::path& file,
                                           const UntrustedLimits& limits = {});

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        budget_(std::move(other.budget_)),
        statements_(std::move(other.statements_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs statements that take no parameters and return no rows (schema set-up,
  // pragmas, transaction control).
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  Result<void> set_busy_timeout(int milliseconds);

  // A statement kept prepared across calls; the caller must reset it before
  // letting go. Shared so that an eviction never pulls it from under a user.
  Result<std::shared_ptr<Statement>> cached(const std::string& sql);
  void forget_statements();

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
  void close();

  sqlite3* db_;
  std::unique_ptr<Budget, BudgetDeleter> budget_;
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

// One transaction on a connection, rolled back when the guard goes unless
// commit() succeeded: an early return, a failed step or an exception between
// begin() and commit() leaves nothing of it for the next write to commit.
class Transaction {
 public:
  enum class Mode {
    // Takes the write lock at once, so a writer never fails half-way for want
    // of it.
    Immediate,
    // Takes locks as statements need them: a read snapshot.
    Deferred,
  };

  static Result<Transaction> begin(Connection& db, Mode mode = Mode::Immediate);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  // Null once committed.
  Connection* db_;
};

// Runs `body` (returning Result<void>) in one transaction: committed when it
// succeeds, rolled back when it fails or throws. The error is the body's, or
// that of BEGIN or COMMIT.
template <class Body>
Result<void> in_transaction(Connection& db, Body&& body) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  if (Result<void> done = std::forward<Body>(body)(); !done) return done;
  return transaction->commit();
}

// Double-quoted SQL identifier. Only names already checked against the
// identifier pattern are passed here; the quoting guards against keywords.
std::string quote_identifier(std::string_view name);

}  // namespace ovex::sqlite
