#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/result.h"
#include "oxmip/client.h"
#include "oxmip/peer_set.h"
#include "plinkor/p2p.h"
#include "plinkor/p2p/delivery_ledger.h"
#include "plinkor/p2p/sync_messages.h"

namespace ovex::plinkor {

struct NodeOptions {
  // Where the client's tasks run; the process-wide runtime when empty.
  boost::asio::any_io_executor executor;
  std::shared_ptr<const oxmip::Clock> clock = oxmip::system_clock();
  // The node listens on every IPv4 interface; tests may pin one loopback address.
  boost::asio::ip::address bind_address = boost::asio::ip::address_v4::any();
  // Every connected peer is probed this often (a Heartbeat, which every OxmIP
  // host answers); one that has sent nothing for longer than the silence limit
  // counts as gone. Kept peers that are not connected are dialled again this
  // often. Together they bound how long a gone peer is shown as connected:
  // at most the silence limit plus one probe period.
  std::chrono::steady_clock::duration probe_period = std::chrono::seconds(5);
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(15);
  std::chrono::steady_clock::duration redial_period = std::chrono::seconds(5);
  // A peer that connected here is dialled back while it answers, and for
  // this long after it last did; then it is forgotten (it dials again when
  // it comes back). Peers the user added, here or in an earlier run, are
  // dialled until the user says otherwise.
  std::chrono::steady_clock::duration caller_kept_for = std::chrono::minutes(2);
  // The seed of the node's signing key, which peers bind the authors of its
  // records to; a fresh key every run when empty.
  std::optional<oxmip::SecretBytes<32>> signing_seed;
  // The client's transport options (tests and benchmarks lose packets on
  // purpose with them); the node adds its own word for what is given up.
  oxmip::TransportOptions transport;
};

// Peers a node keeps and dials again, at most.
inline constexpr std::size_t MAX_KEPT_PEERS = 64;
// Addresses whose refused records a node counts, at most.
inline constexpr std::size_t MAX_COUNTED_ADDRESSES = 256;

// A message a peer sent, with the peer's address and the signing key its
// session was opened with: the identity the sync engine trusts, not the address.
struct ReceivedSyncMessage {
  SyncMessage message;
  oxmip::Endpoint from;
  Uuid session_id;
  oxmip::VerifyingKey peer_key{};
};

PeerAddress to_peer_address(const oxmip::Endpoint& endpoint);

// Why a peer's record was refused, as the peer panel tells the user: written
// in a name the sender does not own (not signed by the author the record
// names, or an edit of another author's post), past the sender's bounds, or
// for any other reason (a comment on a post this copy does not have).
enum class Refusal { NotItsName, PastBounds, Other };
struct RefusedCounts {
  std::uint64_t total = 0;
  std::uint64_t not_its_name = 0;
  std::uint64_t past_bounds = 0;
};

// The community's peer-to-peer endpoint: one OxmIP client, the peers it was
// asked to connect to, and the session and channel for each of them.
//
// A peer is connected while its session answers: the node probes it every
// probe period, and one silent past the silence limit is dropped from the
// connected peers and dialled again until it answers. A peer that connects to
// this node is dialled back, so that what this node broadcasts reaches it too.
class OxmIPNode final : public PlinkorOxmIPNode, public std::enable_shared_from_this<OxmIPNode> {
 public:
  static Result<std::shared_ptr<OxmIPNode>> create(std::uint16_t port, NodeOptions options = {});

  // Binds and starts the client; a node starts once.
  boost::asio::awaitable<Result<void>> start();
  // Frees the ports and ends the client's tasks (for owners that replace nodes).
  boost::asio::awaitable<void> stop();

  // Connects, waits for the peer's answer and opens the channel; the peer is
  // kept (and dialled again while gone) only when this succeeds or it was kept
  // already.
  boost::asio::awaitable<Result<Uuid>> connect_to_peer(oxmip::Endpoint address);
  // Keeps a peer to dial (as one remembered from an earlier run): the next
  // supervision pass dials it. False when the node keeps `limit` (at most
  // MAX_KEPT_PEERS) already.
  boost::asio::awaitable<bool> keep_peer(oxmip::Endpoint address,
                                         std::size_t limit = MAX_KEPT_PEERS);
  // One supervision pass: probes connected peers, drops the silent ones, takes
  // in peers that connected here, and starts dials to kept peers not connected.
  boost::asio::awaitable<void> supervise_once();
  // Sends to every connected peer, waiting while a peer's window is full,
  // and answers to how many it went; an error only when there were peers and
  // it could go to none of them.
  boost::asio::awaitable<Result<std::size_t>> broadcast(SyncMessage message);
  // At most one decodable message, without waiting: from the sessions this node
  // opened and from those peers opened towards it.
  boost::asio::awaitable<std::optional<ReceivedSyncMessage>> receive();

  boost::asio::awaitable<Result<void>> broadcast_post_created(const Post& post) override;
  boost::asio::awaitable<std::size_t> connected_peer_count() override;
  boost::asio::awaitable<std::vector<PeerAddress>> get_peers() override;
  boost::asio::awaitable<std::vector<std::pair<PeerAddress, std::string>>> get_stats() override;

  // Kept peers, connected or not, in the order they were first kept.
  boost::asio::awaitable<std::vector<oxmip::Endpoint>> kept_peers();

  // Ends every session with the peer at `address` and forgets it: it is no
  // longer kept, dialled or taken back in when it calls, until
  // connect_to_peer is asked for it again. False when it was neither kept
  // nor connected.
  boost::asio::awaitable<bool> forget_peer(oxmip::Endpoint address);

  // Whether `address` reaches this node itself: its port, and its bound
  // address or (when bound to every interface) an address of this machine.
  bool is_own_address(const oxmip::Endpoint& address) const;

  // A record from the peer at `address` that this copy refused (the sync
  // engine's word) or could not take in (the transport's), and why;
  // get_stats shows the counts.
  void count_refused(const oxmip::Endpoint& address, Refusal why = Refusal::Other,
                     std::uint64_t count = 1);
  std::uint64_t refused_from(const oxmip::Endpoint& address) const;
  RefusedCounts refusals_from(const oxmip::Endpoint& address) const;
  // Messages to the peer at `address` that were given up undelivered.
  std::uint64_t not_delivered_to(const oxmip::Endpoint& address) const {
    return ledger_->not_delivered_to(address);
  }

  // The address asked for (0.0.0.0 and the given port).
  const oxmip::Endpoint& local_address() const { return local_addr_; }
  // The bound address, with the real port once started.
  oxmip::Endpoint bound_address() const { return client_->local_address(); }
  const std::shared_ptr<oxmip::OxmIPClient>& client() const { return client_; }

 private:
  OxmIPNode(oxmip::Endpoint local_addr, std::shared_ptr<oxmip::OxmIPClient> client,
            std::shared_ptr<DeliveryLedger> ledger, NodeOptions options);
  boost::asio::awaitable<Result<Uuid>> dial(oxmip::Endpoint address);
  static boost::asio::awaitable<void> redial(std::shared_ptr<OxmIPNode> self,
                                             oxmip::Endpoint address);
  static boost::asio::awaitable<void> supervise_loop(std::weak_ptr<OxmIPNode> node,
                                                     boost::asio::any_io_executor executor,
                                                     std::chrono::steady_clock::duration period);
  boost::asio::awaitable<void> drop_silent_peers();
  boost::asio::awaitable<void> take_in_callers();
  // Keeps a peer that connected here to dial back (at most half the kept
  // peers), or notes that a kept caller answers.
  boost::asio::awaitable<bool> keep_caller(oxmip::Endpoint address);
  boost::asio::awaitable<void> forget_gone_callers();
  boost::asio::awaitable<void> start_due_dials();

  const oxmip::Endpoint local_addr_;
  const std::shared_ptr<oxmip::OxmIPClient> client_;
  const std::shared_ptr<DeliveryLedger> ledger_;
  const NodeOptions options_;
  // Peers that answer, one session each; a peer is dropped from here when it
  // falls silent.
  oxmip::PeerSet<oxmip::Endpoint> peers_;
  // Peers to keep connected: those connected to once, those kept from earlier
  // runs, and those that connected here.
  AsyncRwLock<std::vector<oxmip::Endpoint>> peer_list_;
  // Dials under way and when each kept peer is next due, behind the mutex
  // (never held across a wait).
  std::mutex dial_mutex_;
  std::set<oxmip::Endpoint> dialing_;
  std::map<oxmip::Endpoint, oxmip::Clock::time_point> next_dial_;
  // Kept peers that were callers, not added by the user, and when each last
  // answered.
  std::map<oxmip::Endpoint, oxmip::Clock::time_point> callers_;
  // Peers the user disconnected: not taken back in when they call.
  std::set<oxmip::Endpoint> forgotten_;
  mutable std::mutex refused_mutex_;
  std::map<oxmip::Endpoint, RefusedCounts> refused_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  // Where the next receive starts, so that one busy peer cannot starve the rest.
  std::atomic<std::size_t> next_session_{0};
};

// What the panel shows of a peer, beside its session's figures.
struct PeerCounts {
  // Records of the peer's this copy refused (the sync engine's word).
  std::uint64_t refused = 0;
  // Messages of the peer's that arrived incomplete or found no room.
  std::uint64_t incomplete = 0;
  // Messages to the peer given up undelivered.
  std::uint64_t not_delivered = 0;
  // Of the refused, those in a name the peer does not own and those past its bounds.
  std::uint64_t not_its_name = 0;
  std::uint64_t past_bounds = 0;
};

// "RTT: 12ms, Loss: 3.3%, Sent: 30, Recv: 50, Acked: 20, Resent: 1, Given up: 0":
// the round trip as the probes and acknowledgements measured it, the loss
// of probes and Data together ("not measured" before either was answered or
// lost), the packet counts and what became of the Data sent; then
// ", Refused: <n>", ", Not its name: <n>", ", Past its bounds: <n>",
// ", Incomplete: <n>" and ", Not delivered: <n>" for those of the peer's
// counts that are not 0.
std::string session_stats_text(const oxmip::SessionStats& stats, PeerCounts counts = {});

}  // namespace ovex::plinkor
