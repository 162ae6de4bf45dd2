// The readers against a profile that Debian's chromium itself wrote during the
// test, so they are checked against the files of a current Chromium and not only
// against bytes made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "browser_data/chrome_migration.h"
#include "chrome_env.h"
#include "core/json.h"
#include "support/child_process.h"

namespace ovex::browser_data::testing {
namespace {

using migration::ChromeMigrationManager;

// Fixture that runs one script to fill a Chromium profile and write a JSON description of what it
// did. The tests compare each reader's answer with that description, not with constants kept here.
class RealChromiumProfile : public ChromeTest {
 protected:
  // One browser run serves every test of the suite; it happens before any test
  // swaps the temporary directory, so Chromium's own scratch files stay out of it.
  static void SetUpTestSuite() {
    // Created first, because home() and user_data_dir() dereference this pointer to build their
    // paths.
    user_data_ = std::make_unique<TempDir>();
    const fs::path description = user_data_->path() / "description.json";
    ovex::test::ChildProcess node({OVEX_TEST_NODE, OVEX_CHROMIUM_PROFILE_SCRIPT,
                                   user_data_dir().string(), description.string()});
    // The description is read on the next line, so the script must have ended by then. A nonzero
    // exit leaves setup at this point and nothing is parsed.
    ASSERT_EQ(node.wait_status(std::chrono::minutes(4)), 0) << OVEX_CHROMIUM_PROFILE_SCRIPT;
    description_ = std::make_unique<Json>(Json::parse(read_file(description)));
  }
  static void TearDownTestSuite() {
    // Both members are static and would otherwise live until the whole test program ends.
    description_.reset();
    user_data_.reset();
  }

  // Where Chromium keeps its profiles under a home directory, so discovery finds it.
  static fs::path home() { return user_data_->path() / "home"; }
  static fs::path user_data_dir() { return home() / ".config" / "chromium"; }
  static std::string chromium_profile() { return (*description_)["profile"].get<std::string>(); }
  static const Json& description() { return *description_; }

 private:
  // Pointers let the directory and the description be made in SetUpTestSuite instead of during
  // static initialization.
  static inline std::unique_ptr<TempDir> user_data_;
  static inline std::unique_ptr<Json> description_;
};

TEST_F(RealChromiumProfile, DiscoveryFindsTheDefaultProfile) {
  auto profiles = ChromeMigrationManager::discover_profiles_in(home().string());
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "Default");
  EXPECT_EQ(profiles[0].path, chromium_profile());
  EXPECT_EQ(profiles[0].bookmarks_count, description()["bookmarks"].size());
  // No stored passwords is a success with an empty list, not an error, and discovery must agree by
  // counting zero.
  EXPECT_EQ(profiles[0].passwords_count, 0u);
  auto passwords = ChromeMigrationManager::extract_passwords(chromium_profile());
  ASSERT_TRUE(passwords) << passwords.error();
  EXPECT_TRUE(passwords->empty());
}

TEST_F(RealChromiumProfile, OpenTabsAreFoundInTheSessionsFolder) {
  std::vector<std::string> found;
  for (const auto& tab : ChromeMigrationManager::extract_tabs(chromium_profile())) {
    EXPECT_EQ(tab.title, "Recovered Tab");
    found.push_back(tab.url);
  }
  // Looks for each described url in any position, since the order of the tabs is not part of the
  // check.
  for (const auto& url : description()["open"]) {
    EXPECT_NE(std::find(found.begin(), found.end(), url.get<std::string>()), found.end())
        << url << " is open in the browser but was not found";
  }
  // adjacent_find sees only neighbours, so the copy is sorted first: a, b, a becomes a, a, b and
  // the repeat shows.
  std::vector<std::string> unique = found;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "a tab came twice";
}

TEST_F(RealChromiumProfile, VisitedPagesAreInTheHistoryWithTheirTitles) {
  auto history = ChromeMigrationManager::extract_history(chromium_profile());
  ASSERT_TRUE(history) << history.error();
  for (const auto& visit : description()["visited"]) {
    auto entry = std::find_if(history->begin(), history->end(), [&](const auto& e) {
      return e.url == visit["url"].get<std::string>();
    });
    // Must stop the test here, as the checks below dereference the iterator.
    ASSERT_NE(entry, history->end()) << visit["url"] << " is missing from the history";
    EXPECT_EQ(entry->title, visit["title"].get<std::string>());
    // The exact time depends on when the browser ran, so it only has to be positive.
    EXPECT_GT(entry->last_visit_time, 0);
  }
}

TEST_F(RealChromiumProfile, BookmarksComeWithTheirFolders) {
  std::vector<std::string> found;
  for (const auto& mark : ChromeMigrationManager::extract_bookmarks(chromium_profile()))
    found.push_back(mark.folder + " | " + mark.name + " | " + mark.url);
  std::vector<std::string> made;
  for (const auto& mark : description()["bookmarks"])
    made.push_back(mark["folder"].get<std::string>() + " | " + mark["name"].get<std::string>() +
                   " | " + mark["url"].get<std::string>());
  // Each bookmark is flattened to "folder | name | url", so one vector comparison covers the
  // fields, the number and the order.
  EXPECT_EQ(found, made);
  EXPECT_EQ(ChromeMigrationManager::count_bookmarks(chromium_profile()), made.size());
}

}  // namespace
}  // namespace ovex::browser_data::testing
