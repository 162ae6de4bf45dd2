/*
 * Drives the peer commands as the page does, by JSON requests through a router, and checks both
 * the reply and what is left in the AppState slots. The far end is either a second real node on
 * loopback or a raw peer whose answers the test decides. Order matters throughout:
 * init_p2p_network fills the node slot, and the engine slot too once a store is set, before
 * connecting, listing or announcing can work. Some tests go below the commands and start a node or
 * a second AppState directly, to set the clock or play a new run of the same profile. Engines and
 * nodes share the test's executor, and an engine is stopped before the node it reads from.
 */
#include <filesystem>
#include <future>
#include <regex>

#include "ipc/router.h"
#include "ipc/test_app.h"
#include "p2p_test_support.h"
#include "plinkor/app_state.h"
#include "plinkor/commands.h"
#include "plinkor/local_identity.h"
#include "plinkor/p2p/p2p_commands.h"
#include "plinkor/peer_book.h"
#include "support/oxmip/raw_peer.h"

namespace ovex::plinkor {
namespace {

using namespace std::chrono_literals;

class P2pCommands : public testing::P2pTest {
 protected:
  // The options given here are the ones init_p2p_network later starts the node and engine with.
  // The short receive period keeps the tests from waiting on the engine, and managing state_ lets
  // the commands work on the very slots the tests look into.
  P2pCommands() {
    P2pOptions options;
    options.node.executor = executor();
    options.engine.executor = executor();
    options.engine.receive_period = 2ms;
    options.engine.print = lines_.printer();
    register_p2p_commands(router_, options);
    register_community_commands(router_);
    app_->state().manage(state_);
  }
  // The engine goes first because it reads from the node. A slot that was never filled gives a
  // null pointer from the cast and is passed over. The read guard is a temporary that ends with
  // the condition's initialiser, so no slot is locked while stop runs.
  ~P2pCommands() override {
    if (auto engine =
            std::dynamic_pointer_cast<OxmIPSyncEngine>(*state_->sync_engine.blocking_read()))
      engine->stop();
    if (auto node = std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read()))
      run(node->stop());
    if (other_) run(other_->stop());
  }

  // Turns the router's callback into a plain blocking call: the reply fulfils a promise and the
  // test thread waits for it, for a limited time. The promise lives on this stack and is captured
  // by reference, so a test that has to act before the reply arrives must use another thread or
  // build its own request.
  Result<Json> call(std::string command, std::string_view args) {
    std::promise<Result<Json>> reply;
    auto answer = reply.get_future();
    // Composed before the request is built, because the command's text is moved away on the next
    // line.
    const std::string waited_for = "the reply to " + command;
    ipc::Request request{std::move(command), Json::parse(args), app_, window_,
                         [&reply](Result<Json> r) { reply.set_value(std::move(r)); }};
    // A request that was not routed gets no reply, so waiting on the future would only run into
    // the time limit.
    if (!router_.route(std::move(request))) return fail("not routed");
    return ovex::test::get_in_time(answer, waited_for);
  }

  // Starts the second copy that tests dial. Port 0 lets the system choose, so the address is read
  // only after the start, and binding to loopback makes it one that can be dialled as it stands.
  // EXPECT is used since ASSERT cannot return from a function with a result.
  std::string start_other() {
    NodeOptions options;
    options.executor = executor();
    options.bind_address = boost::asio::ip::make_address("127.0.0.1");
    other_ = *OxmIPNode::create(0, options);
    EXPECT_TRUE(run(other_->start()));
    return oxmip::endpoint_text(other_->bound_address());
  }

  ipc::CommandRouter router_{executor()};
  std::shared_ptr<ipc::test_support::TestApp> app_ = std::make_shared<ipc::test_support::TestApp>();
  std::shared_ptr<ipc::test_support::TestWindow> window_ =
      std::make_shared<ipc::test_support::TestWindow>();
  // Starts with empty slots: no store, no node, no engine. Tests that need a store put one in
  // before init_p2p_network.
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<OxmIPNode> other_;
  testing::PrintedLines lines_;
};

TEST_F(P2pCommands, ConnectBeforeInitAndBadAddresses) {
  // The address is parsed before the node is looked for, so a malformed one is reported even when
  // nothing has been started. Host names are not resolved: "localhost:9000" is bad syntax here.
  EXPECT_EQ(call("connect_to_peer", R"({"peerAddress":"localhost:9000"})").error(),
            "Invalid peer address: invalid socket address syntax");
  EXPECT_EQ(call("connect_to_peer", R"({"peerAddress":"127.0.0.1:9000"})").error(),
            "P2P network not initialized. Call init_p2p_network first.");
  EXPECT_EQ(call("get_connected_peers", "{}").error(), "P2P network not initialized");
}

TEST_F(P2pCommands, EmptyStoreLeavesAUsableNode) {
  // The error is about the engine, which needs a store. The node is started and put in its slot
  // all the same, and other tests count on that when they want a node alone.
  EXPECT_EQ(call("init_p2p_network", R"({"port":0})").error(), "Database not initialized");
  EXPECT_TRUE(*state_->p2p_node.blocking_read());
  EXPECT_FALSE(*state_->sync_engine.blocking_read());
  EXPECT_EQ(*call("get_connected_peers", "{}"), Json::array());
  EXPECT_EQ(*call("get_oxmip_stats", "{}"), Json::object());

  const std::string other = start_other();
  auto connected = call("connect_to_peer", R"({"peerAddress":")" + other + R"("})");
  ASSERT_TRUE(connected) << connected.error();
  // The session id has to look like a random UUID: the fixed 4 at the head of its third group is
  // the version digit.
  EXPECT_TRUE(std::regex_match(connected->get<std::string>(),
                               std::regex("Connected to " + other +
                                          R"( \(session: [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-)"
                                          R"([0-9a-f]{4}-[0-9a-f]{12}\))")))
      << connected->dump();
  EXPECT_EQ(*call("get_connected_peers", "{}"), Json::array({other}));
  // The first probe went out with the connect; its answer gives the figures.
  Json stats;
  // Polled, because the figures appear only once the probe's answer is in. The last stats are kept
  // outside the lambda so that a failure can print them.
  ASSERT_TRUE(eventually([&] {
    stats = *call("get_oxmip_stats", "{}");
    return stats.contains(other) &&
           std::regex_match(
               stats[other].get<std::string>(),
               std::regex(
                   R"(RTT: \d+ms, Loss: \d+\.\d%, Sent: \d+, Recv: \d+, Acked: \d+, Resent: \d+, Given up: \d+)"));
  })) << stats.dump();
}

TEST_F(P2pCommands, ConnectedIsAnsweredOnlyOnceThePeerAnswered) {
  ASSERT_EQ(call("init_p2p_network", R"({"port":0})").error(), "Database not initialized");
  oxmip::testing::RawPeer peer("127.0.0.1");
  const std::string address = oxmip::endpoint_text(peer.address());
  // The call blocks until the peer answers, and this thread has to play the peer, so it runs on
  // another one. A future from std::async waits in its destructor, so the captured references stay
  // valid even if an ASSERT leaves early.
  auto pending = std::async(std::launch::async, [&] {
    return call("connect_to_peer", R"({"peerAddress":")" + address + R"("})");
  });
  // The first Handshake is taken and left unanswered, which puts the connect in the middle of its
  // wait for the checks that follow.
  ASSERT_TRUE(peer.receive()) << "the first Handshake, lost";
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "no answer yet";
  // The wait for the peer holds no lock of the node's slot.
  EXPECT_TRUE(state_->p2p_node.try_write()) << "the slot is free during the handshake";
  // Succeeds only if the node sends its Handshake a second time, so this covers the resend as well
  // as the answer.
  ASSERT_TRUE(peer.answer_handshake()) << "the Handshake sent again";
  auto connected = pending.get();
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->get<std::string>().starts_with("Connected to " + address + " (session: "))
      << connected->dump();
  auto open = peer.receive_packet();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->packet_type, oxmip::PacketType::ChannelOpen);
}

TEST_F(P2pCommands, APeerThatNeverAnswersIsAnError) {
  // Begins at the present time and then moves only when the test moves it, so the whole handshake
  // timeout passes without a real wait.
  auto clock = std::make_shared<oxmip::ManualClock>(oxmip::system_clock()->unix_millis());
  NodeOptions options;
  options.executor = executor();
  options.clock = clock;
  options.bind_address = boost::asio::ip::make_address("127.0.0.1");
  auto node = *OxmIPNode::create(0, options);
  ASSERT_TRUE(run(node->start()));
  oxmip::testing::RawPeer silent("127.0.0.1");
  auto pending = boost::asio::co_spawn(executor(), node->connect_to_peer(silent.address()),
                                       boost::asio::use_future);
  // The dial must be under way before the clock jumps; otherwise the wait could begin after the
  // jump and never run out.
  ASSERT_TRUE(silent.receive());
  clock->advance(oxmip::HANDSHAKE_TIMEOUT + 1s);
  auto connected = ovex::test::get_in_time(pending, "the connect to end");
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(),
            "No answer to the handshake from " + oxmip::endpoint_text(silent.address()));
  // Neither listed nor counted as connected, nor kept to be dialled again,
  // nor kept as a session.
  EXPECT_TRUE(run(node->get_peers()).empty());
  EXPECT_TRUE(run(node->kept_peers()).empty());
  EXPECT_EQ(run(node->connected_peer_count()), 0u);
  EXPECT_TRUE(run(node->get_stats()).empty());
  EXPECT_EQ(run(node->client()->session_manager()->size()), 0u);
  run(node->stop());
}

// A caller whose records were refused stays in view when the dial back
// does not reach it, as a caller that floods may never answer it.
TEST_F(P2pCommands, ARefusedCallerThisNodeDoesNotReachIsShownWithItsRefusals) {
  NodeOptions options;
  options.bind_address = boost::asio::ip::make_address("127.0.0.1");
  auto node = *OxmIPNode::create(0, options);
  ASSERT_TRUE(run(node->start()));
  const oxmip::Endpoint caller(boost::asio::ip::make_address("127.0.0.3"), 45168);
  // Counted by hand, with no packet from the caller. A call without a number adds one, so 3 and 1
  // give "Refused: 4", and the kinds are then listed in their own order, not in the order they
  // were counted.
  node->count_refused(caller, Refusal::PastBounds, 3);
  node->count_refused(caller, Refusal::NotItsName);
  const auto shown = run(node->get_stats());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first.to_string(), oxmip::endpoint_text(caller));
  EXPECT_EQ(shown[0].second, "Not connected, Refused: 4, Not its name: 1, Past its bounds: 3");
  run(node->stop());
}

TEST_F(P2pCommands, ABroadcastNoPeerTakesFails) {
  const std::string other = start_other();
  NodeOptions options;
  options.executor = executor();
  options.bind_address = boost::asio::ip::make_address("127.0.0.1");
  auto node = *OxmIPNode::create(0, options);
  ASSERT_TRUE(run(node->start()));
  // A connected peer is needed so that the failure below comes from the message's size and not
  // from having nobody to send to.
  ASSERT_TRUE(run(node->connect_to_peer(other_->bound_address())));
  Post post;
  post.id = Uuid::new_v4();
  post.title = "long";
  post.content = std::string(1'100'000, 'c');
  auto sent = run(node->broadcast(SyncMessage(PostCreated{post, post.author_id})));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("Failed to send message: Message too large: "))
      << sent.error();
  // The same post with a short text goes out over the same connection: a message refused for its
  // size does not cost the node its peer.
  post.content = "short";
  EXPECT_TRUE(run(node->broadcast(SyncMessage(PostCreated{post, post.author_id}))));
  run(node->stop());
}

TEST_F(P2pCommands, InitWithAStoreStartsTheEngineAndCreatePostAnnounces) {
  *state_->db.blocking_write() = std::make_shared<Database>();
  auto started = call("init_p2p_network", R"({"port":0})");
  ASSERT_TRUE(started) << started.error();
  // The reply repeats the port that was asked for, here 0, not the one the system gave;
  // bound_address tells the real one.
  EXPECT_EQ(*started, "OxmIP node and sync engine started on 0.0.0.0:0");
  EXPECT_TRUE(*state_->sync_engine.blocking_read());
  EXPECT_TRUE(lines_.contains("[SyncEngine] Sync engine started", false));

  const std::string other = start_other();
  // Connected before the post is made, since the announcement goes to the peers present at that
  // moment; the line printed below counts exactly one.
  ASSERT_TRUE(call("connect_to_peer", R"({"peerAddress":")" + other + R"("})"));
  auto post =
      call("create_post", R"({"req":{"community_id":"11111111-2222-4333-8444-555555555555",)"
                          R"("post_type":"text","title":"hi"},)"
                          R"("authorId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})");
  ASSERT_TRUE(post) << post.error();
  EXPECT_TRUE(lines_.contains("[SyncEngine] Post broadcasted to 1 peers", false));
  std::optional<ReceivedSyncMessage> got;
  // Receive may find nothing yet, so it is polled, and the assignment inside the lambda keeps the
  // message that ended the wait.
  ASSERT_TRUE(eventually([&] { return (got = run(other_->receive())).has_value(); }));
  EXPECT_EQ(std::get<PostCreated>(got->message).post.id.to_string(), (*post)["id"]);

  // A comment goes out as CommentCreated, under its own author.
  auto comment =
      call("create_comment", R"({"req":{"post_id":")" + (*post)["id"].get<std::string>() +
                                 R"(","content":"first!"},)"
                                 R"("authorId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})");
  ASSERT_TRUE(comment) << comment.error();
  got.reset();
  ASSERT_TRUE(eventually([&] { return (got = run(other_->receive())).has_value(); }));
  // With get_if a record of another kind fails the ASSERT, where std::get would throw.
  auto* created = std::get_if<CommentCreated>(&got->message);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->comment.id.to_string(), (*comment)["id"]);
  EXPECT_EQ(created->author_id.to_string(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(created->comment.content, "first!");
}

// The peers the user connected to are kept in the profile: a copy started
// again dials them at once; an address that never answered is not kept.
TEST_F(P2pCommands, KeptPeersAreDialledAtStart) {
  // A writable array, because mkdtemp replaces the six X in place with the name it made.
  char pattern[] = "/tmp/ovex-peers-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const auto file = dir / kPeerBookFileName;
  *state_->db.blocking_write() = std::make_shared<Database>();
  *state_->peer_book.blocking_write() = *PeerBook::open(file);
  ASSERT_TRUE(call("init_p2p_network", R"({"port":0})"));
  const std::string other = start_other();
  ASSERT_TRUE(call("connect_to_peer", R"({"peerAddress":")" + other + R"("})"));
  // Opens the file anew instead of asking the book in the slot, so this shows what reached the
  // disk and what a later run would read.
  EXPECT_EQ(*(*PeerBook::open(file))->addresses(), std::vector<std::string>{other});

  // The same profile in a new run: a new state, store and node.
  auto again = std::make_shared<AppState>();
  *again->db.blocking_write() = std::make_shared<Database>();
  *again->peer_book.blocking_write() = *PeerBook::open(file);
  P2pOptions options;
  options.node.executor = executor();
  options.engine.executor = executor();
  options.engine.print = lines_.printer();
  // Called directly because the router's commands work on state_. The first node is still running;
  // with port 0 the second gets a port of its own.
  auto started = run(start_p2p_network(again, 0, options));
  ASSERT_TRUE(started) << started.error();
  auto node = std::dynamic_pointer_cast<OxmIPNode>(*again->p2p_node.blocking_read());
  ASSERT_TRUE(node);
  // Nothing in this run asks for a connect, so the one peer can only come from the book. The count
  // is polled because the dial may end after the start has returned.
  ASSERT_TRUE(eventually([&] { return run(node->connected_peer_count()) == 1; }));
  EXPECT_EQ(run(node->get_peers()).at(0).to_string(), other);
  // The fixture's destructor stops only what is in state_, so this run's engine and node have to
  // be stopped here.
  if (auto engine = std::dynamic_pointer_cast<OxmIPSyncEngine>(*again->sync_engine.blocking_read()))
    engine->stop();
  run(node->stop());
  std::filesystem::remove_all(dir);
}

// Disconnect ends the session and forgets the peer: the peer book no longer
// holds it, so neither this run nor the next dials it again.
TEST_F(P2pCommands, DisconnectForgetsAKeptPeer) {
  char pattern[] = "/tmp/ovex-peers-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const auto file = dir / kPeerBookFileName;
  *state_->db.blocking_write() = std::make_shared<Database>();
  *state_->peer_book.blocking_write() = *PeerBook::open(file);
  ASSERT_TRUE(call("init_p2p_network", R"({"port":0})"));
  const std::string other = start_other();
  const std::string args = R"({"peerAddress":")" + other + R"("})";
  ASSERT_TRUE(call("connect_to_peer", args));
  // The address must be in the file first, or finding the book empty after the disconnect would
  // prove nothing.
  ASSERT_EQ(*(*PeerBook::open(file))->addresses(), std::vector<std::string>{other});

  EXPECT_EQ(*call("disconnect_peer", args), Json("Disconnected from " + other));
  EXPECT_EQ(*(*PeerBook::open(file))->addresses(), std::vector<std::string>{});
  auto node = std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read());
  ASSERT_TRUE(node);
  EXPECT_TRUE(run(node->kept_peers()).empty());
  EXPECT_EQ(*call("get_connected_peers", "{}"), Json::array());
  // Supervision passes neither dial it again nor take it back in.
  for (int i = 0; i < 3; ++i) run(node->supervise_once());
  EXPECT_EQ(*call("get_connected_peers", "{}"), Json::array());
  // A forgotten peer is unknown from then on, so a second disconnect is an error and not a silent
  // success.
  EXPECT_EQ(call("disconnect_peer", args).error(), "Not a peer of this copy: " + other);
  // Asked for again, it is kept again.
  ASSERT_TRUE(call("connect_to_peer", args));
  EXPECT_EQ(*(*PeerBook::open(file))->addresses(), std::vector<std::string>{other});
  std::filesystem::remove_all(dir);
}

// The copy's own address is refused at once, not after the handshake's wait.
TEST_F(P2pCommands, TheCopysOwnAddressIsRefusedAtOnce) {
  *state_->db.blocking_write() = std::make_shared<Database>();
  ASSERT_TRUE(call("init_p2p_network", R"({"port":0})"));
  auto node = std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read());
  ASSERT_TRUE(node);
  const auto port = node->bound_address().port();
  for (const std::string host : {"127.0.0.1", "127.0.0.2", "0.0.0.0"}) {
    const std::string own = host + ":" + std::to_string(port);
    EXPECT_EQ(call("connect_to_peer", R"({"peerAddress":")" + own + R"("})").error(),
              own + " is this copy's own address: add the address of another copy");
  }
  // The same host with the next port is another copy: address and port are judged together, so two
  // copies on one machine can still connect. The cast brings the sum, an int, back to a port's 16
  // bits.
  EXPECT_FALSE(node->is_own_address(oxmip::Endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                    static_cast<std::uint16_t>(port + 1))));
  EXPECT_TRUE(run(node->kept_peers()).empty());
}

// The page asks for the node the program started: it gets that node, not a
// second one that could only fail to bind its port.
TEST_F(P2pCommands, InitOnTheRunningNodesPortAnswersThatNode) {
  *state_->db.blocking_write() = std::make_shared<Database>();
  // A port that was free a moment ago.
  auto probe = *OxmIPNode::create(0, NodeOptions{executor()});
  // Binding to port 0 and stopping again yields a number that is very likely still free. A fixed
  // number is needed because both calls must ask for the same port.
  ASSERT_TRUE(run(probe->start()));
  const std::string port = std::to_string(probe->bound_address().port());
  run(probe->stop());
  const std::string args = R"({"port":)" + port + "}";
  auto started = call("init_p2p_network", args);
  ASSERT_TRUE(started) << started.error();
  auto first = std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read());
  auto again = call("init_p2p_network", args);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "OxmIP node and sync engine started on 0.0.0.0:" + port);
  // Compares pointers: the reply's text would be the same for a new node, so only this shows that
  // the first one was kept.
  EXPECT_EQ(*state_->p2p_node.blocking_read(), first);
}

TEST_F(P2pCommands, SecondInitOnATakenPortKeepsTheFirstNode) {
  *state_->db.blocking_write() = std::make_shared<Database>();
  ASSERT_TRUE(call("init_p2p_network", R"({"port":0})"));
  auto first = std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read());
  const auto port = first->bound_address().port();
  // The first start asked for port 0, so naming the port it was given counts as a different start.
  // That one tries to bind, fails because the first node holds the port, and must leave the slot
  // as it was.
  auto again = call("init_p2p_network", R"({"port":)" + std::to_string(port) + "}");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Failed to bind UDP socket: ")) << again.error();
  EXPECT_EQ(*state_->p2p_node.blocking_read(), first);
}

// A start on another port replaces the node and its engine, and stops them:
// the earlier node's port is free again and its engine merges nothing more.
TEST_F(P2pCommands, ASecondStartOnAnotherPortStopsTheFirstNodeAndEngine) {
  *state_->db.blocking_write() = std::make_shared<Database>();
  ASSERT_TRUE(call("init_p2p_network", R"({"port":0})"));
  auto first = std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read());
  // The test keeps its own pointers to the first node and engine, so both can still be examined
  // after the slots have been given new ones.
  auto first_engine =
      std::dynamic_pointer_cast<OxmIPSyncEngine>(*state_->sync_engine.blocking_read());
  const auto first_port = first->bound_address().port();
  // Probed while the first node is still up, so the system cannot hand out the first node's port
  // again.
  auto probe = *OxmIPNode::create(0, NodeOptions{executor()});
  ASSERT_TRUE(run(probe->start()));
  const auto port = probe->bound_address().port();
  run(probe->stop());

  auto again = call("init_p2p_network", R"({"port":)" + std::to_string(port) + "}");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "OxmIP node and sync engine started on 0.0.0.0:" + std::to_string(port));
  EXPECT_NE(*state_->p2p_node.blocking_read(), first);
  EXPECT_NE(*state_->sync_engine.blocking_read(), first_engine);
  EXPECT_FALSE(first->client()->transport().is_started());
  // Binding the old port again shows that the system has really released it, beyond what the
  // stopped transport says of itself.
  auto on_the_old_port = *OxmIPNode::create(first_port, NodeOptions{executor()});
  auto rebound = run(on_the_old_port->start());
  EXPECT_TRUE(rebound) << rebound.error();
  run(on_the_old_port->stop());
  // The engine left behind reads nothing of the node that is gone.
  EXPECT_EQ(run(first_engine->receive_batch()), 0u);
}

// The node's key comes from the profile's identity, so that a copy started
// again is the same peer to those who bound its authors to it.
TEST_F(P2pCommands, TheNodesKeyIsTheIdentitysInEveryRun) {
  auto identity = LocalIdentity::generate();
  // Each run gets a new state, store and node, so the identity passed in is all that two runs can
  // have in common. The key is read before the node is stopped.
  auto key_of_a_run = [&](std::shared_ptr<LocalIdentity> who) {
    auto state = std::make_shared<AppState>();
    *state->db.blocking_write() = std::make_shared<Database>();
    *state->identity.blocking_write() = who;
    P2pOptions options;
    options.node.executor = executor();
    options.engine.executor = executor();
    options.engine.print = lines_.printer();
    EXPECT_TRUE(run(start_p2p_network(state, 0, options)));
    auto node = std::dynamic_pointer_cast<OxmIPNode>(*state->p2p_node.blocking_read());
    const auto key = node->client()->verifying_key();
    std::dynamic_pointer_cast<OxmIPSyncEngine>(*state->sync_engine.blocking_read())->stop();
    run(node->stop());
    return key;
  };
  const auto first = key_of_a_run(identity);
  EXPECT_EQ(key_of_a_run(identity), first);
  EXPECT_NE(key_of_a_run(LocalIdentity::generate()), first);
  // The node's key is derived from the identity's secret but is not the key that signs records.
  EXPECT_NE(oxmip::VerifyingKey(identity->public_key()), first) << "a key of its own";
}

// A node that had to start without the identity starts again with its key
// once it comes, on the same port.
TEST_F(P2pCommands, ALateIdentityGivesTheNodeItsKeyOnTheSamePort) {
  *state_->db.blocking_write() = std::make_shared<Database>();
  P2pOptions options;
  options.node.executor = executor();
  options.engine.executor = executor();
  options.engine.print = lines_.printer();
  ASSERT_TRUE(run(start_p2p_network(state_, 0, options)));
  // Reads the slot anew on each use, because the restart puts another node there and a kept
  // pointer would still show the first one.
  auto node_of = [&] {
    return std::dynamic_pointer_cast<OxmIPNode>(*state_->p2p_node.blocking_read());
  };
  const auto throwaway = node_of()->client()->verifying_key();
  const auto port = node_of()->bound_address().port();

  auto identity = LocalIdentity::generate();
  *state_->identity.blocking_write() = identity;
  // A plain start would fail to bind here, since the running node holds this port; the restart has
  // to let go of it first.
  auto restarted = run(restart_p2p_network(state_, port, options));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(node_of()->bound_address().port(), port);
  EXPECT_NE(node_of()->client()->verifying_key(), throwaway);
  oxmip::SecretBytes<32> seed;
  // Works out the expected key separately: the same label and identity must give the same seed.
  // The label is therefore part of what peers know a copy by, and changing it would give each copy
  // a new key.
  identity->derive_seed("ovex community node key", seed.bytes);
  // Created only for its key and not started, so an empty endpoint is enough.
  auto same =
      oxmip::OxmIPClient::create(oxmip::Endpoint{}, {executor(), oxmip::system_clock(), {}, seed});
  EXPECT_EQ(node_of()->client()->verifying_key(), same->verifying_key());
  EXPECT_TRUE(*state_->sync_engine.blocking_read()) << "with its engine";
}

// While the program starts its node, the peer commands wait for it and then
// answer as usual, instead of saying there is no node.
TEST_F(P2pCommands, PeerCommandsWaitForTheNodeTheProgramStarts) {
  // Plays the program in the middle of its start by holding the write side of p2p_starting. The
  // optional allows the lock to be released partway through the test.
  auto gate = std::make_optional(state_->p2p_starting.blocking_write());
  std::promise<Result<Json>> reply;
  auto answer = reply.get_future();
  // Built by hand because call would block for a reply that cannot come until this thread opens
  // the gate.
  ipc::Request request{"get_connected_peers", Json::object(), app_, window_,
                       [&reply](Result<Json> r) { reply.set_value(std::move(r)); }};
  ASSERT_TRUE(router_.route(std::move(request)));
  *state_->db.blocking_write() = std::make_shared<Database>();
  P2pOptions options;
  options.node.executor = executor();
  options.engine.executor = executor();
  options.engine.print = lines_.printer();
  // Runs with the gate still held, so start_p2p_network must not wait for p2p_starting itself, or
  // this would never end.
  ASSERT_TRUE(run(start_p2p_network(state_, 0, options)));
  // Opened only once the node is in its slot. The waiting command then finds it and answers with
  // an empty list, where it would otherwise say "P2P network not initialized".
  gate.reset();
  auto peers = ovex::test::get_in_time(answer, "the reply to get_connected_peers");
  ASSERT_TRUE(peers) << peers.error();
  EXPECT_EQ(*peers, Json::array());
}

}  // namespace
}  // namespace ovex::plinkor
