/*
 * Builds the on-disk state the browser-data tests need and inspects what is left afterwards. A
 * test owns a temporary directory, plants plain files or SQLite databases in it, runs the code
 * under test, then reads files, directory names or single values back. The two database builders
 * open their own connection, create the Chrome table, insert the given rows and close the
 * connection on return, so a test can then open the same file itself. Setup failures mostly
 * surface as std::runtime_error or a filesystem exception, which ends the test early.
 */
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::browser_data::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's /tmp for one test, removed afterwards.
class TempDir {
 public:
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
  // afterwards pattern holds the real directory name.
  TempDir() {
    std::string pattern = "/tmp/ovex_bdata_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would have a second destructor remove the same directory while the first object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened yields an empty string, the same as an empty file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in a directory, in the order the file system lists them.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// A raw connection for building fixtures and looking behind the stores.
class RawDb {
 public:
  // SQLite creates a missing file but not its parent directory, so the builders below create that
  // first.
  explicit RawDb(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message belongs to SQLite, so it is copied before being freed.
      std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text + " in: " + sql);
    }
  }
  std::int64_t scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    // Stays -1 when the SQL does not prepare or gives no row; a NULL column reads as 0.
    std::int64_t value = -1;
    if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The urls table as Chrome defines it in a profile's History file.
inline constexpr const char* kChromeUrlsTable =
    "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title "
    "LONGVARCHAR,visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT "
    "NULL,last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);"
    "CREATE INDEX urls_url_index ON urls (url);";

// The logins table as Chrome defines it in a profile's Login Data file.
inline constexpr const char* kChromeLoginsTable =
    "CREATE TABLE logins (origin_url VARCHAR NOT NULL, action_url VARCHAR, username_element "
    "VARCHAR, username_value VARCHAR, password_element VARCHAR, password_value BLOB, "
    "submit_element VARCHAR, signon_realm VARCHAR NOT NULL, date_created INTEGER NOT NULL, "
    "blacklisted_by_user INTEGER NOT NULL, scheme INTEGER NOT NULL, password_type INTEGER, "
    "times_used INTEGER, form_data BLOB, display_name VARCHAR, icon_url VARCHAR, "
    "federation_url VARCHAR, skip_zero_click INTEGER, generation_upload_status INTEGER, "
    "possible_username_pairs BLOB, id INTEGER PRIMARY KEY AUTOINCREMENT, date_last_used "
    "INTEGER NOT NULL DEFAULT 0, moving_blocked_for BLOB, date_password_modified INTEGER NOT "
    "NULL DEFAULT 0, sender_email VARCHAR, sender_name VARCHAR, date_received INTEGER, "
    "sharing_notification_displayed INTEGER NOT NULL DEFAULT 0, keychain_identifier BLOB, "
    "sender_profile_image_url VARCHAR, UNIQUE (origin_url, username_element, username_value, "
    "password_element, signon_realm));";

struct Login {
  std::string origin;
  std::optional<std::string> username;
  // Hex digits of the stored blob; nullopt stores NULL.
  std::optional<std::string> password_hex;
};

// Values are spliced into the SQL as literals, so they must contain no single quote. A
// password_hex of "01" becomes X'01', a one-byte blob; an odd number of digits is a syntax error
// and throws.
inline void make_login_data(const fs::path& file, const std::vector<Login>& logins) {
  fs::create_directories(file.parent_path());
  RawDb db(file);
  db.exec(kChromeLoginsTable);
  for (const auto& login : logins) {
    std::string user = login.username ? "'" + *login.username + "'" : "NULL";
    std::string password = login.password_hex ? "X'" + *login.password_hex + "'" : "NULL";
    // The element columns stay NULL, and SQLite treats NULLs as distinct in a UNIQUE constraint,
    // so the same login given twice is stored as two rows.
    db.exec(
        "INSERT INTO logins (origin_url, username_value, password_value, signon_realm, "
        "date_created, blacklisted_by_user, scheme) VALUES ('" +
        login.origin + "', " + user + ", " + password + ", '" + login.origin + "', 1, 0, 0)");
  }
}

struct Visit {
  std::string url;
  std::optional<std::string> title;
  std::int64_t last_visit_time;
};

inline void make_history(const fs::path& file, const std::vector<Visit>& visits,
                         const std::string& extra_sql = "") {
  fs::create_directories(file.parent_path());
  RawDb db(file);
  // The page size must be set before the first table is created, because it is fixed once the
  // database has content.
  db.exec("PRAGMA page_size = 4096");
  db.exec(kChromeUrlsTable);
  // One transaction spares a separate commit for each row, which matters with thousands of visits.
  db.exec("BEGIN");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.get(), "INSERT INTO urls (url, title, last_visit_time) VALUES (?, ?, ?)",
                     -1, &stmt, nullptr);
  for (const auto& v : visits) {
    sqlite3_bind_text(stmt, 1, v.url.c_str(), -1, SQLITE_TRANSIENT);
    if (v.title) {
      sqlite3_bind_text(stmt, 2, v.title->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      // Bindings survive sqlite3_reset, so without this a visit with no title would store the
      // previous visit's title.
      sqlite3_bind_null(stmt, 2);
    }
    sqlite3_bind_int64(stmt, 3, v.last_visit_time);
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert failed");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  db.exec("COMMIT");
  // Runs after the commit, so it may open its own transaction.
  if (!extra_sql.empty()) db.exec(extra_sql);
}

// Everything in `dir` apart from the names in `planted`.
inline std::vector<std::string> leftovers(const fs::path& dir,
                                          const std::vector<std::string>& planted = {}) {
  std::vector<std::string> names;
  for (const auto& name : listing(dir)) {
    // Names must match exactly: with "History" planted, "History-wal" is still reported.
    if (std::find(planted.begin(), planted.end(), name) == planted.end()) names.push_back(name);
  }
  return names;
}

}  // namespace ovex::browser_data::testing
