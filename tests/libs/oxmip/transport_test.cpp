#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "oxmip/client.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using namespace std::chrono_literals;
using testing::loopback;
using testing::random_bytes;
using testing::RawPeer;

// A started client with a clock that only moves when told, and a hand-made
// peer that has completed a handshake with it.
class TransportTest : public testing::AsyncTest {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>(system_clock()->unix_millis());
    client_ = OxmIPClient::create(loopback(0), {executor(), clock_, transport_options()});
    ASSERT_TRUE(run(client_->start()));
    session_ = Uuid::new_v4();
  }
  virtual TransportOptions transport_options() const { return {}; }
  void TearDown() override { run(client_->stop()); }

  Endpoint target() const { return client_->local_address(); }

  SharedSession session() { return run(client_->session_manager()->get_session(session_)); }

  OxmIPPacket data(const Bytes& bytes, std::uint8_t channel = 1) {
    return data_for(session_, bytes, channel);
  }
  OxmIPPacket data_for(const Uuid& session, const Bytes& bytes, std::uint8_t channel = 1) {
    auto p = OxmIPPacket::create(PacketType::Data, session, *clock_);
    p.channel_id = channel;
    p.message_id = ++message_id_;
    p.set_payload(bytes);
    return p;
  }

  // Two messages of the largest size, each without its last fragment: as
  // much as a session keeps of unfinished messages.
  static constexpr std::size_t kUnfinishedBytes = 2 * (MAX_FRAGMENTS - 1) * PAYLOAD_CAPACITY;

  // Fills the session to exactly its share with what a peer can make the host
  // hold while nobody reads: the unfinished messages above, then whole messages
  // on every channel a peer may open, and `over` whole messages more. True once
  // the host has taken every packet off its socket.
  bool fill_session(RawPeer& peer, const Uuid& session, std::size_t over) {
    auto shared = run(client_->session_manager()->get_session(session));
    if (!shared) return false;
    auto received = [&] { return shared->blocking_read()->counters.packets_received; };
    std::uint64_t sent = received();
    // The host answers a Heartbeat only once it has taken every earlier
    // datagram off its socket; waiting for that answer after each small batch
    // keeps the socket's receive buffer from overflowing, so that no frame is lost.
    auto send = [&](const OxmIPPacket& packet) {
      peer.send_sealed(packet, target());
      if (++sent % 32 != 0) return true;
      peer.send_sealed(OxmIPPacket::create(PacketType::Heartbeat, session, *clock_), target());
      ++sent;
      auto answer = peer.receive_packet();
      return answer && answer->packet_type == PacketType::HeartbeatAck;
    };
    for (std::uint32_t m = 0; m < 2; ++m) {
      auto fragment = data_for(session, random_bytes(PAYLOAD_CAPACITY, m), 1);
      fragment.fragment_count = MAX_FRAGMENTS;
      fragment.flags = FLAG_FRAGMENTED;
      for (std::uint32_t i = 0; i + 1 < MAX_FRAGMENTS; ++i) {
        fragment.fragment_index = i;
        if (!send(fragment)) return false;
      }
    }
    const std::size_t room = (SESSION_HELD_LIMIT - kUnfinishedBytes) / PAYLOAD_CAPACITY;
    // Bytes, not the count of queued messages, must be what stops them.
    static_assert((SESSION_HELD_LIMIT - kUnfinishedBytes) / PAYLOAD_CAPACITY / MAX_PEER_CHANNELS +
                      64 <
                  MAX_QUEUED_MESSAGES);
    for (std::size_t i = 0; i < room + over; ++i) {
      const auto channel = static_cast<std::uint8_t>(1 + i % MAX_PEER_CHANNELS);
      if (!send(data_for(session, random_bytes(PAYLOAD_CAPACITY, 100 + i), channel))) return false;
    }
    return eventually([&] { return received() == sent; });
  }

  std::optional<Bytes> wait_message(std::uint8_t channel = 1) {
    std::optional<Bytes> got;
    eventually([&] { return (got = run(client_->try_recv(session_, channel))).has_value(); });
    return got;
  }

  // The loop logs every dropped frame with its sender; waits for that line.
  bool dropped(const log::CaptureSink& logs, const Endpoint& from, const std::string& error) {
    return eventually([&] {
      return logs.contains("Failed to handle packet from " + endpoint_text(from) + ": " + error);
    });
  }

  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<OxmIPClient> client_;
  Uuid session_;
  std::uint64_t message_id_ = 0;
  RawPeer peer_;
};

TEST_F(TransportTest, HandshakesAreAnsweredWithTheSessionsNextSequence) {
  auto first = peer_.handshake(session_, target());
  EXPECT_EQ(first.packet.sequence, 1u);
  EXPECT_EQ(first.packet.session_id, session_);
  EXPECT_EQ(first.verifying_key, client_->verifying_key());
  auto second = peer_.handshake(session_, target(), 1);
  EXPECT_EQ(second.packet.sequence, 2u);
  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->blocking_read()->state, SessionState::Established);
  EXPECT_EQ(s->blocking_read()->address, peer_.address());
  EXPECT_EQ(s->blocking_read()->next_sequence, 3u);
}

TEST_F(TransportTest, HeartbeatIsAnsweredWithoutAdvancingTheSequence) {
  peer_.handshake(session_, target());
  auto heartbeat = OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_);
  peer_.send_sealed(heartbeat, target());
  auto answer = peer_.receive();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 584u);
  auto ack = peer_.open(*answer);
  ASSERT_TRUE(ack) << ack.error();
  EXPECT_EQ(ack->packet_type, PacketType::HeartbeatAck);
  EXPECT_EQ(ack->sequence, 2u);
  EXPECT_EQ(session()->blocking_read()->next_sequence, 2u);
}

TEST_F(TransportTest, BadFramesAreDroppedAndTheLoopGoesOn) {
  log::CaptureSink logs;
  peer_.handshake(session_, target());
  const auto now = clock_->unix_millis();

  struct Case {
    std::string name;
    std::function<Bytes()> frame;
    std::string error;
  };
  auto sealed_with = [&](std::function<void(OxmIPPacket&)> change) {
    return [&, change] {
      auto p = data(Bytes{1, 2, 3});
      change(p);
      return peer_.seal(p);
    };
  };
  const std::vector<Case> cases = {
      {"511 bytes", [] { return Bytes(511, 0); }, "Invalid packet size after decryption"},
      {"513 bytes", [] { return Bytes(513, 0); }, "Invalid packet size after decryption"},
      {"1024 bytes", [] { return Bytes(1024, 0); }, "Invalid packet size after decryption"},
      {"flipped byte",
       [&] {
         auto f = peer_.seal(data(Bytes{1}));
         f[100] ^= 1;
         return f;
       },
       "Signature verification failed: signature does not match"},
      {"version 2", sealed_with([](OxmIPPacket& p) { p.version = 2; }),
       "Unsupported protocol version: 2"},
      {"too old", sealed_with([&](OxmIPPacket& p) { p.timestamp_ms = now - 300'001; }),
       "Packet too old: 300001 ms"},
      {"payload 369", sealed_with([](OxmIPPacket& p) { p.payload_len = 369; }),
       "Invalid payload length: 369"},
      {"type 0", sealed_with([](OxmIPPacket& p) { p.packet_type = static_cast<PacketType>(0); }),
       "Unknown packet type: 0"},
      {"type 13", sealed_with([](OxmIPPacket& p) { p.packet_type = static_cast<PacketType>(13); }),
       "Unknown packet type: 13"},
      {"sealed handshake",
       sealed_with([](OxmIPPacket& p) { p.packet_type = PacketType::Handshake; }),
       "Sealed Handshake refused"},
      {"inner session differs",
       [&] {
         auto p = data(Bytes{1});
         p.session_id = Uuid::new_v4();
         auto f = peer_.seal(p);
         // The peer's own key signs a header naming the known session.
         std::copy(session_.bytes().begin(), session_.bytes().end(), f.begin());
         auto signature = peer_.stack().sign(std::span<const std::uint8_t>(f).first(520));
         std::copy(signature.begin(), signature.end(), f.begin() + 520);
         return f;
       },
       "Session id inside the frame does not match its header"},
      {"clear data",
       [&] {
         auto bytes = data(Bytes{1}).to_bytes();
         auto signature = peer_.stack().sign(std::span<const std::uint8_t>(bytes).first(448));
         std::copy(signature.begin(), signature.end(), bytes.begin() + 448);
         return Bytes(bytes.begin(), bytes.end());
       },
       "Unsealed Data packet refused"},
      {"no such session",
       [&] {
         auto f = peer_.seal(data(Bytes{1}));
         f[0] ^= 0xFF;
         return f;
       },
       "Session not found"},
  };
  for (const auto& c : cases) {
    peer_.send_raw(c.frame(), target());
    EXPECT_TRUE(dropped(logs, peer_.address(), c.error)) << c.name;
  }
  // The age limit itself passes.
  auto at_limit = data(Bytes{5});
  at_limit.timestamp_ms = now - 300'000;
  peer_.send_sealed(at_limit, target());
  EXPECT_EQ(wait_message(), Bytes{5});
  EXPECT_TRUE(run(client_->try_recv(session_, 1)) == std::nullopt);
}

TEST_F(TransportTest, OnlyTheSessionsOwnKeyMayTouchIt) {
  log::CaptureSink logs;
  peer_.handshake(session_, target());
  RawPeer mallory;
  // A Handshake naming the known session under another key.
  mallory.send_raw(mallory.handshake_frame(session_), target());
  EXPECT_TRUE(dropped(logs, mallory.address(),
                      "Handshake for session " + session_.to_string() + " with a different key"));
  // A sealed frame signed by someone else, from another address.
  auto forged = *mallory.stack().encrypt_packet(
      data(Bytes{6}), *SessionKeys::derive(KxRole::Initiator, mallory.kx(), mallory.kx().public_key,
                                           mallory.stack().verifying_key()));
  mallory.send_raw(forged, target());
  EXPECT_TRUE(
      dropped(logs, mallory.address(), "Signature verification failed: signature does not match"));
  auto s = session();
  EXPECT_EQ(s->blocking_read()->address, peer_.address());
  EXPECT_EQ(s->blocking_read()->counters.address_changes, 0u);
  // An unsolicited HandshakeAck opens nothing.
  auto ack = mallory.handshake_packet(Uuid::new_v4(), 1, PacketType::HandshakeAck);
  mallory.send_raw(*mallory.stack().seal_handshake(ack), target());
  EXPECT_TRUE(dropped(logs, mallory.address(), "Session not found"));
  EXPECT_EQ(run(client_->session_manager()->size()), 1u);
}

// A roaming peer: its frames from the new address are delivered at once, and
// the session follows it there once that address has answered the host's
// challenge.
TEST_F(TransportTest, AVerifiedFrameFromANewAddressMovesTheSessionOnceThatAddressAnswers) {
  peer_.handshake(session_, target());
  const auto old_address = peer_.address();
  peer_.roam();
  peer_.send_sealed(data(Bytes{8}), target());
  EXPECT_EQ(wait_message(), Bytes{8});
  auto challenge = peer_.receive_packet();
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->packet_type, PacketType::Heartbeat);
  auto s = session();
  EXPECT_EQ(s->blocking_read()->address, old_address);
  auto answer = OxmIPPacket::create(PacketType::HeartbeatAck, session_, *clock_);
  answer.message_id = challenge->message_id;
  peer_.send_sealed(answer, target());
  ASSERT_TRUE(eventually([&] { return s->blocking_read()->address == peer_.address(); }));
  EXPECT_EQ(s->blocking_read()->address_history, std::vector<Endpoint>{old_address});
  EXPECT_EQ(s->blocking_read()->counters.address_changes, 1u);
  // Answers follow the session to its new address, with the Heartbeat's id.
  auto heartbeat = OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_);
  heartbeat.message_id = 77;
  peer_.send_sealed(heartbeat, target());
  auto ack = peer_.receive_packet();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->packet_type, PacketType::HeartbeatAck);
  EXPECT_EQ(ack->message_id, 77u);
}

// A peer that forges the source of a frame of its own session: the forged
// address gets one challenge, no larger than the frame, and nothing more,
// while answers go on to the peer's own address.
TEST_F(TransportTest, AFrameFromAForgedSourceGetsOneChallengeThereAndMovesNothing) {
  peer_.handshake(session_, target());
  RawPeer victim;
  // The peer's frame, as if sent from the victim's address.
  auto sealed = peer_.seal(OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_));
  victim.send_raw(sealed, target());
  auto challenge = victim.receive();
  ASSERT_TRUE(challenge);
  EXPECT_LE(challenge->size(), sealed.size());
  // The Heartbeat is answered at the session's address, not the forged one.
  auto ack = peer_.receive_packet();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->packet_type, PacketType::HeartbeatAck);
  for (int i = 0; i < 3; ++i)
    victim.send_raw(peer_.seal(OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_)),
                    target());
  run(client_->transport().send_heartbeats());
  EXPECT_FALSE(victim.receive(300ms)) << "one challenge at a time, nothing else";
  EXPECT_EQ(session()->blocking_read()->address, peer_.address());
  EXPECT_EQ(session()->blocking_read()->counters.address_changes, 0u);
}

// Probes go at the node's period, which equals the answer time-out: an
// answer must be credited to the probe it answers, never to the one before,
// which would read as a round trip of the whole period.
TEST_F(TransportTest, AProbesAnswerIsCreditedToThatProbeOnly) {
  RawPeer peer;
  auto session = run(client_->connect(peer.address()));
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(peer.answer_handshake());
  ASSERT_TRUE(run(client_->wait_established(*session)));
  ASSERT_TRUE(run(client_->probe(*session)));
  auto unanswered = peer.receive_packet();
  ASSERT_TRUE(unanswered);
  ASSERT_EQ(unanswered->packet_type, PacketType::Heartbeat);
  clock_->advance(PROBE_ANSWER_TIMEOUT);
  ASSERT_TRUE(run(client_->probe(*session)));
  auto probe = peer.receive_packet();
  ASSERT_TRUE(probe);
  ASSERT_EQ(probe->packet_type, PacketType::Heartbeat);
  clock_->advance(3ms);
  auto answer = OxmIPPacket::create(PacketType::HeartbeatAck, *session, *clock_);
  answer.message_id = probe->message_id;
  peer.send_sealed(answer, target());
  std::optional<SessionStats> stats;
  ASSERT_TRUE(eventually([&] {
    stats = run(client_->session_manager()->get_stats(*session));
    return stats && stats->probes_answered == 1;
  }));
  EXPECT_EQ(stats->rtt_ms, 3u);
  // The first probe's time runs out: it is lost, whatever answers later.
  clock_->advance(PROBE_ANSWER_TIMEOUT);
  auto late = OxmIPPacket::create(PacketType::HeartbeatAck, *session, *clock_);
  late.message_id = unanswered->message_id;
  peer.send_sealed(late, target());
  ASSERT_TRUE(eventually([&] {
    stats = run(client_->session_manager()->get_stats(*session));
    return stats && stats->packets_lost == 1;
  }));
  EXPECT_EQ(stats->probes_answered, 1u);
  EXPECT_EQ(stats->rtt_ms, 3u);
}

TEST_F(TransportTest, AReplayedFrameIsDeliveredOnceAndMovesNothing) {
  log::CaptureSink logs;
  peer_.handshake(session_, target());
  auto frame = peer_.seal(data(Bytes{3}));
  peer_.send_raw(frame, target());
  EXPECT_EQ(wait_message(), Bytes{3});
  RawPeer mallory;
  mallory.send_raw(frame, target());
  EXPECT_TRUE(dropped(logs, mallory.address(), "Replayed frame"));
  peer_.send_raw(frame, target());
  EXPECT_TRUE(dropped(logs, peer_.address(), "Replayed frame"));
  EXPECT_FALSE(run(client_->try_recv(session_, 1)).has_value());
  EXPECT_EQ(session()->blocking_read()->address, peer_.address());
  EXPECT_EQ(session()->blocking_read()->counters.address_changes, 0u);
}

TEST_F(TransportTest, FragmentedAndCompressedDataIsReassembled) {
  peer_.handshake(session_, target());
  auto message = random_bytes(369, 11);
  auto first = data(Bytes(message.begin(), message.begin() + 368));
  first.fragment_count = 2;
  first.flags = FLAG_FRAGMENTED;
  auto second = first;
  second.fragment_index = 1;
  second.flags = FLAG_FRAGMENTED | FLAG_LAST_FRAGMENT;
  second.payload.fill(0);
  second.set_payload(Bytes{message.back()});
  peer_.send_sealed(second, target());
  peer_.send_sealed(first, target());
  EXPECT_EQ(wait_message(), message);

  Bytes repeated(200, 'r');
  auto compressed = data(*Compression::compress(repeated), 2);
  compressed.flags = FLAG_COMPRESSED;
  peer_.send_sealed(compressed, target());
  EXPECT_EQ(wait_message(2), repeated);
}

TEST_F(TransportTest, HeartbeatsGoOnlyToProvedSessionsOlderThan30Seconds) {
  RawPeer silent;
  auto pending = run(client_->connect(silent.address()));
  ASSERT_TRUE(pending);
  ASSERT_TRUE(silent.receive());  // its Handshake, never answered
  peer_.handshake(session_, target());

  // A Handshake alone proves nothing about the address it came from: no
  // heartbeats go there, however old the session.
  clock_->advance(31s);
  run(client_->transport().send_heartbeats());

  // One authenticated packet proves it; its answer is not a heartbeat yet.
  // Being the next packet the peer gets, the answer also shows that the
  // unproved session got no heartbeat before it.
  peer_.send_sealed(OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_), target());
  auto answer = peer_.receive_packet();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->packet_type, PacketType::HeartbeatAck);
  ASSERT_TRUE(session()->blocking_read()->address_proved);

  run(client_->transport().send_heartbeats());
  auto beat = peer_.receive_packet();
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->packet_type, PacketType::Heartbeat);
  EXPECT_EQ(beat->sequence, 2u);
  EXPECT_EQ(session()->blocking_read()->next_sequence, 2u);

  // A New session gets none: a Handshake sent to it afterwards comes in
  // behind nothing but the first session's Handshakes.
  auto marker = run(client_->connect(silent.address()));
  ASSERT_TRUE(marker);
  while (true) {
    auto frame = silent.receive();
    ASSERT_TRUE(frame) << "the later Handshake came";
    auto hello = EncryptionStack::open_handshake(*frame);
    ASSERT_TRUE(hello) << "a New session gets nothing but Handshakes";
    EXPECT_EQ(hello->packet.packet_type, PacketType::Handshake);
    if (hello->packet.session_id == *marker) break;
  }
}

TEST_F(TransportTest, AProvedSessionOfExactly30SecondsGetsNoHeartbeat) {
  peer_.handshake(session_, target());
  peer_.send_sealed(OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_), target());
  ASSERT_TRUE(peer_.receive_packet());
  clock_->advance(30s);
  run(client_->transport().send_heartbeats());
  // The answer to a heartbeat of the peer's is the next packet it gets, so no
  // heartbeat went out before it.
  peer_.send_sealed(OxmIPPacket::create(PacketType::Heartbeat, session_, *clock_), target());
  auto answer = peer_.receive_packet();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->packet_type, PacketType::HeartbeatAck);
  clock_->advance(1ms);
  run(client_->transport().send_heartbeats());
  auto beat = peer_.receive_packet();
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->packet_type, PacketType::Heartbeat);
}

// What a peer makes this host hold, counted by the host's own byte counters:
// at most its session's share, the figure libs/oxmip/README.md states.
TEST_F(TransportTest, OneHostilePeerHoldsAtMostItsSessionsShare) {
  constexpr std::size_t kDocumentedSessionShare = 4'193'728;
  static_assert(SESSION_HELD_LIMIT == kDocumentedSessionShare);
  peer_.handshake(session_, target());
  const auto dropped_before = client_->transport().dropped_data();
  // 64 whole messages more than the session's share has room for.
  constexpr std::size_t kOver = 64;
  ASSERT_TRUE(fill_session(peer_, session_, kOver));
  ASSERT_TRUE(
      eventually([&] { return client_->transport().dropped_data() == dropped_before + kOver; }));

  const std::size_t held = client_->held_bytes();
  EXPECT_EQ(held, kDocumentedSessionShare) << "the peer fills its share and gets no further";
  EXPECT_EQ(session()->blocking_read()->held->held(), held);
  EXPECT_EQ(session()->blocking_read()->reassembly.pending_bytes(), kUnfinishedBytes);

  // Unfinished messages are given up after the time-out, and their bytes with them.
  clock_->advance(REASSEMBLY_TIMEOUT + 1s);
  run(client_->session_manager()->expire_partial_messages());
  EXPECT_EQ(session()->blocking_read()->reassembly.pending_bytes(), 0u);
  EXPECT_EQ(client_->held_bytes(), held - kUnfinishedBytes);
}

// A message one of whose fragments never came is given up, and counted as
// dropped where the session's figures are read.
TEST_F(TransportTest, AnUnfinishedMessageGivenUpIsCountedAsDropped) {
  peer_.handshake(session_, target());
  auto first = data(random_bytes(368, 5));
  first.fragment_count = 2;
  first.flags = FLAG_FRAGMENTED;
  peer_.send_sealed(first, target());
  ASSERT_TRUE(
      eventually([&] { return session()->blocking_read()->reassembly.pending_bytes() == 368u; }));
  EXPECT_EQ(run(client_->session_manager()->get_stats(session_))->messages_dropped, 0u);
  clock_->advance(REASSEMBLY_TIMEOUT + 1s);
  run(client_->session_manager()->expire_partial_messages());
  EXPECT_EQ(session()->blocking_read()->reassembly.pending_bytes(), 0u);
  EXPECT_EQ(run(client_->session_manager()->get_stats(session_))->messages_dropped, 1u);
}

// Sessions from one address, each filled to its own share, hold no more
// together than the address's share; a peer elsewhere still gets through.
TEST_F(TransportTest, OneHostileAddressHoldsAtMostItsShare) {
  constexpr std::size_t kDocumentedAddressShare = 8'387'456;
  static_assert(ADDRESS_HELD_LIMIT == kDocumentedAddressShare);
  RawPeer hostile("127.0.0.3");
  for (int n = 0; n < 2; ++n) {
    const Uuid id = Uuid::new_v4();
    hostile.handshake(id, target());
    ASSERT_TRUE(fill_session(hostile, id, 0)) << "session " << n;
  }
  EXPECT_EQ(client_->held_bytes(), kDocumentedAddressShare);
  // A third session from there gets nothing held, not even one message.
  const Uuid third = Uuid::new_v4();
  hostile.handshake(third, target());
  const auto dropped_before = client_->transport().dropped_data();
  hostile.send_sealed(data_for(third, Bytes(PAYLOAD_CAPACITY, 3)), target());
  EXPECT_TRUE(
      eventually([&] { return client_->transport().dropped_data() == dropped_before + 1; }));
  EXPECT_EQ(client_->held_bytes(), kDocumentedAddressShare);

  peer_.handshake(session_, target());
  peer_.send_sealed(data(random_bytes(PAYLOAD_CAPACITY, 5)), target());
  EXPECT_EQ(wait_message(), random_bytes(PAYLOAD_CAPACITY, 5)) << "another address gets through";
}

TEST_F(TransportTest, DataNobodyReadsIsDroppedAndCounted) {
  peer_.handshake(session_, target());
  // A peer opens a few channels (by ChannelOpen or by Data), no more.
  for (std::uint8_t channel = 1; channel <= MAX_PEER_CHANNELS; ++channel) {
    peer_.send_sealed(data(Bytes{channel}, channel), target());
    EXPECT_EQ(wait_message(channel), Bytes{channel});
  }
  const auto before = client_->transport().dropped_data();
  peer_.send_sealed(data(Bytes{99}, 99), target());
  auto open = OxmIPPacket::create(PacketType::ChannelOpen, session_, *clock_);
  open.channel_id = 100;
  peer_.send_sealed(open, target());
  ASSERT_TRUE(eventually([&] { return client_->transport().dropped_data() == before + 1; }));
  peer_.send_sealed(data(Bytes{100}, 100), target());
  ASSERT_TRUE(eventually([&] { return client_->transport().dropped_data() == before + 2; }));
  auto channels = run(client_->sessions()).at(0).channels;
  EXPECT_EQ(channels.size(), MAX_PEER_CHANNELS);

  // On a session this host opened, only the channels it opened take Data.
  RawPeer answering;
  auto mine = *run(client_->connect(answering.address()));
  ASSERT_EQ(answering.answer_handshake(), mine);
  auto channel = *run(client_->open_channel(mine));
  ASSERT_TRUE(answering.receive_packet());  // the ChannelOpen
  auto stray = OxmIPPacket::create(PacketType::Data, mine, *clock_);
  stray.channel_id = static_cast<std::uint8_t>(channel + 1);
  stray.set_payload(Bytes{1});
  answering.send_sealed(stray, target());
  ASSERT_TRUE(eventually([&] { return client_->transport().dropped_data() == before + 3; }));
  EXPECT_FALSE(run(client_->try_recv(mine, stray.channel_id)));
  stray.channel_id = channel;
  answering.send_sealed(stray, target());
  std::optional<Bytes> got;
  ASSERT_TRUE(
      eventually([&] { return (got = run(client_->try_recv(mine, channel))).has_value(); }));
  EXPECT_EQ(*got, Bytes{1});
}

// Bytes the kernel holds unread for the UDP socket bound to `port`, from
// /proc/net/udp (rx_queue, in hex); none when no such socket is listed.
std::optional<unsigned long> unread_udp_bytes(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  const std::string local = fmt::format(":{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (!local_address.ends_with(local)) continue;
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

TEST_F(TransportTest, AFloodOfFramesThatMustWaitIsLeftInTheSocketNotInMemory) {
  peer_.handshake(session_, target());
  const int frames = 2 * MAX_DATAGRAM_HANDLERS;
  {
    // While the session is held, every frame of it must wait to be handled.
    auto held = session()->blocking_write();
    for (int i = 0; i < frames; ++i) peer_.send_sealed(data(Bytes{1}), target());
    // The loop stops taking frames once the handlers are at their bound, and
    // the rest stay in the socket's buffer.
    EXPECT_TRUE(eventually([&] {
      const auto unread = unread_udp_bytes(target().port());
      return client_->transport().datagram_handlers() == MAX_DATAGRAM_HANDLERS + 1 && unread &&
             *unread > 0;
    })) << client_->transport().datagram_handlers()
        << " handlers";
    EXPECT_LE(client_->transport().datagram_handlers(), MAX_DATAGRAM_HANDLERS + 1);
  }
  // Nothing was lost on the way.
  for (int i = 0; i < frames; ++i) ASSERT_EQ(wait_message(), Bytes{1}) << i;
  EXPECT_TRUE(eventually([&] { return client_->transport().datagram_handlers() == 0; }));
}

TEST_F(TransportTest, AClientThatReadsNothingDropsAllData) {
  auto deaf = OxmIPClient::create(
      loopback(0), {executor(), clock_, TransportOptions{.keep_received_data = false}});
  ASSERT_TRUE(run(deaf->start()));
  RawPeer sender;
  sender.handshake(session_, deaf->local_address());
  for (std::uint8_t channel = 1; channel <= 3; ++channel)
    sender.send_sealed(data(Bytes(300, channel), channel), deaf->local_address());
  EXPECT_TRUE(eventually([&] { return deaf->transport().dropped_data() == 3; }));
  EXPECT_EQ(deaf->held_bytes(), 0u);
  EXPECT_FALSE(run(deaf->try_recv_any()));
  run(deaf->stop());
}

// Handshakes with fresh session ids from one address, as fast as the host
// answers them, while real peers connect.
TEST_F(TransportTest, AHandshakeFloodLocksNoRealPeerOut) {
  constexpr int kFlood = 5000;
  RawPeer flooder("127.0.0.3");
  std::vector<Bytes> frames;
  for (int i = 0; i < kFlood; ++i) frames.push_back(flooder.handshake_frame(Uuid::new_v4()));
  std::atomic<int> answered{0};
  std::thread flood([&] {
    for (int i = 0; i < kFlood; i += 100) {
      for (int j = i; j < std::min(i + 100, kFlood); ++j) flooder.send_raw(frames[j], target());
      // Each batch is let in before the next, so that the flood really lands.
      for (int j = 0; j < 100 && flooder.receive(1s); ++j) ++answered;
    }
  });

  auto genuine = [&](const char* host) -> std::optional<Bytes> {
    auto peer = OxmIPClient::create(loopback(0, host), {executor()});
    if (!run(peer->start())) return std::nullopt;
    std::optional<Bytes> got;
    auto id = run(peer->connect(target()));
    auto channel = id ? run(peer->open_channel(*id)) : Result<std::uint8_t>(fail("no session"));
    if (channel && run(peer->send(*id, *channel, Bytes{4, 2})))
      eventually([&] { return (got = run(client_->try_recv(*id, *channel))).has_value(); });
    run(peer->stop());
    return got;
  };
  EXPECT_TRUE(eventually([&] { return answered.load() >= kFlood / 10; }))
      << "the host answers a tenth of the flood";
  EXPECT_EQ(genuine("127.0.0.2"), (Bytes{4, 2})) << "during the flood";
  flood.join();
  EXPECT_GT(answered.load(), kFlood / 2);
  EXPECT_EQ(genuine("127.0.0.4"), (Bytes{4, 2})) << "after the flood";
  auto& sessions = *client_->session_manager();
  EXPECT_LE(sessions.unproved_count(), MAX_UNPROVED_SESSIONS);
  EXPECT_LE(run(sessions.size()), MAX_UNPROVED_PER_ADDRESS + 2);

  // Unproved sessions are short-lived.
  clock_->advance(UNPROVED_SESSION_LIFETIME + 1s);
  auto gone = run(sessions.expire_unproved());
  EXPECT_FALSE(gone.empty());
  EXPECT_EQ(sessions.unproved_count(), 0u);
}

// A peer proves one session after another, as fast as the host answers: from
// one address with a key of its own for each session (as many as the whole
// table holds), then under one key from an address of its own for each. It
// keeps at most its address's or its key's share, and a real peer elsewhere
// still gets its HandshakeAck and its messages through.
TEST_F(TransportTest, ProvedSessionsFromOneAddressOrKeyLockNoRealPeerOut) {
  auto& sessions = *client_->session_manager();
  RawPeer prover("127.0.0.3");
  auto prove = [&](std::size_t n) {
    const Uuid id = Uuid::new_v4();
    auto answer = prover.handshake(id, target());
    if (answer.packet.packet_type != PacketType::HandshakeAck) return false;
    prover.send_sealed(OxmIPPacket::create(PacketType::Heartbeat, id, *clock_), target());
    auto beat = prover.receive_packet();
    EXPECT_TRUE(beat && beat->packet_type == PacketType::HeartbeatAck) << "session " << n;
    return beat.has_value();
  };
  const auto address = boost::asio::ip::make_address("127.0.0.3");
  for (std::size_t n = 0; n < MAX_SESSIONS; ++n) {
    prover.renew_identity();
    ASSERT_TRUE(prove(n)) << "session " << n;
  }
  EXPECT_EQ(sessions.proved_from(address), MAX_PROVED_PER_ADDRESS);

  prover.renew_identity();
  for (std::size_t n = 0; n < MAX_PROVED_PER_KEY + 8; ++n) {
    prover.move_to(fmt::format("127.0.1.{}", n + 1).c_str());
    ASSERT_TRUE(prove(n)) << "session " << n;
  }
  EXPECT_EQ(sessions.proved_with(prover.stack().verifying_key()), MAX_PROVED_PER_KEY);
  EXPECT_EQ(sessions.proved_count(), MAX_PROVED_PER_ADDRESS + MAX_PROVED_PER_KEY);

  auto answer = peer_.handshake(session_, target());
  ASSERT_EQ(answer.packet.packet_type, PacketType::HandshakeAck) << "a real peer gets in";
  peer_.send_sealed(data(Bytes{4, 2}), target());
  EXPECT_EQ(wait_message(), (Bytes{4, 2}));
}

class TcpTest : public TransportTest {
 protected:
  // A TCP connection from the peer's own address, so that answers sent by UDP
  // to the session's address reach the peer.
  // That TCP port may be busy; the peer then moves to another UDP port and tries again.
  boost::asio::ip::tcp::socket connect_tcp() {
    boost::system::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
      boost::asio::ip::tcp::socket socket(io_);
      socket.open(boost::asio::ip::tcp::v4());
      socket.set_option(boost::asio::socket_base::reuse_address(true));
      socket.bind({peer_.address().address(), peer_.address().port()}, ec);
      if (!ec) socket.connect({target().address(), target().port()}, ec);
      if (!ec) return socket;
      peer_.roam();
    }
    ADD_FAILURE() << "no TCP port matching a UDP port: " << ec.message();
    return boost::asio::ip::tcp::socket(io_);
  }
  static void write_record(boost::asio::ip::tcp::socket& socket, const Bytes& frame,
                           std::optional<std::size_t> announced = std::nullopt) {
    std::size_t length = announced.value_or(frame.size());
    Bytes record{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    record.insert(record.end(), frame.begin(), frame.end());
    boost::asio::write(socket, boost::asio::buffer(record));
  }
  // How the host ended the connection; timed_out when it did not by the deadline.
  boost::system::error_code connection_end(boost::asio::ip::tcp::socket& socket) {
    std::array<std::uint8_t, 1> byte{};
    std::optional<boost::system::error_code> ended;
    boost::asio::async_read(socket, boost::asio::buffer(byte),
                            [&](boost::system::error_code ec, std::size_t) { ended = ec; });
    io_.restart();
    io_.run_for(ovex::test::kDeadline);
    if (ended) return *ended;
    socket.cancel();
    io_.restart();
    io_.run();
    return boost::asio::error::timed_out;
  }
  boost::asio::io_context io_;
};

TEST_F(TcpTest, RecordsAreHandledLikeDatagrams) {
  log::CaptureSink logs;
  auto socket = connect_tcp();
  write_record(socket, peer_.handshake_frame(session_));
  auto offer = peer_.accept_answer();
  EXPECT_EQ(offer.packet.sequence, 1u);

  // An oversized record is skipped whole; the next one is read.
  write_record(socket, random_bytes(1025), 1025);
  auto open = OxmIPPacket::create(PacketType::ChannelOpen, session_, *clock_);
  open.channel_id = 4;
  write_record(socket, peer_.seal(open));
  write_record(socket, peer_.seal(data(Bytes{9, 9}, 4)));
  EXPECT_EQ(wait_message(4), (Bytes{9, 9}));
  EXPECT_TRUE(logs.contains("Packet too large: 1025 bytes"));
  // TCP frames do not move the session's UDP address.
  EXPECT_EQ(session()->blocking_read()->address, peer_.address());
  EXPECT_EQ(session()->blocking_read()->counters.address_changes, 0u);

  // A record of length 0 fails the size check and ends the connection.
  write_record(socket, Bytes{});
  EXPECT_EQ(connection_end(socket), boost::asio::error::eof);
  EXPECT_TRUE(eventually([&] {
    return logs.contains("Failed to handle TCP connection from " + endpoint_text(peer_.address()) +
                         ": Invalid packet size after decryption");
  }));
}

TEST_F(TcpTest, StopClosesOpenConnections) {
  auto socket = connect_tcp();
  write_record(socket, peer_.handshake_frame(session_));
  peer_.accept_answer();
  run(client_->stop());
  const auto ec = connection_end(socket);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
      << ec.message();
  ASSERT_TRUE(run(client_->start()));
}

// Strangers that open connection after connection and send nothing, or part of
// a record, from a few addresses or from many.
struct HeldConnectionsCase {
  std::string name;
  std::vector<std::string> addresses;
  std::size_t per_address;
  Bytes sent;  // what each connection sends before it falls silent
  std::size_t held_at_most;
};

class TcpBoundsTest : public TcpTest, public ::testing::WithParamInterface<HeldConnectionsCase> {
 protected:
  // A record must come within a second here, and the idle wait is far longer,
  // so a connection closed in time was closed by the record's deadline.
  TransportOptions transport_options() const override {
    return {.tcp_frame_timeout = 1s, .tcp_idle_timeout = 10min};
  }
  static void SetUpTestSuite() {
    // As many descriptors as the system lets this process have: the strangers'
    // ends of the connections are all open in this process.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  static std::size_t descriptors_to_spare() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur == RLIM_INFINITY ? 100'000 : files.rlim_cur - 512;
  }
  bool closed_by_host(boost::asio::ip::tcp::socket& socket) {
    std::array<std::uint8_t, 1> byte{};
    boost::system::error_code ec;
    socket.non_blocking(true);
    socket.read_some(boost::asio::buffer(byte), ec);
    return ec && ec != boost::asio::error::would_block;
  }
};

Bytes half_a_record() {
  Bytes bytes{0x02, 0x48};  // announces a sealed frame of 584 bytes
  bytes.resize(2 + 100, 0x5a);
  return bytes;
}

Bytes a_record_then_half_a_length() {
  Bytes bytes{0x04, 0x01};  // 1025 bytes, skipped whole
  bytes.resize(2 + 1025, 0x5a);
  bytes.push_back(0x00);
  return bytes;
}

std::vector<std::string> many_loopback_addresses(int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i)
    addresses.push_back(fmt::format("127.0.{}.{}", 1 + i / 200, 1 + i % 200));
  return addresses;
}

TEST_P(TcpBoundsTest, StrangersHoldNoMoreThanTheBoundAndAreClosedInTime) {
  const auto& c = GetParam();
  ASSERT_LE(c.held_at_most, client_->transport().tcp_connection_limit());
  const std::size_t per_address =
      std::min(c.per_address, descriptors_to_spare() / c.addresses.size());
  std::vector<boost::asio::ip::tcp::socket> strangers;
  std::size_t most_held = 0;
  for (std::size_t i = 0; i < per_address; ++i) {
    for (const auto& from : c.addresses) {
      boost::asio::ip::tcp::socket socket(io_);
      socket.open(boost::asio::ip::tcp::v4());
      socket.bind({boost::asio::ip::make_address(from), 0});
      boost::system::error_code ec;
      socket.connect({target().address(), target().port()}, ec);
      ASSERT_FALSE(ec) << from << ": " << ec.message();
      if (!c.sent.empty()) boost::asio::write(socket, boost::asio::buffer(c.sent));
      strangers.push_back(std::move(socket));
      most_held = std::max(most_held, client_->transport().tcp_connections());
    }
  }
  EXPECT_LE(most_held, c.held_at_most);

  // Meanwhile a peer gets in over both transports and its messages come through.
  auto answer = peer_.handshake(session_, target());
  ASSERT_EQ(answer.packet.packet_type, PacketType::HandshakeAck);
  auto socket = connect_tcp();
  auto open = OxmIPPacket::create(PacketType::ChannelOpen, session_, *clock_);
  open.channel_id = 4;
  write_record(socket, peer_.seal(open));
  write_record(socket, peer_.seal(data(Bytes{7, 7}, 4)));
  EXPECT_EQ(wait_message(4), (Bytes{7, 7}));
  EXPECT_LE(client_->transport().tcp_connections(), c.held_at_most);

  // Every stranger is closed: the oldest to make room, the rest at the deadline.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(strangers.begin(), strangers.end(),
                       [&](auto& stranger) { return closed_by_host(stranger); });
  })) << std::count_if(strangers.begin(), strangers.end(),
                       [&](auto& stranger) { return !closed_by_host(stranger); })
      << " of " << strangers.size() << " still open";
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, TcpBoundsTest,
    ::testing::Values(
        HeldConnectionsCase{"Idle", {"127.0.0.1", "127.0.0.2"}, 5000, {}, 2 * MAX_TCP_PER_ADDRESS},
        HeldConnectionsCase{
            "HalfALength", {"127.0.0.1", "127.0.0.2"}, 5000, {0x02}, 2 * MAX_TCP_PER_ADDRESS},
        HeldConnectionsCase{"HalfARecord",
                            {"127.0.0.1", "127.0.0.2"},
                            5000,
                            half_a_record(),
                            2 * MAX_TCP_PER_ADDRESS},
        HeldConnectionsCase{"ARecordThenHalfALength",
                            {"127.0.0.1", "127.0.0.2"},
                            2000,
                            a_record_then_half_a_length(),
                            2 * MAX_TCP_PER_ADDRESS},
        HeldConnectionsCase{
            "ManyAddresses", many_loopback_addresses(300), 3, {}, MAX_TCP_CONNECTIONS}),
    [](const auto& info) { return info.param.name; });

TEST(TcpConnectionCap, KeepsMostDescriptorsInReserve) {
  EXPECT_EQ(tcp_connection_cap(std::nullopt), MAX_TCP_CONNECTIONS);
  EXPECT_EQ(tcp_connection_cap(20'000), MAX_TCP_CONNECTIONS);
  EXPECT_EQ(tcp_connection_cap(1'024), MAX_TCP_CONNECTIONS);
  EXPECT_EQ(tcp_connection_cap(256), 32u);
  EXPECT_EQ(tcp_connection_cap(4), 1u);
}

}  // namespace
}  // namespace ovex::oxmip
