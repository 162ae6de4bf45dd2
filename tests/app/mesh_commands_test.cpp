/*
 * Sends the mesh commands through the router as a page would, with JSON arguments in and a JSON
 * value or an error text out. The fixture puts one MeshNetwork into the app's state, where the
 * commands find it, and keeps a pointer to it so that a test can look at its lock and id directly.
 * Adding a peer and sending need a mesh_join first, while stats, discovery and leaving also work
 * without one. The peers are either full mesh nodes or a raw socket whose answers the test
 * controls.
 */
#include "app/mesh_commands.h"

#include <future>
#include <set>

#include "core/async_rw_lock.h"
#include "ipc/router.h"
#include "ipc/test_app.h"
#include "libs/oxmip-mesh/mesh_test_support.h"
#include "support/eventually.h"
#include "support/oxmip/raw_peer.h"

namespace ovex::oxmip_mesh {
namespace {

class MeshCommands : public testing::MeshTest {
 protected:
  MeshCommands() {
    app::register_mesh_commands(router_);
    MeshOptions options;
    options.executor = executor();
    // There are no bootstrap nodes, so the network starts without peers and the counts below
    // depend on those a test adds.
    network_ = std::make_shared<AsyncRwLock<MeshNetwork>>(
        MeshConfig{.bootstrap_nodes = {}, .max_peers = 64, .discovery_interval_secs = 60}, options);
    app_->state().manage(network_);
  }
  ~MeshCommands() override {
    // Leaving comes before the peers are stopped. It must also succeed when the test never joined
    // or has already left, since this runs after every test.
    auto left = call("mesh_leave", "{}");
    EXPECT_TRUE(left) << left.error();
    stop_peers();
  }
  // Turns the router's callback into a blocking call: the reply fulfils a promise and the caller
  // waits on its future. The callback refers to the local promise, so the reply has to arrive
  // before this returns.
  Result<Json> call(std::string command, std::string_view args) {
    std::promise<Result<Json>> reply;
    auto answer = reply.get_future();
    // Built before the command is moved into the request, after which its text can no longer be
    // relied on.
    const std::string waited_for = "the reply to " + command;
    ipc::Request request{std::move(command), Json::parse(args), app_, window_,
                         [&reply](Result<Json> r) { reply.set_value(std::move(r)); }};
    if (!router_.route(std::move(request))) return fail("not routed");
    return ovex::test::get_in_time(answer, waited_for);
  }
  std::string local_id() { return network_->blocking_read()->local_peer_id(); }

  std::shared_ptr<ipc::test_support::TestApp> app_ = std::make_shared<ipc::test_support::TestApp>();
  std::shared_ptr<ipc::test_support::TestWindow> window_ =
      std::make_shared<ipc::test_support::TestWindow>();
  ipc::CommandRouter router_{executor()};
  std::shared_ptr<AsyncRwLock<MeshNetwork>> network_;
};

TEST_F(MeshCommands, AllSevenAreRegistered) {
  for (const char* name : {"mesh_join", "mesh_leave", "mesh_get_peers", "mesh_get_stats",
                           "mesh_send_message", "mesh_discover_peers", "mesh_add_peer"})
    EXPECT_TRUE(router_.is_registered(name)) << name;
}

TEST_F(MeshCommands, StatsBeforeJoinAreZeroInTheirOrder) {
  auto stats = call("mesh_get_stats", "{}");
  ASSERT_TRUE(stats) << stats.error();
  // The whole text is compared, not the parsed values, because the order of the keys is part of
  // what is checked.
  EXPECT_EQ(stats->dump(),
            R"({"peer_count":0,"bytes_sent":0,"bytes_received":0,"messages_relayed":0,)"
            R"("uptime_seconds":0,"discovery_rounds":0,"local_peer_id":")" +
                local_id() + R"(","listening":false})");
  EXPECT_EQ(*call("mesh_get_peers", "{}"), Json::array());
  // Discovery before joining finds nobody but still counts as a round, which the next line sees.
  EXPECT_EQ(*call("mesh_discover_peers", "{}"), 0);
  EXPECT_EQ((*call("mesh_get_stats", "{}"))["discovery_rounds"], 1);
  EXPECT_EQ(*call("mesh_leave", "{}"), nullptr);
}

TEST_F(MeshCommands, JoinAddSendAndTheirErrors) {
  // The address is parsed before the join is checked: a host name fails as invalid even though the
  // mesh is not joined, while the numeric address below gets as far as the join error.
  EXPECT_EQ(call("mesh_add_peer", R"({"address":"localhost:9000"})").error(),
            "Invalid address 'localhost:9000': invalid socket address syntax");
  EXPECT_EQ(call("mesh_add_peer", R"({"address":"127.0.0.1:9"})").error(),
            "Mesh not joined - call join() first");
  EXPECT_EQ(call("mesh_send_message", R"({"payload":"x"})").error(), "Mesh not joined");

  // Port 0 lets the system pick a free one, so tests do not compete for a fixed port.
  ASSERT_EQ(*call("mesh_join", R"({"listenPort":0})"), nullptr);
  EXPECT_EQ(call("mesh_join", R"({"listenPort":0})").error(), "Already joined mesh network");
  EXPECT_TRUE((*call("mesh_get_stats", "{}"))["listening"].get<bool>());

  // A broadcast with no peers succeeds whether `to` is absent or null.
  EXPECT_EQ(*call("mesh_send_message", R"({"payload":""})"), nullptr);
  EXPECT_EQ(*call("mesh_send_message", R"({"to":null,"payload":"x"})"), nullptr);

  auto peer = start_peer();
  auto added = call("mesh_add_peer", R"({"address":"127.0.0.1:)" +
                                         std::to_string(peer->local_address().port()) + R"("})");
  ASSERT_TRUE(added) << added.error();
  // The answer to adding a peer is the peer's id, the same one the peer table lists and a directed
  // message takes as `to`.
  ASSERT_TRUE(Uuid::parse(added->get<std::string>()));
  auto peers = *call("mesh_get_peers", "{}");
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0]["peer_id"], *added);
  EXPECT_EQ(*call("mesh_send_message",
                  R"({"to":")" + added->get<std::string>() + R"(","payload":"hello"})"),
            nullptr);
  EXPECT_EQ(call("mesh_send_message", R"({"to":"x","payload":"hello"})").error(),
            "Peer x not found");
  // Discovery answers with a number, now 1 for the single connected peer.
  EXPECT_EQ(*call("mesh_discover_peers", "{}"), 1);
  EXPECT_EQ(*call("mesh_leave", "{}"), nullptr);
  // Leaving empties the peer table, but the stats can still be asked for.
  EXPECT_EQ((*call("mesh_get_stats", "{}"))["peer_count"], 0);
}

// "Added" is answered only once the peer answered: until then the page's
// add-peer button shows that it is connecting, and nothing is in the table.
TEST_F(MeshCommands, AddPeerAnswersOnceThePeerDid) {
  ASSERT_EQ(*call("mesh_join", R"({"listenPort":0})"), nullptr);
  oxmip::testing::RawPeer peer;
  // The call blocks until the peer answers, so it runs on a thread of its own while this one plays
  // the peer.
  auto pending = std::async(std::launch::async, [&] {
    return call("mesh_add_peer",
                R"({"address":")" + oxmip::endpoint_text(peer.address()) + R"("})");
  });
  // The first Handshake is read and left unanswered, so the add can succeed only if the mesh sends
  // it again.
  ASSERT_TRUE(peer.receive()) << "the first Handshake, lost";
  // A wait of zero only asks whether the answer is there yet; it must not be, as the peer has said
  // nothing.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The wait for the peer's answer holds no lock of the mesh service.
  EXPECT_TRUE(network_->try_write()) << "the mesh is free during the handshake";
  EXPECT_EQ(call("mesh_get_peers", "{}")->size(), 0u);
  ASSERT_TRUE(peer.answer_handshake()) << "the Handshake sent again";
  auto added = ovex::test::get_in_time(pending, "the add to be answered");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(call("mesh_get_peers", "{}")->size(), 1u);

  // A message to the peer goes at once, after the ChannelOpen.
  auto result =
      call("mesh_send_message", R"({"to":")" + added->get<std::string>() + R"(","payload":"hi"})");
  ASSERT_TRUE(result) << result.error();
  // The two packets may be read in either order, so they are compared as a multiset, which still
  // tells one of each from two of the same kind.
  std::multiset<oxmip::PacketType> arrived;
  for (int i = 0; i < 2; ++i) {
    auto packet = peer.receive_packet();
    ASSERT_TRUE(packet);
    arrived.insert(packet->packet_type);
  }
  EXPECT_EQ(arrived, (std::multiset{oxmip::PacketType::ChannelOpen, oxmip::PacketType::Data}));
}

}  // namespace
}  // namespace ovex::oxmip_mesh
