// Folders and files of a user's data, closed to other users whatever the umask.
#include "core/private_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace ovex {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ovex-private-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The umask most desktops start programs with, for the length of a test.
struct Umask022 {
  mode_t before = ::umask(022);
  ~Umask022() { ::umask(before); }
};

TEST(PrivateFiles, AProfileFolderIsTheUsersAloneWhetherMadeNowOrFoundOpen) {
  Umask022 umask;
  Scratch scratch;
  const fs::path made = scratch.path / "data" / "com.example" / "profile";
  ASSERT_TRUE(make_private_directory(made));
  EXPECT_EQ(mode_of(made), 0700u);

  const fs::path found = scratch.path / "found";
  fs::create_directory(found);
  ::chmod(found.c_str(), 0755);
  ASSERT_TRUE(make_private_directory(found));
  EXPECT_EQ(mode_of(found), 0700u);

  // A profile moved to another disk and linked back: the folder it leads to.
  const fs::path moved = scratch.path / "disk" / "profile";
  fs::create_directories(moved);
  ::chmod(moved.c_str(), 0755);
  fs::create_directory_symlink(moved, scratch.path / "linked");
  ASSERT_TRUE(make_private_directory(scratch.path / "linked"));
  EXPECT_EQ(mode_of(moved), 0700u);
}

TEST(PrivateFiles, WhatIsNoFolderOfTheUsersIsRefusedAndLeftAsItIs) {
  struct Case {
    std::string what;
    std::function<fs::path(const fs::path&)> make;
    mode_t mode;
  };
  std::vector<Case> cases = {
      {"a file",
       [](const fs::path& dir) {
         std::ofstream(dir / "file") << "x";
         ::chmod((dir / "file").c_str(), 0644);
         return dir / "file";
       },
       0644},
  };
  if (::geteuid() == 0) {
    cases.push_back({"a folder of another user",
                     [](const fs::path& dir) {
                       fs::create_directory(dir / "theirs");
                       ::chmod((dir / "theirs").c_str(), 0755);
                       ::chown((dir / "theirs").c_str(), kOtherUser, kOtherUser);
                       return dir / "theirs";
                     },
                     0755});
  } else {
    std::cout << "[ SKIPPED  ] a folder of another user: only root can make one\n";
  }
  for (const auto& c : cases) {
    Scratch scratch;
    const fs::path path = c.make(scratch.path);
    EXPECT_FALSE(make_private_directory(path)) << c.what;
    EXPECT_EQ(mode_of(path), c.mode) << c.what;
  }
}

TEST(PrivateFiles, AFileIsMadeForItsOwnerAloneAndAnExistingOneIsLeftAsItIs) {
  Umask022 umask;
  Scratch scratch;
  const fs::path file = scratch.path / "store.sqlite3";
  ASSERT_TRUE(create_private_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(fs::file_size(file), 0u);

  const fs::path kept = scratch.path / "kept";
  std::ofstream(kept) << "records";
  ASSERT_TRUE(create_private_file(kept));
  EXPECT_EQ(fs::file_size(kept), 7u);
}

}  // namespace
}  // namespace ovex
