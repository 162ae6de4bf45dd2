#pragma once

// A disk that refuses writes, for tests of what a store does then: a small
// file system of a test's own (full, or mounted again read-only), in a child
// process that has mounts of its own. Mounting needs root; tests without it
// skip.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "browser_data/fixtures.h"

namespace ovex::plinkor::testing {

namespace fs = std::filesystem;

using browser_data::testing::TempDir;

// Checks made in a child process, which cannot report through the test
// framework: each failure goes to standard error and into the exit status.
struct ChildChecks {
  bool failed = false;
  void expect(bool condition, const std::string& what) {
    if (condition) return;
    std::cerr << "FAILED: " << what << '\n';
    failed = true;
  }
};

// Mounts a small file system of its own on `dir`, private to this process.
inline bool private_tmpfs(const fs::path& dir, unsigned long flags = 0) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::cerr << "no private mounts: " << std::strerror(errno) << '\n';
    return false;
  }
  if (mount("tmpfs", dir.c_str(), "tmpfs", flags, "size=1m") != 0) {
    std::cerr << "tmpfs: " << std::strerror(errno) << '\n';
    return false;
  }
  return true;
}

// Mounts the file system on `dir` again, for reading only.
inline bool remount_read_only(const fs::path& dir) {
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0) return true;
  std::cerr << "read-only remount: " << std::strerror(errno) << '\n';
  return false;
}

inline void fill_up(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string chunk(4096, 'f');
  while (out.write(chunk.data(), chunk.size())) out.flush();
}

}  // namespace ovex::plinkor::testing
