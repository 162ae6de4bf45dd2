#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/async_rw_lock.h"
#include "plinkor/db.h"
#include "plinkor/oxmip_integration.h"
#include "plinkor/p2p.h"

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

// Time-boxed byte budget per peer. Built with the engine; nothing meters with it yet.
class BandwidthLimiter {
 public:
  explicit BandwidthLimiter(std::uint64_t limit);
  std::uint64_t limit() const { return limit_; }

 private:
  std::shared_ptr<AsyncRwLock<std::chrono::system_clock::time_point>> window_start_;
  std::shared_ptr<AsyncRwLock<std::uint64_t>> used_;
  std::uint64_t limit_;
};

struct PeerReputation {
  std::int64_t score = 0;
};

class ReputationManager {
 public:
  explicit ReputationManager(std::uint64_t bandwidth_limit);
  const BandwidthLimiter& limiter() const { return *limiter_; }

 private:
  std::shared_ptr<AsyncRwLock<std::unordered_map<std::string, PeerReputation>>> reputations_;
  std::shared_ptr<BandwidthLimiter> limiter_;
};

inline constexpr std::uint64_t SYNC_BANDWIDTH_LIMIT = 1'000'000;

struct SyncEngineOptions {
  // Where the two tasks run; the process-wide runtime when empty.
  boost::asio::any_io_executor executor;
  std::chrono::steady_clock::duration receive_period = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration retry_period = std::chrono::seconds(30);
  // Each "[SyncEngine] " line without its line break; `error` lines belong on
  // standard error. Standard output and standard error when empty.
  std::function<void(std::string_view line, bool error)> print;
};

// Keeps the community store in step with the node's peers: merges one received
// message per tick, clears failed pending syncs, announces local posts.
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

  // One tick of each task.
  boost::asio::awaitable<bool> receive_once();
  boost::asio::awaitable<void> retry_failed_syncs_once();

  boost::asio::awaitable<void> handle_incoming_message(ReceivedSyncMessage received);
  boost::asio::awaitable<Result<void>> merge_post_from_sync(Post post,
                                                            const oxmip::VerifyingKey& origin);
  boost::asio::awaitable<Result<void>> apply_post_update(Uuid post_id, PostUpdate changes,
                                                         const oxmip::VerifyingKey& origin);
  boost::asio::awaitable<Result<void>> merge_comment_from_sync(Comment comment);

  AsyncRwLock<std::unordered_map<Uuid, SyncItem>>& pending_syncs() { return parts_->pending; }
  const ReputationManager& reputation() const { return parts_->reputation; }

  struct Parts {
    Parts(std::shared_ptr<OxmIPNode> n, std::shared_ptr<Database> d, SyncEngineOptions o);
    std::shared_ptr<OxmIPNode> node;
    std::shared_ptr<Database> db;
    AsyncRwLock<std::unordered_map<Uuid, SyncItem>> pending;
    AsyncRwLock<bool> running{true};
    ReputationManager reputation{SYNC_BANDWIDTH_LIMIT};
    // The verified peer that first delivered each synced post: the only one
    // whose later versions and edits of it are applied.
    AsyncRwLock<std::unordered_map<Uuid, oxmip::VerifyingKey>> origins;
    SyncEngineOptions options;
    std::atomic<bool> stopped{false};
    void out(std::string_view line) const;
    void err(std::string_view line) const;
  };

 private:
  // Sends one record made here to every connected peer, with the
  // "[SyncEngine] Broadcasting <kind>: <id>" and "<Kind> broadcasted to <n>
  // peers" lines; nothing while the engine is not running.
  boost::asio::awaitable<Result<void>> announce(std::string_view kind, std::string_view Kind,
                                                Uuid id, SyncMessage message);

  std::shared_ptr<Parts> parts_;
};

}  // namespace ovex::plinkor
