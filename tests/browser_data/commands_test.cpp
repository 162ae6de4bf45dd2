/*
 * Drives the browser data commands through the router with JSON text, so argument parsing,
 * threading and the form of the answers are tested together with the stores and the Chrome
 * readers. A Router is built with a data directory or with std::nullopt: the store commands need
 * the directory, while the Chrome imports work from their profilePath argument. Store tests are
 * sequences in which later calls depend on rows written by earlier ones. Chrome tests fill a
 * profile, often with populate, and compare whole answers as text, so a changed key order fails
 * them just as a wrong value does.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "browser_data/chrome_migration.h"
#include "browser_data/store.h"
#include "chrome_env.h"
#include "router_env.h"

namespace ovex::browser_data {
namespace {

namespace fs = std::filesystem;
using migration::ChromeMigrationManager;
using testing::ChromeTest;
using testing::make_history;
using testing::make_login_data;
using testing::Router;
using testing::TempDir;
using testing::write_file;

TEST(BrowserDataCommands, AllTwentyAreRegistered) {
  // Registration works without a data directory; its absence matters only when a command runs.
  Router r(std::nullopt);
  // The exact count together with the list of twenty names shows that no further command is
  // registered.
  EXPECT_EQ(r.router.registered_count(), 20u);
  for (const char* name : {"load_settings",
                           "save_settings",
                           "get_history",
                           "search_history",
                           "add_history_entry",
                           "delete_history_entry",
                           "clear_history",
                           "add_bookmark",
                           "get_bookmarks",
                           "search_bookmarks",
                           "delete_bookmark",
                           "get_bookmark_folders",
                           "import_bookmarks",
                           "discover_chrome_profiles",
                           "import_chrome_bookmarks",
                           "import_chrome_passwords",
                           "check_chrome_extensions",
                           "migrate_chrome_data",
                           "import_chrome_full",
                           "import_passwords_csv"}) {
    EXPECT_TRUE(r.router.is_registered(name)) << name;
  }
}

// One router is used throughout, and the order of the calls matters: the ids, the visit count and
// the empty lists at the end follow from the earlier calls. A command without a result answers
// null.
TEST(BrowserDataCommands, StoresThroughTheRouter) {
  TempDir tmp;
  Router r(tmp.path() / "data");
  EXPECT_EQ(r.text("load_settings", "{}"), "error: Settings file not found");
  // The settings travel as a string that happens to contain JSON. The store hands back the same
  // text, which is why the reply below is a quoted string and not an object.
  EXPECT_EQ(r.text("save_settings", R"({"settings": "{\"a\":1}"})"), "null");
  EXPECT_EQ(r.text("load_settings", "{}"), R"("{\"a\":1}")");
  EXPECT_EQ(
      r.text("add_history_entry", R"({"url": "https://a.test/", "title": "A", "visitTime": 100})"),
      "null");
  // The second visit to the same address updates the existing row instead of adding one. The count
  // becomes 2 and the time 200, but the title stays "A" although this call passes "B".
  EXPECT_EQ(
      r.text("add_history_entry", R"({"url": "https://a.test/", "title": "B", "visitTime": 200})"),
      "null");
  const std::string entry =
      R"([{"id":1,"url":"https://a.test/","title":"A","visit_time":200,"visit_count":2,)"
      R"("favicon":null}])";
  EXPECT_EQ(r.text("get_history", R"({"limit": 10})"), entry);
  // The query is in capitals and the stored address is not, so this match shows that the search
  // ignores case.
  EXPECT_EQ(r.text("search_history", R"({"query": "A.TEST"})"), entry);
  // There is no row with id 7; deleting it still succeeds.
  EXPECT_EQ(r.text("delete_history_entry", R"({"id": 7})"), "null");
  // The history is expected to be empty afterwards, although the entry's time of 200 is not below
  // 0.
  EXPECT_EQ(r.text("clear_history", R"({"olderThan": 0})"), "null");
  // A negative limit is a valid argument and is not refused.
  EXPECT_EQ(r.text("get_history", R"({"limit": -1})"), "[]");
  EXPECT_EQ(r.text("add_bookmark", R"({"url": "https://b/", "title": "T", "folder": "F",)"
                                   R"( "tags": "x,y", "createdAt": 5})"),
            "null");
  const std::string bookmark =
      R"([{"id":1,"url":"https://b/","title":"T","folder":"F","tags":"x,y","created_at":5,)"
      R"("favicon":null}])";
  EXPECT_EQ(r.text("get_bookmarks", R"({"folder": ""})"), bookmark);
  // Of the text fields only the tags "x,y" contain a "y", so this hit shows that the search covers
  // tags.
  EXPECT_EQ(r.text("search_bookmarks", R"({"query": "y"})"), bookmark);
  EXPECT_EQ(r.text("get_bookmark_folders", "{}"), R"(["F"])");
  EXPECT_EQ(r.text("delete_bookmark", R"({"id": 1})"), "null");
  EXPECT_EQ(r.text("get_bookmarks", R"({"folder": "F"})"), "[]");
  ::testing::internal::CaptureStdout();
  // The command answers 0 and prints a line to standard output. The capture is started just before
  // the call, so the comparison sees that line alone.
  EXPECT_EQ(r.text("import_bookmarks", R"({"source": "chrome"})"), "0");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Importing bookmarks from: chrome\n");
}

// The test's thread routes every call, as the GTK main thread does in the
// program, and also drives the router's executor; no SQLite call of the stores
// may happen on it.
TEST(BrowserDataCommands, StoreSqliteRunsOnTheStoreThreadOnly) {
  TempDir tmp;
  Router r(tmp.path() / "data");
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  // The observer runs on whichever thread makes the SQLite call and records that thread's id. The
  // vector is shared with the test's thread, hence the mutex.
  observe_store_sqlite_calls([&] {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  });
  // The ten history and bookmark commands, with the adding ones first so that the reads and
  // deletes after them have a row to work on.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"add_history_entry", R"({"url": "https://a.test/", "title": "A", "visitTime": 1})"},
      {"get_history", R"({"limit": 10})"},
      {"search_history", R"({"query": "a"})"},
      {"delete_history_entry", R"({"id": 1})"},
      {"clear_history", R"({"olderThan": 0})"},
      {"add_bookmark", R"({"url": "https://b/", "title": "T", "folder": "F", "tags": "",)"
                       R"( "createdAt": 5})"},
      {"get_bookmarks", R"({"folder": ""})"},
      {"search_bookmarks", R"({"query": "b"})"},
      {"get_bookmark_folders", "{}"},
      {"delete_bookmark", R"({"id": 1})"},
  };
  for (const auto& [command, args] : calls) {
    // The lock is released before the command runs. Holding it across r.call would block the
    // observer on the store thread while this thread waits for the reply.
    const std::size_t before = [&] {
      std::lock_guard lock(mutex);
      return threads.size();
    }();
    auto reply = r.call(command, args);
    EXPECT_TRUE(reply) << command << ": " << (reply ? "" : reply.error());
    std::lock_guard lock(mutex);
    // Without this check a command that never reached SQLite would pass, because the loop below
    // would have nothing to compare.
    EXPECT_GT(threads.size(), before) << command << " made no SQLite call";
    // Looks only at the ids added by this command, so a failure is reported under the right name.
    for (std::size_t i = before; i < threads.size(); ++i)
      EXPECT_NE(threads[i], std::this_thread::get_id()) << command << " ran SQLite on the caller";
  }
  // The observer refers to mutex and threads, which are destroyed before the router, so it has to
  // be removed while they still exist. The loop above uses EXPECT and not ASSERT, so a failed
  // check does not skip this line.
  observe_store_sqlite_calls(nullptr);
}

TEST(BrowserDataCommands, ArgumentsAreReadStrictlyByKey) {
  TempDir tmp;
  // The temporary directory is itself the data directory, which lets the last check see any file a
  // refused command might have created.
  Router r(tmp.path());
  struct Case {
    std::string command, args, error;
  };
  // Values are not converted: the text "10" and the fraction 10.0 are both refused as a limit, and
  // 3000000000 is above the 32-bit maximum of 2147483647. A missing key, null and an object in
  // place of a string are refused as well. Keys must match exactly, so profile_path does not stand
  // in for profilePath. With no arguments at all, add_bookmark names url, the first one.
  for (const auto& c : std::vector<Case>{
           {"get_history", R"({"limit": "10"})", "invalid args `limit` for command `get_history`"},
           {"get_history", R"({"limit": 10.0})", "invalid args `limit` for command `get_history`"},
           {"get_history", R"({"limit": 3000000000})",
            "invalid args `limit` for command `get_history`"},
           {"clear_history", R"({"olderThan": null})",
            "invalid args `olderThan` for command `clear_history`"},
           {"add_bookmark", "{}", "invalid args `url` for command `add_bookmark`"},
           {"add_history_entry", R"({"url": "u", "title": "t"})",
            "invalid args `visitTime` for command `add_history_entry`"},
           {"save_settings", R"({"settings": {}})",
            "invalid args `settings` for command `save_settings`"},
           {"import_chrome_full", R"({"profile_path": "/x"})",
            "invalid args `profilePath` for command `import_chrome_full`"},
           {"import_passwords_csv", R"({"csvContent": 5})",
            "invalid args `csvContent` for command `import_passwords_csv`"},
       }) {
    auto reply = r.call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args;
    // Compares the start only, since further detail may follow the name of the argument and the
    // command.
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
  }
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a refused command must not touch the data directory";
}

TEST(BrowserDataCommands, NoDataDirectoryIsReportedByEveryStoreCommand) {
  Router r(std::nullopt);
  // The arguments are all valid, so the error can only come from the missing directory and not
  // from parsing.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"load_settings", "{}"},
           {"save_settings", R"({"settings": "x"})"},
           {"get_history", R"({"limit": 1})"},
           {"search_history", R"({"query": ""})"},
           {"add_history_entry", R"({"url": "u", "title": "t", "visitTime": 1})"},
           {"delete_history_entry", R"({"id": 1})"},
           {"clear_history", R"({"olderThan": 1})"},
           {"add_bookmark",
            R"({"url": "u", "title": "t", "folder": "", "tags": "", "createdAt": 1})"},
           {"get_bookmarks", R"({"folder": ""})"},
           {"search_bookmarks", R"({"query": ""})"},
           {"delete_bookmark", R"({"id": 1})"},
           {"get_bookmark_folders", "{}"},
       }) {
    EXPECT_EQ(r.text(command, args), "error: Failed to get app data dir") << command;
  }
  ::testing::internal::CaptureStdout();
  // This command needs no data directory and still answers 0. Its printed line is captured only to
  // keep it out of the test output.
  EXPECT_EQ(r.text("import_bookmarks", R"({"source": "x"})"), "0");
  ::testing::internal::GetCapturedStdout();
}

// ---- Chrome import ----

std::string path_args(const fs::path& profile) {
  // Goes through Json so that special characters in the path are escaped properly.
  return dump(Json{{"profilePath", profile.string()}});
}

// The full import answers with five lists and their counts, while the migration command has no
// passwords or extensions. An empty profile and a path that does not exist both give empty lists
// and not an error.
TEST_F(ChromeTest, FullImportOfAnEmptyDirectoryIsTheSortedEmptyAnswer) {
  fs::create_directories(profile());
  Router r(std::nullopt);
  EXPECT_EQ(r.text("import_chrome_full", path_args(profile())),
            R"({"bookmarks":[],"bookmarks_count":0,"extensions":[],"extensions_count":0,)"
            R"("history":[],"history_count":0,"passwords":[],"passwords_count":0,"tabs":[],)"
            R"("tabs_count":0})");
  EXPECT_EQ(r.text("migrate_chrome_data", path_args(profile_root.path() / "nowhere")),
            R"({"bookmarks":[],"bookmarks_count":0,"history":[],"history_count":0,"tabs":[],)"
            R"("tabs_count":0})");
}

// Puts one item into each source the import reads and works the tag into it, so an answer shows
// which profile it came from. No directories are made here; write_file is relied on to create the
// parents.
void populate(const fs::path& profile, const std::string& tag) {
  write_file(profile / "Bookmarks",
             R"({"roots": {"bookmark_bar": {"type": "folder", "name": "Bar", "children": [)"
             R"({"type": "url", "name": "B)" +
                 tag + R"(", "url": "https://b.test/)" + tag + R"("}]}}})");
  make_history(profile / "History", {{"https://h.test/" + tag, "H" + tag, 42}});
  make_login_data(profile / "Login Data", {{"https://l.test/" + tag, "user" + tag, "0102"}});
  write_file(profile / "Extensions" / "ext" / "1" / "manifest.json",
             R"({"name": "E)" + tag + R"(", "version": "1.2"})");
  // The NUL is appended as a char because std::string would stop at a NUL inside the literal. It
  // marks the end of the address, right after the tag.
  write_file(profile / "Current Session", std::string("\x01\x02https://t.test/") + tag + '\0');
}

// The answer of import_chrome_full for a profile filled by populate with the same tag. It is
// written out as text, with keys in alphabetical order at both levels, and must be changed
// together with populate.
std::string full_answer(const std::string& tag) {
  return R"({"bookmarks":[{"folder":"Bar","name":"B)" + tag + R"(","url":"https://b.test/)" + tag +
         R"("}],"bookmarks_count":1,)" +
         R"("extensions":[{"compatible":true,"id":"ext","name":"E)" + tag +
         R"(","version":"1.2"}],"extensions_count":1,)" +
         R"("history":[{"last_visit_time":42,"title":"H)" + tag + R"(","url":"https://h.test/)" +
         tag + R"("}],"history_count":1,)" +
         R"("passwords":[{"password":"<encrypted>","url":"https://l.test/)" + tag +
         R"(","username":"user)" + tag + R"("}],"passwords_count":1,)" +
         R"("tabs":[{"last_visit_time":0,"title":"Recovered Tab","url":"https://t.test/)" + tag +
         R"("}],"tabs_count":1})";
}

TEST_F(ChromeTest, PlainListsKeepFieldOrderCombinedAnswersSortKeys) {
  populate(profile(), "1");
  Router r(std::nullopt);
  EXPECT_EQ(r.text("import_chrome_full", path_args(profile())), full_answer("1"));
  // The single commands keep the order in which the type writes its fields: the bookmark comes as
  // name, url, folder here, but as folder, name, url in the combined answer.
  EXPECT_EQ(r.text("import_chrome_bookmarks", path_args(profile())),
            R"([{"name":"B1","url":"https://b.test/1","folder":"Bar"}])");
  EXPECT_EQ(r.text("import_chrome_passwords", path_args(profile())),
            R"([{"url":"https://l.test/1","username":"user1","password":"<encrypted>"}])");
  EXPECT_EQ(r.text("check_chrome_extensions", path_args(profile())),
            R"([{"name":"E1","id":"ext","version":"1.2","compatible":true}])");
  EXPECT_EQ(r.text("migrate_chrome_data", path_args(profile())),
            R"({"bookmarks":[{"folder":"Bar","name":"B1","url":"https://b.test/1"}],)"
            R"("bookmarks_count":1,"history":[{"last_visit_time":42,"title":"H1",)"
            R"("url":"https://h.test/1"}],"history_count":1,"tabs":[{"last_visit_time":0,)"
            R"("title":"Recovered Tab","url":"https://t.test/1"}],"tabs_count":1})");
}

// Adds one kind of damage at a time and keeps the earlier ones, so a changed message shows which
// reader runs first.
TEST_F(ChromeTest, TheFirstFailingReaderEndsTheImport) {
  Router r(std::nullopt);
  fs::create_directories(profile());
  write_file(profile() / "Bookmarks", "{broken");
  // Bookmarks that cannot be parsed count as none and do not stop an import.
  EXPECT_EQ(r.text("import_chrome_bookmarks", path_args(profile())), "[]");

  // No Login Data is no error, but an Extensions entry that cannot be listed is.
  write_file(profile() / "Extensions", "plain file");
  // One failing reader replaces the whole answer with its error; the lists gathered before it are
  // not returned.
  EXPECT_EQ(r.text("import_chrome_full", path_args(profile())), "error: Not a directory");

  write_file(profile() / "Login Data", std::string(4096, 'q'));
  // Login Data and Extensions are both damaged now, and the database error is the one reported, so
  // passwords are read before extensions.
  EXPECT_EQ(r.text("import_chrome_full", path_args(profile())),
            "error: Prepare query: file is not a database");
  EXPECT_EQ(r.text("import_chrome_passwords", path_args(profile())),
            "error: Prepare query: file is not a database");

  write_file(profile() / "History", std::string(4096, 'q'));
  write_file(profile() / "Current Session", "https://tab.test/ ");
  // The migration answer has no passwords part, so this error comes from History. The tab file
  // written just before is readable, but that does not save the answer.
  EXPECT_EQ(r.text("migrate_chrome_data", path_args(profile())),
            "error: Prepare query: file is not a database");
  EXPECT_EQ(r.text("import_chrome_full", path_args(profile())),
            "error: Prepare query: file is not a database");
}

// Both profiles are imported through the same temporary directory. If two imports shared a working
// file, the tag of one profile would turn up in the answer for the other.
TEST_F(ChromeTest, TwoImportsAtOnceBothAnswerCorrectly) {
  fs::path a = profile_root.path() / "Profile 1";
  fs::path b = profile_root.path() / "Profile 2";
  populate(a, "a");
  populate(b, "b");
  Router r(std::nullopt);
  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 0; i < 8; ++i) {
    // Even positions use the profile tagged "a" and odd ones "b", and the check below relies on
    // the replies coming back in the same order.
    calls.emplace_back("import_chrome_full", path_args(i % 2 == 0 ? a : b));
  }
  auto replies = r.call_all(calls, 4);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Has to be an ASSERT, because the next line reads the reply's value.
    ASSERT_TRUE(replies[i]) << replies[i].error();
    EXPECT_EQ(dump(*replies[i]), full_answer(i % 2 == 0 ? "a" : "b")) << i;
  }
}

// The temporary directory already holds links under three fixed names, pointing at a file that
// matters. An import that wrote to such a name would follow the link and overwrite the file, and
// one that tidied up the name would remove the link.
TEST_F(ChromeTest, LinksPlantedAtTheOldFixedNamesAreLeftAlone) {
  populate(profile(), "1");
  fs::path victim = profile_root.path() / "victim.txt";
  write_file(victim, "precious");
  for (const char* name :
       {"ovex_history_temp.db", "ovex_login_import_temp.db", "ovex_pwd_count_temp.db"}) {
    fs::create_symlink(victim, scratch.path() / name);
    // TearDown takes this list into account, so the links are not reported as files left behind by
    // the import.
    planted.push_back(name);
  }
  Router r(std::nullopt);
  EXPECT_EQ(r.text("import_chrome_full", path_args(profile())), full_answer("1"));
  // Counting passwords is called as well, because it opens the login database separately from the
  // import.
  EXPECT_EQ(ChromeMigrationManager::count_passwords(profile().string()), 1u);
  for (const auto& name : planted) {
    EXPECT_TRUE(fs::is_symlink(scratch.path() / name)) << name;
    EXPECT_EQ(fs::read_symlink(scratch.path() / name), victim) << name;
  }
  EXPECT_EQ(testing::read_file(victim), "precious");
}

TEST_F(ChromeTest, PasswordCsvLines) {
  Router r(std::nullopt);
  struct Case {
    std::string csv;
    std::string answer;
  };
  // The first line is dropped as a header whatever it contains, as the case with "dropped" shows.
  // Fields two to four become url, username and password; the name and anything past the fourth
  // field are ignored, and lines with fewer than four fields or only blanks are skipped. Trimming
  // applies to the line and not to its fields: " spaced " keeps its spaces, while "  a,b,c,d  "
  // ends in the password "d". Passwords from a CSV are returned as they are.
  for (const auto& c : std::vector<Case>{
           {"", "[]"},
           {"name,url,username,password", "[]"},
           {"name,url,username,password\r\nsite,https://a/,ann,pw1\r\n",
            R"([{"url":"https://a/","username":"ann","password":"pw1"}])"},
           {"name,url,username,password\n\"Site, Inc\",\"https://b/?a,b\",bo,\"p\"\"w\"\n",
            R"([{"url":"https://b/?a,b","username":"bo","password":"p\"w"}])"},
           {"h\nonly,three,fields\n  \n\t\nx,u, spaced ,pw,extra,more",
            R"([{"url":"u","username":" spaced ","password":"pw"}])"},
           {"first,https://dropped/,as,header\nsecond,https://kept/,u,p",
            R"([{"url":"https://kept/","username":"u","password":"p"}])"},
           {"h\n  a,b,c,d  \n", R"([{"url":"b","username":"c","password":"d"}])"},
       }) {
    EXPECT_EQ(r.text("import_passwords_csv", dump(Json{{"csvContent", c.csv}})), c.answer) << c.csv;
  }
}

// ---- profile discovery ----

std::vector<std::string> names_of(const std::vector<migration::ChromeProfile>& profiles) {
  std::vector<std::string> names;
  for (const auto& p : profiles) names.push_back(p.name + "@" + p.path);
  return names;
}

TEST_F(ChromeTest, DiscoveryOrderAndCounts) {
  const fs::path home = profile_root.path();
  const fs::path chrome = home / ".config" / "google-chrome";
  const fs::path chromium = home / ".config" / "chromium";
  // Only "Default" and names that begin with "Profile " and its space are profiles. "Profile",
  // "Profile2", "System Profile" and "Guest Profile" must not be found.
  for (const char* dir : {"Profile 1", "Profile 3", "System Profile", "Guest Profile", "Profile",
                          "Profile2", "Default"}) {
    fs::create_directories(chrome / dir);
  }
  // The name alone decides, so this plain file is among the five expected profiles, with counts of
  // zero.
  write_file(chrome / "Profile 9", "a plain file named like a profile");
  fs::create_directories(chromium / "Profile 2");

  // The counter is looser than the extractor: it needs no name and also looks below a url entry.
  // It finds "a", "b", the child of "b" and the one two folders down, which makes 4. The entry
  // under "elsewhere" lies outside the roots and is not counted.
  write_file(chrome / "Default" / "Bookmarks",
             R"({"roots": {"bookmark_bar": {"type": "folder", "children": [)"
             R"({"type": "url", "url": "a"}, {"type": "url", "url": "b",)"
             R"( "children": [{"type": "url"}]}]},)"
             R"( "other": {"type": "folder", "children": [{"type": "folder", "children": [)"
             R"({"type": "url"}]}]}}, "elsewhere": [{"type": "url"}]})");
  // Three rows give a count of 3, whatever the password column holds.
  make_login_data(
      chrome / "Default" / "Login Data",
      {{"https://1/", "a", "01"}, {"https://2/", "b", std::nullopt}, {"https://3/", "c", ""}});
  for (const char* ext : {"e1", "e2", "e3"})
    fs::create_directories(chrome / "Default" / "Extensions" / ext);
  write_file(chrome / "Default" / "Extensions" / "file", "x");
  // Damaged files in Profile 1 and Profile 3 must not hide those profiles; their counts simply
  // stay at zero.
  write_file(chrome / "Profile 1" / "Login Data", std::string(4096, 'n'));
  write_file(chrome / "Profile 3" / "Bookmarks", "{oops");
  testing::RawDb(chrome / "Profile 3" / "Login Data").exec("CREATE TABLE other (x)");

  // The expected order is Default first, then the other Chrome profiles as the directory listing
  // gives them, then Chromium. The listing is read at run time because its order depends on the
  // file system.
  std::vector<std::string> expected{"Default@" + (chrome / "Default").string()};
  for (const auto& name : testing::listing(chrome)) {
    if (name.starts_with("Profile ")) expected.push_back(name + "@" + (chrome / name).string());
  }
  expected.push_back("Profile 2@" + (chromium / "Profile 2").string());
  // Guards the expectation itself: Default, Profile 1, Profile 3 and Profile 9 from Chrome, and
  // Profile 2 from Chromium.
  ASSERT_EQ(expected.size(), 5u);

  auto profiles = ChromeMigrationManager::discover_profiles_in(home.string());
  EXPECT_EQ(names_of(profiles), expected);
  ASSERT_FALSE(profiles.empty());
  EXPECT_EQ(dump(profiles.front().to_json()),
            R"({"name":"Default","path":")" + (chrome / "Default").string() +
                R"(","bookmarks_count":4,"passwords_count":3,"extensions_count":3})");
  for (std::size_t i = 1; i < profiles.size(); ++i) {
    EXPECT_EQ(
        profiles[i].bookmarks_count + profiles[i].passwords_count + profiles[i].extensions_count,
        0u)
        << profiles[i].name;
  }

  // The command finds the same profiles through HOME.
  testing::ScopedEnv env("HOME", home.c_str());
  Router r(std::nullopt);
  auto reply = r.call("discover_chrome_profiles", "{}");
  ASSERT_TRUE(reply);
  // The next line reads element 4, so the size has to be certain first. That last element is the
  // Chromium profile.
  ASSERT_EQ(reply->size(), 5u);
  EXPECT_EQ((*reply)[4]["path"], (chromium / "Profile 2").string());
}

TEST_F(ChromeTest, NoHomeOrNoBrowserFindsNothing) {
  // Without a home directory there is nowhere to look, which gives an empty list and not an error.
  // A home without a browser directory does the same.
  EXPECT_TRUE(ChromeMigrationManager::discover_profiles_in(std::nullopt).empty());
  EXPECT_TRUE(ChromeMigrationManager::discover_profiles_in("").empty());
  EXPECT_TRUE(ChromeMigrationManager::discover_profiles_in(profile_root.path().string()).empty());
  // A trailing separator doubles the one before ".config", which still works.
  fs::create_directories(profile_root.path() / ".config" / "chromium" / "Default");
  auto found = ChromeMigrationManager::discover_profiles_in(profile_root.path().string() + "/");
  ASSERT_EQ(found.size(), 1u);
  // The path is returned as it was put together, with the double slash, so callers must not expect
  // a normalised one.
  EXPECT_EQ(found.front().path, profile_root.path().string() + "//.config/chromium/Default");
}

}  // namespace
}  // namespace ovex::browser_data
