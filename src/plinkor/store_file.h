#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "core/sqlite.h"
#include "plinkor/authorship.h"
#include "plinkor/db.h"
#include "plinkor/neural.h"

namespace ovex::plinkor {

// The file a profile's community data lives in, inside its data folder.
inline constexpr const char* kCommunityStoreFileName = "community.sqlite3";

enum class StoredTable {
  Users,
  Communities,
  Posts,
  Comments,
  Votes,
  Memberships,
  Profiles,
  PeerAuthors,
  PostVersions,
  DeletedPosts,
  AuthorKeys
};

// One row of a write: the record's new stored form (its JSON text), or its
// removal when `record` is empty.
struct StoredChange {
  StoredTable table;
  std::string key;
  std::optional<std::string> record;
};

// Everything a store file held when it was read.
struct StoredCommunity {
  UuidMap<User> users;
  UuidMap<Community> communities;
  UuidMap<Post> posts;
  UuidMap<Comment> comments;
  UuidPairMap<VoteRecord> votes;
  UuidPairMap<Membership> memberships;
  UuidMap<NeuralGenome> profiles;
  // The peer key each synced author is bound to.
  UuidMap<PeerKey> peer_authors;
  // The time of the last edit applied to each edited post.
  UuidMap<Timestamp> post_versions;
  // The posts deleted here, with when they were deleted.
  UuidMap<Timestamp> deleted_posts;
  // The signing key each peer author id not derived from a key is tied to.
  UuidMap<PublicSigningKey> author_keys;
};

// The community store's file: one SQLite database holding every record in its
// JSON form, one table per kind. Each write is one transaction that is on the
// disk before commit() returns, so what a command answered survives a crash.
// Calls may come from any thread; they take turns on the one connection.
class CommunityStoreFile final : public ProfileKeeper {
 public:
  // Opens the file, creating it (and its folder) when missing. A file that is
  // no community store, or one written by a newer program, is refused and left
  // as it is.
  static Result<std::shared_ptr<CommunityStoreFile>> open(const std::filesystem::path& file);

  // Every record; fails naming the first row that does not read back.
  Result<StoredCommunity> load();

  // All the changes, or none when the disk refuses any part of them.
  Result<void> commit(std::span<const StoredChange> changes);

  Result<void> keep_profile(Uuid user_id, const NeuralGenome& genome) override;

  const std::filesystem::path& path() const { return path_; }
  // True when the file could be opened for reading only (every write fails).
  bool read_only() const;

  CommunityStoreFile(std::filesystem::path path, sqlite::Connection connection)
      : path_(std::move(path)), connection_(std::move(connection)) {}

 private:
  // The statements of one commit, run inside its transaction under mutex_.
  Result<void> write_locked(std::span<const StoredChange> changes);

  const std::filesystem::path path_;
  std::mutex mutex_;
  sqlite::Connection connection_;
};

// The key a pair of ids is stored under ("<first>/<second>").
std::string pair_key(const UuidPair& pair);

StoredChange stored(const User& user);
StoredChange stored(const Community& community);
StoredChange stored(const Post& post);
StoredChange stored(const Comment& comment);
StoredChange stored(const VoteRecord& vote);
StoredChange stored(const Membership& membership);
StoredChange removed_post(Uuid id);
StoredChange stored_binding(Uuid author_id, const PeerKey& key);
StoredChange stored_version(Uuid post_id, Timestamp edited_at);
StoredChange removed_version(Uuid post_id);
StoredChange stored_deletion(Uuid post_id, Timestamp deleted_at);
StoredChange stored_author_key(Uuid author_id, const PublicSigningKey& key);

// A record's stored form's size, as the peers' bounds count it.
std::uint64_t stored_size(const Post& post);
std::uint64_t stored_size(const Comment& comment);

}  // namespace ovex::plinkor
