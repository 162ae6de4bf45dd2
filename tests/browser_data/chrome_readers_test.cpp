/*
 * Feeds the Chrome profile readers small hand-made profiles and pins down what they return, skip
 * and report. A typical test writes bookmarks, SQLite databases, manifests or session files under
 * profile() and then calls a static method of ChromeMigrationManager with profile_text(); the JSON
 * parser, the byte scan and the CSV splitter run on strings alone. Extractors and their counting
 * counterparts are checked side by side, because they treat damaged or incomplete data
 * differently. A missing source is an empty success, unreadable bookmarks are an empty list, and
 * an unreadable database is an error. The fixture's TearDown also looks for leftover temporary
 * files and log records, so a test can fail after its own body has passed.
 */
#include <gtest/gtest.h>

#include "browser_data/chrome_migration.h"
#include "chrome_env.h"

namespace ovex::browser_data::migration {
namespace {

namespace fs = std::filesystem;
using testing::ChromeTest;
using testing::Login;
using testing::make_history;
using testing::make_login_data;
using testing::Visit;
using testing::write_file;

// Mixes usable entries with ones the extractor must drop: a bookmark without a name, one whose url
// is a number, one whose type is in capitals, and one below a "separator", whose children are not
// visited. A folder without a name is kept and shows up as "Unknown" in the path of its children.
constexpr const char* kBookmarks = R"({
  "checksum": "0",
  "roots": {
    "bookmark_bar": {"type": "folder", "name": "Bookmarks bar", "children": [
      {"type": "url", "name": "Top", "url": "https://top.test/"},
      {"type": "folder", "name": "News", "children": [
        {"type": "url", "name": "Paper", "url": "https://paper.test/"},
        {"type": "url", "name": "Wire", "url": "https://wire.test/"}
      ]}
    ]},
    "synced": {"type": "folder", "name": "Mobile", "children": [
      {"type": "url", "name": "Phone", "url": "https://phone.test/"}
    ]},
    "other": {"type": "folder", "name": "Other", "children": [
      {"type": "folder", "children": [{"type": "url", "name": "Lost", "url": "https://lost.test/"}]},
      {"type": "url", "url": "https://nameless.test/"},
      {"type": "url", "name": "Numeric", "url": 42},
      {"type": "URL", "name": "Shouting", "url": "https://shout.test/"},
      {"type": "separator", "children": [{"type": "url", "name": "Hidden", "url": "https://h/"}]}
    ]}
  },
  "version": 1
})";

// Flattens the list to one line per bookmark, so a single string comparison covers count, order
// and all three fields.
std::string describe(const std::vector<ChromeBookmark>& list) {
  std::string out;
  for (const auto& b : list) out += b.folder + "|" + b.name + "|" + b.url + "\n";
  return out;
}

// Children keep their order in the file, but the roots do not: "synced" stands before "other" in
// the text, yet Other/Unknown is expected before Mobile.
TEST_F(ChromeTest, BookmarksWalkTheRootsInDocumentOrder) {
  write_file(profile() / "Bookmarks", kBookmarks);
  EXPECT_EQ(describe(ChromeMigrationManager::extract_bookmarks(profile_text())),
            "Bookmarks bar|Top|https://top.test/\n"
            "Bookmarks bar/News|Paper|https://paper.test/\n"
            "Bookmarks bar/News|Wire|https://wire.test/\n"
            "Other/Unknown|Lost|https://lost.test/\n"
            "Mobile|Phone|https://phone.test/\n");
}

// The texts fail in different ways: broken syntax, no roots, an array at the top, a byte that is
// not valid UTF-8, and trailing data after a complete document. The extractor and the counter must
// agree on nothing for all of them, with no partial result from the valid part in the last one.
TEST_F(ChromeTest, UnreadableBookmarksGiveNothing) {
  for (std::string text : {std::string("{not json"), std::string(R"({"version": 1})"),
                           std::string(R"([1, 2])"), std::string("{\"roots\": \"\xFF\"}"),
                           // A whole document, then a NUL byte and anything at all.
                           std::string(kBookmarks) + '\0' + "{not json"}) {
    write_file(profile() / "Bookmarks", text);
    EXPECT_TRUE(ChromeMigrationManager::extract_bookmarks(profile_text()).empty()) << text;
    EXPECT_EQ(ChromeMigrationManager::count_bookmarks(profile_text()), 0u) << text;
  }
  // A missing file gives the same empty answer as an unreadable one.
  fs::remove(profile() / "Bookmarks");
  EXPECT_TRUE(ChromeMigrationManager::extract_bookmarks(profile_text()).empty());
}

// Folders nested `levels` deep below the bookmark bar, with one bookmark at the bottom.
std::string nested_bookmarks(int levels) {
  // The first folder becomes the value of bookmark_bar itself, so the bar is one of the levels.
  // With levels = 2 the bookmark sits in the folder path "f/f".
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += R"({"type": "folder", "name": "f", "children": [)";
    close += "]}";
  }
  return R"({"roots": {"bookmark_bar": )" + open +
         R"({"type": "url", "name": "deep", "url": "https://deep.test/"})" + close + "}}";
}

// The bound lies between 1000 levels, where the bookmark is found, and 1001, where it is not. The
// case with 100000 levels must end in an empty list and a note, not in a crash.
TEST_F(ChromeTest, DeepFoldersAreReadUpToAGenerousBoundAndNamedPastIt) {
  struct Case {
    int levels;
    std::size_t found;
  };
  const std::string file = (profile() / "Bookmarks").string();
  for (const auto& c : std::vector<Case>{{62, 1}, {63, 1}, {1000, 1}, {1001, 0}, {100000, 0}}) {
    write_file(profile() / "Bookmarks", nested_bookmarks(c.levels));
    // Fresh collectors in each round keep a note from one case out of the next.
    Skipped extracted, counted;
    auto bookmarks = ChromeMigrationManager::extract_bookmarks(profile_text(), &extracted);
    // This has to be an ASSERT, since bookmarks[0] is read below when one bookmark is expected.
    ASSERT_EQ(bookmarks.size(), c.found) << c.levels;
    EXPECT_EQ(ChromeMigrationManager::count_bookmarks(profile_text(), &counted), c.found)
        << c.levels;
    if (c.found == 1) {
      // The path has one character per folder and a slash between neighbours: 1000 levels give
      // 1000 + 999 = 1999 characters.
      EXPECT_EQ(bookmarks[0].folder.size(), c.levels * 2 - 1u);
      EXPECT_EQ(extracted, Skipped{});
      EXPECT_EQ(counted, Skipped{});
    } else {
      // The loss is reported through the Skipped argument, with the file's full path in front.
      // Extracting says "left out" and counting says "not counted", so the two texts are not
      // interchangeable.
      EXPECT_EQ(extracted,
                Skipped{file + ": bookmarks inside more than 1000 folders were left out"});
      EXPECT_EQ(counted,
                Skipped{file + ": bookmarks inside more than 1000 folders were not counted"});
    }
  }
}

TEST_F(ChromeTest, ParseJsonBoundedCountsNesting) {
  // "[[1]]" opens two arrays, so it passes with a limit of 2 and fails with 1. A bare number opens
  // nothing and passes even with a limit of 0.
  EXPECT_TRUE(parse_json_bounded("[[1]]", 2));
  EXPECT_FALSE(parse_json_bounded("[[1]]", 1));
  EXPECT_TRUE(parse_json_bounded("7", 0));
  EXPECT_FALSE(parse_json_bounded("[] x", 5));
  // The lengths 14 and 3 are passed explicitly because a string_view made from a plain literal
  // would stop at the NUL and see only "{}". With the NUL in view, the input must be refused even
  // when nothing comes after it.
  EXPECT_FALSE(parse_json_bounded(std::string_view("{}\0{\"name\": 1}", 14), 5));
  EXPECT_FALSE(parse_json_bounded(std::string_view("{}\0", 3), 5));
}

// Visit times grow with the index, 1000 units apart, so row 1499 is the newest at
// 13300000001499000. The 600 characters of padding leave room for at most six rows in a 4096-byte
// page, which spreads the table over hundreds of pages and lets a test damage one page without
// touching most rows.
std::vector<Visit> fifteen_hundred_visits() {
  std::vector<Visit> visits;
  for (int i = 0; i < 1500; ++i) {
    std::optional<std::string> title = "Page " + std::to_string(i) + " " + std::string(600, 't');
    // One title is NULL, at an index that falls inside the newest thousand, so the reader has to
    // deal with it.
    if (i == 1400) title.reset();
    visits.push_back(
        {"https://site.test/" + std::to_string(i) + "/", title, 13300000000000000LL + i * 1000});
  }
  return visits;
}

// The limit of 1000 applies before unreadable rows are dropped. The NULL title therefore costs a
// place, and the list is one short instead of being filled up with row 499.
TEST_F(ChromeTest, HistoryGivesTheThousandNewestMinusUnreadableRows) {
  make_history(profile() / "History", fifteen_hundred_visits());
  auto history = ChromeMigrationManager::extract_history(profile_text());
  ASSERT_TRUE(history) << history.error();
  // Rows 500 to 1499 are the newest thousand; row 1400 has a NULL title.
  ASSERT_EQ(history->size(), 999u);
  EXPECT_EQ(history->front().url, "https://site.test/1499/");
  EXPECT_EQ(history->front().last_visit_time, 13300000001499000LL);
  EXPECT_EQ(history->back().url, "https://site.test/500/");
  // The comparison is strict, so it rules out repeated rows as well as a wrong order. The loop
  // starts at 1 because it looks back one entry; the first one was checked above.
  for (std::size_t i = 1; i < history->size(); ++i) {
    EXPECT_GT((*history)[i - 1].last_visit_time, (*history)[i].last_visit_time);
    EXPECT_NE((*history)[i].url, "https://site.test/1400/");
  }
  // The first 38 characters are enough to show that url is written before title, without repeating
  // the long padded title.
  EXPECT_EQ(dump(history->front().to_json()).substr(0, 38),
            "{\"url\":\"https://site.test/1499/\",\"titl");
}

// The prefix of an error names the step that failed, copying the database or preparing the query.
// A profile without a History file is not an error and gives an empty list.
TEST_F(ChromeTest, HistoryFailuresCarryTheirPrefixes) {
  EXPECT_EQ(ChromeMigrationManager::extract_history(profile_text()).value().size(), 0u);
  // SQLite does not read the file header on opening, so a file of junk is noticed only when the
  // first statement is prepared. That is why the error carries the "Prepare query" prefix.
  write_file(profile() / "History", std::string(8192, 'z'));
  auto not_db = ChromeMigrationManager::extract_history(profile_text());
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error(), "Prepare query: file is not a database");

  fs::remove(profile() / "History");
  // A directory under the expected name makes the copy fail, before SQLite is involved. Only the
  // prefix is compared, as the rest is left open.
  fs::create_directory(profile() / "History");
  auto directory = ChromeMigrationManager::extract_history(profile_text());
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().starts_with("Copy History DB: ")) << directory.error();

  fs::remove(profile() / "History");
  testing::RawDb(profile() / "History").exec("CREATE TABLE other (x)");
  auto no_table = ChromeMigrationManager::extract_history(profile_text());
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error(), "Prepare query: no such table: urls");
}

// Overwrites the header of the page that holds `marker` so that reading it fails.
void corrupt_page_holding(const fs::path& file, const std::string& marker) {
  // ASSERT macros return from this helper alone, so the calling test goes on after a failure here.
  std::string bytes = testing::read_file(file);
  auto at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Takes the page size to be 4096 and counts from zero: a match at offset 20000 lies in page 4,
  // whose first byte is at 16384. The pages with index 0 and 1 are refused, because damage at the
  // start of the file, where the header and schema live, would make the query fail before it
  // returns a row.
  std::size_t page = at / 4096;
  ASSERT_GT(page, 1u);
  // The first byte of a b-tree page gives its type, and 0x77 is not a type SQLite knows, so the
  // page is rejected as malformed.
  bytes[page * 4096] = '\x77';
  write_file(file, bytes);
}

TEST_F(ChromeTest, HistoryThatBreaksMidwayIsAnErrorNotAShortList) {
  // An index on the visit time lets SQLite hand out rows before it reaches the
  // damaged page, so the failure comes in the middle of the rows.
  make_history(profile() / "History", fifteen_hundred_visits(),
               "CREATE INDEX visit_time_index ON urls (last_visit_time)");
  // The url followed by its title only occurs in the table row, not in the url index.
  corrupt_page_holding(profile() / "History", "https://site.test/1200/Page 1200 ");
  {
    // Runs a query on the damaged file with plain SQLite first, to prove that the fixture does
    // what the test needs. Row 1200 has 299 newer rows ahead of it, so the first steps succeed and
    // a later one fails.
    testing::RawDb raw(profile() / "History");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw.get(),
                       "SELECT url, title, last_visit_time FROM urls ORDER BY last_visit_time "
                       "DESC LIMIT 1000",
                       -1, &stmt, nullptr);
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
    // The statement must be finalized before its connection goes away at the end of the block. The
    // result of the last step stays in rc for the check below.
    sqlite3_finalize(stmt);
    ASSERT_GT(rows, 0) << "the fixture must fail midway, not at the start";
    ASSERT_NE(rc, SQLITE_DONE);
  }
  auto history = ChromeMigrationManager::extract_history(profile_text());
  // Rows read before the damage must not be handed out as if they were the whole history.
  ASSERT_FALSE(history) << history->size() << " rows answered as success";
  EXPECT_TRUE(history.error().starts_with("Query: database disk image is malformed"))
      << history.error();
}

// The list holds "<encrypted>" in place of whatever the database stores. A row appears only when
// its username is set and its password is a blob, so carol, four.test and erin are left out.
TEST_F(ChromeTest, PasswordsAreNeverRead) {
  make_login_data(profile() / "Login Data",
                  {
                      {"https://one.test/", "alice", "763130aabbccdd"},
                      {"https://two.test/", "bob", ""},  // an empty blob is still a blob
                      {"https://three.test/", "carol", std::nullopt},
                      {"https://four.test/", std::nullopt, "00"},
                      {"https://five.test/", "dave", "ff"},
                  });
  // An SQL string literal stores text where the other rows have a blob or NULL, which covers the
  // case of a value with the wrong type.
  testing::RawDb(profile() / "Login Data")
      .exec(
          "INSERT INTO logins (origin_url, username_value, password_value, signon_realm, "
          "date_created, blacklisted_by_user, scheme) VALUES ('https://six.test/', 'erin', "
          "'plain text', 'r', 1, 0, 0)");
  auto logins = ChromeMigrationManager::extract_passwords(profile_text());
  ASSERT_TRUE(logins) << logins.error();
  std::string seen;
  for (const auto& l : *logins) seen += l.url + " " + l.username + " " + l.password + "\n";
  EXPECT_EQ(seen,
            "https://one.test/ alice <encrypted>\n"
            "https://two.test/ bob <encrypted>\n"
            "https://five.test/ dave <encrypted>\n");
  EXPECT_EQ(dump(logins->front().to_json()),
            R"({"url":"https://one.test/","username":"alice","password":"<encrypted>"})");
  // The counter does not apply the extractor's conditions: it counts the five fixture rows and the
  // inserted one, although just three are listed.
  EXPECT_EQ(ChromeMigrationManager::count_passwords(profile_text()), 6u);
}

TEST_F(ChromeTest, LoginDataFailuresCarryTheirPrefixes) {
  EXPECT_TRUE(ChromeMigrationManager::extract_passwords(profile_text()).value().empty());
  // The text begins like a real SQLite header but breaks off, so a check of the opening words
  // alone would accept it.
  write_file(profile() / "Login Data", "SQLite format 3 but not really, just some bytes");
  auto broken = ChromeMigrationManager::extract_passwords(profile_text());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Prepare query: ")) << broken.error();
  // The counter has no way to return an error, so a database it cannot read counts as 0.
  EXPECT_EQ(ChromeMigrationManager::count_passwords(profile_text()), 0u);
}

TEST_F(ChromeTest, ExtensionsTakeTheFirstUsableManifest) {
  fs::path ext = profile() / "Extensions";
  fs::create_directories(ext / "aaaa" / "1.0_0");
  fs::create_directories(ext / "aaaa" / "2.0_0");
  // Whichever version the listing gives first gets the broken manifest.
  auto versions = testing::listing(ext / "aaaa");
  // Both elements are used below, so a listing of another length has to end the test here. If it
  // gives 2.0_0 first, that version is broken and the expected result is "Second 1.0_0".
  ASSERT_EQ(versions.size(), 2u);
  write_file(ext / "aaaa" / versions[0] / "manifest.json", "{\"name\": broken");
  write_file(ext / "aaaa" / versions[1] / "manifest.json",
             R"({"name": "Second", "version": ")" + versions[1] + R"("})");
  // A manifest that parses but lacks a name and a version is still usable and becomes "Unknown
  // 0.0.0". The extensions cccc, with a broken manifest, and dddd, with no version at all, are
  // dropped.
  write_file(ext / "bbbb" / "1" / "manifest.json", R"({"manifest_version": 3})");
  write_file(ext / "cccc" / "1" / "manifest.json", "{broken");
  fs::create_directories(ext / "dddd");
  write_file(ext / "Temp.txt", "not an extension");

  auto extensions = ChromeMigrationManager::check_extensions(profile_text());
  ASSERT_TRUE(extensions) << extensions.error();
  // The order of a directory listing is not fixed, so the result is compared by id.
  std::map<std::string, std::string> by_id;
  for (const auto& e : *extensions) {
    EXPECT_TRUE(e.compatible);
    by_id[e.id] = e.name + " " + e.version;
  }
  EXPECT_EQ(by_id, (std::map<std::string, std::string>{{"aaaa", "Second " + versions[1]},
                                                       {"bbbb", "Unknown 0.0.0"}}));
  // Counting looks at directories and not at manifests: aaaa, bbbb, cccc and dddd make 4, and the
  // plain file Temp.txt is ignored.
  EXPECT_EQ(ChromeMigrationManager::count_extensions(profile_text()), 4u);
}

TEST_F(ChromeTest, ExtensionsThatCannotBeListedAreAnError) {
  EXPECT_TRUE(ChromeMigrationManager::check_extensions(profile_text()).value().empty());
  // A file where the directory should be makes the listing fail. The reader passes the system's
  // message on without a prefix, while the counter answers 0.
  write_file(profile() / "Extensions", "a plain file");
  auto listed = ChromeMigrationManager::check_extensions(profile_text());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Not a directory");
  EXPECT_EQ(ChromeMigrationManager::count_extensions(profile_text()), 0u);
}

// Runs the byte scan without a file and returns the addresses. Along the way it checks that a
// recovered entry has the fixed title and a zero time, since the scanned bytes supply neither.
std::vector<std::string> scanned(std::string_view bytes) {
  std::vector<ChromeHistoryEntry> out;
  ChromeMigrationManager::scan_tab_bytes(bytes, kSearchResultsMarker, out);
  std::vector<std::string> urls;
  for (const auto& e : out) {
    EXPECT_EQ(e.title, "Recovered Tab");
    EXPECT_EQ(e.last_visit_time, 0);
    urls.push_back(e.url);
  }
  return urls;
}

TEST(TabScan, BoundariesOfTheByteScan) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::string> urls;
  };
  for (const auto& c : std::vector<Case>{
           {"\x01\x02https://a.test/x\0more https://a.test/x\0"
            "https://www.google.com/search?q=1\0"s,
            {"https://a.test/x"}},
           {"12345678https://"s, {}},
           {"https://"s, {}},
           {"https://x"s, {"https://x"}},
           {"http://x"s, {"http://x"}},
           {"http://"s, {}},
           {"xxhttp://a.b/c d http://e.f"s, {"http://a.b/c", "http://e.f"}},
           {"https://a.test/\x7f\x80https://b.test/"s, {"https://a.test/", "https://b.test/"}},
           // No address is looked for inside one already taken.
           {"http://a.test/http://b.test/ "s, {"http://a.test/http://b.test/"}},
           {"\xff\xfehttp://\xc3\xa9t\xc3\xa9"s, {"http://"}},
           // Repeats keep the place of their first sighting.
           {"http://b.test/ http://a.test/ http://b.test/ http://c.test/ http://a.test/ "
            "http://d.test/"s,
            {"http://b.test/", "http://a.test/", "http://c.test/", "http://d.test/"}},
       }) {
    EXPECT_EQ(scanned(c.bytes), c.urls) << c.bytes;
  }
}

TEST_F(ChromeTest, TabFilesAreScannedInOrderWithoutRepeats) {
  using namespace std::string_literals;
  // The address one.test occurs in three of the files and keeps its place from Current Session,
  // which is read first. Current Tabs then adds two.test, and Last Tabs adds three.test.
  write_file(profile() / "Current Session", "SNSS\0\0\0\x01https://one.test/\0"s);
  write_file(profile() / "Last Session", "1234567"s);  // 7 bytes: skipped whole
  write_file(profile() / "Current Tabs", "\0\0https://two.test/\x01https://one.test/\0"s);
  write_file(profile() / "Last Tabs", "\0\0https://one.test/\0http://three.test/"s);
  std::vector<std::string> urls;
  for (const auto& e : ChromeMigrationManager::extract_tabs(profile_text())) urls.push_back(e.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://one.test/", "https://two.test/",
                                            "http://three.test/"}));
  // Eight bytes hold the bare scheme and nothing after it, so the result stays at three addresses.
  write_file(profile() / "Last Session", "https://"s);
  EXPECT_EQ(ChromeMigrationManager::extract_tabs(profile_text()).size(), 3u);
}

TEST_F(ChromeTest, NewestNumberedSessionFilesAreReadAfterTheFixedNames) {
  using namespace std::string_literals;
  const fs::path sessions = profile() / "Sessions";
  write_file(profile() / "Current Session", "\0\0\0\0https://fixed.test/\0"s);
  // The newest file is the one with the largest number, not the last name in text order.
  // "Session_9441812756960602" sorts after this one as text, but its number has a digit less and
  // is smaller.
  write_file(sessions / "Session_13441812756960602", "\0\0\0\0https://new-session.test/\0"s);
  write_file(sessions / "Session_9441812756960602", "\0\0\0\0https://old-session.test/\0"s);
  write_file(sessions / "Tabs_13441812766855532", "\0\0\0\0https://new-tabs.test/\0"s);
  write_file(sessions / "Tabs_13441812766855531", "\0\0\0\0https://old-tabs.test/\0"s);
  // Names that are not a prefix and a number are not tab-state files.
  write_file(sessions / "Session_99999999999999999x", "\0\0\0\0https://not-a-number.test/\0"s);
  write_file(sessions / "Session_", "\0\0\0\0https://no-number.test/\0"s);
  // This number does not fit in 64 bits. It must be ignored, not wrapped or clamped into a value
  // that would beat the real files.
  write_file(sessions / "Tabs_99999999999999999999999", "\0\0\0\0https://too-large.test/\0"s);
  std::vector<std::string> urls;
  for (const auto& e : ChromeMigrationManager::extract_tabs(profile_text())) urls.push_back(e.url);
  // One Session file and one Tabs file are read, the newest of each kind, with the session first.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://fixed.test/", "https://new-session.test/",
                                            "https://new-tabs.test/"}));
}

TEST(CsvLine, FieldsSplitByTheQuoteRules) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  };
  // A quote switches quoting on or off anywhere in a field, so ab"c,d"e is the single field
  // abc,de. A doubled quote inside quotes gives one quote, and an unclosed quote runs to the end
  // of the line. An empty line is one empty field. Spaces and a trailing carriage return are kept,
  // so trimming is up to the caller.
  for (const auto& c : std::vector<Case>{
           {"a,b,c", {"a", "b", "c"}},
           {"", {""}},
           {"a,", {"a", ""}},
           {"\"x,y\",z", {"x,y", "z"}},
           {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}},
           {" a , b ", {" a ", " b "}},
           {"ab\"c,d\"e", {"abc,de"}},
           {"\"open,rest", {"open,rest"}},
           {"a\r", {"a\r"}},
           {"\"\"", {""}},
       }) {
    EXPECT_EQ(parse_csv_line(c.line), c.fields) << c.line;
  }
}

}  // namespace
}  // namespace ovex::browser_data::migration
