/*
 * Checks the status, peer count and balance commands by filling slots of an AppState and running
 * each coroutine to its result with run_here. FixedNode stands in for the network, so peer counts
 * and statistics texts are exact inputs. A test puts a node, a database or an identity into its
 * slot through blocking_write and then asks the command. Empty slots are cases of their own and
 * must give zero or null, not an error. The reading of a single RTT text is tested apart from any
 * node.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/status_commands.h"
#include "plinkor/fixed_identity.h"
#include "support/run_task.h"

namespace {

using namespace ovex;
using namespace ovex::app;

// A node with fixed peers and statistics texts.
class FixedNode : public plinkor::PlinkorOxmIPNode {
 public:
  // The peer count is given apart from the texts and need not match their number, so a test can
  // tell which of the two a figure came from.
  FixedNode(std::size_t peers, std::vector<std::string> stats)
      : peers_(peers), stats_(std::move(stats)) {}
  boost::asio::awaitable<Result<void>> broadcast_post_created(const plinkor::Post&) override {
    co_return Result<void>{};
  }
  boost::asio::awaitable<std::size_t> connected_peer_count() override { co_return peers_; }
  boost::asio::awaitable<std::vector<plinkor::PeerAddress>> get_peers() override {
    co_return std::vector<plinkor::PeerAddress>{};
  }
  boost::asio::awaitable<std::vector<std::pair<plinkor::PeerAddress, std::string>>> get_stats()
      override {
    std::vector<std::pair<plinkor::PeerAddress, std::string>> out;
    for (std::size_t i = 0; i < stats_.size(); ++i)
      out.emplace_back(plinkor::PeerAddress{boost::asio::ip::make_address("10.0.0.1"),
                                            static_cast<std::uint16_t>(i + 1)},
                       stats_[i]);
    co_return out;
  }

 private:
  std::size_t peers_;
  std::vector<std::string> stats_;
};

using plinkor::testing::FixedIdentity;

using ovex::test::run_here;

// The result of blocking_write is a temporary that ends with the statement, so the slot is not
// still held when a command reads it.
void set_node(plinkor::AppState& state, std::shared_ptr<plinkor::PlinkorOxmIPNode> node) {
  *state.p2p_node.blocking_write() = std::move(node);
}

// Only what was measured has a figure: nothing measures a fidelity, and the
// time up is the program's own.
TEST(StatusCommands, EmptySlotsClaimNoPeersAndNoRoundTrip) {
  plinkor::AppState state;
  Json status = to_json(run_here(get_system_status(state)));
  const std::uint64_t up = status["uptime_secs"].get<std::uint64_t>();
  EXPECT_LT(up, 600u) << "the test's own process has not run for ten minutes";
  // The uptime differs from run to run, so it is taken out before the exact comparison, which also
  // fixes the order of the keys.
  status.erase("uptime_secs");
  EXPECT_EQ(dump(status), R"({"mesh_nodes":0,"entanglement_fidelity":null,"zns_latency_ms":null})");
  EXPECT_EQ(run_here(get_mesh_peer_count(state)), 0u);
  EXPECT_EQ(run_here(get_dunmarsh_balance(state)), 0);
}

TEST(StatusCommands, LatencyIsTheMeanOfTheFirstFiveReadableRtts) {
  struct Case {
    std::size_t peers;
    std::vector<std::string> stats;
    std::uint32_t mesh_nodes;
    std::optional<std::uint32_t> latency;
  };
  // The mean drops its fraction: (10 + 20 + 31) / 3 gives 20. With seven texts the two of 100ms
  // come too late, so the mean stays 1. The limit of five counts texts, readable or not: in the
  // case of six, five unreadable ones use it up and the 50ms is not reached. An unreadable text
  // does not enter the divisor either, so +8ms beside an overflowing value gives 8.
  const Case cases[] = {
      {3, {"RTT: 10ms, Loss: 0.0%", "RTT: 20ms, Loss: 0.0%", "RTT: 31ms, Loss: 0.0%"}, 3, 20},
      {0, {}, 0, std::nullopt},
      {1, {"RTT: not measured, Loss: not measured, Sent: 1, Recv: 1"}, 1, std::nullopt},
      {7,
       {"RTT: 1ms", "RTT: 1ms", "RTT: 1ms", "RTT: 1ms", "RTT: 1ms", "RTT: 100ms", "RTT: 100ms"},
       7,
       1},
      {5, {"none", "RTT: x", "RTT: ms", "RTT: -1ms", "RTT:  2ms", "RTT: 50ms"}, 5, std::nullopt},
      {2, {"RTT: +8ms", "RTT: 99999999999ms"}, 2, 8},
  };
  for (const auto& c : cases) {
    plinkor::AppState state;
    set_node(state, std::make_shared<FixedNode>(c.peers, c.stats));
    const auto status = run_here(get_system_status(state));
    EXPECT_EQ(status.mesh_nodes, c.mesh_nodes);
    EXPECT_EQ(status.zns_latency_ms, c.latency);
    EXPECT_EQ(run_here(get_mesh_peer_count(state)), c.peers);
  }
}

TEST(StatusCommands, RttTextReading) {
  EXPECT_EQ(rtt_millis("RTT: 12ms, Loss: 0.0%"), 12u);
  EXPECT_EQ(rtt_millis("RTT: 12"), 12u);
  EXPECT_EQ(rtt_millis("RTT: 4RTT: 5ms"), 4u);
  // The largest 32-bit value is still read; one more gives no value instead of wrapping round to
  // 0.
  EXPECT_EQ(rtt_millis("RTT: 4294967295ms"), 4294967295u);
  EXPECT_EQ(rtt_millis("RTT: 4294967296ms"), std::nullopt);
  EXPECT_EQ(rtt_millis("RTT: +ms"), std::nullopt);
  EXPECT_EQ(rtt_millis("rtt: 5ms"), std::nullopt);
}

TEST(StatusCommands, BalanceIsTenTimesTheLocalUsersReputation) {
  plinkor::AppState state;
  auto db = std::make_shared<plinkor::Database>();
  // The expected balance is worked out from the reputation the store gave this user, so the test
  // does not depend on what a new user starts with.
  const plinkor::User user = run_here(db->create_user("alice")).value();
  *state.db.blocking_write() = db;
  EXPECT_EQ(run_here(get_dunmarsh_balance(state)), 0) << "no identity yet";
  *state.identity.blocking_write() = std::make_shared<FixedIdentity>(user.id);
  EXPECT_EQ(run_here(get_dunmarsh_balance(state)), static_cast<std::int64_t>(user.reputation) * 10);
  *state.identity.blocking_write() = std::make_shared<FixedIdentity>(Uuid::new_v4());
  EXPECT_EQ(run_here(get_dunmarsh_balance(state)), 0) << "an id without a user";
  *state.db.blocking_write() = nullptr;
  EXPECT_EQ(run_here(get_dunmarsh_balance(state)), 0) << "no store";
}

}  // namespace
