#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/result.h"
#include "io_layer/io_layer.h"

namespace ovex::latticefs {

// The browser's local store: a directory with "chunks", "metadata" and
// "states" under its root. It is shared behind an asynchronous lock; holders of
// the write lock (the manifest upload) run one at a time.
class LatticeFS {
 public:
  static constexpr const char* kChunks = "chunks";
  static constexpr const char* kMetadata = "metadata";
  static constexpr const char* kStates = "states";

  // Creates root (with every missing parent) and its three folders; an existing
  // directory is fine. The error is the system's, for the first directory that
  // could not be made; directories made before it stay.
  static Result<LatticeFS, std::error_code> create(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path chunks_dir() const { return root_ / kChunks; }
  std::filesystem::path metadata_dir() const { return root_ / kMetadata; }
  std::filesystem::path states_dir() const { return root_ / kStates; }

  const std::map<std::string, std::string>& index() const { return index_; }
  std::int32_t count() const { return count_; }
  bool has_io_layer() const { return io_layer_.has_value(); }
  bool first_flag() const { return first_flag_; }
  bool second_flag() const { return second_flag_; }

 private:
  explicit LatticeFS(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
  std::map<std::string, std::string> index_;
  std::int32_t count_ = 3;
  std::optional<std::shared_ptr<io::IoLayer>> io_layer_;
  bool first_flag_ = true;
  bool second_flag_ = false;
};

// mkdir -p with mode 0700, since a store holds its user's data; an existing
// directory is no error, a file in the way is the system's EEXIST (or ENOTDIR
// further down).
std::error_code create_dir_all(const std::filesystem::path& path);

}  // namespace ovex::latticefs
