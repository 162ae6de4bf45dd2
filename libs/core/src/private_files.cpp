/*
 * Keeps files and folders accessible to their owner alone, and derives a hex digest from a
 * folder's path. New entries are created with owner-only modes from the start.
 * make_private_directory and close_tree_to_others also drop the group and other bits of what
 * already exists, whereas create_private_file leaves an existing file as it is.
 */
#include "core/private_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace ovex {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& path, int error) {
  return fmt::format("{}: {}", path.string(), std::strerror(error));
}

// Drops the group and other bits of an entry that is a folder or a regular
// file of this user.
Result<void> close_to_others(const fs::path& path, const struct stat& info) {
  if ((info.st_mode & 077) == 0) return {};
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return {};
  // The mask keeps the owner's bits and the setuid, setgid and sticky bits: 0755 becomes 0700 and
  // 0640 becomes 0600.
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return fail(failure(path, errno));
  return {};
}

}  // namespace

Result<void> make_private_directory(const fs::path& dir) {
  std::error_code ec;
  // An error here is not reported by itself, since mkdir below fails when the parent is missing.
  // Parents made here get the default mode, not 0700.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(failure(dir, errno));
  // A profile the user moved elsewhere and linked back is followed.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(failure(dir, errno));
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{}: not a folder", dir.string()));
  if (info.st_uid != ::geteuid())
    return fail(fmt::format("{}: the folder belongs to another user", dir.string()));
  return close_to_others(dir, info);
}

Result<void> create_private_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return fail(failure(file, errno));
  }
  ::close(fd);
  return {};
}

Result<void> close_tree_to_others(const fs::path& root) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return fail(failure(root, errno));
  if (auto closed = close_to_others(root, info); !closed) return closed;
  if (!S_ISDIR(info.st_mode)) return {};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // lstat describes a link itself, so links are skipped and their targets keep their mode.
    if (::lstat(it->path().c_str(), &info) != 0) return fail(failure(it->path(), errno));
    if (auto closed = close_to_others(it->path(), info); !closed) return closed;
  }
  if (ec) return fail(fmt::format("{}: {}", root.string(), ec.message()));
  return {};
}

std::string profile_digest(const fs::path& dir, std::size_t bytes) {
  std::error_code ec;
  // Links and relative parts are resolved first, so that different spellings of one folder give
  // one digest.
  auto canonical = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  const std::string profile = (ec ? dir : canonical).string();
  if (sodium_init() < 0) std::abort();
  std::vector<unsigned char> digest(bytes);
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(profile.data()), profile.size(),
                     nullptr, 0);
  // Two digits per byte plus the zero that sodium_bin2hex writes: 16 bytes need 33 characters and
  // leave 32.
  std::string hex(2 * bytes + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();  // the terminating zero
  return hex;
}

}  // namespace ovex
