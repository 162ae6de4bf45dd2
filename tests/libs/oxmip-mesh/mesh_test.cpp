/*
 * Runs MeshNetwork against OxmIP peers over loopback sockets, after a few tests of its address
 * parsing, fan-out and envelope encoding that need no network. A test joins a mesh, adds peers by
 * address, sends, and then compares the mesh's counters with the envelopes the peers received.
 * Since delivery goes on in the background, such checks poll until the expected state appears. The
 * later tests share a hand-driven clock between mesh and peer, so that silence limits and timeouts
 * pass without waiting. They call discovery and liveness rounds themselves to fix the moment at
 * which a peer is judged.
 */
#include <boost/asio/ip/udp.hpp>

#include <set>

#include "core/log.h"
#include "mesh_test_support.h"
#include "oxmip_mesh/mesh.h"
#include "oxmip_mesh/socket_address.h"
#include "support/oxmip/raw_peer.h"

namespace ovex::oxmip_mesh {
namespace {

using oxmip::Endpoint;

class MeshNetworkTest : public testing::MeshTest {
 protected:
  // Owned by the fixture, so that TearDown can still leave what a test joined.
  MeshNetwork* make_mesh(MeshConfig config = {}, MeshOptions options = {}) {
    // The returned pointer stays valid until TearDown clears the list; the list holds unique_ptrs,
    // so adding another mesh does not move this one.
    if (!options.executor) options.executor = executor();
    meshes_.push_back(std::make_unique<MeshNetwork>(std::move(config), std::move(options)));
    return meshes_.back().get();
  }
  void TearDown() override {
    // Meshes leave while their peers still run, and are destroyed last because joined_ points into
    // meshes_. A test may have left its mesh already: leaving again does nothing.
    for (auto* mesh : joined_) run(mesh->leave());
    stop_peers();
    meshes_.clear();
  }
  // Port 0 lets the system pick a free port. A failed assertion ends only this helper, not the
  // test that called it, and only a mesh that did join is recorded for TearDown.
  void join(MeshNetwork& mesh, std::uint16_t port = 0) {
    auto joined = run(mesh.join(port));
    ASSERT_TRUE(joined) << joined.error();
    joined_.push_back(&mesh);
  }
  // A plain peer that the joined mesh added, and the id the mesh gave it
  // (empty when adding failed, which the caller's check then reports).
  struct AddedPeer {
    std::shared_ptr<oxmip::OxmIPClient> client;
    std::string id;
  };
  // The client is handed back with the id because a test needs both: the id to address the peer,
  // the client to read what arrived.
  AddedPeer add_plain_peer(MeshNetwork& mesh) {
    auto client = start_peer();
    auto id = run(mesh.add_peer(loopback_text(*client)));
    EXPECT_TRUE(id) << id.error();
    return {client, id.value_or("")};
  }
  static std::string loopback_text(const oxmip::OxmIPClient& peer) {
    return "127.0.0.1:" + std::to_string(peer.local_address().port());
  }
  // The envelopes each peer got, read off its peer-opened sessions.
  std::vector<Json> received_by(oxmip::OxmIPClient& peer) {
    std::vector<Json> out;
    // Reading removes messages, so a second call returns only what came since the first. Callers
    // that poll must keep what they got.
    while (auto message = run(peer.try_recv_any()))
      out.push_back(Json::parse(std::string(message->bytes.begin(), message->bytes.end())));
    return out;
  }

  std::vector<std::unique_ptr<MeshNetwork>> meshes_;
  std::vector<MeshNetwork*> joined_;
};

TEST(SocketAddress, ReadsNumericAddressesOnly) {
  // Port 0 is accepted, but 65536 is out of range and a sign is refused. Brackets are required
  // around IPv6 and not allowed around IPv4: without them, "::1:9000" does not show where the port
  // begins.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"127.0.0.1:9000", "127.0.0.1:9000"},
      {"[::1]:9000", "[::1]:9000"},
      {"10.0.0.1:0", "10.0.0.1:0"},
      {"localhost:9000", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"::1:9000", std::nullopt},
      {"[::1]9000", std::nullopt},
      {"[127.0.0.1]:80", std::nullopt},
      {"1.2.3:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_socket_address(text);
    if (expected) {
      ASSERT_TRUE(parsed) << text;
      EXPECT_EQ(oxmip::endpoint_text(*parsed), *expected);
    } else {
      ASSERT_FALSE(parsed) << text;
      // One text covers all the refusals, so callers cannot tell a bad port from a bad host.
      EXPECT_EQ(parsed.error(), "invalid socket address syntax") << text;
    }
  }
}

TEST(MeshEnvelope, FanOutGrowsWithTheSquareRoot) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {1, 1}, {2, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {16, 4}, {17, 5}, {64, 8}};
  // The root is rounded up: 4 peers give 2, while 5 give 3, and 17 give 5. That way one peer is
  // still reached when there is only one.
  for (auto [n, k] : cases) EXPECT_EQ(broadcast_fan_out(n), k) << n;
}

TEST(MeshEnvelope, CompactJsonWithPaddedStandardBase64) {
  // One byte takes two padding signs, two bytes take one, three take none. The last case yields
  // both `+` and `/`, which the URL-safe alphabet would replace.
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xfb\xff", "+/8="}};
  for (const auto& [bytes, text] : payloads)
    EXPECT_EQ(base64_standard(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), text);
  // A message without a recipient writes `to` as null instead of leaving it out, and the keys keep
  // this order.
  MeshMessage message{"m", "f", std::nullopt, "YQ==", 5, 17};
  EXPECT_EQ(encode(message),
            R"({"id":"m","from":"f","to":null,"payload":"YQ==","ttl":5,"timestamp":17})");
}

TEST_F(MeshNetworkTest, OperationsThatNeedAClientFailBeforeJoin) {
  auto mesh = make_mesh();
  EXPECT_EQ(run(mesh->add_peer("127.0.0.1:9")).error(), "Mesh not joined - call join() first");
  EXPECT_EQ(run(mesh->send_message(std::nullopt, {})).error(), "Mesh not joined");
  // The mesh is still not joined, yet the address is what gets reported: add_peer parses it before
  // it looks for a client.
  EXPECT_EQ(run(mesh->add_peer("localhost:9000")).error(),
            "Invalid address 'localhost:9000': invalid socket address syntax");
  EXPECT_EQ(run(mesh->discover_peers()), 0u);
  // A round counts even when there was no client to discover anything with.
  EXPECT_EQ(run(mesh->get_stats()).discovery_rounds, 1u);
  log::CaptureSink sink;
  // Leaving a mesh that never joined must be silent as well as harmless.
  run(mesh->leave());
  EXPECT_TRUE(sink.messages().empty());
}

TEST_F(MeshNetworkTest, SecondJoinAndTakenPortFail) {
  auto mesh = make_mesh();
  join(*mesh);
  EXPECT_EQ(run(mesh->join(0)).error(), "Already joined mesh network");

  boost::asio::io_context io;
  // Holding this socket open on a port the system chose guarantees that the next join finds the
  // port taken.
  boost::asio::ip::udp::socket taken(io, {boost::asio::ip::address_v4::any(), 0});
  auto other = make_mesh();
  auto failed = run(other->join(taken.local_endpoint().port()));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().starts_with("Failed to start OxmIP client: Failed to bind UDP socket: "))
      << failed.error();
  // The text must go on after the prefix, so that the system's reason is passed along.
  EXPECT_GT(failed.error().size(),
            std::string("Failed to start OxmIP client: Failed to bind UDP socket: ").size());
  // A failed join leaves the mesh as if it had never tried: not listening, and with no client for
  // add_peer to use.
  EXPECT_FALSE(run(other->get_stats()).listening);
  EXPECT_EQ(run(other->add_peer("127.0.0.1:9")).error(), "Mesh not joined - call join() first");
}

TEST_F(MeshNetworkTest, BroadcastReachesTheSquareRootOfThePeers) {
  auto mesh = make_mesh();
  join(*mesh);
  std::vector<std::shared_ptr<oxmip::OxmIPClient>> receivers;
  for (int i = 0; i < 10; ++i) {
    receivers.push_back(start_peer());
    auto added = run(mesh->add_peer(loopback_text(*receivers.back())));
    ASSERT_TRUE(added) << added.error();
  }
  ASSERT_TRUE(run(mesh->send_message(std::nullopt, {'h', 'i'})));

  auto stats = run(mesh->get_stats());
  // The root of 10 is about 3.16, rounded up to 4 sends.
  EXPECT_EQ(stats.messages_relayed, 4u);
  // Keyed by receiver, so four entries mean four different peers, not one peer that got four
  // copies. Entries gather over the polls, since each read empties the peer's queue.
  std::map<std::size_t, Json> got;
  ASSERT_TRUE(eventually([&] {
    for (std::size_t i = 0; i < receivers.size(); ++i)
      for (auto& envelope : received_by(*receivers[i])) got[i] = envelope;
    return got.size() == 4;
  }));
  const Json& envelope = got.begin()->second;
  // Key order is checked on what arrived, not just on what encode() returns.
  std::vector<std::string> keys;
  for (auto it = envelope.begin(); it != envelope.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "from", "to", "payload", "ttl", "timestamp"}));
  EXPECT_EQ(envelope["from"], mesh->local_peer_id());
  EXPECT_TRUE(envelope["to"].is_null());
  EXPECT_EQ(envelope["payload"], "aGk=");
  EXPECT_EQ(envelope["ttl"], 5);
  // Every chosen peer got the same bytes, and each send counted their length.
  EXPECT_EQ(stats.bytes_sent, 4 * envelope.dump().size());
}

TEST_F(MeshNetworkTest, DirectMessageCountsBytesButNoRelay) {
  auto mesh = make_mesh();
  join(*mesh);
  auto receiver = add_plain_peer(*mesh);
  ASSERT_FALSE(receiver.id.empty());
  // An unknown recipient is an error, not a reason to fall back to a broadcast.
  EXPECT_EQ(run(mesh->send_message("nobody", {'x'})).error(), "Peer nobody not found");
  ASSERT_TRUE(run(mesh->send_message(receiver.id, {})));
  std::vector<Json> got;
  // The assignment sits inside the condition because the successful poll has already drained the
  // queue; reading again afterwards would find nothing.
  ASSERT_TRUE(eventually([&] { return !(got = received_by(*receiver.client)).empty(); }));
  EXPECT_EQ(got[0]["to"], receiver.id);
  EXPECT_EQ(got[0]["payload"], "");
  auto stats = run(mesh->get_stats());
  // Bytes are counted by the length of the whole envelope, so even an empty payload adds to them.
  EXPECT_EQ(stats.bytes_sent, got[0].dump().size());
  // Only broadcasts count as relayed.
  EXPECT_EQ(stats.messages_relayed, 0u);

  auto peers = run(mesh->get_peers());
  ASSERT_EQ(peers.size(), 1u);
  Json listed = to_json(peers[0]);
  EXPECT_EQ(listed["peer_id"], receiver.id);
  EXPECT_EQ(listed["address"], loopback_text(*receiver.client));
  EXPECT_TRUE(listed["session_id"].is_string());
  EXPECT_EQ(listed["channel_id"], 1);
  EXPECT_TRUE(listed["latency_ms"].is_null());
  EXPECT_EQ(listed["capabilities"], Json::array());
}

TEST_F(MeshNetworkTest, TheMessageCacheKeepsOnlyTheNewestIds) {
  auto mesh = make_mesh();
  join(*mesh);
  // With no peers a broadcast still succeeds and its id is remembered, so the cache can be filled
  // without network traffic. The 100 sends past the capacity must each push out an older id.
  for (std::size_t i = 0; i < MESSAGE_CACHE_CAPACITY + 100; ++i)
    ASSERT_TRUE(run(mesh->send_message(std::nullopt, {'x'})));
  EXPECT_EQ(run(mesh->cached_message_ids()), MESSAGE_CACHE_CAPACITY);
}

TEST_F(MeshNetworkTest, AMessageNoPeerTakesIsRefusedAlsoAsABroadcast) {
  auto mesh = make_mesh();
  join(*mesh);
  auto receiver = add_plain_peer(*mesh);
  ASSERT_FALSE(receiver.id.empty());
  // 800,000 bytes make an envelope of over 1,066,000 in Base64.
  const std::vector<std::uint8_t> payload(800'000, 'p');
  // The payload alone becomes 266,667 groups of four Base64 characters, 1,066,668 in all, and the
  // other fields come on top. Both routes must return the refusal, so a broadcast may not hide
  // that its sends failed.
  for (const auto& to : std::vector<std::optional<std::string>>{std::nullopt, receiver.id}) {
    auto sent = run(mesh->send_message(to, payload));
    ASSERT_FALSE(sent) << (to ? "direct" : "broadcast");
    EXPECT_TRUE(sent.error().starts_with("Message too large: 1066")) << sent.error();
  }
  // A refused message leaves both counters untouched.
  auto stats = run(mesh->get_stats());
  EXPECT_EQ(stats.bytes_sent, 0u);
  EXPECT_EQ(stats.messages_relayed, 0u);
}

TEST_F(MeshNetworkTest, WhatPeersSendToTheMeshIsDroppedNotHeld) {
  auto mesh = make_mesh();
  join(*mesh);
  auto sender = start_peer();
  // Only the port comes from the mesh; the host is given as loopback so that the sender has an
  // address it can connect to.
  const Endpoint mesh_address(boost::asio::ip::make_address("127.0.0.1"),
                              run(mesh->local_address())->port());
  auto id = *run(sender->connect(mesh_address));
  std::uint64_t datagrams = 0;
  for (int i = 0; i < 3; ++i) {
    auto channel = run(sender->open_channel(id));
    ASSERT_TRUE(channel) << channel.error();
    // Incompressible, so that each fragment is one datagram of 368 bytes.
    oxmip::Bytes message(10 * 368);
    for (std::size_t k = 0; k < message.size(); ++k)
      message[k] = static_cast<std::uint8_t>((k * 2654435761u + i) >> 13);
    // 10 * 368 bytes fill ten datagrams, so three channels give 30 to be dropped.
    ASSERT_TRUE(run(sender->send(id, *channel, message)));
    datagrams += 10;
  }
  auto client = run(mesh->client());
  ASSERT_TRUE(eventually([&] { return client->transport().dropped_data() == datagrams; }));
  // Once all the datagrams are counted as dropped, nothing may remain buffered or readable;
  // otherwise peers could make the mesh's memory grow with data it does not read.
  EXPECT_EQ(client->held_bytes(), 0u);
  EXPECT_FALSE(run(client->try_recv_any()));
}

TEST_F(MeshNetworkTest, PeerLimitIsTestedBeforeConnecting) {
  // With a limit of 2 the third add must fail, and the rest of the test shows that it failed
  // without contacting the peer.
  auto mesh = make_mesh({.max_peers = 2});
  join(*mesh);
  auto a = start_peer();
  auto b = start_peer();
  auto c = start_peer();
  ASSERT_TRUE(run(mesh->add_peer(loopback_text(*a))));
  ASSERT_TRUE(run(mesh->add_peer(loopback_text(*b))));
  EXPECT_EQ(run(mesh->add_peer(loopback_text(*c))).error(), "Max peer limit reached");
  // A session the mesh's own client opens now comes in behind anything the
  // refused add_peer could have sent from the same socket, so once it is
  // there it must be the only one.
  auto marker = run(run(mesh->client())->connect(c->local_address()));
  ASSERT_TRUE(marker) << marker.error();
  std::vector<oxmip::SessionSummary> sessions;
  ASSERT_TRUE(eventually([&] { return !(sessions = run(c->sessions())).empty(); }));
  ASSERT_EQ(sessions.size(), 1u);
  // The one session has the marker's id, so it is not left over from the refused add.
  EXPECT_EQ(sessions[0].session_id, *marker);
}

TEST_F(MeshNetworkTest, LeaveThenJoinOnTheSamePort) {
  auto mesh = make_mesh();
  join(*mesh);
  // The port has to be read before leave(), which gives up the client.
  auto port = run(mesh->local_address())->port();
  auto receiver = add_plain_peer(*mesh);
  ASSERT_FALSE(receiver.id.empty());
  ASSERT_TRUE(run(mesh->send_message(receiver.id, {'a'})));
  // With one peer the fan-out is 1, so this broadcast makes the single relay expected below; the
  // direct message before it adds only bytes.
  ASSERT_TRUE(run(mesh->send_message(std::nullopt, {'b'})));
  ASSERT_EQ(run(mesh->discover_peers()), 1u);
  const auto before = run(mesh->get_stats());

  // Leaving clears peers and client but not the counters, which describe the mesh's whole life and
  // not one stay in the network.
  run(mesh->leave());
  auto after = run(mesh->get_stats());
  EXPECT_EQ(after.peer_count, 0u);
  EXPECT_FALSE(after.listening);
  EXPECT_EQ(after.bytes_sent, before.bytes_sent);
  EXPECT_EQ(after.messages_relayed, 1u);
  EXPECT_EQ(after.discovery_rounds, 1u);
  EXPECT_TRUE(run(mesh->get_peers()).empty());
  EXPECT_EQ(run(mesh->client()), nullptr);

  // This works only if leave() has let go of the socket, as the same port is bound again.
  auto again = run(mesh->join(port));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(run(mesh->local_address())->port(), port);
  EXPECT_TRUE(run(mesh->get_stats()).listening);
}

TEST_F(MeshNetworkTest, BootstrapNodesAreJoinedAndBadEntriesSkipped) {
  auto receiver = start_peer();
  log::CaptureSink sink;
  // The entry that is no address must not stop the one after it from being added.
  auto mesh = make_mesh({.bootstrap_nodes = {"not an address", loopback_text(*receiver)}});
  join(*mesh);
  // The count is read right after join(), so the bootstrap peers must be in the table by the time
  // it returns.
  EXPECT_EQ(run(mesh->get_stats()).peer_count, 1u);
  // The logged number is that of the configured entries, 2, although only one could be added.
  EXPECT_TRUE(sink.contains("[Mesh] Joined network with 2 bootstrap nodes"));
}

TEST_F(MeshNetworkTest, DiscoveryTaskRunsItsRoundsAndEndsWithLeave) {
  log::CaptureSink sink;
  MeshOptions options;
  // A short interval lets the background task finish two rounds within the polling time.
  options.discovery_interval = std::chrono::milliseconds(5);
  auto mesh = make_mesh({}, options);
  join(*mesh);
  ASSERT_TRUE(eventually([&] { return run(mesh->get_stats()).discovery_rounds >= 2; }));
  run(mesh->leave());
  // Polled because the loop may log its end only after leave() has returned.
  EXPECT_TRUE(eventually([&] { return sink.contains("[Mesh] Discovery loop stopped"); }));
}

// Silent peers go after 300 s on the mesh's clock; a peer that answers the
// heartbeats stays however long ago it was added.
class StalePeerTest : public MeshNetworkTest {
 protected:
  void SetUp() override {
    // The clock starts at the present time, cut to whole seconds.
    clock_->set_unix_millis(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() *
                                   1000));
    MeshOptions options;
    options.clock = clock_;
    // Hour-long periods keep the background rounds out of the way, so that the rounds a test calls
    // are the ones that decide.
    options.discovery_interval = std::chrono::hours(1);
    options.probe_period = std::chrono::hours(1);
    mesh_ = make_mesh({}, options);
    join(*mesh_);
    // The peer gets the same clock, so advancing it moves both ends together.
    peer_ = start_peer(clock_);
    auto added = run(mesh_->add_peer(loopback_text(*peer_)));
    ASSERT_TRUE(added);
    peer_id_ = *added;
    // The id is kept because a removed peer is no longer listed, while the tests must still ask
    // whether its session is open.
    session_ = *run(mesh_->get_peers()).at(0).session_id;
    // The tests measure silence on a working session, so setup waits until the handshake has
    // completed on the mesh's side.
    ASSERT_TRUE(eventually([&] { return established(); }));
  }

  bool established() {
    auto client = run(mesh_->client());
    auto session = run(client->session_manager()->get_session(session_));
    // A session that is not found counts as not established, which lets this be polled.
    return session && session->blocking_read()->state == oxmip::SessionState::Established;
  }
  bool listed() { return !run(mesh_->get_peers()).empty(); }
  // Asks the client, not the peer table, since removing a peer has to close its session as well as
  // drop its entry.
  bool session_open() {
    auto client = run(mesh_->client());
    for (const auto& summary : run(client->sessions()))
      if (summary.session_id == session_) return true;
    return false;
  }

  std::shared_ptr<oxmip::ManualClock> clock_ = std::make_shared<oxmip::ManualClock>();
  MeshNetwork* mesh_ = nullptr;
  std::shared_ptr<oxmip::OxmIPClient> peer_;
  std::string peer_id_;
  Uuid session_;
};

TEST_F(StalePeerTest, SilentPeerStaysThreeHundredSecondsThenGoesWithItsSession) {
  // Stopped before the clock moves, so that no late answer can renew the time it was last heard.
  run(peer_->stop());
  // The limit is exclusive: at exactly 300 s the peer stays, and at 301 s it goes.
  clock_->advance(std::chrono::seconds(300));
  run(mesh_->run_discovery_round());
  EXPECT_TRUE(listed());
  log::CaptureSink sink;
  clock_->advance(std::chrono::seconds(1));
  run(mesh_->run_discovery_round());
  EXPECT_FALSE(listed());
  EXPECT_TRUE(sink.contains("[Mesh] Removed stale peer: " + peer_id_));
  EXPECT_FALSE(session_open());
  EXPECT_EQ(run(mesh_->get_stats()).discovery_rounds, 2u);
}

// An address where nothing answers is refused once the Handshake's time is
// up, and never enters the table: no "Added peer" for it, and a broadcast
// afterwards goes only to the peer that answered, without waiting on it.
TEST_F(StalePeerTest, AnAddressThatNeverAnswersIsRefusedNotAdded) {
  oxmip::testing::RawPeer silent;
  log::CaptureSink sink;
  // Started without waiting, because the add can end only after the test has moved the clock.
  auto pending = boost::asio::co_spawn(
      executor(), mesh_->add_peer(oxmip::endpoint_text(silent.address())), boost::asio::use_future);
  // The clock may move only after the Handshake has arrived; if it moved earlier, the wait might
  // begin at the later time and not run out.
  ASSERT_TRUE(silent.receive()) << "its Handshake";
  clock_->advance(oxmip::HANDSHAKE_TIMEOUT + std::chrono::seconds(1));
  auto added = ovex::test::get_in_time(pending, "the add to end");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(),
            "No answer to the handshake from " + oxmip::endpoint_text(silent.address()));
  EXPECT_FALSE(sink.contains("[Mesh] Added peer"));
  auto peers = run(mesh_->get_peers());
  ASSERT_EQ(peers.size(), 1u) << "the answering peer stays";
  EXPECT_EQ(peers.at(0).peer_id, peer_id_);
  EXPECT_EQ(run(mesh_->get_stats()).peer_count, 1u);
  ASSERT_TRUE(run(mesh_->send_message(std::nullopt, {'h', 'i'})));
  // One peer is left in the table, so the broadcast makes one send; a second would mean that the
  // silent address had got in.
  EXPECT_EQ(run(mesh_->get_stats()).messages_relayed, 1u);
}

// A peer that stops answering leaves the table and the count once it has
// been silent past the limit; one that answers the probes stays.
TEST_F(StalePeerTest, ProbedPeerStaysWhileItAnswersAndGoesSoonAfterItStops) {
  auto client = run(mesh_->client());
  // Reads the session afresh at each call, and needs it to be open still, as the pointer is used
  // unchecked.
  auto heard_at = [&] {
    auto session = run(client->session_manager()->get_session(session_));
    return session->blocking_read()->last_received;
  };
  // The fixture overrides the probe period but not the silence limit, so the limit read here is
  // also the one the mesh uses.
  const MeshOptions defaults;
  // A peer may fall silent just after a probe and pass the limit just after a round, so limit plus
  // period bounds how long it lingers.
  EXPECT_LE(defaults.silence_limit + defaults.probe_period, std::chrono::seconds(30));
  for (int round = 0; round < 3; ++round) {
    // Each step goes exactly to the limit, where a peer still stays; the probe's answer then sets
    // the last-heard time to now. Three steps add up to far more silence than allowed, had the
    // answers not counted.
    clock_->advance(defaults.silence_limit);
    run(mesh_->run_liveness_round());
    ASSERT_TRUE(eventually([&] { return heard_at() == clock_->now(); })) << "the probe's answer";
  }
  EXPECT_TRUE(listed());
  EXPECT_EQ(run(mesh_->get_stats()).peer_count, 1u);

  run(peer_->stop());
  clock_->advance(defaults.silence_limit);
  run(mesh_->run_liveness_round());
  EXPECT_TRUE(listed()) << "silent for exactly the limit";
  log::CaptureSink sink;
  // One millisecond past the limit is enough, which shows that the comparison is strict and finer
  // than seconds.
  clock_->advance(std::chrono::milliseconds(1));
  run(mesh_->run_liveness_round());
  EXPECT_FALSE(listed());
  EXPECT_FALSE(session_open());
  EXPECT_TRUE(sink.contains("[Mesh] Removed stale peer: " + peer_id_));
  EXPECT_EQ(run(mesh_->get_stats()).peer_count, 0u);
}

TEST_F(StalePeerTest, AnsweringPeerIsKept) {
  auto client = run(mesh_->client());
  auto heard_at = [&] {
    auto session = run(client->session_manager()->get_session(session_));
    return session->blocking_read()->last_received;
  };
  clock_->advance(std::chrono::seconds(250));
  run(client->transport().send_heartbeats());
  // Waits for the answer to be recorded before time moves on; otherwise it could be stamped with
  // the later time.
  ASSERT_TRUE(eventually([&] { return heard_at() == clock_->now(); }));
  // The peer was added 500 s ago but heard 250 s ago, and only the second figure counts against
  // the 300 s.
  clock_->advance(std::chrono::seconds(250));
  run(mesh_->run_discovery_round());
  EXPECT_TRUE(listed());
  EXPECT_TRUE(session_open());
  // Silent from here: gone once more than 300 s passed since the last answer.
  run(peer_->stop());
  // 250 + 51 makes 301 s since the last answer.
  clock_->advance(std::chrono::seconds(51));
  run(mesh_->run_discovery_round());
  EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace ovex::oxmip_mesh
