#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/result.h"
#include "oxmip/client.h"
#include "plinkor/p2p.h"
#include "plinkor/sync_messages.h"

namespace ovex::plinkor {

struct NodeOptions {
  // Where the client's tasks run; the process-wide runtime when empty.
  boost::asio::any_io_executor executor;
  std::shared_ptr<const oxmip::Clock> clock = oxmip::system_clock();
  // The node listens on every IPv4 interface; tests may pin one loopback address.
  boost::asio::ip::address bind_address = boost::asio::ip::address_v4::any();
};

// A message a peer sent, with the peer's address and the signing key its
// session was opened with: the identity the sync engine trusts, not the address.
struct ReceivedSyncMessage {
  SyncMessage message;
  oxmip::Endpoint from;
  Uuid session_id;
  oxmip::VerifyingKey peer_key{};
};

PeerAddress to_peer_address(const oxmip::Endpoint& endpoint);

// The community's peer-to-peer endpoint: one OxmIP client, the peers it was
// asked to connect to, and the session and channel for each of them.
class OxmIPNode final : public PlinkorOxmIPNode {
 public:
  static Result<std::shared_ptr<OxmIPNode>> create(std::uint16_t port, NodeOptions options = {});

  // Binds and starts the client; a node starts once.
  boost::asio::awaitable<Result<void>> start();
  // Frees the ports and ends the client's tasks (for owners that replace nodes).
  boost::asio::awaitable<void> stop();

  boost::asio::awaitable<Result<Uuid>> connect_to_peer(oxmip::Endpoint address);
  boost::asio::awaitable<Result<void>> broadcast(SyncMessage message);
  // At most one decodable message, without waiting: from the sessions this node
  // opened and from those peers opened towards it.
  boost::asio::awaitable<std::optional<ReceivedSyncMessage>> receive();

  boost::asio::awaitable<Result<void>> broadcast_post_created(const Post& post) override;
  boost::asio::awaitable<std::size_t> connected_peer_count() override;
  boost::asio::awaitable<std::vector<PeerAddress>> get_peers() override;
  boost::asio::awaitable<std::vector<std::pair<PeerAddress, std::string>>> get_stats() override;

  // The address asked for (0.0.0.0 and the given port).
  const oxmip::Endpoint& local_address() const { return local_addr_; }
  // The bound address, with the real port once started.
  oxmip::Endpoint bound_address() const { return client_->local_address(); }
  const std::shared_ptr<oxmip::OxmIPClient>& client() const { return client_; }

 private:
  OxmIPNode(oxmip::Endpoint local_addr, std::shared_ptr<oxmip::OxmIPClient> client);

  const oxmip::Endpoint local_addr_;
  const std::shared_ptr<oxmip::OxmIPClient> client_;
  AsyncRwLock<std::map<oxmip::Endpoint, Uuid>> peer_sessions_;
  AsyncRwLock<std::map<Uuid, std::uint8_t>> peer_channels_;
  AsyncRwLock<std::vector<oxmip::Endpoint>> peer_list_;
  std::atomic<bool> started_{false};
  // Where the next receive starts, so that one busy peer cannot starve the rest.
  std::atomic<std::size_t> next_session_{0};
};

// "RTT: 12ms, Loss: 33.3%, Sent: 3, Recv: 5".
std::string session_stats_text(const oxmip::SessionStats& stats);

}  // namespace ovex::plinkor
