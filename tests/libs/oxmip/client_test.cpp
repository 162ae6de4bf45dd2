/*
 * Runs whole clients against each other over loopback UDP, or against a RawPeer whose packets the
 * test reads and answers itself. connect returns a session id without waiting for the peer's
 * answer; both ends then use that id, and channels are opened and messages sent under it. Since
 * the other end works in its own time, tests poll with eventually or hold a future before they
 * check. A ManualClock moves a client past its time limits without a real wait.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>

#include "core/log.h"
#include "oxmip/client.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using testing::loopback;
using testing::random_bytes;

class ClientTest : public testing::ClientsTest {
 protected:
  // A session the client does not know counts as not established, so this can be polled from
  // before the handshake has reached the peer.
  bool established(OxmIPClient& client, const Uuid& id) {
    auto session = run(client.session_manager()->get_session(id));
    return session && session->blocking_read()->state == SessionState::Established;
  }

  // Polls with try_recv, so a message that never comes gives an empty result once eventually gives
  // up. The lambda keeps the last poll's result in `got`, because a successful try_recv has
  // already taken the message off the queue.
  std::optional<Bytes> wait_message(OxmIPClient& client, const Uuid& id, std::uint8_t channel) {
    std::optional<Bytes> got;
    eventually([&] { return (got = run(client.try_recv(id, channel))).has_value(); });
    return got;
  }

  // Waits until the receiving side knows the session and one of its channels.
  bool peer_has_channel(OxmIPClient& client) {
    return eventually([&] {
      auto sessions = run(client.sessions());
      return !sessions.empty() && !sessions.at(0).channels.empty();
    });
  }
};

TEST_F(ClientTest, ConnectEstablishesBothEnds) {
  auto a = make_client();
  auto b = make_client();
  auto id = run(a->connect(b->local_address()));
  ASSERT_TRUE(id) << id.error();
  // Having an id only means that the Handshake went out, so both ends are polled. Afterwards they
  // hold the session under the same id, and `local` is true only at the end that called connect.
  EXPECT_TRUE(eventually([&] { return established(*a, *id) && established(*b, *id); }));
  auto summary = run(b->sessions());
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].session_id, *id);
  EXPECT_FALSE(summary[0].local);
  EXPECT_EQ(summary[0].address, a->local_address());
  EXPECT_TRUE(run(a->sessions()).at(0).local);
}

TEST_F(ClientTest, MessagesArriveIntactWhateverTheirShape) {
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = run(a->open_channel(*&id));
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_EQ(*channel, 1);

  // The sizes lie around the sender's limits: input under 128 bytes is not compressed, and a
  // packet carries at most 368 bytes of payload, so 369 random bytes need a second fragment.
  // Repeated and random contents of 200 bytes take the compressed and the plain path.
  const std::vector<std::pair<std::string, Bytes>> messages = {
      {"one byte", Bytes{42}},
      {"127 bytes", random_bytes(127, 1)},
      {"200 repeated", Bytes(200, 'x')},
      {"200 random", random_bytes(200, 2)},
      {"368 random", random_bytes(368, 3)},
      {"369 random", random_bytes(369, 4)},
      {"5000 mixed",
       [] {
         // The random half alone is more than one packet holds, so the message is split however
         // well the repeated half shrinks.
         Bytes m = random_bytes(2500, 5);
         m.resize(5000, 'y');
         return m;
       }()},
  };
  for (const auto& [name, message] : messages) {
    ASSERT_TRUE(run(a->send(id, *channel, message))) << name;
    auto got = wait_message(*b, id, *channel);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, message) << name;
  }
  // An empty message has no fragments and sends nothing.
  EXPECT_TRUE(run(a->send(id, *channel, Bytes{})));
}

TEST_F(ClientTest, WhatGoesOnTheWire) {
  auto a = make_client();
  testing::RawPeer peer;
  auto id = run(a->connect(peer.address()));
  ASSERT_TRUE(id);
  // Kept before the answer, because answer_handshake(true) moves the peer to another port and
  // peer.address() changes with it. The session must then follow the new address and keep this one
  // in its history.
  const auto contacted = peer.address();
  // Answered from another port, as a peer bound to every interface may do.
  ASSERT_EQ(peer.answer_handshake(true), *id);
  ASSERT_TRUE(eventually([&] { return established(*a, *id); }));
  auto session = run(a->session_manager()->get_session(*id));
  EXPECT_EQ(session->blocking_read()->address, peer.address());
  EXPECT_EQ(session->blocking_read()->address_history, std::vector<Endpoint>{contacted});
  auto channel = *run(a->open_channel(*id));
  auto open = peer.receive_packet();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->packet_type, PacketType::ChannelOpen);
  EXPECT_EQ(open->channel_id, channel);
  EXPECT_EQ(open->sequence, 0u);

  // 369 bytes split into 368 + 1. Both fragments carry the same message_id and FLAG_FRAGMENTED,
  // and the second adds FLAG_LAST_FRAGMENT. Random bytes do not shrink, so no compression flag
  // joins them.
  auto message = random_bytes(369, 21);
  ASSERT_TRUE(run(a->send(*id, channel, message)));
  auto first = peer.receive_packet();
  auto second = peer.receive_packet();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->packet_type, PacketType::Data);
  EXPECT_EQ(first->flags, FLAG_FRAGMENTED);
  EXPECT_EQ(second->flags, FLAG_FRAGMENTED | FLAG_LAST_FRAGMENT);
  EXPECT_EQ(first->message_id, second->message_id);
  EXPECT_EQ(first->fragment_count, 2u);
  EXPECT_EQ(first->fragment_index, 0u);
  EXPECT_EQ(second->fragment_index, 1u);
  EXPECT_EQ(first->payload_len, 368);
  EXPECT_EQ(second->payload_len, 1);
  EXPECT_EQ(first->channel_id, channel);
  Bytes joined(first->payload_bytes().begin(), first->payload_bytes().end());
  // payload_len is 1 here, so only the first byte of the payload belongs to the message.
  joined.push_back(second->payload[0]);
  EXPECT_EQ(joined, message);

  struct Case {
    Bytes message;
    std::uint16_t flags;
  };
  // Only the 200 repeated bytes go compressed. 127 bytes stay plain even when repetitive, being
  // one short of the threshold, and random bytes stay plain because compressing them saves
  // nothing. 368 random bytes still fit one packet, so no fragment flag is set.
  for (const auto& c : std::vector<Case>{{Bytes(200, 'x'), FLAG_COMPRESSED},
                                         {random_bytes(200, 22), 0},
                                         {random_bytes(127, 23), 0},
                                         {Bytes(127, 'x'), 0},
                                         {random_bytes(368, 24), 0}}) {
    ASSERT_TRUE(run(a->send(*id, channel, c.message)));
    auto packet = peer.receive_packet();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->flags, c.flags) << c.message.size();
    EXPECT_EQ(packet->fragment_count, 1u);
    if (c.flags & FLAG_COMPRESSED) {
      EXPECT_LT(packet->payload_len, 200);
      EXPECT_EQ(*Compression::decompress(packet->payload_bytes(), 368), c.message);
    } else {
      EXPECT_EQ(Bytes(packet->payload_bytes().begin(), packet->payload_bytes().end()), c.message);
    }
  }

  ASSERT_TRUE(run(a->disconnect(*id)));
  auto terminate = peer.receive_packet();
  ASSERT_TRUE(terminate);
  EXPECT_EQ(terminate->packet_type, PacketType::Terminate);
}

TEST_F(ClientTest, SendBeforeTheAnswerWaitsForTheKeys) {
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  // There is no wait for the session to be established, so the open and the send may both run
  // before the keys exist. The 1000 bytes make three fragments (368 + 368 + 264), and all of them
  // must survive that wait.
  auto channel = *run(a->open_channel(id));
  auto message = random_bytes(1000, 9);
  ASSERT_TRUE(run(a->send(id, channel, message)));
  auto got = wait_message(*b, id, channel);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, message);
  EXPECT_EQ(run(b->sessions()).at(0).channels, (std::vector<std::uint8_t>{channel}));
}

TEST_F(ClientTest, ALostHandshakeIsSentAgainAndTheSessionComesUp) {
  std::atomic<int> handshakes{0};
  ClientOptions options{executor()};
  // The first Handshake datagram is lost on the way.
  options.transport.drop_outgoing = [&](const OxmIPPacket& packet) {
    // fetch_add returns the count before the increment, so only the first Handshake sees 0 and is
    // dropped. The type is tested first, which keeps other packets out of the count.
    return packet.packet_type == PacketType::Handshake && handshakes.fetch_add(1) == 0;
  };
  auto a = OxmIPClient::create(loopback(0), options);
  ASSERT_TRUE(run(a->start()));
  clients_.push_back(a);
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = run(a->open_channel(id));
  ASSERT_TRUE(channel) << channel.error();
  ASSERT_TRUE(run(a->send(id, *channel, Bytes{7})));
  // One Handshake was dropped and at least one more got through. The exact number depends on
  // timing, so only the lower bound is checked.
  EXPECT_GE(handshakes.load(), 2);
  EXPECT_TRUE(established(*a, id));
  EXPECT_EQ(wait_message(*b, id, *channel), Bytes{7});
}

TEST_F(ClientTest, AnUnansweredHandshakeFailsTheSessionAndTheSendsWaitingOnIt) {
  auto clock = std::make_shared<ManualClock>(system_clock()->unix_millis());
  auto a = make_client(clock);
  testing::RawPeer silent;
  auto id = *run(a->connect(silent.address()));
  // Takes the first Handshake off the socket, so that the next datagram read below has to be a
  // resend.
  ASSERT_TRUE(silent.receive());
  // A channel opens at once; sends made before an answer wait for it
  // instead of claiming success.
  auto channel = run(a->open_channel(id));
  ASSERT_TRUE(channel) << channel.error();
  auto waiting =
      boost::asio::co_spawn(executor(), a->send(id, *channel, Bytes{1}), boost::asio::use_future);
  auto resent = silent.receive();
  ASSERT_TRUE(resent) << "the Handshake goes again";
  // The resend is for the same session id, so a peer that answers late still answers the session
  // the caller knows.
  EXPECT_EQ(EncryptionStack::open_handshake(*resent)->packet.session_id, id);
  // A zero wait only looks at the future: after a resend the send must still be pending, neither
  // done nor failed.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Goes one second past the limit. The resend above came without moving this clock; giving up is
  // what needs it moved.
  clock->advance(HANDSHAKE_TIMEOUT + std::chrono::seconds(1));
  const std::string error = "No answer to the handshake from " + endpoint_text(silent.address());
  auto sent = ovex::test::get_in_time(waiting, "the waiting send to fail");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), error);
  // Giving up also removes the session. The send that was already waiting learns the real reason,
  // while a later one finds only an unknown id.
  EXPECT_FALSE(run(a->session_manager()->get_session(id)));
  EXPECT_EQ(run(a->send(id, 1, Bytes{1})).error(), "Session not found");
}

TEST_F(ClientTest, AMessageNoReceiverTakesIsRefusedBeforeAnythingIsSent) {
  auto a = make_client();
  testing::RawPeer peer;
  auto id = *run(a->connect(peer.address()));
  ASSERT_EQ(peer.answer_handshake(), id);
  auto channel = *run(a->open_channel(id));
  ASSERT_TRUE(peer.receive_packet());  // the ChannelOpen
  // The limit of 1048432 bytes is exactly 2849 payloads of 368 bytes, so one byte more would need
  // another fragment.
  auto too_long = run(a->send(id, channel, Bytes(MAX_MESSAGE_SIZE + 1, 'x')));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Message too large: 1048433 bytes, at most 1048432 can be sent");
  // A one-byte message sent next is the first data the peer gets.
  ASSERT_TRUE(run(a->send(id, channel, Bytes{1})));
  std::optional<OxmIPPacket> next;
  // Skips packets of other types and stops at the first Data packet, or when nothing more comes,
  // which leaves `next` empty for the check below. Had any of the refused message gone out, its
  // fragment_count would be far above 1.
  while ((next = peer.receive_packet()) && next->packet_type != PacketType::Data) {
  }
  ASSERT_TRUE(next);
  EXPECT_EQ(next->fragment_count, 1u);
  // The largest message, many windows long, reaches a receiver that answers.
  auto b = make_client();
  auto to_b = *run(a->connect(b->local_address()));
  auto b_channel = *run(a->open_channel(to_b));
  // Random contents do not compress, so the message really takes the full number of full-sized
  // packets.
  const Bytes largest = random_bytes(MAX_MESSAGE_SIZE, 9);
  EXPECT_TRUE(run(a->send(to_b, b_channel, largest)));
  EXPECT_EQ(wait_message(*b, to_b, b_channel), largest);
}

TEST_F(ClientTest, WaitingRecvGetsTheMessage) {
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));
  // recv on a session or channel the client does not know answers nothing at once instead of
  // waiting, so b must have seen the ChannelOpen before the reader starts.
  ASSERT_TRUE(peer_has_channel(*b));
  auto waiting = boost::asio::co_spawn(executor(), b->recv(id, channel), boost::asio::use_future);
  ASSERT_TRUE(run(a->send(id, channel, Bytes{1, 2, 3})));
  EXPECT_EQ(ovex::test::get_in_time(waiting, "the waiting reader's message"), (Bytes{1, 2, 3}));
  // The waiting recv has taken the only message, so nothing may be left over for try_recv_any. The
  // next message has no reader and must turn up there with its session and channel.
  auto any = run(b->try_recv_any());
  EXPECT_FALSE(any.has_value());
  ASSERT_TRUE(run(a->send(id, channel, Bytes{4})));
  ASSERT_TRUE(eventually([&] { return (any = run(b->try_recv_any())).has_value(); }));
  EXPECT_EQ(any->session_id, id);
  EXPECT_EQ(any->channel_id, channel);
  EXPECT_EQ(any->bytes, Bytes{4});
}

TEST_F(ClientTest, PeerOpenedSessionsCannotBeSentOn) {
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  // Without this wait the refusals below could simply mean that the session had not reached b yet.
  ASSERT_TRUE(eventually([&] { return established(*b, id); }));
  // Only the end that called connect may open channels and send. The accepting end gets the same
  // error as for an id nobody knows, although it holds the session.
  EXPECT_EQ(run(b->open_channel(id)).error(), "Session not found");
  EXPECT_EQ(run(b->send(id, 1, Bytes{1})).error(), "Session not found");
  EXPECT_EQ(run(a->open_channel(Uuid::new_v4())).error(), "Session not found");
  EXPECT_EQ(run(a->send(Uuid::new_v4(), 1, Bytes{1})).error(), "Session not found");
  // An unknown session makes recv return at once; a wait here would never end.
  EXPECT_FALSE(run(a->recv(Uuid::new_v4(), 1)).has_value());
}

TEST_F(ClientTest, ExpiredSessionRefusesToSend) {
  auto clock = std::make_shared<ManualClock>(system_clock()->unix_millis());
  auto a = make_client(clock);
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));
  ASSERT_TRUE(eventually([&] { return established(*a, id); }));
  // 259,201 seconds is three days and one second. The wall time is then set back to the present,
  // so the session has to expire by elapsed time and not by the calendar.
  clock->advance(std::chrono::seconds(259'201));
  clock->set_unix_millis(system_clock()->unix_millis());
  // Called directly, so the test does not depend on when a client cleans up by itself. It returns
  // the ids it removed, which must be just this one.
  auto removed = run(a->session_manager()->cleanup_expired());
  ASSERT_EQ(removed, std::vector<Uuid>{id});
  EXPECT_EQ(run(a->send(id, channel, Bytes(500, 1))).error(), "Session not found");
}

TEST_F(ClientTest, DisconnectSendsTerminateAndDropsChannels) {
  // Has to exist before the disconnect: the log is the only place where this test sees the
  // Terminate arrive at b.
  log::CaptureSink logs;
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));
  ASSERT_TRUE(eventually([&] { return established(*a, id); }));
  ASSERT_TRUE(run(a->disconnect(id)));
  EXPECT_TRUE(logs.contains("Disconnected session " + id.to_string()));
  // Sending stops at once, even though the session itself can still be looked up.
  EXPECT_EQ(run(a->send(id, channel, Bytes{1})).error(), "Session not found");
  EXPECT_TRUE(run(a->session_manager()->get_session(id)));  // stays until it expires
  EXPECT_TRUE(eventually([&] { return logs.contains("Received packet type: Terminate"); }));
  // Checked only after the Terminate was logged, so it shows that b keeps the session in spite of
  // it.
  EXPECT_TRUE(run(b->session_manager()->get_session(id)));
}

TEST_F(ClientTest, StartTwiceFailsAndStopFreesThePort) {
  auto a = make_client();
  EXPECT_EQ(run(a->start()).error(), "Failed to get mutable transport");
  const auto address = a->local_address();
  // Tries to bind the port that `a` still holds. Only the start of the error is compared, since
  // the rest is the reason for the failed bind.
  auto rival = OxmIPClient::create(address, {executor()});
  auto taken = run(rival->start());
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("Failed to bind UDP socket: ")) << taken.error();

  run(a->stop());
  // A new client binding the same address shows that stop has released the port by the time it
  // returns.
  auto again = OxmIPClient::create(address, {executor()});
  ASSERT_TRUE(run(again->start()));
  clients_.push_back(again);
  EXPECT_EQ(again->local_address(), address);

  // The stopped client starts again too, on a fresh port, and still works.
  run(again->stop());
  ASSERT_TRUE(run(a->start()));
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));
  ASSERT_TRUE(run(a->send(id, channel, Bytes{7})));
  EXPECT_EQ(wait_message(*b, id, channel), Bytes{7});
}

TEST_F(ClientTest, ADroppedClientKeepsServing) {
  Endpoint address;
  {
    auto a = OxmIPClient::create(loopback(0), {executor()});
    ASSERT_TRUE(run(a->start()));
    address = a->local_address();
  }
  testing::RawPeer peer;
  // The handshake can complete only if something still reads the socket at that address.
  auto offer = peer.handshake(Uuid::new_v4(), address);
  EXPECT_EQ(offer.packet.sequence, 1u);
}

// The caller of a connect whose first Handshake cannot go gets no id, so
// nothing of the session may stay: no session, no channels, no resends.
TEST_F(ClientTest, AConnectWhoseHandshakeCannotGoLeavesNothingBehind) {
  struct Case {
    std::string name;
    std::shared_ptr<OxmIPClient> client;
    Endpoint peer;
    std::string error;
  };
  // The two cases fail at different points: the first has no socket at all, the second has one but
  // the send itself fails. Port 9 is never reached in either case.
  const std::vector<Case> cases = {
      {"not started", OxmIPClient::create(loopback(0), {executor()}), loopback(9),
       "UDP socket not initialized"},
      // An IPv6 address cannot be reached from the IPv4 socket.
      {"unreachable from the socket", make_client(),
       Endpoint(boost::asio::ip::make_address("::1"), 9), "Failed to send UDP packet: "},
  };
  for (const auto& c : cases) {
    auto id = run(c.client->connect(c.peer));
    ASSERT_FALSE(id) << c.name;
    EXPECT_TRUE(id.error().starts_with(c.error)) << c.name << ": " << id.error();
    // The session manager and the client's own list are both checked, since an entry left in
    // either would belong to an id the caller never got.
    EXPECT_EQ(run(c.client->session_manager()->size()), 0u) << c.name;
    EXPECT_TRUE(run(c.client->sessions()).empty()) << c.name;
  }
}

TEST_F(ClientTest, StopWakesWaitingReaders) {
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));
  // b must know the channel first, or recv would return nothing at once and the test would pass
  // without a waiting reader.
  ASSERT_TRUE(peer_has_channel(*b));
  auto waiting = boost::asio::co_spawn(executor(), b->recv(id, channel), boost::asio::use_future);
  // stop has to complete the pending recv with no message; otherwise its future would stay unready
  // and the timed wait below would fail.
  run(b->stop());
  EXPECT_FALSE(ovex::test::get_in_time(waiting, "the stopped client's reader to wake").has_value());
}

}  // namespace
}  // namespace ovex::oxmip
