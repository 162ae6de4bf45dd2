#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/result.h"
#include "core/uuid.h"
#include "plinkor/authorship.h"
#include "plinkor/models.h"

namespace ovex::plinkor {

// Keys are hashed with a secret drawn once per process, so ids chosen by a peer
// cannot be lined up to collide in one bucket.
struct SeededUuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

struct UuidPair {
  Uuid first;
  Uuid second;
  bool operator==(const UuidPair&) const = default;
};

struct SeededUuidPairHash {
  std::size_t operator()(const UuidPair& key) const noexcept;
};

template <class Value>
using UuidMap = std::unordered_map<Uuid, Value, SeededUuidHash>;

// The signing key of the peer whose copy a synced record came from (its
// transport key, as the session pinned it).
using PeerKey = std::array<std::uint8_t, 32>;

// What the store holds of the records that peers sent: how many, and the
// bytes of their stored forms.
struct PeerHoldings {
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  bool operator==(const PeerHoldings&) const = default;
};
template <class Value>
using UuidPairMap = std::unordered_map<UuidPair, Value, SeededUuidPairHash>;

// A record a peer sent, just stored: a post (post_id is its own id) or a
// comment on the post post_id.
struct PeerArrival {
  enum class Kind { Post, Comment };
  Kind kind = Kind::Post;
  Uuid id;
  Uuid post_id;
};

class CommunityStoreFile;
struct DroppablePost;
struct StoredChange;
struct StoredCommunity;

// The community's store: maps in memory, each written through to the store's
// file when it has one. Each map has its own lock; an operation holds one map
// lock at a time, except join_community, which nests memberships inside
// communities (always in that order). Every read hands out copies.
//
// Writes take turns (one write gate, taken before any map lock): each one
// works out every record it changes, makes them durable in one transaction,
// and only then changes the maps. So a write the disk refuses fails and
// changes nothing, and the file always holds the maps' last answered state.
class Database {
 public:
  template <class T>
  using Locked = std::shared_ptr<AsyncRwLock<T>>;

  // Empty and in memory only.
  Database();
  // Starts from what `file` holds and keeps every change there.
  Database(std::shared_ptr<CommunityStoreFile> file, StoredCommunity records);
  ~Database();

  // Users. A user has no author: one already stored under a given id is the
  // answer, whatever name it has.
  boost::asio::awaitable<Result<User>> create_user(std::string username,
                                                   std::optional<Uuid> id = {});
  boost::asio::awaitable<std::optional<User>> get_user(Uuid id) const;
  boost::asio::awaitable<Result<void>> update_user_profile(Uuid id,
                                                           std::optional<std::string> display_name,
                                                           std::optional<std::string> bio,
                                                           std::optional<std::string> avatar_url);
  boost::asio::awaitable<std::vector<User>> search_users(std::string query,
                                                         std::uint32_t limit) const;

  // Creates take an id the caller chose, or draw one. An id given again
  // answers the record already stored under it and stores nothing, so a
  // create that is sent again after its answer was lost stores once; an id
  // that names another author's record is refused.

  // Communities.
  boost::asio::awaitable<Result<Community>> create_community(CreateCommunityRequest request,
                                                             std::optional<Uuid> id = {});
  boost::asio::awaitable<std::optional<Community>> get_community(Uuid id) const;
  boost::asio::awaitable<std::vector<Community>> list_communities(std::uint32_t limit,
                                                                  std::uint32_t offset) const;
  boost::asio::awaitable<Result<void>> join_community(Uuid community_id, Uuid user_id);
  // The communities this store holds that the user has joined.
  boost::asio::awaitable<std::vector<Community>> get_user_communities(Uuid user_id) const;
  boost::asio::awaitable<std::vector<Community>> search_communities(std::string query,
                                                                    std::uint32_t limit) const;

  // Posts.
  boost::asio::awaitable<Result<Post>> create_post(Uuid author_id, CreatePostRequest request,
                                                   std::optional<Uuid> id = {});
  boost::asio::awaitable<std::optional<Post>> get_post(Uuid id) const;
  boost::asio::awaitable<Result<bool>> delete_post(Uuid id, Uuid author_id);
  // Title or content holds the query, as text: what a user types is never read
  // as anything but the words to look for.
  boost::asio::awaitable<std::vector<Post>> search_posts(std::string query,
                                                         std::uint32_t limit) const;
  // The posts of one author that hold the query (all of them for the empty
  // one), newest first: a profile's listing, which a text search could not
  // tell from posts that only mention the user.
  boost::asio::awaitable<std::vector<Post>> search_author_posts(Uuid author, std::string query,
                                                                std::uint32_t limit) const;
  // An edit dated `edited_at` becomes the post's version, which a later edit
  // must pass.
  boost::asio::awaitable<Result<void>> update_post_content(
      Uuid id, std::string title, std::string content,
      std::optional<Timestamp> edited_at = std::nullopt);
  // The time of the last edit applied to the post, or its creation time when
  // it was never edited; none when the store does not have it.
  boost::asio::awaitable<std::optional<Timestamp>> post_version(Uuid id) const;
  // A deleted post's id is remembered, so that no peer can bring it back or
  // store a post of its own under it.
  boost::asio::awaitable<bool> was_deleted(Uuid id) const;
  // Stores a post a peer sent, in one write: a post the disk refuses leaves
  // nothing else behind. Its score and comment count are this store's own
  // (the votes and comments it holds for it), not the ones sent. Its author
  // counts on the share of `origin` when no peer brought the author before
  // (the peer that first brings an author holds its records, which proves
  // nothing of who wrote them). An author id not derived from its signing
  // key is tied to `signer`, the key that signed the record, by the first
  // such record; fails when the id is tied to another key or the post was
  // deleted here.
  //
  // With all peers' records at `all_held_limit`, room is made in the same
  // write by dropping the oldest posts (with the comments on them) of the
  // keys that hold most; never a post one of this copy's users commented on.
  // Fails only when nothing can be dropped.
  boost::asio::awaitable<Result<void>> insert_synced_post(
      Post post, PeerKey origin,
      std::uint64_t all_held_limit = std::numeric_limits<std::uint64_t>::max(),
      std::optional<PublicSigningKey> signer = std::nullopt);
  boost::asio::awaitable<std::vector<Post>> get_feed(std::uint32_t limit,
                                                     std::uint32_t offset) const;
  boost::asio::awaitable<std::vector<Post>> get_community_feed(Uuid community_id,
                                                               std::uint32_t limit,
                                                               std::uint32_t offset) const;

  // Comments and votes.
  boost::asio::awaitable<Result<Comment>> create_comment(Uuid author_id,
                                                         CreateCommentRequest request,
                                                         std::optional<Uuid> id = {});
  boost::asio::awaitable<std::optional<Comment>> get_comment(Uuid id) const;
  boost::asio::awaitable<std::vector<Comment>> get_comments(Uuid post_id) const;
  // As insert_synced_post, for a comment: its score and depth are this
  // store's own. Counted on its post when the store has the post.
  boost::asio::awaitable<Result<void>> insert_synced_comment(
      Comment comment, PeerKey origin,
      std::uint64_t all_held_limit = std::numeric_limits<std::uint64_t>::max(),
      std::optional<PublicSigningKey> signer = std::nullopt);
  boost::asio::awaitable<Result<void>> vote(Uuid user_id, Uuid target_id, VoteTarget target_type,
                                            std::int8_t value);

  // Peers' records: the peer key whose share a synced author's records
  // count on, the signing key an author id is tied to (none for ids
  // derived from their key, and before the author's first signed record),
  // whether an id is one of this copy's own users, and what the store holds
  // of each key's records and of all peers' together.
  boost::asio::awaitable<std::optional<PeerKey>> author_key(Uuid author_id) const;
  boost::asio::awaitable<std::optional<PublicSigningKey>> author_signing_key(Uuid author_id) const;
  boost::asio::awaitable<bool> is_local_user(Uuid id) const;
  PeerHoldings peer_holdings(const PeerKey& key) const;
  PeerHoldings all_peer_holdings() const;

  // Told of every post and comment from a peer once it is stored, so that a
  // page showing the feed or the post can draw it. Called with the store's
  // write gate held: it must hand the news on without waiting.
  void on_peer_arrival(std::function<void(const PeerArrival&)> listener);

  // The maps themselves, for code that must see the store's raw state (tests,
  // diagnostics pages). The lock discipline above applies to them as well.
  const Locked<UuidMap<User>>& users() const { return users_; }
  const Locked<UuidMap<Community>>& communities() const { return communities_; }
  const Locked<UuidMap<Post>>& posts() const { return posts_; }
  const Locked<UuidMap<Comment>>& comments() const { return comments_; }
  const Locked<UuidPairMap<VoteRecord>>& votes() const { return votes_; }
  const Locked<UuidPairMap<Membership>>& memberships() const { return memberships_; }

 private:
  // Makes the changes durable; nothing to do for a store in memory only.
  Result<void> keep(const std::vector<StoredChange>& changes) const;
  // Author and community names from this copy's own users and communities,
  // where it has them; the names a peer's record came with otherwise.
  boost::asio::awaitable<void> fill_names(std::vector<Post>& posts) const;
  boost::asio::awaitable<void> fill_names(std::vector<Comment>& comments) const;
  template <class Record>
  boost::asio::awaitable<std::optional<Record>> named(std::optional<Record> record) const;
  // With the write gate held: whether the author of a peer's record is new
  // to the store's holdings (its records then count on the peer that
  // brought it), and whether its id is to be tied to `signer` in this
  // write; fails when the id is tied to another key.
  struct NewAuthor {
    bool holder = false;
    bool tie = false;
  };
  boost::asio::awaitable<Result<NewAuthor>> check_author(
      Uuid author_id, const std::optional<PublicSigningKey>& signer) const;
  boost::asio::awaitable<void> tie_author(Uuid author_id, const PublicSigningKey& signer);
  void hold(const PeerKey& key, std::uint64_t bytes);
  // With the write gate held: the peers' posts to drop so that `incoming`
  // more bytes fit within `limit`, and their removals added to `changes`.
  // `kept_post` is never dropped (the post a comment comes for).
  boost::asio::awaitable<Result<std::vector<DroppablePost>>> make_room(
      std::uint64_t incoming, std::uint64_t limit, std::optional<Uuid> kept_post,
      std::vector<StoredChange>& changes) const;
  // Once the removals are durable: the dropped posts and comments leave the maps.
  boost::asio::awaitable<void> drop(const std::vector<DroppablePost>& dropped);
  // After a peer's record is durable: it replaces any earlier one, counts on
  // the key it came from, and binds its author when that is new.
  template <class Record>
  boost::asio::awaitable<void> take_from_peer(AsyncRwLock<UuidMap<Record>>& map, Record record,
                                              const PeerKey& origin, bool new_binding);
  // A record about to be replaced no longer counts on the key it was held for.
  template <class Record>
  boost::asio::awaitable<void> release_replaced(const AsyncRwLock<UuidMap<Record>>& map, Uuid id);

  std::shared_ptr<CommunityStoreFile> file_;
  // Held for the whole of every write, before any map lock.
  mutable AsyncRwLock<bool> write_gate_{false};
  Locked<UuidMap<User>> users_;
  Locked<UuidMap<Community>> communities_;
  Locked<UuidMap<Post>> posts_;
  Locked<UuidMap<Comment>> comments_;
  Locked<UuidPairMap<VoteRecord>> votes_;          // (user id, target id)
  Locked<UuidPairMap<Membership>> memberships_;    // (community id, user id)
  Locked<UuidMap<PeerKey>> peer_authors_;          // author id -> the key holding its records
  Locked<UuidMap<PublicSigningKey>> author_keys_;  // author id -> the key it is tied to
  Locked<UuidMap<Timestamp>> post_versions_;       // post id -> its last edit's time
  Locked<UuidMap<Timestamp>> deleted_posts_;       // post id -> when it was deleted
  // What each key's records take in the store; behind the mutex, which is
  // never held across a wait.
  mutable std::mutex holdings_mutex_;
  std::map<PeerKey, PeerHoldings> holdings_;
  PeerHoldings all_holdings_;
  void announce_arrival(const PeerArrival& arrival) const;
  mutable std::mutex arrival_mutex_;
  std::function<void(const PeerArrival&)> arrival_listener_;
};

// Newest first, ties in the order given; then `offset` skipped and at most
// `limit` kept. Shared by both feeds so they page identically.
std::vector<Post> newest_first_page(std::vector<const Post*> posts, std::uint32_t limit,
                                    std::uint32_t offset);

}  // namespace ovex::plinkor
