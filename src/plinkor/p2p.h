#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "plinkor/models.h"

// What the community side asks of the peer-to-peer side. The node and the sync
// engine are built and started elsewhere (init_p2p_network) and reach the
// community commands only through these interfaces, held in AppState's slots.
// Each implementation guards its own data with its own reader-writer lock and
// takes it inside these calls; the callers hold only the AppState slot lock.
namespace ovex::plinkor {

struct PeerAddress {
  boost::asio::ip::address address;
  std::uint16_t port = 0;

  // "1.2.3.4:5" or "[::1]:5".
  std::string to_string() const;
  bool operator==(const PeerAddress&) const = default;
};

class PlinkorOxmIPNode {
 public:
  virtual ~PlinkorOxmIPNode() = default;

  // Sends the PostCreated sync message for `post` (its author being the post's
  // own author_id) to every peer, under the node's read lock. A peer that cannot
  // be reached is the node's concern, not a failure; the error is for a message
  // that cannot be sent at all.
  virtual boost::asio::awaitable<Result<void>> broadcast_post_created(const Post& post) = 0;

  // The number of peers the node did connect to (its peer map's size).
  virtual boost::asio::awaitable<std::size_t> connected_peer_count() = 0;

  // The addresses the node was asked to connect to, in the order asked.
  virtual boost::asio::awaitable<std::vector<PeerAddress>> get_peers() = 0;

  // One statistics text per connected peer whose session the client still knows:
  // "RTT: <ms>ms, Loss: <x.x>%, Sent: <n>, Recv: <n>".
  virtual boost::asio::awaitable<std::vector<std::pair<PeerAddress, std::string>>> get_stats() = 0;
};

class SyncEngine {
 public:
  virtual ~SyncEngine() = default;

  // Announces a post created here: nothing when the engine is disabled; else it
  // prints its "[SyncEngine] " lines and broadcasts through its node.
  virtual boost::asio::awaitable<Result<void>> broadcast_post(const Post& post) = 0;

  // Announces a comment made here as CommentCreated (its author being the
  // comment's own author_id), so that every connected peer that has its post
  // merges it; nothing when the engine is disabled.
  virtual boost::asio::awaitable<Result<void>> broadcast_comment(const Comment& comment) = 0;

  // Items of the pending map counted by status, with exactly these keys in this
  // order: "pending", "in_progress", "completed", "failed", "total".
  virtual boost::asio::awaitable<std::vector<std::pair<std::string, std::uint64_t>>>
  get_sync_stats() = 0;
};

// The local identity (a signing key and a user id), held in AppState for the
// pages that show it; the peer-to-peer side implements it with its keys.
class Identity {
 public:
  virtual ~Identity() = default;
  virtual Uuid user_id() const = 0;
};

// Slot 9 of AppState; nothing creates one.
class SettingsService;

}  // namespace ovex::plinkor
