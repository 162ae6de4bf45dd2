#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/uuid.h"
#include "oxmip/client.h"
#include "oxmip/clock.h"
#include "oxmip/endpoint.h"

namespace ovex::oxmip_mesh {

struct MeshConfig {
  // Socket addresses joined at once; entries that do not read are skipped.
  std::vector<std::string> bootstrap_nodes;
  std::uint64_t max_peers = 64;
  // Carried for configurations that name it; no mesh operation reads it.
  std::uint64_t connection_timeout_secs = 30;
  std::uint64_t discovery_interval_secs = 60;
};

// A peer unheard of for longer than this is dropped by discovery.
inline constexpr std::int64_t STALE_PEER_AFTER_SECS = 300;
inline constexpr std::uint8_t MESH_MESSAGE_TTL = 5;
// Ids of sent messages remembered; past it the oldest are forgotten.
inline constexpr std::size_t MESSAGE_CACHE_CAPACITY = 1024;

struct MeshStats {
  std::uint64_t peer_count = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t messages_relayed = 0;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t discovery_rounds = 0;
  std::string local_peer_id;
  bool listening = false;
};

struct MeshPeer {
  std::string peer_id;
  oxmip::Endpoint address;
  std::optional<Uuid> session_id;
  std::optional<std::uint8_t> channel_id;
  std::optional<std::uint64_t> latency_ms;
  std::int64_t last_seen = 0;
  std::vector<std::string> capabilities;
};

// The envelope a peer receives as the bytes of one OxmIP message.
struct MeshMessage {
  std::string id;
  std::string from;
  std::optional<std::string> to;
  // Standard Base64 with padding.
  std::string payload;
  std::uint8_t ttl = MESH_MESSAGE_TTL;
  std::int64_t timestamp = 0;
};

Json to_json(const MeshStats& stats);
Json to_json(const MeshPeer& peer);
Json to_json(const MeshMessage& message);
// Compact JSON, keys in declaration order.
std::string encode(const MeshMessage& message);
std::string base64_standard(std::span<const std::uint8_t> bytes);

// max(1, ceil(sqrt(n))) for n > 0; 0 for no peers.
std::size_t broadcast_fan_out(std::size_t peer_count);

struct MeshOptions {
  // Where the client and the discovery task run; the process-wide runtime when empty.
  boost::asio::any_io_executor executor;
  // Every time the mesh reads (uptime, last-seen seconds, session ages) comes from
  // here, and the client is given the same clock.
  std::shared_ptr<const oxmip::Clock> clock = oxmip::system_clock();
  // Sleep between discovery rounds; the configuration's seconds when empty.
  std::optional<std::chrono::steady_clock::duration> discovery_interval;
  // Every peer is probed this often (an OxmIP Heartbeat, which every host
  // answers); one that has sent nothing for longer than the silence limit is
  // dropped with its session. A peer that stops answering thus leaves the
  // table, and the peer count, within the two together.
  std::chrono::steady_clock::duration probe_period = std::chrono::seconds(5);
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(15);
};

// A small overlay on one OxmIP client: a table of peers, each tied to one
// session and one channel, a JSON envelope for text payloads, and a discovery
// task that keeps the statistics current and drops peers gone silent. Every
// operation works on a shared reference; each piece of state has its own lock.
class MeshNetwork {
 public:
  explicit MeshNetwork(MeshConfig config, MeshOptions options = {});
  ~MeshNetwork();
  MeshNetwork(const MeshNetwork&) = delete;
  MeshNetwork& operator=(const MeshNetwork&) = delete;

  const std::string& local_peer_id() const;
  const MeshConfig& config() const;

  boost::asio::awaitable<Result<void>> join(std::uint16_t listen_port) const;
  boost::asio::awaitable<void> leave() const;
  boost::asio::awaitable<Result<std::string>> add_peer(std::string address) const;
  boost::asio::awaitable<Result<std::string>> add_peer_internal(oxmip::Endpoint address) const;
  boost::asio::awaitable<Result<void>> send_message(std::optional<std::string> to,
                                                    std::vector<std::uint8_t> payload) const;
  boost::asio::awaitable<std::uint64_t> discover_peers() const;
  boost::asio::awaitable<MeshStats> get_stats() const;
  boost::asio::awaitable<std::vector<MeshPeer>> get_peers() const;

  // The client's bound address (with its real port) while joined.
  boost::asio::awaitable<std::optional<oxmip::Endpoint>> local_address() const;
  // The joined client, for owners that need its sessions (heartbeats on an
  // injected clock, statistics); empty while not joined.
  boost::asio::awaitable<std::shared_ptr<oxmip::OxmIPClient>> client() const;
  // One round of the discovery task, for owners that drive it on their own clock.
  boost::asio::awaitable<void> run_discovery_round() const;
  // One pass of the liveness task: probes the answering peers, drops the silent.
  boost::asio::awaitable<void> run_liveness_round() const;
  // How many message ids the cache holds.
  boost::asio::awaitable<std::size_t> cached_message_ids() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ovex::oxmip_mesh
