#pragma once

// A disk that refuses writes, for tests of what a store does then: a small
// file system of a test's own (full, or mounted again read-only), in a child
// process that has mounts of its own. Root mounts it directly; any other user
// mounts it inside a user namespace of the child's own, so a developer's test
// run covers it too. Only a machine that allows neither skips these tests.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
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

inline bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Gives this process mounts of its own. A user other than root becomes root of
// a new user namespace first, mapped onto itself, so that the files it makes
// there stay its own; the kernel refuses that to a process with threads, which
// is why only a freshly forked child calls this.
inline bool own_mount_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) return ::unshare(CLONE_NEWNS) == 0;
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
         write_proc_file("/proc/self/setgroups", "deny") &&
         write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Mounts a small file system of its own on `dir`, private to this process.
inline bool private_tmpfs(const fs::path& dir, unsigned long flags = 0) {
  if (!own_mount_namespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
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

// Why a refusing disk cannot be made on this machine, if it cannot: tried in a
// child process, which alone has the mounts it makes.
inline std::optional<std::string> refusing_disk_unavailable() {
  TempDir dir;
  const pid_t child = ::fork();
  if (child == 0) {
    const bool mounted =
        own_mount_namespace() && mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
    ::_exit(mounted ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "this machine gives neither root nor a user namespace to mount a small disk in";
  return std::nullopt;
}

inline void fill_up(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string chunk(4096, 'f');
  while (out.write(chunk.data(), chunk.size())) out.flush();
}

}  // namespace ovex::plinkor::testing
