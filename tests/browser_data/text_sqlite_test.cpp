#include <gtest/gtest.h>

#include <chrono>

#include "browser_data/chrome_migration.h"
#include "browser_data/text.h"
#include "core/sqlite.h"
#include "fixtures.h"

namespace ovex::browser_data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Text, LossyUtf8ReplacesEachBadSequence) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"Profile \xFF", "Profile \xEF\xBF\xBD"},
           {"a\xC3(b", "a\xEF\xBF\xBD(b"},
           {"\xE2\x82", "\xEF\xBF\xBD"},  // a truncated sequence is one replacement
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
           {"\xF0\x9F\x8C\x99", "\xF0\x9F\x8C\x99"},
       }) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"  a b  ", "a b"},
           {"\t\r\n", ""},
           {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
           {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // zero width space is not white space
           {"", ""},
       }) {
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
  }
}

TEST(SqliteWrapper, ColumnReadsAreStrict) {
  TempDir tmp;
  auto db = sqlite::Connection::open(tmp.path() / "t.db");
  ASSERT_TRUE(db) << db.error();
  auto stmt =
      db->prepare("SELECT 5, '5', NULL, x'00', 2.5, 4294967296, -1, CAST(x'ff' AS TEXT) AS bad");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_int64(0).value(), 5);
  EXPECT_EQ(stmt->column_int64(1).error(), "Invalid column type Text at index: 1, name: '5'");
  EXPECT_EQ(stmt->column_text(1).value(), "5");
  EXPECT_EQ(stmt->column_text(0).error(), "Invalid column type Integer at index: 0, name: 5");
  EXPECT_EQ(stmt->column_text(2).error(), "Invalid column type Null at index: 2, name: NULL");
  EXPECT_FALSE(stmt->column_optional_text(2).value());
  EXPECT_FALSE(stmt->column_optional_text(0));
  EXPECT_TRUE(stmt->column_require_blob(3));
  EXPECT_FALSE(stmt->column_require_blob(2));
  EXPECT_FALSE(stmt->column_int64(4));
  EXPECT_EQ(stmt->column_int32(5).error(), "Integer 4294967296 out of range at index 5");
  EXPECT_EQ(stmt->column_uint32(6).error(), "Integer -1 out of range at index 6");
  EXPECT_FALSE(stmt->column_text(7));
  EXPECT_FALSE(stmt->column_int64(8));
  EXPECT_FALSE(stmt->step().value());
}

TEST(SqliteWrapper, ParametersAreBoundNeverSpliced) {
  TempDir tmp;
  auto db = sqlite::Connection::open(tmp.path() / "t.db");
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t (v TEXT)"));
  const std::string hostile = "x'); DROP TABLE t; --";
  auto insert = db->prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert->bind(1, hostile));
  ASSERT_TRUE(insert->run());
  auto select = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->column_text(0).value(), hostile);
  EXPECT_EQ(db->prepare("SELEC nothing").error(), "near \"SELEC\": syntax error");
}

// What a connection to someone else's database refuses or stops, each with the
// text the import passes on.
TEST(SqliteWrapper, UntrustedConnectionsAreReadOnlyRunNoViewsAndKeepTheirBudget) {
  TempDir tmp;
  const fs::path file = tmp.path() / "t.db";
  {
    auto db = sqlite::Connection::open(file);
    ASSERT_TRUE(db->execute_batch(
        "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('small'), (printf('%.*c', 300000, 'x'));"
        "CREATE VIEW endless AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
        "SELECT x FROM n;"
        "CREATE TRIGGER nope AFTER INSERT ON t BEGIN DELETE FROM t; END;"
        "CREATE TABLE wide (a TEXT, b TEXT);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 20000) "
        "INSERT INTO wide SELECT hex(randomblob(100)), x FROM n;"));
  }
  struct Case {
    std::string sql;
    sqlite::UntrustedLimits limits;
    std::string error;
    std::optional<std::string> stop;
  };
  const sqlite::UntrustedLimits defaults;
  for (const auto& c : std::vector<Case>{
           // With views off, the view's own query is what fails.
           {"SELECT x FROM endless", defaults, "no such table: main.n", {}},
           {"INSERT INTO t VALUES ('w')", defaults, "attempt to write a readonly database", {}},
           {"SELECT v FROM t",
            {defaults.time, defaults.heap_bytes, 100000},
            "string or blob too big",
            {}},
           // A sort that never ends, of rows that are cheap to make, is stopped in
           // time; one that holds much in memory, once it holds too much.
           {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
            "SELECT x FROM n ORDER BY x",
            {std::chrono::milliseconds(300)},
            "interrupted",
            "took longer than 300 ms"},
           {"SELECT a || b FROM wide ORDER BY a",
            {std::chrono::seconds(60), 1 << 20},
            "interrupted",
            "needed more than 1 MiB of memory"},
       }) {
    auto db = sqlite::Connection::open_untrusted(file, c.limits);
    ASSERT_TRUE(db) << db.error();
    auto stmt = db->prepare(c.sql);
    std::string error = stmt ? "" : stmt.error();
    while (stmt && error.empty()) {
      auto row = stmt->step();
      if (!row) error = row.error();
      if (row && !*row) break;
    }
    EXPECT_EQ(error, c.error) << c.sql;
    EXPECT_EQ(db->budget_stop(), c.stop) << c.sql;
  }
  auto db = sqlite::Connection::open_untrusted(file);
  for (auto [name, kind] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"T", "table"}, {"endless", "view"}, {"nope", "trigger"}, {"missing", std::nullopt}}) {
    EXPECT_EQ(db->schema_object_kind(name).value(), kind) << name;
  }
}

TEST(ProfileNames, BytesThatAreNotUtf8AreReplaced) {
  TempDir home;
  fs::path chrome = home.path() / ".config" / "google-chrome";
  fs::create_directories(chrome / "Profile \xFF");
  fs::create_directories(chrome / "Profile 1" / "Extensions" / "id\xFE" / "1");
  testing::write_file(chrome / "Profile 1" / "Extensions" / "id\xFE" / "1" / "manifest.json",
                      R"({"name": "N", "version": "1"})");
  std::set<std::string> names;
  for (const auto& p : migration::ChromeMigrationManager::discover_profiles_in(home.path())) {
    names.insert(p.name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Profile \xEF\xBF\xBD", "Profile 1"}));
  auto extensions =
      migration::ChromeMigrationManager::check_extensions((chrome / "Profile 1").string());
  ASSERT_TRUE(extensions);
  ASSERT_EQ(extensions->size(), 1u);
  EXPECT_EQ(extensions->front().id, "id\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ovex::browser_data
