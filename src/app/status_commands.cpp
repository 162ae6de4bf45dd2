/*
 * Reports peer count, mean latency, uptime and a balance derived from reputation, each read on
 * request from the shared application state. The functions wait for a read lock on the slot they
 * need and treat an empty slot as zero or as no value, not as an error. The registered commands
 * wrap these results as JSON.
 */
#include "app/status_commands.h"

#include <chrono>
#include <limits>

namespace ovex::app {

namespace {

constexpr std::size_t kExaminedPeers = 5;
// The program's start, as near as the program can tell it: its static data
// is made before main runs.
const auto kStarted = std::chrono::steady_clock::now();

// Accepts decimal digits with one optional leading plus, so "+20" gives 20, while "", "+", "-1"
// and "20.5" give none. Checking the limit after each digit keeps the 64-bit value from
// overflowing on long input.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Json to_json(const SystemStatus& status) {
  Json out = Json::object();
  out["mesh_nodes"] = status.mesh_nodes;
  out["entanglement_fidelity"] =
      status.entanglement_fidelity ? f32_json(*status.entanglement_fidelity) : Json(nullptr);
  out["zns_latency_ms"] = status.zns_latency_ms ? Json(*status.zns_latency_ms) : Json(nullptr);
  out["uptime_secs"] = status.uptime_secs;
  return out;
}

// Cuts the text between the first marker and the next marker or "ms", whichever comes first: "RTT:
// 20ms, ..." leaves "20". Without "ms" the whole remainder must be a number.
std::optional<std::uint32_t> rtt_millis(std::string_view stats) {
  constexpr std::string_view kMarker = "RTT: ";
  auto start = stats.find(kMarker);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = stats.substr(start + kMarker.size());
  if (auto next = rest.find(kMarker); next != std::string_view::npos) rest = rest.substr(0, next);
  if (auto ms = rest.find("ms"); ms != std::string_view::npos) rest = rest.substr(0, ms);
  return parse_u32(rest);
}

boost::asio::awaitable<SystemStatus> get_system_status(const plinkor::AppState& state) {
  std::size_t peers = 0;
  std::optional<std::uint32_t> latency;
  {
    // The guard lives to the end of this block, so the node stays in its slot across both waits.
    auto slot = co_await state.p2p_node.read();
    if (const auto& node = *slot) {
      peers = co_await node->connected_peer_count();
      const auto stats = co_await node->get_stats();
      std::uint64_t sum = 0, counted = 0;
      // Only the first five entries are looked at, and those without a readable time stay out of
      // the mean: 20, none and 35 give 55 / 2 = 27.
      for (std::size_t i = 0; i < stats.size() && i < kExaminedPeers; ++i) {
        if (auto rtt = rtt_millis(stats[i].second)) {
          sum += *rtt;
          ++counted;
        }
      }
      if (counted > 0) latency = static_cast<std::uint32_t>(sum / counted);
    }
  }
  SystemStatus status;
  status.mesh_nodes = static_cast<std::uint32_t>(peers);
  status.zns_latency_ms = latency;
  // A steady clock keeps the uptime unaffected by changes to the system time.
  status.uptime_secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted)
          .count());
  co_return status;
}

boost::asio::awaitable<std::uint64_t> get_mesh_peer_count(const plinkor::AppState& state) {
  auto slot = co_await state.p2p_node.read();
  if (!*slot) co_return 0;
  co_return static_cast<std::uint64_t>(co_await (*slot)->connected_peer_count());
}

// Ten times the user's reputation, so 12 gives 120. A missing identity, database or user gives 0,
// which callers cannot tell from a reputation of 0. Both guards are held during the lookup,
// identity taken first.
boost::asio::awaitable<std::int64_t> get_dunmarsh_balance(const plinkor::AppState& state) {
  auto identity = co_await state.identity.read();
  if (!*identity) co_return 0;
  auto db = co_await state.db.read();
  if (!*db) co_return 0;
  auto user = co_await (*db)->get_user((*identity)->user_id());
  co_return user ? static_cast<std::int64_t>(user->reputation) * 10 : 0;
}

void register_status_commands(ipc::CommandRouter& router) {
  using State = std::shared_ptr<plinkor::AppState>;
  router.add_async("get_system_status", [](State state) -> boost::asio::awaitable<Result<Json>> {
    co_return to_json(co_await get_system_status(*state));
  });
  router.add_async("get_mesh_peer_count", [](State state) -> boost::asio::awaitable<Result<Json>> {
    co_return Json(co_await get_mesh_peer_count(*state));
  });
  router.add_async("get_dunmarsh_balance", [](State state) -> boost::asio::awaitable<Result<Json>> {
    co_return Json(co_await get_dunmarsh_balance(*state));
  });
}

}  // namespace ovex::app
