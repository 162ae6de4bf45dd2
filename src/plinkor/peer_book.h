#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace ovex::plinkor {

// The file, inside the profile's data folder, that keeps the peers the user
// connected to, so that the node dials them again after a restart.
inline constexpr const char* kPeerBookFileName = "community_peers.sqlite3";
inline constexpr std::size_t kPeerBookLimit = 64;

// The peers a user added, as socket address texts, oldest first. Each change
// is on the disk before it returns. At most kPeerBookLimit are kept; adding
// one more forgets the oldest.
class PeerBook {
 public:
  static Result<std::shared_ptr<PeerBook>> open(const std::filesystem::path& file);

  // Keeps the address (once; one kept already keeps its place).
  Result<void> keep(const std::string& address);
  // Forgets the address, so that the next start does not dial it.
  Result<void> forget(const std::string& address);
  Result<std::vector<std::string>> addresses();

  explicit PeerBook(sqlite::Connection connection) : connection_(std::move(connection)) {}

 private:
  std::mutex mutex_;
  sqlite::Connection connection_;
};

}  // namespace ovex::plinkor
