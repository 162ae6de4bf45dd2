// The SQLite layer's transaction guard and the modes of the files it makes,
// checked on real database files.
#include "core/sqlite.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace ovex::sqlite {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ovex-sqlite-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::vector<std::string> rows(Connection& db) {
  auto stmt = db.prepare("SELECT v FROM t ORDER BY v");
  std::vector<std::string> out;
  while (stmt->step().value()) out.push_back(stmt->column_text(0).value());
  return out;
}

Result<void> insert(Connection& db, std::string_view value) {
  auto stmt = db.prepare("INSERT INTO t (v) VALUES (?1)");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, value); !bound) return bound;
  return stmt->run();
}

struct Db {
  Scratch scratch;
  Connection db = Connection::open(scratch.path / "t.db").value();
  Db() { EXPECT_TRUE(db.execute_batch("CREATE TABLE t (v TEXT UNIQUE)")); }
  // What another connection sees: only what was committed.
  std::vector<std::string> committed() {
    auto other = Connection::open(scratch.path / "t.db").value();
    return rows(other);
  }
};

TEST(SqliteTransaction, CommitsWhatSucceedsAndLeavesNothingOfWhatFails) {
  Db d;
  ASSERT_TRUE(in_transaction(d.db, [&] { return insert(d.db, "kept"); }));
  // The second insert breaks the unique rule: the first of the same
  // transaction goes with it.
  auto refused = in_transaction(d.db, [&]() -> Result<void> {
    if (auto first = insert(d.db, "lost"); !first) return first;
    return insert(d.db, "kept");
  });
  EXPECT_EQ(refused.error(), "UNIQUE constraint failed: t.v");
  EXPECT_THROW((void)in_transaction(d.db,
                                    [&]() -> Result<void> {
                                      (void)insert(d.db, "thrown");
                                      throw std::runtime_error("stop");
                                    }),
               std::runtime_error);
  {
    auto left = Transaction::begin(d.db);
    ASSERT_TRUE(left);
    ASSERT_TRUE(insert(d.db, "never committed"));
  }
  // No transaction stays open for the next write to commit by accident.
  EXPECT_NE(sqlite3_get_autocommit(d.db.handle()), 0);
  ASSERT_TRUE(in_transaction(d.db, [&] { return insert(d.db, "later"); }));
  EXPECT_EQ(d.committed(), (std::vector<std::string>{"kept", "later"}));
}

TEST(SqliteTransaction, BeginAndCommitFailuresAreTheirCallersToRead) {
  Db d;
  auto outer = Transaction::begin(d.db);
  ASSERT_TRUE(outer);
  EXPECT_EQ(Transaction::begin(d.db).error(), "cannot start a transaction within a transaction");
  // A writer elsewhere holds the lock: this one's BEGIN IMMEDIATE is refused.
  auto other = Connection::open(d.scratch.path / "t.db").value();
  EXPECT_FALSE(Transaction::begin(other));
  ASSERT_TRUE(outer->commit());
  ASSERT_TRUE(Transaction::begin(other));
}

TEST(SqliteConnection, NewFilesAreTheOwnersAloneUnlessTheProcessUmaskIsAsked) {
  Scratch scratch;
  const mode_t before = ::umask(022);
  struct Case {
    NewFile new_file;
    mode_t mode;
  };
  for (const auto& c : {Case{NewFile::OwnerOnly, 0600}, Case{NewFile::ProcessUmask, 0644}}) {
    const fs::path file = scratch.path / (c.mode == 0600 ? "owner.db" : "umask.db");
    auto db = Connection::open(file, kDefaultOpenFlags, c.new_file);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (v TEXT)"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode) << file;
  }
  ::umask(before);
}

}  // namespace
}  // namespace ovex::sqlite
