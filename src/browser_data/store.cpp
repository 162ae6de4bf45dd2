#include "browser_data/store.h"

#include <system_error>

namespace ovex::browser_data {

Result<sqlite::Connection> open_store(const std::filesystem::path& data_dir,
                                      std::string_view file_name, std::string_view table_sql,
                                      std::string_view index_sql) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  auto db = sqlite::Connection::open(data_dir / file_name);
  if (!db) return fail(db.error());
  if (auto r = db->set_busy_timeout(5000); !r) return fail(r.error());
  if (auto r = db->execute_batch(table_sql); !r) return fail(r.error());
  if (auto r = db->execute_batch(index_sql); !r) return fail(r.error());
  return db;
}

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
