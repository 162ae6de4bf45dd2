#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/async_rw_lock.h"
#include "plinkor/db.h"
#include "plinkor/local_identity.h"
#include "plinkor/p2p.h"
#include "plinkor/p2p/oxmip_integration.h"

namespace ovex::plinkor {

struct SyncPending {};
struct SyncInProgress {};
struct SyncCompleted {};
struct SyncFailed {
  std::string error;
};
struct SyncItem {
  std::variant<SyncPending, SyncInProgress, SyncCompleted, SyncFailed> status;
};

// What peers may make this copy store. Every record a peer sends counts
// against its key's and its address's budget for the current window and
// against all peers' budget; what a budget has no room for is refused and
// counted, never waited for; past all peers' budget, an address within an
// even share of it is still let in. The store keeps at most so much of one
// key's records, refusing more, and of all peers' together, where it makes
// room by dropping the oldest posts of the keys that hold most.
struct PeerLimits {
  // One record's stored form (its JSON text), and the names it carries.
  std::uint64_t record_bytes = 64 * 1024;
  std::uint64_t name_bytes = 256;
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);
  // Per window, for one key and for one IP address each.
  std::uint64_t peer_records = 2'000;
  std::uint64_t peer_bytes = 1'000'000;
  // Per window, for all peers together.
  std::uint64_t all_records = 20'000;
  std::uint64_t all_bytes = 8'000'000;
  // Held in the store: one key's records, and all peers' records.
  std::uint64_t peer_bytes_held = 64ull << 20;
  std::uint64_t all_bytes_held = 256ull << 20;
  // Keys and addresses whose budgets are tracked at once; past that the one
  // whose window started longest ago is forgotten (its next record starts a
  // window afresh, still within all peers' budget).
  std::size_t tracked = 4096;
};

// A budget over fixed windows: `limit` units from the first use in a window
// until the window has passed, then afresh.
class BandwidthLimiter {
 public:
  explicit BandwidthLimiter(std::uint64_t limit);
  std::uint64_t limit() const { return limit_; }
  bool fits(std::uint64_t amount, std::chrono::steady_clock::time_point now,
            std::chrono::steady_clock::duration window) const;
  void use(std::uint64_t amount, std::chrono::steady_clock::time_point now,
           std::chrono::steady_clock::duration window);
  // What the current window has used; 0 once it has passed.
  std::uint64_t used(std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::duration window) const;
  std::chrono::steady_clock::time_point window_start() const { return window_start_; }

 private:
  bool current(std::chrono::steady_clock::time_point now,
               std::chrono::steady_clock::duration window) const;
  std::chrono::steady_clock::time_point window_start_{};
  std::uint64_t used_ = 0;
  std::uint64_t limit_;
};

// One key's or one address's budgets, and how many of its records were refused.
struct PeerReputation {
  PeerReputation(std::uint64_t records_limit, std::uint64_t bytes_limit)
      : records(records_limit), bytes(bytes_limit) {}
  BandwidthLimiter records;
  BandwidthLimiter bytes;
  std::uint64_t refused = 0;
};

class ReputationManager {
 public:
  explicit ReputationManager(PeerLimits limits);
  // Takes one record of `bytes` from the key at the address out of every
  // budget it counts against, or none of them: the reason when one has no room.
  std::optional<std::string> admit(
      const PeerKey& key, const boost::asio::ip::address& address, std::uint64_t bytes,
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  void count_refusal(const PeerKey& key);
  std::uint64_t refused(const PeerKey& key) const;
  const PeerLimits& limits() const { return limits_; }
  // The budget of all peers together.
  const BandwidthLimiter& limiter() const { return all_bytes_; }

 private:
  template <class Map>
  PeerReputation& entry(Map& map, const typename Map::key_type& key);

  const PeerLimits limits_;
  mutable std::mutex mutex_;
  std::map<PeerKey, PeerReputation> by_key_;
  std::map<boost::asio::ip::address, PeerReputation> by_address_;
  BandwidthLimiter all_records_;
  BandwidthLimiter all_bytes_;
};

inline constexpr std::uint64_t SYNC_BANDWIDTH_LIMIT = 1'000'000;

// Comments that came before the post or the parent they answer (messages are
// delivered whole and once, but not in the order they were made): kept this
// long for it, at most this many in all and from one key, then refused as
// before.
inline constexpr std::chrono::seconds COMMENT_WAIT{60};
inline constexpr std::size_t MAX_WAITING_COMMENTS = 1024;
inline constexpr std::size_t MAX_WAITING_COMMENTS_PER_KEY = 256;

struct SyncEngineOptions {
  // Where the two tasks run; the process-wide runtime when empty.
  boost::asio::any_io_executor executor;
  std::chrono::steady_clock::duration receive_period = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration retry_period = std::chrono::seconds(30);
  // Each "[SyncEngine] " line without its line break; `error` lines belong on
  // standard error. Standard output and standard error when empty.
  std::function<void(std::string_view line, bool error)> print;
  PeerLimits limits;
  // Messages merged per tick at most, taken from the peers in turn.
  std::size_t merges_per_tick = 256;
  // How long a comment waits for the post or parent it answers.
  std::chrono::steady_clock::duration comment_wait = COMMENT_WAIT;
  // The profile's identity, which signs the posts and comments made here
  // (those of other users of this copy with a key derived from it for each);
  // without it they go unsigned, and peers refuse them.
  std::shared_ptr<const LocalIdentity> identity;
};

// The peer a message came from: its key and the address of its session.
struct PeerOrigin {
  PeerKey key{};
  oxmip::Endpoint address;
};

// Keeps the community store in step with the node's peers: merges the
// received messages (the peers in turn, a bounded number per tick), clears
// failed pending syncs, announces local posts.
//
// A record is stored only when its author signed it: the signature verifies
// under the key it carries, and that key owns the author id the record names
// (the id is derived from the key, or was tied to it by the author's first
// signed record here). So a peer may pass on another author's genuine
// records, and can neither write in a name it does not own nor make this
// copy refuse the real author; one in the name of a user of this copy is
// refused. Scores, counts and depths are this
// copy's own, a creation time in the future is taken as the time of receipt,
// and what peers may store is bounded (PeerLimits). Every refusal is printed
// and counted for the peer's address on the node.
class OxmIPSyncEngine final : public SyncEngine {
 public:
  OxmIPSyncEngine(std::shared_ptr<OxmIPNode> node, std::shared_ptr<Database> db,
                  SyncEngineOptions options = {});

  // Starts the receiver and the retry task; they hold the engine's shared
  // parts, not the engine, and run until stop().
  void start();
  void stop();

  boost::asio::awaitable<Result<void>> broadcast_post(const Post& post) override;
  boost::asio::awaitable<Result<void>> broadcast_comment(const Comment& comment) override;
  boost::asio::awaitable<std::vector<std::pair<std::string, std::uint64_t>>> get_sync_stats()
      override;

  // One tick of each task: receive_batch merges up to merges_per_tick
  // messages and answers how many; receive_once merges at most one.
  boost::asio::awaitable<std::size_t> receive_batch();
  boost::asio::awaitable<bool> receive_once();
  boost::asio::awaitable<void> retry_failed_syncs_once();

  boost::asio::awaitable<void> handle_incoming_message(ReceivedSyncMessage received);
  // Each takes the record with its author's key and signature; without them
  // the record is refused.
  boost::asio::awaitable<Result<void>> merge_post_from_sync(Post post, PeerOrigin origin,
                                                            std::optional<Authorship> authorship);
  boost::asio::awaitable<Result<void>> apply_post_update(Uuid post_id, PostUpdate changes,
                                                         PeerOrigin origin,
                                                         std::optional<Authorship> authorship);
  boost::asio::awaitable<Result<void>> merge_comment_from_sync(
      Comment comment, PeerOrigin origin, std::optional<Authorship> authorship);

  AsyncRwLock<std::unordered_map<Uuid, SyncItem>>& pending_syncs() { return parts_->pending; }
  ReputationManager& reputation() const { return parts_->reputation; }

  struct Parts {
    Parts(std::shared_ptr<OxmIPNode> n, std::shared_ptr<Database> d, SyncEngineOptions o);
    std::shared_ptr<OxmIPNode> node;
    std::shared_ptr<Database> db;
    AsyncRwLock<std::unordered_map<Uuid, SyncItem>> pending;
    AsyncRwLock<bool> running{true};
    SyncEngineOptions options;
    ReputationManager reputation;
    std::atomic<bool> stopped{false};
    // Comments waiting for the record (post or parent comment) they need, by its id.
    struct WaitingComment {
      Comment comment;
      PeerOrigin origin;
      std::optional<Authorship> authorship;
      std::chrono::steady_clock::time_point since;
      // Why it is refused should the record not come in time.
      std::string reason;
    };
    std::mutex waiting_mutex;
    std::multimap<Uuid, WaitingComment> waiting;
    void out(std::string_view line) const;
    void err(std::string_view line) const;
  };

 private:
  // Sends one record made here to every connected peer, with the
  // "[SyncEngine] Broadcasting <kind>: <id>" and "<Kind> broadcasted to <n>
  // peers" lines; nothing while the engine is not running.
  boost::asio::awaitable<Result<void>> announce(std::string_view kind, std::string_view Kind,
                                                Uuid id, SyncMessage message);
  // Keeps a comment whose post or parent has not come yet; false when there is no room.
  bool wait_for(Uuid needed, Comment& comment, const PeerOrigin& origin,
                const std::optional<Authorship>& authorship, std::string reason);
  // Merges the comments that waited for the record just stored.
  boost::asio::awaitable<void> merge_waiting(Uuid arrived);
  // Refuses the comments that waited too long.
  void refuse_stale_waiting();
  // Counts a refusal of the peer's (refuse also answers the reason as the error).
  void count_refusal(const PeerOrigin& origin, Refusal why);
  Result<void> refuse(const PeerOrigin& origin, Refusal why, std::string reason);
  // Why a record of `author` whose signed form is `form` may not be stored,
  // if it may not: not signed, a signature that does not verify, or a key
  // that does not own the id.
  boost::asio::awaitable<std::optional<std::string>> vet_author(
      Uuid author, std::string_view form, const std::optional<Authorship>& authorship);
  // Signs a record made here by `author`, when this engine has an identity.
  std::optional<Authorship> sign_local(Uuid author, std::string_view form) const;
  // Why a record of this size from this peer may not be stored now.
  std::optional<std::string> vet_room(const PeerOrigin& origin, std::uint64_t bytes);
  // What every new record of a peer's goes through: its names within their
  // bound, its date no later than now and its score this copy's (none yet),
  // then vet_room. The reason when it may not be stored.
  template <class Record>
  std::optional<std::string> vet_new(Record& record,
                                     std::initializer_list<const std::optional<std::string>*> names,
                                     const PeerOrigin& origin);

  std::shared_ptr<Parts> parts_;
};

}  // namespace ovex::plinkor
