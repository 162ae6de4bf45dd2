/*
 * Stores bookmarks in a single SQLite table and reads them back as Bookmark values. The class
 * methods work on one open connection: the queries prepare a fixed SQL text, bind its numbered
 * parameters and collect the rows, with read_row turning each full row into a Bookmark. The free
 * functions open the store, make one such call and drop the connection on return. Failures are
 * handed back to the caller as a failed Result.
 */
#include "browser_data/bookmarks.h"

#include <fmt/format.h>

#include <cstdio>

#include "browser_data/store.h"

namespace ovex::browser_data::bookmarks {

namespace fs = std::filesystem;

namespace {

// The UNIQUE url is what makes a second insert of the same address a conflict, which kAddSql
// relies on. The 'Default' folder applies just to an insert that leaves the column out; kAddSql
// names it, so an empty folder is stored as empty text.
constexpr std::string_view kTableSql = R"(CREATE TABLE IF NOT EXISTS bookmarks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    folder TEXT DEFAULT 'Default',
    tags TEXT,
    created_at INTEGER NOT NULL,
    favicon TEXT
))";
constexpr std::string_view kIndexSql = "CREATE INDEX IF NOT EXISTS idx_folder ON bookmarks(folder)";

// On a url conflict SQLite deletes the old row whole and inserts a new one, so the earlier title,
// tags, time and favicon are not merged in.
constexpr std::string_view kAddSql =
    R"(INSERT OR REPLACE INTO bookmarks (url, title, folder, tags, created_at, favicon)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6))";
// The three SELECT texts that return whole bookmarks list their columns in the same order because
// read_row picks them by position. Change one and the others and read_row must follow.
constexpr std::string_view kAllSql =
    R"(SELECT id, url, title, folder, tags, created_at, favicon
             FROM bookmarks
             ORDER BY created_at DESC)";
constexpr std::string_view kFolderSql =
    R"(SELECT id, url, title, folder, tags, created_at, favicon
             FROM bookmarks
             WHERE folder = ?1
             ORDER BY created_at DESC)";
// All three comparisons share ?1, so one bind serves them. A NULL in tags makes that comparison
// NULL, yet the row still matches through its url or title.
constexpr std::string_view kSearchSql =
    R"(SELECT id, url, title, folder, tags, created_at, favicon
             FROM bookmarks
             WHERE url LIKE ?1 OR title LIKE ?1 OR tags LIKE ?1
             ORDER BY created_at DESC)";
constexpr std::string_view kDeleteSql = "DELETE FROM bookmarks WHERE id = ?1";
// A folder exists just as text on its bookmarks, so it drops out of this list once its last
// bookmark is deleted.
constexpr std::string_view kFoldersSql = "SELECT DISTINCT folder FROM bookmarks ORDER BY folder";

Result<Bookmark> read_row(const sqlite::Statement& stmt) {
  Bookmark b;
  auto id = stmt.column_int64(0);
  if (!id) return fail(id.error());
  b.id = *id;
  // Entry i belongs to column i + 1, since column 0 is the id: i = 2 fills folder from column 3.
  // The order here must match the SELECT lists.
  std::string* texts[] = {&b.url, &b.title, &b.folder, &b.tags};
  for (int i = 0; i < 4; ++i) {
    auto text = stmt.column_text(i + 1);
    if (!text) return fail(text.error());
    *texts[i] = std::move(*text);
  }
  auto created = stmt.column_int64(5);
  if (!created) return fail(created.error());
  b.created_at = *created;
  // The favicon is read as optional because add stores NULL there.
  auto favicon = stmt.column_optional_text(6);
  if (!favicon) return fail(favicon.error());
  b.favicon = std::move(*favicon);
  return b;
}

}  // namespace

Json Bookmark::to_json() const {
  Json j = Json::object();
  // An absent id or favicon is written as null, so the key is present either way.
  j["id"] = id ? Json(*id) : Json(nullptr);
  j["url"] = url;
  j["title"] = title;
  j["folder"] = folder;
  j["tags"] = tags;
  j["created_at"] = created_at;
  j["favicon"] = favicon ? Json(*favicon) : Json(nullptr);
  return j;
}

Result<BookmarkDatabase> BookmarkDatabase::open(const fs::path& data_dir) {
  auto db = open_store(data_dir, "bookmarks.db", kTableSql, kIndexSql);
  if (!db) return fail(db.error());
  return BookmarkDatabase(std::move(*db));
}

Result<std::vector<Bookmark>> BookmarkDatabase::get_bookmarks(std::string_view folder) {
  // The choice of SQL and the bind below must test the same condition: kAllSql has no parameter,
  // and binding index 1 to it would fail.
  auto stmt = db_.prepare(folder.empty() ? kAllSql : kFolderSql);
  if (!stmt) return fail(stmt.error());
  if (!folder.empty()) {
    if (auto r = stmt->bind(1, folder); !r) return fail(r.error());
  }
  return read_rows<Bookmark>(*stmt, read_row);
}

Result<std::vector<Bookmark>> BookmarkDatabase::search_bookmarks(std::string_view query) {
  auto stmt = db_.prepare(kSearchSql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, contains_pattern(query)); !r) return fail(r.error());
  return read_rows<Bookmark>(*stmt, read_row);
}

Result<std::vector<std::string>> BookmarkDatabase::get_folders() {
  auto stmt = db_.prepare(kFoldersSql);
  if (!stmt) return fail(stmt.error());
  return read_rows<std::string>(*stmt,
                                [](const sqlite::Statement& row) { return row.column_text(0); });
}

// Parameters are bound in the column order of kAddSql. The caller supplies created_at, which
// decides where the bookmark lands in the newest-first lists.
Result<void> BookmarkDatabase::add(std::string_view url, std::string_view title,
                                   std::string_view folder, std::string_view tags,
                                   std::int64_t created_at) {
  auto stmt = db_.prepare(kAddSql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, url); !r) return r;
  if (auto r = stmt->bind(2, title); !r) return r;
  if (auto r = stmt->bind(3, folder); !r) return r;
  if (auto r = stmt->bind(4, tags); !r) return r;
  if (auto r = stmt->bind(5, created_at); !r) return r;
  // With the replacing insert, adding a url again also clears any favicon its old row had.
  if (auto r = stmt->bind_null(6); !r) return r;
  return stmt->run();
}

Result<void> BookmarkDatabase::remove(std::int64_t id) {
  return run_with_integer(db_, kDeleteSql, id);
}

Result<void> add_bookmark(const fs::path& data_dir, std::string_view url, std::string_view title,
                          std::string_view folder, std::string_view tags, std::int64_t created_at) {
  // The connection belongs to this call and closes when db goes out of scope.
  auto db = BookmarkDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->add(url, title, folder, tags, created_at);
}

Result<std::vector<Bookmark>> get_bookmarks(const fs::path& data_dir, std::string_view folder) {
  auto db = BookmarkDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->get_bookmarks(folder);
}

Result<std::vector<Bookmark>> search_bookmarks(const fs::path& data_dir, std::string_view query) {
  auto db = BookmarkDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->search_bookmarks(query);
}

Result<void> delete_bookmark(const fs::path& data_dir, std::int64_t id) {
  auto db = BookmarkDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->remove(id);
}

Result<std::vector<std::string>> get_bookmark_folders(const fs::path& data_dir) {
  auto db = BookmarkDatabase::open(data_dir);
  if (!db) return fail(db.error());
  return db->get_folders();
}

std::int32_t import_bookmarks(std::string_view source) {
  fmt::print("Importing bookmarks from: {}\n", source);
  std::fflush(stdout);
  return 0;
}

}  // namespace ovex::browser_data::bookmarks
