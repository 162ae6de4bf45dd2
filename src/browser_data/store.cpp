/*
 * Opens the store databases and offers small helpers for querying them. The open is reported to
 * the observer directly, and each later statement through a trace hook on the connection. The
 * observer is shared by the whole process and held in an atomic pointer.
 */
#include "browser_data/store.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace ovex::browser_data {

namespace {

std::atomic<std::shared_ptr<const SqliteCallObserver>> sqlite_call_observer;

void note_sqlite_call() {
  // The loaded pointer holds a share of the observer, so replacing it from another thread cannot
  // destroy it during the call.
  if (auto observer = sqlite_call_observer.load(); observer && *observer) (*observer)();
}

int on_statement(unsigned, void*, void*, void*) {
  note_sqlite_call();
  return 0;
}

}  // namespace

void observe_store_sqlite_calls(SqliteCallObserver observer) {
  sqlite_call_observer.store(std::make_shared<const SqliteCallObserver>(std::move(observer)));
}

Result<sqlite::Connection> open_store(const std::filesystem::path& data_dir,
                                      std::string_view file_name, std::string_view table_sql,
                                      std::string_view index_sql) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  note_sqlite_call();
  auto db = sqlite::Connection::open(data_dir / file_name);
  if (!db) return fail(db.error());
  // Hooked in before the schema statements so that they are observed too.
  sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, on_statement, nullptr);
  // Set before the schema runs, so a lock held by another connection is waited for there as well.
  if (auto r = db->set_busy_timeout(5000); !r) return fail(r.error());
  if (auto r = db->execute_batch(table_sql); !r) return fail(r.error());
  if (auto r = db->execute_batch(index_sql); !r) return fail(r.error());
  return db;
}

// An empty query gives "%%", which matches any text.
std::string contains_pattern(std::string_view query) {
  std::string pattern = "%";
  pattern += query;
  pattern += "%";
  return pattern;
}

Result<void> run_with_integer(sqlite::Connection& db, std::string_view sql, std::int64_t value) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, value); !r) return r;
  return stmt->run();
}

}  // namespace ovex::browser_data
