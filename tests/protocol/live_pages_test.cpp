/*
 * Runs the handlers whose pages show live figures and looks for those figures in the HTML they
 * return. Each test starts from an AppState with empty slots and may put a service into a slot
 * through blocking_write() before it asks for a page, because a handler reads its figures from the
 * slots. run_on_runtime turns a handler's coroutine into a plain value, so the checks themselves
 * are ordinary string searches. The mean round trip, the neural fragment and the wallet page are
 * also called directly with chosen numbers.
 */
#include "protocol/live_pages.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "plinkor/fixed_identity.h"
#include "support/run_task.h"

namespace ovex::protocol {
namespace {

using ovex::test::run_on_runtime;

// An exact, case-sensitive search. The texts looked for often carry the neighbouring markup so
// that a figure is matched whole: ">0<" is not found in ">10<".
bool contains(const std::string& page, std::string_view text) {
  return page.find(text) != std::string::npos;
}

// Stand-ins for the peer-to-peer side's services, answering fixed figures.
class FixedNode : public plinkor::PlinkorOxmIPNode {
 public:
  // Feeds both the count and the list, so the two cannot disagree. Fill it before the node goes
  // into its slot.
  std::vector<plinkor::PeerAddress> peers;
  // Kept apart from peers, so a test can list a peer whose line holds no round trip.
  std::vector<std::pair<plinkor::PeerAddress, std::string>> stats;
  boost::asio::awaitable<Result<void>> broadcast_post_created(const plinkor::Post&) override {
    co_return Result<void>{};
  }
  boost::asio::awaitable<std::size_t> connected_peer_count() override { co_return peers.size(); }
  boost::asio::awaitable<std::vector<plinkor::PeerAddress>> get_peers() override {
    co_return peers;
  }
  boost::asio::awaitable<std::vector<std::pair<plinkor::PeerAddress, std::string>>> get_stats()
      override {
    co_return stats;
  }
};

class FixedSync : public plinkor::SyncEngine {
 public:
  // Status names with their counts. The total is an entry of its own that the test must supply;
  // nothing here adds it up.
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  boost::asio::awaitable<Result<void>> broadcast_post(const plinkor::Post&) override {
    co_return Result<void>{};
  }
  boost::asio::awaitable<Result<void>> broadcast_comment(const plinkor::Comment&) override {
    co_return Result<void>{};
  }
  boost::asio::awaitable<std::vector<std::pair<std::string, std::uint64_t>>> get_sync_stats()
      override {
    co_return counts;
  }
};

using plinkor::testing::FixedIdentity;

// Takes IPv4 and IPv6 literals alike; make_address throws on text that is neither.
plinkor::PeerAddress peer(const char* address, std::uint16_t port) {
  return {boost::asio::ip::make_address(address), port};
}

class LivePagesTest : public ::testing::Test {
 protected:
  // Unwraps a handler's Result. An error is recorded with its text, and the empty string returned
  // in its place lets the test go on: later searches for text fail normally instead of
  // dereferencing an error.
  std::string page(Result<std::string> result) {
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : "";
  }
  // Googletest builds a new fixture for each test, so a slot filled in one test is empty again in
  // the next.
  std::shared_ptr<plinkor::AppState> state = std::make_shared<plinkor::AppState>();
};

TEST_F(LivePagesTest, EmptySlotsShowTheFallbacks) {
  auto status = page(run_on_runtime(handle_system_protocol("/status", state)));
  EXPECT_TRUE(contains(status, "0 Connected"));
  EXPECT_TRUE(contains(status, "0 / 0 Items"));
  // The count of failed items stands in green while it is 0; the filled test below expects red for
  // 1.
  EXPECT_TRUE(contains(status, "style=\"color: #00ff88;\">0<"));
  auto mesh = page(run_on_runtime(handle_system_protocol("/mesh", state)));
  EXPECT_TRUE(contains(mesh, "No peers discovered yet..."));
  EXPECT_TRUE(contains(run_on_runtime(handle_lattice_protocol("/", state)), "Nodes: 0<"));
  auto network = run_on_runtime(handle_lattice_protocol("/network", state));
  EXPECT_TRUE(contains(network, "id=\"nodes-val\">0<"));
  // Without a round trip the latency is a dash, not 0, which would read as a measured value.
  EXPECT_TRUE(contains(network, "id=\"latency-val\">--<"));
  // The header's state, as served (the page's script changes it later).
  EXPECT_TRUE(contains(network, "id=\"sync-state\" style=\"color:#00ff88\">● NO PEERS CONNECTED<"));
  // Nothing measured stands as a figure: the qubits of no peers, the name
  // service never checked, a fidelity and an entanglement nothing measures.
  EXPECT_TRUE(contains(run_on_runtime(handle_lattice_protocol("/computing", state)),
                       "Total Qubits Available: not measured"));
  auto welcome = run_on_runtime(handle_lattice_protocol("/", state));
  EXPECT_TRUE(contains(welcome, "ZNS: not checked"));
  EXPECT_TRUE(contains(welcome, "Fidelity: not measured"));
  // Guards against a fixed fidelity figure standing where nothing was measured.
  EXPECT_FALSE(contains(welcome, "99.98"));
  EXPECT_TRUE(contains(network, "id=\"fidelity-val\">not measured<"));
  EXPECT_TRUE(contains(network, "<b>not measured</b><div>Entanglement Status"));
  EXPECT_TRUE(contains(status, "Oxmir Resonance:</span><span class=\"v\">not measured<"));
  EXPECT_TRUE(contains(page(run_on_runtime(handle_synaptra_protocol("/", state))),
                       "No neural profile active"));
  auto wallet = page(run_on_runtime(handle_dunmarsh_protocol("/wallet", state)));
  EXPECT_TRUE(contains(wallet, ">0 <span"));
  EXPECT_TRUE(contains(wallet, "Reputation Score: 0 |"));
}

TEST_F(LivePagesTest, FilledServicesGiveTheirFigures) {
  auto node = std::make_shared<FixedNode>();
  // The order matters: the mesh table numbers its rows from 1, so the second peer must appear as
  // #2. It is an IPv6 address, which the page has to bracket to keep it apart from the port.
  node->peers = {peer("10.0.0.1", 1), peer("::1", 9000), peer("127.0.0.1", 7)};
  // Only two lines carry an RTT: (10 + 21) / 2 gives 15 in whole numbers, the latency expected
  // below. Counting the third peer as well would give 10.
  node->stats = {{peer("10.0.0.1", 1), "RTT: 10ms, Loss: 0.0%, Sent: 1, Recv: 1"},
                 {peer("::1", 9000), "RTT: 21ms, Loss: 0.0%, Sent: 1, Recv: 1"},
                 {peer("127.0.0.1", 7), "Loss: 0.0%"}};
  *state->p2p_node.blocking_write() = node;
  auto sync = std::make_shared<FixedSync>();
  // The four states add up to the total: 2 + 9 + 3 + 1 = 15. The status page shows completed over
  // total, hence "3 / 15 Items", and the single failed item turns its figure red.
  sync->counts = {
      {"pending", 2}, {"in_progress", 9}, {"completed", 3}, {"failed", 1}, {"total", 15}};
  *state->sync_engine.blocking_write() = sync;

  auto status = page(run_on_runtime(handle_system_protocol("/status", state)));
  EXPECT_TRUE(contains(status, "3 Connected"));
  EXPECT_TRUE(contains(status, "3 / 15 Items"));
  EXPECT_TRUE(contains(status, "style=\"color: #ff4444;\">1<"));
  auto mesh = page(run_on_runtime(handle_system_protocol("/mesh", state)));
  EXPECT_TRUE(contains(mesh,
                       "<tr><td>#2</td><td>[::1]:9000</td><td style='color: #00ff88;'>"
                       "CONNECTED</td></tr>"));
  auto network = run_on_runtime(handle_lattice_protocol("/network", state));
  EXPECT_TRUE(contains(network, ">15ms<"));
  EXPECT_TRUE(contains(network, "id=\"sync-state\" style=\"color:#00ff88\">● SYNCING<"));
  EXPECT_TRUE(contains(network, "id=\"nodes-val\">3<"));
  // The figure follows the peer count: 384 is 3 peers at 128 each.
  EXPECT_TRUE(contains(run_on_runtime(handle_lattice_protocol("/computing", state)),
                       "Total Qubits Available: 384"));
}

TEST_F(LivePagesTest, MeanRoundTripTable) {
  // The entry without a figure is left out of the sum and of the divisor, and the division drops
  // the remainder: 31 / 2 is 15.
  EXPECT_EQ(mean_rtt_ms({"RTT: 10ms, x", "RTT: 21ms, y", "no figure"}), 15u);
  EXPECT_EQ(mean_rtt_ms({}), std::nullopt);
  // A line that has the label but no number counts as no measurement, so the result is empty and
  // not 0.
  EXPECT_EQ(mean_rtt_ms({"RTT: not measured, Loss: not measured, Sent: 1, Recv: 1"}), std::nullopt);
  // Letters and a negative number are dropped, while a number without its "ms" still counts. One
  // entry of three remains, so the mean is 5.
  EXPECT_EQ(mean_rtt_ms({"RTT: abcms", "RTT: -1ms", "RTT: 5"}), 5u);
  // The sum wraps at 32 bits: 4294967295 + 3 becomes 2, and 2 / 2 is 1. A wider sum would give
  // 2147483649 and fail here.
  EXPECT_EQ(mean_rtt_ms({"RTT: 4294967295ms", "RTT: 3ms"}), 1u);
}

TEST_F(LivePagesTest, NeuralStatsAndWallet) {
  auto user = *Uuid::parse("6f1c2b9e-1d2a-4e5f-9a8b-7c6d5e4f3a21");
  *state->identity.blocking_write() = std::make_shared<FixedIdentity>(user);
  // An identity alone is not enough for a profile; the engine slot is still empty at this point.
  EXPECT_TRUE(contains(page(run_on_runtime(handle_synaptra_protocol("/welcome", state))),
                       "No neural profile active"));
  // A newly made engine has had no training, so the page moves from "no profile" to the waiting
  // text.
  auto engine = std::make_shared<AsyncRwLock<plinkor::NeuralEngine>>();
  *state->neural_engine.blocking_write() = engine;
  EXPECT_TRUE(contains(page(run_on_runtime(handle_synaptra_protocol("/network", state))),
                       "Genome Initialized. Waiting for first interaction training..."));

  plinkor::NeuralStats stats;
  stats.total_neurons = 200;
  stats.total_synapses = 50;
  stats.learning_rate = 0.01f;
  stats.generation = 3;
  stats.fitness = 0.5f;
  // Called directly, so the figures need no trained engine. The learning rate is printed with four
  // decimals; the fitness is a fraction shown as a percentage with two, so 0.5 becomes 50.00%.
  auto fragment = neural_stats_fragment(true, stats);
  EXPECT_TRUE(contains(fragment, "<b>Learning Rate:</b> 0.0100"));
  EXPECT_TRUE(contains(fragment, "<b>Fitness:</b> 50.00%"));
  EXPECT_TRUE(contains(fragment, "<b>Total Neurons:</b> 200"));

  // The reputation is a tenth of the balance and keeps its sign: -30 gives -3, and 70 gives 7.
  auto wallet = generate_marsh_wallet(-30);
  EXPECT_TRUE(contains(wallet, ">-30 <span"));
  EXPECT_TRUE(contains(wallet, "Reputation Score: -3 |"));
  EXPECT_TRUE(contains(generate_marsh_wallet(70), "Reputation Score: 7 |"));
}

TEST_F(LivePagesTest, LatticeRoutes) {
  // Two spellings of one route must give the same page.
  EXPECT_EQ(run_on_runtime(handle_lattice_protocol("/tunnel", state)),
            run_on_runtime(handle_lattice_protocol("/tunnels", state)));
  // All leading slashes are dropped before the route is matched, and what follows "connect/" is
  // the target.
  EXPECT_TRUE(contains(run_on_runtime(handle_lattice_protocol("///connect/node-7", state)),
                       "Connecting to: node-7</p>"));
  // An empty target is still a connect page, not an unknown route.
  EXPECT_TRUE(
      contains(run_on_runtime(handle_lattice_protocol("/connect/", state)), "Connecting to: </p>"));
  // The target comes from the address, so it must be escaped before it goes into the HTML.
  EXPECT_TRUE(contains(run_on_runtime(handle_lattice_protocol("/connect/<x>", state)),
                       "Connecting to: &lt;x&gt;</p>"));
  // An unknown path gets a page of its own; this handler returns plain text and has no error to
  // report.
  EXPECT_TRUE(contains(run_on_runtime(handle_lattice_protocol("/elsewhere", state)),
                       "Lattice state not found"));
}

}  // namespace
}  // namespace ovex::protocol
