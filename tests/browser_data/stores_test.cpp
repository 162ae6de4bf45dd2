/*
 * Checks the settings, history and bookmark stores against real files in temporary directories.
 * The store functions take the data directory on each call and the tests hold no store object, so
 * what one call leaves for the next is in the files. Most tests write through a store and read
 * back through it, while write_file and RawDb put in content that goes around the store or look at
 * the file directly. Error texts are mostly compared in full, so rewording one breaks a test.
 * Tests that change process-wide state, such as the umask or a resource limit, put it back before
 * they check the outcome.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include "browser_data/bookmarks.h"
#include "browser_data/history.h"
#include "browser_data/settings.h"
#include "core/sqlite.h"
#include "fixtures.h"

namespace ovex::browser_data {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::RawDb;
using testing::TempDir;
using testing::write_file;

// ---- settings.json ----

TEST(Settings, SavedTextReadsBackByteForByte) {
  TempDir tmp;
  // None of the three levels exists, so the first save has to create the whole chain.
  const fs::path data = tmp.path() / "not" / "yet" / "there";
  // Text that is empty or not JSON is stored as it stands. Each pass overwrites the one before,
  // and "" after "{}" would show any leftover bytes of a longer text.
  for (std::string text : {"{}", "", "not json at all", "{\"theme\":\"dunkel ü 🌙\"}\n\n"}) {
    ASSERT_TRUE(settings::save_settings(data, text)) << text;
    EXPECT_EQ(testing::read_file(data / "settings.json"), text);
    auto loaded = settings::load_settings(data);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, text);
  }
  // The replacement leaves only the file itself behind, no temporary sibling.
  EXPECT_EQ(listing(data), std::vector<std::string>{"settings.json"});
}

TEST(Settings, LoadingBeforeAnySaveIsNotFound) {
  TempDir tmp;
  EXPECT_EQ(settings::load_settings(tmp.path()).error(), "Settings file not found");
  // The path is worked out from the directory alone and needs no existing file.
  EXPECT_EQ(settings::get_settings_path(tmp.path()), tmp.path() / "settings.json");
}

TEST(Settings, DirectoryInPlaceOfTheFileFailsBothWays) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "settings.json");
  EXPECT_EQ(settings::load_settings(tmp.path()).error(), "Failed to read settings: Is a directory");
  auto saved = settings::save_settings(tmp.path(), "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write settings: Is a directory");
  // The failed save must clean up after itself as well: the directory is still there and no
  // temporary file lies beside it.
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(fs::is_directory(tmp.path() / "settings.json"));
}

// The program starts its resolver with the provider the page kept; any other
// document leaves the built-in provider.
TEST(Settings, TheKeptDnsProviderIsReadFromTheDocument) {
  // No text means that no settings file is written at all; no provider means that the built-in one
  // stays in use.
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> provider;
  };
  // A missing file, a number as the value, an absent key, an array at the top and text that is not
  // JSON all give nullopt instead of an error.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt},
           {R"({"dns_provider": "quad9"})", "quad9"},
           {R"({"theme": "dark", "dns_provider": "google"})", "google"},
           {R"({"dns_provider": 5})", std::nullopt},
           {R"({"theme": "dark"})", std::nullopt},
           {R"(["dns_provider"])", std::nullopt},
           {"not json", std::nullopt},
       }) {
    TempDir tmp;
    if (c.text) ASSERT_TRUE(settings::save_settings(tmp.path(), *c.text));
    EXPECT_EQ(settings::saved_dns_provider(tmp.path()), c.provider) << c.text.value_or("(none)");
  }
}

TEST(Settings, BytesThatAreNotUtf8FailToRead) {
  TempDir tmp;
  // Written directly to the file. \xC3 opens a two-byte UTF-8 sequence, but \x28 is a plain "("
  // and not a continuation byte, so the text is malformed.
  write_file(tmp.path() / "settings.json", "ok \xC3\x28 broken");
  EXPECT_EQ(settings::load_settings(tmp.path()).error(),
            "Failed to read settings: stream did not contain valid UTF-8");
}

TEST(Settings, DataDirectoryThatCannotBeCreatedIsReported) {
  TempDir tmp;
  // A regular file stands where a parent directory is needed, so creating the path below it must
  // fail. Only the start of the message is compared, as the rest gives the cause.
  write_file(tmp.path() / "plain", "x");
  auto saved = settings::save_settings(tmp.path() / "plain" / "data", "{}");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to create settings directory: ")) << saved.error();
}

TEST(Settings, AWriteCutShortKeepsTheOldSettings) {
  TempDir tmp;
  ASSERT_TRUE(settings::save_settings(tmp.path(), "{\"old\":true}"));
  ::chmod((tmp.path() / "settings.json").c_str(), 0640);
  {
    // A file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error, which the
    // store can report as "File too large".
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    struct rlimit small = old_limit;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // 4096 bytes against a limit of 64. The result is kept and checked only after the limit and
    // the handler are restored, because a failing ASSERT leaves the test at once and later tests
    // would inherit both.
    auto saved = settings::save_settings(tmp.path(), std::string(4096, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write settings: File too large");
  }
  // The old document must be whole, not cut off or mixed with the new one, and the unfinished
  // write must leave no file behind.
  EXPECT_EQ(*settings::load_settings(tmp.path()), "{\"old\":true}");
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"settings.json"});
  // Replacing keeps the permission bits the user gave the file.
  ASSERT_TRUE(settings::save_settings(tmp.path(), "{\"new\":true}"));
  struct stat info {};
  ASSERT_EQ(::stat((tmp.path() / "settings.json").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. 0640 differs from the 0600 a new
  // file gets, so the mode can only have come from the replaced file.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(*settings::load_settings(tmp.path()), "{\"new\":true}");
}

// ---- modes ----

// What the stores write holds the user's data: under the umask most desktops
// give (022), each file, and the journal and WAL that SQLite makes beside a
// database, is readable by its owner alone.
TEST(Stores, WhatTheyWriteIsTheirUsersAloneUnderUmask022) {
  // The umask belongs to the whole process, so the old value is kept and put back once the files
  // exist. With 022 a file created with mode 0666 would come out as 0644, readable by others.
  const mode_t before = ::umask(022);
  TempDir tmp;
  ASSERT_TRUE(settings::save_settings(tmp.path(), "{}"));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://a.test/", "A", 100));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://a.test/", "A", "", "[]", 100));
  // This connection stays open to the end of the test, because SQLite normally removes the -wal
  // and -shm files when the last connection closes.
  auto wal = sqlite::Connection::open(tmp.path() / "community.sqlite3");
  ASSERT_TRUE(wal) << wal.error();
  ASSERT_TRUE(
      wal->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
  ::umask(before);
  const std::vector<std::string> files = {"settings.json",         "history.db",
                                          "bookmarks.db",          "community.sqlite3",
                                          "community.sqlite3-wal", "community.sqlite3-shm"};
  for (const auto& name : files) {
    struct stat info {};
    ASSERT_EQ(::stat((tmp.path() / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

// ---- history.db ----

std::vector<std::string> urls_of(const std::vector<history::HistoryEntry>& entries) {
  // Keeps the order of the entries, so comparing with an expected list checks the sorting too.
  std::vector<std::string> urls;
  for (const auto& e : entries) urls.push_back(e.url);
  return urls;
}

TEST(History, RepeatedVisitsKeepOneRowWithTheFirstTitle) {
  TempDir tmp;
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://a.test/", "First", 100));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://a.test/", "Second", 200));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://b.test/", "", 150));
  auto entries = history::get_history(tmp.path(), -1);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  // First in the list because its second visit at 200 is newer than the other url's at 150.
  const auto& a = (*entries)[0];
  EXPECT_EQ(a.url, "https://a.test/");
  EXPECT_EQ(a.title, "First");
  EXPECT_EQ(a.visit_time, 200);
  EXPECT_EQ(a.visit_count, 2);
  EXPECT_FALSE(a.favicon);
  const auto& b = (*entries)[1];
  EXPECT_EQ(b.title, "");
  EXPECT_EQ(b.visit_count, 1);
  // The id is still 1: a repeated visit updates the row in place, unlike a repeated bookmark,
  // which gets a new id.
  EXPECT_EQ(dump(a.to_json()),
            "{\"id\":1,\"url\":\"https://a.test/\",\"title\":\"First\",\"visit_time\":200,"
            "\"visit_count\":2,\"favicon\":null}");
  RawDb raw(tmp.path() / "history.db");
  // An empty title is stored as empty text. A NULL there would make the whole listing fail to
  // read.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM history WHERE title IS NULL"), 0);
}

TEST(History, LimitsFollowSqlite) {
  TempDir tmp;
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(
        history::add_history_entry(tmp.path(), "https://x.test/" + std::to_string(i), "t", i * 10));
  }
  struct Case {
    std::int32_t limit;
    std::vector<std::string> urls;
  };
  // The limit reaches SQLite's LIMIT unchanged, where 0 gives no rows and a negative number means
  // no limit.
  for (const auto& c : std::vector<Case>{
           {0, {}},
           {2, {"https://x.test/5", "https://x.test/4"}},
           {-1,
            {"https://x.test/5", "https://x.test/4", "https://x.test/3", "https://x.test/2",
             "https://x.test/1"}},
       }) {
    auto entries = history::get_history(tmp.path(), c.limit);
    ASSERT_TRUE(entries);
    EXPECT_EQ(urls_of(*entries), c.urls) << "limit " << c.limit;
  }
}

TEST(History, SearchUsesLikeWildcardsAndCapsAtFifty) {
  TempDir tmp;
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://abc.test/", "letters", 3));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://www.example.org/", "x", 2));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://other.test/", "Ünïcode", 1));
  // These visits have times 100 to 159, later than the three above, so they fill the first places
  // of any search that matches everything.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://many.test/" + std::to_string(i),
                                           "many", 100 + i));
  }
  struct Case {
    std::string query;
    std::size_t count;
    std::string first;
  };
  // The empty query matches all 63 rows but answers 50, newest first. In "a_c" the underscore
  // stands for any one character and so finds "abc", and "%other%" shows that a percent sign in
  // the query also works as a wildcard.
  for (const auto& c : std::vector<Case>{
           {"", 50, "https://many.test/59"},
           {"a_c", 1, "https://abc.test/"},
           {"EXAMPLE", 1, "https://www.example.org/"},
           {"LETTERS", 1, "https://abc.test/"},
           {"üNÏ", 0, ""},  // LIKE folds ASCII letters only
           {"%other%", 1, "https://other.test/"},
           {"no such thing", 0, ""},
       }) {
    auto entries = history::search_history(tmp.path(), c.query);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), c.count) << c.query;
    // front() on an empty vector is undefined, so the first url is compared only where a match is
    // expected.
    if (c.count > 0) {
      EXPECT_EQ(entries->front().url, c.first) << c.query;
    }
  }
}

// The listing and the search order by each url's latest recorded visit, which
// replaces the time even when it is older, and the search answers only the
// fifty newest of its matches.
TEST(History, ListingAndSearchFollowEachUrlsLatestVisit) {
  TempDir tmp;
  auto news = [](int i) { return "https://n" + std::to_string(i) + ".test/"; };
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(
        history::add_history_entry(tmp.path(), news(i), "News " + std::to_string(i), 1000 + i));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://o" + std::to_string(i) + ".test/",
                                           "other", 2000 + i));
  }
  // These two revisits move entry 3 from time 1003 up to 5000 and entry 59 from 1059 down to 10,
  // making them the newest and the oldest.
  ASSERT_TRUE(history::add_history_entry(tmp.path(), news(3), "again", 5000));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), news(59), "again", 10));

  // The three latest times are 5000, 2002 and 2001.
  EXPECT_EQ(urls_of(*history::get_history(tmp.path(), 3)),
            (std::vector<std::string>{news(3), "https://o2.test/", "https://o1.test/"}));
  auto all = history::get_history(tmp.path(), -1);
  ASSERT_TRUE(all) << all.error();
  // 60 news urls and 3 others; the two revisits add no rows.
  ASSERT_EQ(all->size(), 63u);
  EXPECT_EQ(all->front().title, "News 3");
  EXPECT_EQ(all->front().visit_count, 2);
  EXPECT_EQ(all->back().url, news(59));
  EXPECT_EQ(all->back().visit_time, 10);

  // Entry 3 leads, then 58 down to 10 fill the other 49 places. Entry 59 matches as well but is
  // now too old for the fifty.
  std::vector<std::string> newest_news = {news(3)};
  for (int i = 58; newest_news.size() < 50; --i) newest_news.push_back(news(i));
  // The urls contain no "news", so the match comes from the titles, with ASCII case ignored.
  auto found = history::search_history(tmp.path(), "nEwS");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(urls_of(*found), newest_news);
}

// Texts reach the file as they were given: quotes and SQL in them are data,
// both when stored and when searched for.
TEST(History, QuotesAndSqlInTextsAreKeptAsText) {
  TempDir tmp;
  const std::string url = "https://q.test/?a='1'); DROP TABLE history; --";
  ASSERT_TRUE(history::add_history_entry(tmp.path(), url, "it's \"quoted\"", 1));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://plain.test/", "plain", 2));
  auto found = history::search_history(tmp.path(), "it's \"");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(urls_of(*found), std::vector<std::string>{url});
  EXPECT_EQ(found->front().title, "it's \"quoted\"");
  // Pasted into the statement, this text could turn the condition true for each row. Bound as a
  // value it is only a string that no entry contains.
  EXPECT_EQ(history::search_history(tmp.path(), "' OR '1'='1")->size(), 0u);
  // Both rows being there shows that the DROP TABLE inside the stored url was not run.
  EXPECT_EQ(history::get_history(tmp.path(), -1)->size(), 2u);
}

TEST(History, ClearHistoryAtTheBoundary) {
  struct Case {
    std::int64_t older_than;
    std::vector<std::string> kept;
  };
  // Zero and negative values clear everything. Otherwise rows older than the value go and a row
  // exactly at it stays: 150 keeps the visit at 150, 151 removes it.
  for (const auto& c : std::vector<Case>{
           {0, {}},
           {-5, {}},
           {150, {"https://c.test/", "https://b.test/"}},
           {151, {"https://c.test/"}},
       }) {
    // A new directory for each case, since clearing changes the rows the next case would start
    // from.
    TempDir tmp;
    ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://a.test/", "a", 100));
    ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://b.test/", "b", 150));
    ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://c.test/", "c", 200));
    ASSERT_TRUE(history::clear_history(tmp.path(), c.older_than));
    EXPECT_EQ(urls_of(*history::get_history(tmp.path(), -1)), c.kept) << c.older_than;
  }
}

TEST(History, IdsAreNeverReusedAndMissingIdsDeleteQuietly) {
  TempDir tmp;
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://a.test/", "a", 1));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://b.test/", "b", 2));
  // Deleting an id that no row has counts as success and leaves the other rows alone.
  ASSERT_TRUE(history::delete_history_entry(tmp.path(), 999));
  ASSERT_TRUE(history::delete_history_entry(tmp.path(), 1));
  EXPECT_EQ(urls_of(*history::get_history(tmp.path(), -1)),
            std::vector<std::string>{"https://b.test/"});
  ASSERT_TRUE(history::clear_history(tmp.path(), 0));
  ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://a.test/", "a", 3));
  // Ids 1 and 2 were given out before the table was emptied, so the new row gets 3. Without a
  // lasting record of the highest id, SQLite would begin again at 1.
  EXPECT_EQ(history::get_history(tmp.path(), 1)->front().id, 3);
}

TEST(History, FreshDirectoryGetsFileTableAndIndex) {
  TempDir tmp;
  fs::path data = tmp.path() / "com.vendrix.ovex-browser";
  // Merely reading is enough to create the directory, the database and its schema.
  ASSERT_TRUE(history::get_history(data, 10));
  RawDb raw(data / "history.db");
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('history','idx_url')"),
            2);
}

TEST(History, RowsThatDoNotReadFailTheWholeList) {
  struct Case {
    std::string insert;
    std::string error;
  };
  // The first row has no title to read as text. The second has a visit count of 3000000000, above
  // the 2147483647 that a signed 32-bit integer holds.
  for (const auto& c : std::vector<Case>{
           {"INSERT INTO history (url, title, visit_time) VALUES ('https://n.test/', NULL, 5)",
            "Invalid column type Null at index: 2, name: title"},
           {"INSERT INTO history (url, title, visit_time, visit_count) VALUES "
            "('https://big.test/', 't', 5, 3000000000)",
            "Integer 3000000000 out of range at index 4"},
       }) {
    TempDir tmp;
    // A readable row stands beside the bad one, to show that the list fails as a whole instead of
    // leaving the bad row out.
    ASSERT_TRUE(history::add_history_entry(tmp.path(), "https://fine.test/", "fine", 10));
    // The store offers no way to write such rows, so they go in through raw SQL. The temporary
    // connection is gone at the end of the statement, before the store opens the file.
    RawDb(tmp.path() / "history.db").exec(c.insert);
    auto listed = history::get_history(tmp.path(), -1);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.error);
    auto searched = history::search_history(tmp.path(), "");
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.error(), c.error);
  }
}

TEST(History, AFileThatIsNotADatabaseGivesSqlitesText) {
  TempDir tmp;
  // A SQLite file begins with a fixed header text, and this one holds nothing but "x". Reading and
  // adding must both pass on SQLite's message rather than replace the file.
  write_file(tmp.path() / "history.db", std::string(4096, 'x'));
  auto entries = history::get_history(tmp.path(), 10);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), "file is not a database");
  EXPECT_EQ(history::add_history_entry(tmp.path(), "u", "t", 1).error(), "file is not a database");
}

// ---- bookmarks.db ----

std::vector<std::string> titles_of(const std::vector<bookmarks::Bookmark>& list) {
  std::vector<std::string> titles;
  for (const auto& b : list) titles.push_back(b.title);
  return titles;
}

TEST(Bookmarks, ReplacingAUrlGivesANewId) {
  TempDir tmp;
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://site-a/", "A", "Work", "x", 1));
  auto first = bookmarks::get_bookmarks(tmp.path(), "");
  ASSERT_TRUE(first);
  // Same url, but every other field differs, so what remains shows whether old and new values were
  // mixed.
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://site-a/", "B", "Home", "", 2));
  auto second = bookmarks::get_bookmarks(tmp.path(), "");
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().title, "B");
  EXPECT_EQ(second->front().folder, "Home");
  // The old row is replaced by a new one instead of being updated, so an id held from before the
  // second add no longer finds the bookmark.
  EXPECT_GT(*second->front().id, *first->front().id);
  EXPECT_EQ(dump(second->front().to_json()),
            "{\"id\":2,\"url\":\"https://site-a/\",\"title\":\"B\",\"folder\":\"Home\",\"tags\":"
            "\"\",\"created_at\":2,\"favicon\":null}");
}

TEST(Bookmarks, FoldersListAndFilterExactly) {
  TempDir tmp;
  // A store without bookmarks has no folders, not even a default one.
  EXPECT_EQ(bookmarks::get_bookmark_folders(tmp.path()).value(), std::vector<std::string>{});
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://1/", "one", "b", "", 10));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://2/", "two", "A", "", 30));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://3/", "three", "a", "", 20));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://4/", "four", "Work", "", 40));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://5/", "five", "", "", 50));
  // Sorted by byte value, where capitals come before small letters: "A", "Work", "a", "b", with
  // the empty name first.
  EXPECT_EQ(bookmarks::get_bookmark_folders(tmp.path()).value(),
            (std::vector<std::string>{"", "A", "Work", "a", "b"}));
  struct Case {
    std::string folder;
    std::vector<std::string> titles;
  };
  // An empty folder argument means no filter and lists all five by falling creation time, 50 down
  // to 10. Any other name must match in case too, so "work" does not find "Work".
  for (const auto& c : std::vector<Case>{
           {"", {"five", "four", "two", "three", "one"}},
           {"Work", {"four"}},
           {"work", {}},
           {"a", {"three"}},
       }) {
    EXPECT_EQ(titles_of(*bookmarks::get_bookmarks(tmp.path(), c.folder)), c.titles) << c.folder;
  }
}

TEST(Bookmarks, SearchCoversUrlTitleAndTags) {
  TempDir tmp;
  ASSERT_TRUE(
      bookmarks::add_bookmark(tmp.path(), "https://radio.test/", "Radio", "F", "news,music", 1));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://docs.test/", "Manual", "F", "", 2));
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // Each of the first three queries occurs in one field alone: "music" in the tags, "DOCS" in the
  // url, "manual" in the title. Case is ignored here, unlike in the folder filter.
  for (const auto& c : std::vector<Case>{
           {"music", {"Radio"}},
           {"DOCS", {"Manual"}},
           {"manual", {"Manual"}},
           {"", {"Manual", "Radio"}},
           {"r_dio", {"Radio"}},
       }) {
    EXPECT_EQ(titles_of(*bookmarks::search_bookmarks(tmp.path(), c.query)), c.titles) << c.query;
  }
}

TEST(Bookmarks, DeleteAndRowsWrittenByOthers) {
  TempDir tmp;
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://1/", "one", "F", "", 1));
  // No row has id 42, so this succeeds and the bookmark stays.
  ASSERT_TRUE(bookmarks::delete_bookmark(tmp.path(), 42));
  ASSERT_EQ(bookmarks::get_bookmarks(tmp.path(), "")->size(), 1u);
  ASSERT_TRUE(bookmarks::delete_bookmark(tmp.path(), 1));
  ASSERT_EQ(bookmarks::get_bookmarks(tmp.path(), "")->size(), 0u);
  RawDb(tmp.path() / "bookmarks.db")
      .exec("INSERT INTO bookmarks (url, title, created_at) VALUES ('https://other/', 't', 1)");
  // The column default applies, but tags stay NULL and cannot be read as text.
  EXPECT_EQ(bookmarks::get_bookmark_folders(tmp.path()).value(),
            std::vector<std::string>{"Default"});
  // Listing the folders worked on the same row because it does not need the tags, while a full
  // bookmark does.
  EXPECT_EQ(bookmarks::get_bookmarks(tmp.path(), "").error(),
            "Invalid column type Null at index: 4, name: tags");
}

// Unlike the history's, the bookmark search has no cap; it looks at url,
// title and tags, not at the folder.
TEST(Bookmarks, SearchAnswersEveryMatchNewestFirst) {
  TempDir tmp;
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string title = "Song " + std::to_string(i);
    ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://s" + std::to_string(i) + ".test/",
                                        title, "F", "music", i));
    // Creation times rise with i, so putting each title in front builds the newest-first order the
    // search must return.
    expected.insert(expected.begin(), title);
  }
  // The newest row of all, with "music" as its folder only. If the search looked at folders, it
  // would come first in the result.
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://x.test/", "x", "music", "", 100));
  EXPECT_EQ(titles_of(*bookmarks::search_bookmarks(tmp.path(), "MUSIC")), expected);
}

TEST(Bookmarks, QuotesAndSqlInTextsAreKeptAsText) {
  TempDir tmp;
  const std::string folder = "O'Reilly'); DROP TABLE bookmarks; --";
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://o.test/", "it's", folder, "a'b", 1));
  ASSERT_TRUE(bookmarks::add_bookmark(tmp.path(), "https://p.test/", "plain", "F", "", 2));
  // The folder given as a filter is compared as plain text as well, so the name with the quote and
  // the SQL finds its own bookmark.
  EXPECT_EQ(titles_of(*bookmarks::get_bookmarks(tmp.path(), folder)),
            std::vector<std::string>{"it's"});
  EXPECT_EQ(titles_of(*bookmarks::search_bookmarks(tmp.path(), "a'b")),
            std::vector<std::string>{"it's"});
  EXPECT_EQ(bookmarks::get_bookmarks(tmp.path(), "' OR '1'='1")->size(), 0u);
  // The table still answers after both searches, and the hostile-looking name comes back
  // unchanged.
  EXPECT_EQ(bookmarks::get_bookmark_folders(tmp.path()).value(),
            (std::vector<std::string>{"F", folder}));
}

TEST(Bookmarks, ImportRequestPrintsAndTouchesNothing) {
  TempDir tmp;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bookmarks::import_bookmarks("chrome"), 0);
  // Fetching the captured text also ends the capture, so later output goes to the real stdout
  // again.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Importing bookmarks from: chrome\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---- both stores ----

// Another program holding a store's file locked is waited for, up to five
// seconds, rather than failing the command at once.
TEST(Stores, AFileLockedByAnotherConnectionIsWaitedFor) {
  // The command is kept as a function of the directory, so reads and writes of both stores pass
  // through the same locking steps.
  struct Case {
    std::string name;
    std::string file;
    std::function<Result<void>(const fs::path&)> command;
  };
  std::vector<Case> cases = {
      {"recording a visit", "history.db",
       [](const fs::path& dir) { return history::add_history_entry(dir, "https://w/", "w", 1); }},
      {"listing the history", "history.db",
       [](const fs::path& dir) -> Result<void> {
         // A listing returns its rows, but the table needs Result<void>, so the rows are dropped
         // and only an error is carried over.
         if (auto listed = history::get_history(dir, -1); !listed) return fail(listed.error());
         return {};
       }},
      {"adding a bookmark", "bookmarks.db",
       [](const fs::path& dir) {
         return bookmarks::add_bookmark(dir, "https://w/", "w", "F", "", 1);
       }},
      {"listing the folders", "bookmarks.db",
       [](const fs::path& dir) -> Result<void> {
         if (auto listed = bookmarks::get_bookmark_folders(dir); !listed)
           return fail(listed.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The first run, without a lock, creates the file and its tables, so the second run meets the
    // lock on a finished database.
    ASSERT_TRUE(c.command(tmp.path())) << c.name;
    RawDb other(tmp.path() / c.file);
    // An exclusive transaction keeps out readers as well as writers here, so the two listing
    // commands have to wait too.
    other.exec("BEGIN EXCLUSIVE");
    // Lets go after 300 milliseconds, far less than the wait allowed, while the command below is
    // blocked on this thread.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      other.exec("COMMIT");
    });
    auto result = c.command(tmp.path());
    // The thread uses the connection by reference and must end before it goes out of scope. A
    // std::thread destroyed while still joinable would end the program.
    release.join();
    EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
  }
  // Held for longer, the lock fails the command with SQLite's own text.
  TempDir tmp;
  // Makes the file and table beforehand; a limit of 0 asks for no rows.
  ASSERT_TRUE(history::get_history(tmp.path(), 0));
  RawDb other(tmp.path() / "history.db");
  other.exec("BEGIN EXCLUSIVE");
  // The lock is released only after this call returns, so the add waits out its full time before
  // it fails.
  EXPECT_EQ(history::add_history_entry(tmp.path(), "https://w/", "w", 1).error(),
            "database is locked");
  other.exec("COMMIT");
  // The add that failed left no row behind, and the store works again once the lock is gone.
  EXPECT_EQ(history::get_history(tmp.path(), -1)->size(), 0u);
}

}  // namespace
}  // namespace ovex::browser_data
