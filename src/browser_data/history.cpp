#include "browser_data/history.h"

#include "browser_data/store.h"

namespace ovex::browser_data::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTableSql = R"(CREATE TABLE IF NOT EXISTS history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT NOT NULL,
    title TEXT,
    visit_time INTEGER NOT NULL,
    visit_count INTEGER DEFAULT 1,
    favicon TEXT
))";
constexpr std::string_view kIndexSql = "CREATE INDEX IF NOT EXISTS idx_url ON history(url)";

constexpr std::string_view kFindSql = "SELECT id FROM history WHERE url = ?1";
constexpr std::string_view kCountVisitSql =
    "UPDATE history SET visit_count = visit_count + 1, visit_time = ?1 WHERE id = ?2";
constexpr std::string_view kFirstVisitSql =
    "INSERT INTO history (url, title, visit_time) VALUES (?1, ?2, ?3)";
constexpr std::string_view kNewestSql = R"(SELECT id, url, title, visit_time, visit_count, favicon
             FROM history
             ORDER BY visit_time DESC
             LIMIT ?1)";
constexpr std::string_view kSearchSql = R"(SELECT id, url, title, visit_time, visit_count, favicon
             FROM history
             WHERE url LIKE ?1 OR title LIKE ?1
             ORDER BY visit_time DESC
             LIMIT 50)";
// The listing and the search read the table once, page by page, on a connection
// that is closed right after. The default page cache would be allocated, filled
// and thrown away page by page on every call, costing more than the scan itself;
// a few pages are all such a read reuses.
constexpr std::string_view kScanCacheSql = "PRAGMA cache_size = 32";
constexpr std::string_view kDeleteSql = "DELETE FROM history WHERE id = ?1";
constexpr std::string_view kClearOlderSql = "DELETE FROM history WHERE visit_time < ?1";
constexpr std::string_view kClearAllSql = "DELETE FROM history";

Result<HistoryEntry> read_row(const sqlite::Statement& stmt) {
  HistoryEntry entry;
  auto id = stmt.column_int64(0);
  if (!id) return fail(id.error());
  entry.id = *id;
  auto url = stmt.column_text(1);
  if (!url) return fail(url.error());
  entry.url = std::move(*url);
  auto title = stmt.column_text(2);
  if (!title) return fail(title.error());
  entry.title = std::move(*title);
  auto time = stmt.column_int64(3);
  if (!time) return fail(time.error());
  entry.visit_time = *time;
  auto count = stmt.column_int32(4);
  if (!count) return fail(count.error());
  entry.visit_count = *count;
  auto favicon = stmt.column_optional_text(5);
  if (!favicon) return fail(favicon.error());
  entry.favicon = std::move(*favicon);
  return entry;
}

}  // namespace

Json HistoryEntry::to_json() const {
  Json j = Json::object();
  j["id"] = id ? Json(*id) : Json(nullptr);
  j["url"] = url;
  j["title"] = title;
  j["visit_time"] = visit_time;
  j["visit_count"] = visit_count;
  j["favicon"] = favicon ? Json(*favicon) : Json(nullptr);
  return j;
}

Result<HistoryDatabase> HistoryDatabase::open(const fs::path& data_dir) {
  auto db = open_store(data_dir, "history.db", kTableSql, kIndexSql);
  if (!db) return fail(db.error());
  return HistoryDatabase(std::move(*db));
}

Result<void> HistoryDatabase::add_entry(std::string_view url, std::string_view title,
                                        std::int64_t visit_time) {
  std::optional<std::int64_t> existing;
  if (auto find = db_.prepare(kFindSql); find && find->bind(1, url)) {
    // Any failure of the lookup (no row included) falls through to recording a
    // first visit, which then reports a real problem with the database itself.
    if (auto row = find->step(); row && *row) {
      if (auto id = find->column_int64(0)) existing = *id;
    }
  }
  if (existing) {
    auto stmt = db_.prepare(kCountVisitSql);
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->bind(1, visit_time); !r) return r;
    if (auto r = stmt->bind(2, *existing); !r) return r;
    return stmt->run();
  }
  auto stmt = db_.prepare(kFirstVisitSql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, url); !r) return r;
  if (auto r = stmt->bind(2, title); !r) return r;
  if (auto r = stmt->bind(3, visit_time); !r) return r;
  return stmt->run();
}

Result<std::vector<HistoryEntry>> HistoryDatabase::get_history(std::int32_t limit) {
  if (auto r = db_.execute_batch(kScanCacheSql); !r) return fail(r.error());
  auto stmt = db_.prepare(kNewestSql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, static_cast<std::int64_t>(limit)); !r) return fail(r.error());
  return read_rows<HistoryEntry>(*stmt, read_row);
}

Result<std::vector<HistoryEntry>> HistoryDatabase::search_history(std::string_view query) {
  if (auto r = db_.execute_batch(kScanCacheSql); !r) return fail(r.error());
  auto stmt = db_.prepare(kSearchSql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, contains_pattern(query)); !r) return fail(r.error());
  return read_rows<HistoryEntry>(*stmt, read_row);
}

Result<void> HistoryDatabase::delete_entry(std::int64_t id) {
  return run_with_integer(db_, kDeleteSql, id);
}

Result<void> HistoryDatabase::clear(std::int64_t older_than) {
  if (older_than <= 0) return db_.execute_batch(kClearAllSql);
  return run_with_integer(db_, kClearOlderSql, older_than);
}

Result<void> add_history_entry(const fs::path& data_dir, std::string_view url,
                               std::string_view title, std::int64_t visit_time) {
  auto db = HistoryDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->add_entry(url, title, visit_time);
}

Result<std::vector<HistoryEntry>> get_history(const fs::path& data_dir, std::int32_t limit) {
  auto db = HistoryDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->get_history(limit);
}

Result<std::vector<HistoryEntry>> search_history(const fs::path& data_dir, std::string_view query) {
  auto db = HistoryDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->search_history(query);
}

Result<void> delete_history_entry(const fs::path& data_dir, std::int64_t id) {
  auto db = HistoryDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->delete_entry(id);
}

Result<void> clear_history(const fs::path& data_dir, std::int64_t older_than) {
  auto db = HistoryDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->clear(older_than);
}

}  // namespace ovex::browser_data::history
