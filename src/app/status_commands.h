#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "ipc/router.h"
#include "plinkor/app_state.h"

namespace ovex::app {

// The peer figures are what the node measured: the peers that answer, and the
// mean round trip of those whose probes were answered (none before any was).
struct SystemStatus {
  std::uint32_t mesh_nodes = 0;
  // Nothing in the program measures it.
  std::optional<float> entanglement_fidelity;
  std::optional<std::uint32_t> zns_latency_ms;
  std::uint64_t uptime_secs = 0;
};

Json to_json(const SystemStatus& status);

// The round-trip time a peer statistics text reports ("RTT: 20ms, ..."), or
// none when the text carries no readable number.
std::optional<std::uint32_t> rtt_millis(std::string_view stats);

boost::asio::awaitable<SystemStatus> get_system_status(const plinkor::AppState& state);
boost::asio::awaitable<std::uint64_t> get_mesh_peer_count(const plinkor::AppState& state);
boost::asio::awaitable<std::int64_t> get_dunmarsh_balance(const plinkor::AppState& state);

// get_system_status, get_mesh_peer_count and get_dunmarsh_balance.
void register_status_commands(ipc::CommandRouter& router);

}  // namespace ovex::app
