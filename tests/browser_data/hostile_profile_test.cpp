// Profiles planted by someone who controls a file in the user's home: devices,
// FIFOs and oversized files under the names the import reads, databases whose
// tables are endless views, and databases that are slow but valid.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "browser_data/chrome_migration.h"
#include "chrome_env.h"
#include "privacy/zvpn/zvpn_commands.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "router_env.h"

namespace ovex::browser_data {
namespace {

namespace fs = std::filesystem;
using migration::ChromeMigrationManager;
using testing::ChromeTest;
using testing::RawDb;
using testing::Router;
using testing::write_file;

std::string path_args(const fs::path& profile) {
  return dump(Json{{"profilePath", profile.string()}});
}

// The texts of an answer's "skipped" member, one a line.
std::string skipped_lines(const Json& answer) {
  std::string lines;
  auto it = answer.find("skipped");
  if (it == answer.end()) return lines;
  for (const auto& text : *it) lines += text.get<std::string>() + "\n";
  return lines;
}

// A file whose length is `size` without taking that room on disk, with `tail`
// written at its very end.
void sized_file(const fs::path& file, std::uintmax_t size, std::string_view tail = "") {
  write_file(file, "");
  fs::resize_file(file, size);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size - tail.size()));
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

// A router that also answers zvpn_get_state, a command of another part that
// shares the runtime with the import.
struct RouterWithZvpn : Router {
  RouterWithZvpn() : Router(std::nullopt) {
    app->state().manage(std::make_shared<privacy::ZvpnManager>());
    privacy::register_zvpn_commands(router);
  }
};

class HostileProfileTest : public ChromeTest {
 protected:
  fs::path home() const { return profile_root.path(); }
  fs::path chrome_default() const { return home() / ".config" / "google-chrome" / "Default"; }
};

TEST_F(HostileProfileTest, FilesThatAreNotRegularOrPastTheirBoundAreSkippedByName) {
  const fs::path p = chrome_default();
  fs::create_directories(p / "Extensions");
  struct Plant {
    fs::path file;
    std::string reason;
  };
  std::vector<Plant> plants;
  auto link = [&](const fs::path& file, const char* target) {
    fs::create_directories(file.parent_path());
    fs::create_symlink(target, file);
    plants.push_back({file, "not a regular file"});
  };
  link(p / "Bookmarks", "/dev/zero");
  link(p / "Current Session", "/dev/urandom");
  link(p / "Extensions" / "random" / "1" / "manifest.json", "/dev/urandom");
  ASSERT_EQ(::mkfifo((p / "Last Session").c_str(), 0600), 0);
  plants.push_back({p / "Last Session", "not a regular file"});
  // One byte past the bound is skipped; exactly at it the file is read.
  constexpr std::uintmax_t kTabBound = 64u << 20, kManifestBound = 1u << 20;
  sized_file(p / "Current Tabs", kTabBound + 1, "https://past.test/");
  plants.push_back({p / "Current Tabs", "larger than"});
  sized_file(p / "Last Tabs", kTabBound, "\x01https://at-bound.test/");
  sized_file(p / "Extensions" / "big" / "1" / "manifest.json", kManifestBound + 1);
  plants.push_back({p / "Extensions" / "big" / "1" / "manifest.json", "larger than"});
  std::string manifest = R"({"name": "At bound", "version": "1"})";
  write_file(p / "Extensions" / "edge" / "1" / "manifest.json",
             manifest + std::string(kManifestBound - manifest.size(), ' '));

  RouterWithZvpn r;
  testing::ScopedEnv env("HOME", home().c_str());
  auto replies = r.call_all({{"import_chrome_full", path_args(p)},
                             {"discover_chrome_profiles", "{}"},
                             {"import_chrome_bookmarks", path_args(p)}},
                            2);
  ASSERT_TRUE(replies[0]) << replies[0].error();
  const Json& full = *replies[0];
  EXPECT_EQ(full["bookmarks_count"], 0);
  EXPECT_EQ(dump(full["tabs"]),
            R"([{"last_visit_time":0,"title":"Recovered Tab","url":"https://at-bound.test/"}])");
  EXPECT_EQ(dump(full["extensions"]),
            R"([{"compatible":true,"id":"edge","name":"At bound","version":"1"}])");
  const std::string skipped = skipped_lines(full);
  for (const auto& plant : plants) {
    bool named = false;
    for (std::size_t at = skipped.find(plant.file.string()); at != std::string::npos;
         at = skipped.find(plant.file.string(), at + 1)) {
      std::size_t end = skipped.find('\n', at);
      named = named || skipped.substr(at, end - at).find(plant.reason) != std::string::npos;
    }
    EXPECT_TRUE(named) << plant.file << " (" << plant.reason << ") in:\n" << skipped;
  }

  // At first start the wizard finds the profile by itself: it is reported,
  // and the file it could not read is named.
  ASSERT_TRUE(replies[1]) << replies[1].error();
  ASSERT_EQ(replies[1]->size(), 1u);
  const Json& found = (*replies[1])[0];
  EXPECT_EQ(found["path"], p.string());
  EXPECT_EQ(found["bookmarks_count"], 0);
  EXPECT_EQ(found["extensions_count"], 3);
  EXPECT_NE(skipped_lines(found).find((p / "Bookmarks").string() + ": not a regular file"),
            std::string::npos)
      << skipped_lines(found);

  // The plain bookmark list has no room for a note, so it says why it is empty.
  ASSERT_FALSE(replies[2]);
  EXPECT_EQ(replies[2].error(), (p / "Bookmarks").string() + ": not a regular file");
}

TEST_F(HostileProfileTest, BookmarksPastTheirBoundAreNotRead) {
  const fs::path p = chrome_default();
  sized_file(p / "Bookmarks", (256u << 20) + 1);
  Router r(std::nullopt);
  auto full = r.call("import_chrome_full", path_args(p));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(skipped_lines(*full),
            (p / "Bookmarks").string() + ": larger than the 256 MiB an import reads\n");
  EXPECT_EQ(ChromeMigrationManager::count_bookmarks(p.string()), 0u);
}

TEST_F(HostileProfileTest, RecordsPastTheirBoundsAreLeftOutAndCounted) {
  const fs::path p = chrome_default();
  {
    // Three visits too large for an answer: an address over 2 MiB, a title over
    // 64 KiB, and a title too large for SQLite to hand over at all.
    testing::make_history(p / "History", {{"https://fine.test/", "Fine", 4}});
    RawDb db(p / "History");
    db.exec(
        "INSERT INTO urls(url, title, last_visit_time) VALUES "
        "('https://long.test/' || printf('%.*c', 2200000, 'a'), 'Long address', 3), "
        "('https://wordy.test/', printf('%.*c', 70000, 'b'), 2), "
        "('https://huge.test/', printf('%.*c', 5000000, 'c'), 1)");
  }
  // More tabs than an answer holds, in one session file.
  std::string session = "SNSS";
  for (int i = 0; i < 100005; ++i) session += "\x01https://t" + std::to_string(i) + ".test/";
  write_file(p / "Current Session", session);

  Router r(std::nullopt);
  auto full = r.call("import_chrome_full", path_args(p));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(dump((*full)["history"]),
            R"([{"last_visit_time":4,"title":"Fine","url":"https://fine.test/"}])");
  EXPECT_EQ((*full)["tabs_count"], 100000);
  EXPECT_EQ((*full)["tabs"][99999]["url"], "https://t99999.test/");
  EXPECT_EQ(skipped_lines(*full),
            (p / "History").string() +
                ": 3 history entries with an address over 2 MiB or a text over 64 KiB were left "
                "out\n" +
                p.string() +
                ": 5 more tabs were left out: an import answers with at most 100000 tabs or "
                "32 MiB of them\n");
}

// A recursive query that never ends, as a view in place of a profile table.
constexpr const char* kEndlessRows =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) ";

TEST_F(HostileProfileTest, EndlessViewsEndAtOnceWithANamedErrorWhileOtherCommandsAnswer) {
  const fs::path p = chrome_default();
  fs::create_directories(p);
  RawDb(p / "Login Data")
      .exec(std::string("CREATE VIEW logins AS ") + kEndlessRows +
            "SELECT 'https://x.test/' AS origin_url, 'u' || x AS username_value, "
            "x'00' AS password_value FROM n");
  RawDb(p / "History")
      .exec(std::string("CREATE VIEW urls AS ") + kEndlessRows +
            "SELECT 'https://v.test/' || x AS url, 't' AS title, x AS last_visit_time FROM n");

  RouterWithZvpn r;
  testing::ScopedEnv env("HOME", home().c_str());
  // More look-ups than the shared pool has threads.
  std::vector<std::pair<std::string, std::string>> calls = {
      {"discover_chrome_profiles", "{}"},        {"discover_chrome_profiles", "{}"},
      {"import_chrome_passwords", path_args(p)}, {"import_chrome_full", path_args(p)},
      {"migrate_chrome_data", path_args(p)},     {"zvpn_get_state", "{}"}};
  auto replies = r.call_all(calls, 2);

  for (int i : {0, 1}) {
    ASSERT_TRUE(replies[i]) << replies[i].error();
    ASSERT_EQ(replies[i]->size(), 1u);
    const Json& found = (*replies[i])[0];
    EXPECT_EQ(found["passwords_count"], 0);
    EXPECT_EQ(skipped_lines(found), (p / "Login Data").string() +
                                        ": logins is a view, not a table; only tables are read\n");
  }
  ASSERT_FALSE(replies[2]);
  EXPECT_EQ(replies[2].error(), "Prepare query: " + (p / "Login Data").string() +
                                    ": logins is a view, not a table; only tables are read");
  for (int i : {3, 4}) {
    ASSERT_FALSE(replies[i]);
    EXPECT_EQ(replies[i].error(), "Prepare query: " + (p / "History").string() +
                                      ": urls is a view, not a table; only tables are read");
  }
  ASSERT_TRUE(replies[5]) << replies[5].error();
  EXPECT_EQ(*replies[5], "Disconnected");
}

TEST_F(HostileProfileTest, ASlowButValidDatabaseDoesNotHoldUpOtherCommands) {
  const fs::path p = chrome_default();
  fs::create_directories(p);
  {
    // Each visit time costs about a millisecond to compute, so the read takes
    // a while although every table is real.
    RawDb db(p / "History");
    db.exec(
        "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_time "
        "INTEGER GENERATED ALWAYS AS (length(hex(zeroblob(100000 + id)))) VIRTUAL)");
    db.exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 100) "
        "INSERT INTO urls(url, title) SELECT 'https://slow.test/' || x, 'Slow' FROM n");
  }
  // One runtime thread: an import that held it would keep the other command
  // waiting until it was done.
  RouterWithZvpn r;
  auto replies = r.call_all({{"migrate_chrome_data", path_args(p)}, {"zvpn_get_state", "{}"}}, 1);
  ASSERT_TRUE(replies[0]) << replies[0].error();
  EXPECT_EQ((*replies[0])["history_count"], 100);
  EXPECT_EQ((*replies[0])["history"][0]["url"], "https://slow.test/100");
  ASSERT_TRUE(replies[1]) << replies[1].error();
  EXPECT_EQ(r.reply_order, (std::vector<std::size_t>{1, 0}));
}

std::vector<std::string> history_urls(const std::string& profile) {
  auto history = ChromeMigrationManager::extract_history(profile);
  EXPECT_TRUE(history) << history.error();
  std::vector<std::string> urls;
  if (history) {
    for (const auto& e : *history) urls.push_back(e.url);
  }
  return urls;
}

TEST_F(HostileProfileTest, RowsStillInTheWriteAheadLogAreRead) {
  const fs::path p = chrome_default();
  std::vector<testing::Visit> first;
  for (int i = 0; i < 10; ++i) first.push_back({"https://old.test/" + std::to_string(i), "Old", i});
  testing::make_history(p / "History", first);
  testing::make_login_data(p / "Login Data", {{"https://old.test/", "ann", "01"}});
  // The browser still has both open: its newest rows are only in the -wal files.
  RawDb history(p / "History");
  RawDb logins(p / "Login Data");
  for (RawDb* db : {&history, &logins}) {
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA wal_autocheckpoint = 0");
  }
  history.exec(
      "WITH RECURSIVE n(x) AS (SELECT 10 UNION ALL SELECT x + 1 FROM n LIMIT 10) "
      "INSERT INTO urls(url, title, last_visit_time) SELECT 'https://new.test/' || x, 'New', x "
      "FROM n");
  logins.exec(
      "INSERT INTO logins (origin_url, username_value, password_value, signon_realm, "
      "date_created, blacklisted_by_user, scheme) VALUES ('https://new.test/', 'bo', x'02', "
      "'r', 1, 0, 0)");
  ASSERT_GT(fs::file_size(p / "History-wal"), 0u);

  const auto before = testing::listing(p);
  std::map<std::string, std::string> bytes_before;
  for (const auto& name : before) bytes_before[name] = testing::read_file(p / name);

  auto urls = history_urls(p.string());
  ASSERT_EQ(urls.size(), 20u);
  EXPECT_EQ(urls.front(), "https://new.test/19");
  EXPECT_EQ(urls.back(), "https://old.test/0");
  auto passwords = ChromeMigrationManager::extract_passwords(p.string());
  ASSERT_TRUE(passwords) << passwords.error();
  EXPECT_EQ(passwords->size(), 2u);
  EXPECT_EQ(ChromeMigrationManager::count_passwords(p.string()), 2u);

  // The user's files are read, never changed, and nothing is added beside them.
  EXPECT_EQ(testing::listing(p), before);
  for (const auto& name : before)
    EXPECT_EQ(testing::read_file(p / name), bytes_before[name]) << name;
}

TEST_F(HostileProfileTest, AnUnfinishedWriteIsRolledBackInTheCopyOnly) {
  const fs::path p = chrome_default();
  const fs::path crashed = profile_root.path() / "crashed";
  std::vector<testing::Visit> visits;
  for (int i = 0; i < 2000; ++i) {
    visits.push_back({"https://site.test/" + std::to_string(i), std::string(500, 'a'), i});
  }
  testing::make_history(crashed / "History", visits);
  {
    // A write that has reached the main file while its journal still holds the
    // pages it replaced, as a browser that stopped in the middle leaves them.
    RawDb writer(crashed / "History");
    writer.exec("PRAGMA cache_size = 1");
    writer.exec("BEGIN");
    writer.exec("UPDATE urls SET title = 'half written'");
    ASSERT_TRUE(fs::exists(crashed / "History-journal"));
    fs::create_directories(p);
    fs::copy_file(crashed / "History", p / "History");
    fs::copy_file(crashed / "History-journal", p / "History-journal");
    writer.exec("ROLLBACK");
  }
  const std::string journal = testing::read_file(p / "History-journal");
  auto history = ChromeMigrationManager::extract_history(p.string());
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1000u);
  for (const auto& e : *history) ASSERT_EQ(e.title, std::string(500, 'a')) << e.url;
  EXPECT_EQ(testing::read_file(p / "History-journal"), journal);
}

}  // namespace
}  // namespace ovex::browser_data
