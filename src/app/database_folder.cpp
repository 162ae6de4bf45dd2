#include "app/database_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>

#include "core/private_files.h"

namespace ovex::app {

namespace fs = std::filesystem;

namespace {

using Kind = LegacyFolderOutcome::Kind;

LegacyFolderOutcome outcome(Kind kind, std::string text) {
  return {kind, std::move(text)};
}

// Why the entry at `path` keeps the folder from being used: it is not this
// user's, or it is neither a folder nor a regular file (a link, say, which
// could point anywhere).
std::optional<std::string> foreign_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return fmt::format("{} cannot be read: {}", path.string(), std::strerror(errno));
  if (info.st_uid != ::geteuid()) return fmt::format("{} belongs to another user", path.string());
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
    return fmt::format("{} is neither a folder nor a file", path.string());
  return std::nullopt;
}

std::optional<std::string> foreign_entry_in(const fs::path& root) {
  if (auto found = foreign_entry(root)) return found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto found = foreign_entry(it->path())) return found;
  }
  if (ec) return fmt::format("{} cannot be read: {}", root.string(), ec.message());
  return std::nullopt;
}

// A server that runs on the folder holds its lock.
bool held_by_a_server(const fs::path& folder) {
  int fd = ::open((folder / "ovex-db.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether ovex-db made the folder: every server makes its lock file in its
// folder, and no other program's data folder holds one.
bool made_by_a_server(const fs::path& folder) {
  struct stat info {};
  return ::lstat((folder / "ovex-db.lock").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder is copied beside the target first and takes the target's name
// only once whole, so that a copy cut short is never taken for the
// profile's database. The folder itself stays as it was: it may still be
// another start's, and nothing of it is lost should the copy be wrong.
std::error_code copy_whole(const fs::path& legacy, const fs::path& target) {
  fs::path partial = target;
  partial += ".copying";
  std::error_code ec;
  fs::remove_all(partial, ec);
  fs::copy(legacy, partial, fs::copy_options::recursive, ec);
  if (!ec) fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
  }
  return ec;
}

}  // namespace

fs::path legacy_database_folder(const fs::path& working_directory) {
  return (working_directory.parent_path() / "pb_data").lexically_normal();
}

LegacyFolderOutcome adopt_legacy_database_folder(const fs::path& legacy, const fs::path& target) {
  struct stat info {};
  if (::lstat(legacy.c_str(), &info) != 0) return {};
  std::error_code ec;
  if (fs::exists(target, ec) && fs::equivalent(legacy, target, ec)) return {};
  const std::string where = legacy.string();
  // A plain file of that name was never a database folder.
  if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) return {};
  if (auto foreign = foreign_entry_in(legacy))
    return outcome(Kind::Refused,
                   fmt::format("The database folder {} is not used: {}", where, *foreign));
  if (!made_by_a_server(legacy))
    return outcome(Kind::Refused, fmt::format("The database folder {} is not used: it holds no "
                                              "ovex-db.lock, so ovex-db did not make it",
                                              where));
  if (fs::exists(target, ec))
    return outcome(Kind::Left, fmt::format("The database folder {} is left as it is: the profile "
                                           "keeps its database in {}",
                                           where, target.string()));
  if (held_by_a_server(legacy))
    return outcome(Kind::Left, fmt::format("The database folder {} is left as it is: a database "
                                           "server still runs on it",
                                           where));
  ec = copy_whole(legacy, target);
  if (ec)
    return outcome(Kind::Left, fmt::format("The database folder {} could not be copied to {}: {}",
                                           where, target.string(), ec.message()));
  // What others could read where it was is not theirs in the profile.
  std::string text = fmt::format("Copied the database folder {} to {}; {} is left as it was", where,
                                 target.string(), where);
  if (auto closed = close_tree_to_others(target); !closed)
    text += "; some of the copy stays open to other users: " + closed.error();
  return outcome(Kind::Copied, std::move(text));
}

void bring_in_legacy_database_folder(const fs::path& working_directory, const fs::path& target) {
  auto adopted = adopt_legacy_database_folder(legacy_database_folder(working_directory), target);
  switch (adopted.kind) {
    case Kind::None:
      return;
    case Kind::Copied:
      std::cerr << "[OvexAdmin] " << adopted.text << '\n' << std::flush;
      return;
    case Kind::Left:
    case Kind::Refused:
      std::cerr << "[OvexAdmin] ⚠️ " << adopted.text << '\n' << std::flush;
      return;
  }
}

}  // namespace ovex::app
