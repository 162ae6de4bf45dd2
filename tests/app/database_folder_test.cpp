// The database folder that earlier versions kept in ../pb_data: copied into
// the profile once when it is the user's own and ovex-db made it, and never
// used otherwise.
#include "app/database_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "browser_data/fixtures.h"

namespace ovex::app {
namespace {

namespace fs = std::filesystem;
using browser_data::testing::read_file;
using browser_data::testing::TempDir;
using browser_data::testing::write_file;
using Kind = LegacyFolderOutcome::Kind;

// A user id that is not this process's, for what another user made. Only
// root can give a file away.
constexpr uid_t kOtherUser = 65534;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A database folder as a server of an earlier version left it: its files
// readable by anyone, as the umask of the time made them.
void make_legacy(const fs::path& folder, const std::string& records) {
  write_file(folder / "data.db", records);
  write_file(folder / "ovex-db.lock", "");
  write_file(folder / "backups" / "old.db", "older");
  for (const auto& path : {folder / "data.db", folder / "backups" / "old.db"})
    ::chmod(path.c_str(), 0644);
  ::chmod(folder.c_str(), 0755);
}

// A scratch machine: the profile's data folder made, and where an earlier
// version kept its database folder.
struct Layout {
  TempDir temp;
  fs::path legacy = temp.path() / "one" / "pb_data";
  fs::path target = temp.path() / "profile" / "pb_data";
  Layout() { fs::create_directories(target.parent_path()); }
};

TEST(DatabaseFolder, TheLegacyFolderIsTheOneBesideTheWorkingDirectory) {
  EXPECT_EQ(legacy_database_folder("/home/ann/projects/work"), "/home/ann/projects/pb_data");
  EXPECT_EQ(legacy_database_folder("/srv/shared/"), "/srv/shared/pb_data");
}

TEST(DatabaseFolder, AFolderOfTheUsersOwnIsCopiedOnceWithAllItHeldAndClosedToOthers) {
  Layout layout;
  const auto& [temp, legacy, target] = layout;
  make_legacy(legacy, "cards and history");

  auto copied = adopt_legacy_database_folder(legacy, target);
  EXPECT_EQ(copied.kind, Kind::Copied) << copied.text;
  EXPECT_NE(copied.text.find(legacy.string()), std::string::npos) << copied.text;
  EXPECT_EQ(read_file(target / "data.db"), "cards and history");
  EXPECT_EQ(read_file(target / "backups" / "old.db"), "older");
  for (const auto& path :
       {target, target / "data.db", target / "backups", target / "backups" / "old.db"})
    EXPECT_EQ(mode_of(path) & 077, 0u) << path << " stays open to others";
  // The folder itself is left as it was.
  EXPECT_EQ(read_file(legacy / "data.db"), "cards and history");
  EXPECT_EQ(mode_of(legacy / "data.db"), 0644u);
  EXPECT_FALSE(fs::exists(target.string() + ".copying"));

  // Once the profile has its own, the folder under the old path is left
  // where it is, as it is.
  write_file(legacy / "data.db", "from another start");
  auto again = adopt_legacy_database_folder(legacy, target);
  EXPECT_EQ(again.kind, Kind::Left) << again.text;
  EXPECT_EQ(read_file(legacy / "data.db"), "from another start");
  EXPECT_EQ(read_file(target / "data.db"), "cards and history");

  // Nothing under the old path: nothing to say.
  fs::remove_all(legacy);
  EXPECT_EQ(adopt_legacy_database_folder(legacy, target).kind, Kind::None);
}

// A working directory on another file system than the profile (a USB disk,
// a tmpfs) is copied the same way.
TEST(DatabaseFolder, AFolderOnAnotherFileSystemIsCopiedWhole) {
  std::string pattern = "/dev/shm/ovex-legacy-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to stand for another disk";
  const fs::path elsewhere = pattern;
  TempDir temp;
  struct stat a {
  }, b{};
  ::stat(elsewhere.c_str(), &a);
  ::stat(temp.path().c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(elsewhere);
    GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
  }
  const fs::path legacy = elsewhere / "pb_data";
  const fs::path target = temp.path() / "pb_data";
  make_legacy(legacy, "copied records");
  auto copied = adopt_legacy_database_folder(legacy, target);
  EXPECT_EQ(copied.kind, Kind::Copied) << copied.text;
  EXPECT_EQ(read_file(target / "data.db"), "copied records");
  EXPECT_EQ(read_file(target / "backups" / "old.db"), "older");
  EXPECT_EQ(read_file(legacy / "data.db"), "copied records");
  EXPECT_FALSE(fs::exists(temp.path() / "pb_data.copying"));
  EXPECT_EQ(mode_of(target / "data.db") & 077, 0u);
  fs::remove_all(elsewhere);
}

// What a start in a folder whose parent holds a pb_data says on standard
// error, and does with it.
TEST(DatabaseFolder, AStartSaysOnStandardErrorWhatItDidWithTheFolder) {
  struct Case {
    std::string what;
    bool marked;
    std::string said;
    bool used;
  };
  const std::vector<Case> cases = {
      {"another program's pb_data", false, "is not used: it holds no ovex-db.lock", false},
      {"ovex-db's pb_data", true, "Copied the database folder", true},
  };
  for (const auto& c : cases) {
    Layout layout;
    const auto& [temp, legacy, target] = layout;
    make_legacy(legacy, "cards and history");
    if (!c.marked) fs::remove(legacy / "ovex-db.lock");
    const fs::path work = legacy.parent_path() / "frontend";
    fs::create_directories(work);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bring_in_legacy_database_folder(work, target);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "") << c.what;
    EXPECT_NE(err.find(c.said), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(legacy.string()), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(fs::exists(target / "data.db"), c.used) << c.what;
    EXPECT_EQ(read_file(legacy / "data.db"), "cards and history") << c.what;
  }
}

TEST(DatabaseFolder, AFolderThatIsNotWhollyTheUsersOwnIsNeverUsed) {
  struct Case {
    std::string what;
    bool needs_root;
    std::function<void(const fs::path& legacy, const fs::path& elsewhere)> make;
  };
  const std::vector<Case> cases = {
      {"a folder without ovex-db.lock", false,
       [](const fs::path& legacy, const fs::path&) {
         make_legacy(legacy, "another program's records");
         fs::remove(legacy / "ovex-db.lock");
       }},
      {"a link to a folder", false,
       [](const fs::path& legacy, const fs::path& elsewhere) {
         make_legacy(elsewhere, "records");
         fs::create_directory_symlink(elsewhere, legacy);
       }},
      {"a folder holding a link", false,
       [](const fs::path& legacy, const fs::path& elsewhere) {
         make_legacy(legacy, "records");
         write_file(elsewhere / "data.db", "theirs");
         fs::remove(legacy / "data.db");
         fs::create_symlink(elsewhere / "data.db", legacy / "data.db");
       }},
      {"a folder of another user", true,
       [](const fs::path& legacy, const fs::path&) {
         make_legacy(legacy, "theirs");
         ::chown(legacy.c_str(), kOtherUser, kOtherUser);
       }},
      {"a file of another user in a folder of the user's", true,
       [](const fs::path& legacy, const fs::path&) {
         make_legacy(legacy, "records");
         ::chown((legacy / "data.db").c_str(), kOtherUser, kOtherUser);
       }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": only root can make files of another user\n";
      continue;
    }
    Layout layout;
    const auto& [temp, legacy, target] = layout;
    fs::create_directories(legacy.parent_path());
    c.make(legacy, temp.path() / "elsewhere");
    auto refused = adopt_legacy_database_folder(legacy, target);
    EXPECT_EQ(refused.kind, Kind::Refused) << c.what << ": " << refused.text;
    EXPECT_NE(refused.text.find("is not used"), std::string::npos) << refused.text;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(legacy))) << c.what << " was taken away";
  }
}

TEST(DatabaseFolder, AFolderThatAServerStillRunsOnStaysWhereItIs) {
  Layout layout;
  const auto& [temp, legacy, target] = layout;
  make_legacy(legacy, "in use");
  const int lock = ::open((legacy / "ovex-db.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto left = adopt_legacy_database_folder(legacy, target);
  EXPECT_EQ(left.kind, Kind::Left) << left.text;
  EXPECT_EQ(read_file(legacy / "data.db"), "in use");
  EXPECT_FALSE(fs::exists(target));
  ::close(lock);
  EXPECT_EQ(adopt_legacy_database_folder(legacy, target).kind, Kind::Copied);
}

}  // namespace
}  // namespace ovex::app
