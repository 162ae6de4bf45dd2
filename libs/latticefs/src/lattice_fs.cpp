/*
 * Makes the store's directories and builds the store object over them. The recursive helper tries
 * the wanted directory first and climbs to its parent only when the system reports a missing
 * component. The store is returned only after the root and its three folders are there.
 */
#include "latticefs/lattice_fs.h"

#include <sys/stat.h>

#include <cerrno>

namespace ovex::latticefs {

std::error_code create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Kept at once, because the later calls can overwrite errno.
  int error = errno;
  if (error == ENOENT) {
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto failed = create_dir_all(parent)) return failed;
      if (::mkdir(path.c_str(), 0700) == 0) return {};
      error = errno;
    }
  }
  // Someone else (or an earlier run) made it: only a directory is acceptable.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::error_code(error, std::system_category());
}

Result<LatticeFS, std::error_code> LatticeFS::create(const std::filesystem::path& root) {
  LatticeFS store(root);
  if (auto failed = create_dir_all(store.root_)) return std::unexpected(failed);
  for (const char* folder : {kChunks, kMetadata, kStates}) {
    if (auto failed = create_dir_all(store.root_ / folder)) return std::unexpected(failed);
  }
  store.io_layer_ = io::IoLayer::with_config(io::IoConfig{});
  return store;
}

}  // namespace ovex::latticefs
