/*
 * Checks the rules of one session and of the session manager without a network and without
 * sleeping, since time passes only where a test advances a ManualClock. The single-session tests
 * feed packets in through record_sent, record_received and observe_path, then compare public
 * fields and stats(). The manager tests finish each call with run and reach a stored session
 * through its lock. State carries over from step to step within a test, so the order of the steps
 * is part of what is checked.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/log.h"
#include "oxmip/session.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using namespace std::chrono_literals;
using testing::loopback;

class SessionTest : public testing::AsyncTest {
 protected:
  // A SessionManager takes this as a shared pointer, so advancing it here moves the manager's time
  // too. Tests of a lone Session use a local clock.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(SessionTest, LivenessBoundariesAreStrict) {
  struct Case {
    std::chrono::nanoseconds since_receive;
    bool lost;
    bool expired;
  };
  // Each limit is tried at its exact value and one nanosecond beyond: 90 s of silence is still a
  // live connection, and 259'200 s (three days) is lost but not yet expired.
  const std::vector<Case> cases = {
      {0s, false, false},      {90s, false, false},          {90s + 1ns, true, false},
      {259'200s, true, false}, {259'200s + 1ns, true, true},
  };
  for (const auto& c : cases) {
    // Clock and session are new for each case because advance adds up: with a shared pair, the 90
    // s case would already leave the next one at 180 s.
    ManualClock clock;
    Session s(loopback(1000), clock);
    clock.advance(c.since_receive);
    EXPECT_EQ(s.is_connection_lost(clock), c.lost) << c.since_receive.count();
    EXPECT_EQ(s.is_expired(clock), c.expired) << c.since_receive.count();
  }
}

TEST_F(SessionTest, ReceivingKeepsTheSessionAlive) {
  ManualClock clock;
  Session s(loopback(1000), clock);
  auto packet = OxmIPPacket::create(PacketType::Heartbeat, s.id, clock);
  // Ten steps of 80 s make 800 s, far beyond the 90 s limit, yet no single gap exceeds it. The
  // test passes only if each packet restarts the count.
  for (int day = 0; day < 10; ++day) {
    clock.advance(80s);
    s.record_received(packet, clock);
  }
  clock.advance(90s);
  EXPECT_FALSE(s.is_connection_lost(clock));
  // By now 890 s have passed since creation and 90 s since the last packet, so the session is
  // older than 30 s by either measure.
  EXPECT_TRUE(s.is_older_than(30s, clock));
}

TEST_F(SessionTest, CountersSequencesAndUnacked) {
  ManualClock clock;
  Session s(loopback(1000), clock);
  EXPECT_EQ(s.next_sequence, 1u);
  EXPECT_EQ(s.state, SessionState::New);

  auto first = OxmIPPacket::create(PacketType::Data, s.id, clock);
  first.sequence = 5;
  first.message_id = 1;
  // The copy keeps sequence 5 and differs only in its message id. Unacked packets are keyed by
  // sequence, so the second replaces the first there, while the counters still count both.
  auto second = first;
  second.message_id = 2;
  s.record_sent(first, clock);
  s.record_sent(second, clock);
  ASSERT_EQ(s.unacked.size(), 1u);
  EXPECT_EQ(s.unacked.at(5).packet.message_id, 2u);
  EXPECT_EQ(s.counters.packets_sent, 2u);
  // Each packet counts as 512 bytes here, so two make 1024.
  EXPECT_EQ(s.counters.bytes_sent, 1024u);

  auto ack = OxmIPPacket::create(PacketType::DataAck, s.id, clock);
  ack.sequence = 9;  // no such entry: only counters move
  s.record_received(ack, clock);
  EXPECT_EQ(s.unacked.size(), 1u);
  EXPECT_EQ(s.highest_sequence_received, 9u);
  // This ack is older than the one before. It clears the entry for sequence 5, but the highest
  // sequence received stays at 9, because that field keeps the maximum and not the latest value.
  ack.sequence = 5;
  s.record_received(ack, clock);
  EXPECT_TRUE(s.unacked.empty());
  EXPECT_EQ(s.highest_sequence_received, 9u);
  EXPECT_EQ(s.counters.packets_received, 2u);
  EXPECT_EQ(s.counters.bytes_received, 1024u);

  auto heartbeat = OxmIPPacket::create(PacketType::Heartbeat, s.id, clock);
  // A Heartbeat is counted as sent but waits for no DataAck, so it leaves no unacked entry.
  s.record_sent(heartbeat, clock);
  EXPECT_TRUE(s.unacked.empty());
  // Sending a Heartbeat is no probe by itself: probes are started by id.
  SessionStats expected{3, 2, 1536, 1024, 0, 0, 0, 0, 0};
  // Three packets out and two in give 3 * 512 = 1536 and 2 * 512 = 1024 bytes. Of the two acks
  // only the one for sequence 5 matched an entry, hence one acked.
  expected.delivery.data_acked = 1;
  EXPECT_EQ(expected, s.stats());
}

// Probes are matched to their answers by the id the HeartbeatAck gives back:
// an answer measures the round trip of its own probe only, a probe
// unanswered in time counts as lost, and probes may overlap.
TEST_F(SessionTest, ProbesMeasureRoundTripAndLoss) {
  ManualClock clock;
  Session s(loopback(1000), clock);
  auto answer = [&](std::uint64_t id) {
    auto ack = OxmIPPacket::create(PacketType::HeartbeatAck, s.id, clock);
    ack.message_id = id;
    return ack;
  };
  // The wait passes first, then the step either starts a probe (sent) or delivers an answer with
  // that id. The figures are totals since the start of the test, except rtt_ms, which is the
  // latest round trip measured.
  struct Step {
    const char* what;
    std::chrono::milliseconds wait;
    std::uint64_t id;
    bool sent;
    std::uint64_t probes_sent, probes_answered, lost, rtt_ms;
  };
  // Probe 1 starts at 0 ms and probe 2 at 2 ms. The answer to 2 comes at 5 ms and measures 3, the
  // answer to 1 at 7 ms and measures 7. Later steps rely on these totals, so a step put in between
  // changes the expectations of those after it.
  const Step steps[] = {
      {"an answer with no probe out measures nothing", 0ms, 1, false, 0, 0, 0, 0},
      {"a probe goes out", 0ms, 1, true, 1, 0, 0, 0},
      {"a second probe while the first waits", 2ms, 2, true, 2, 0, 0, 0},
      {"the second's answer is its own round trip", 3ms, 2, false, 2, 1, 0, 3},
      {"the first's answer 7 ms after it went", 2ms, 1, false, 2, 2, 0, 7},
      {"an answer given twice counts once", 0ms, 1, false, 2, 2, 0, 7},
      {"an answer with an id never sent measures nothing", 0ms, 99, false, 2, 2, 0, 7},
      {"a probe", 1s, 3, true, 3, 2, 0, 7},
      {"an answer after exactly the time-out still counts", PROBE_ANSWER_TIMEOUT, 3, false, 3, 3, 0,
       5000},
      {"a probe", 0ms, 4, true, 4, 3, 0, 5000},
      {"the next probe after the time-out loses the first", PROBE_ANSWER_TIMEOUT + 1ms, 5, true, 5,
       3, 1, 5000},
      {"a late answer is a loss, not a round trip", PROBE_ANSWER_TIMEOUT + 1ms, 5, false, 5, 3, 2,
       5000},
  };
  for (const auto& step : steps) {
    clock.advance(step.wait);
    if (step.sent)
      s.start_probe(step.id, clock);
    else
      s.record_received(answer(step.id), clock);
    const auto stats = s.stats();
    EXPECT_EQ(stats.probes_sent, step.probes_sent) << step.what;
    EXPECT_EQ(stats.probes_answered, step.probes_answered) << step.what;
    EXPECT_EQ(stats.packets_lost, step.lost) << step.what;
    EXPECT_EQ(stats.rtt_ms, step.rtt_ms) << step.what;
  }
  // Probes that pile up unanswered are bounded: the oldest counts as lost.
  for (std::uint64_t id = 100; id < 100 + MAX_PROBES_WAITING + 2; ++id) s.start_probe(id, clock);
  // The table left no probe waiting, and all of these start at the same instant, so none can time
  // out. Only the bound can remove any.
  EXPECT_EQ(s.probes_waiting.size(), MAX_PROBES_WAITING);
  // Two losses come from the table, and two more from the probes started beyond the bound.
  EXPECT_EQ(s.stats().packets_lost, 4u);
}

// A frame from another address moves nothing by itself: the address gets one
// challenge at a time, and the session moves only when the HeartbeatAck from
// that very address gives the challenge's id back.
TEST_F(SessionTest, ASessionMovesOnlyToAnAddressThatAnsweredItsChallenge) {
  ManualClock clock;
  const Endpoint home = loopback(1000), forged = loopback(2000), other = loopback(3000);
  Session s(home, clock);
  auto packet = [&](PacketType type, std::uint64_t id = 0) {
    auto p = OxmIPPacket::create(type, s.id, clock);
    p.message_id = id;
    return p;
  };
  EXPECT_FALSE(s.observe_path(home, packet(PacketType::Data), clock));
  // A frame from an unknown address yields the id of a challenge. An empty result means there is
  // nothing to send.
  auto challenge = s.observe_path(forged, packet(PacketType::Data), clock);
  ASSERT_TRUE(challenge);
  // Packets built without an id carry 0 here, so a challenge of 0 would be matched by a
  // HeartbeatAck that names no challenge at all.
  EXPECT_NE(*challenge, 0u);
  struct Step {
    const char* what;
    Endpoint from;
    OxmIPPacket packet;
  };
  // The last three steps each get one part of a right answer wrong: the id, the address or the
  // packet type. The clock stands still throughout, so the challenge is still waiting when the
  // right answer follows.
  const Step still[] = {
      {"more frames from there while the challenge waits", forged, packet(PacketType::Data)},
      {"a third address while one challenge waits", other, packet(PacketType::Data)},
      {"an answer from there without the challenge's id", forged,
       packet(PacketType::HeartbeatAck, *challenge + 1)},
      {"the challenge's id from another address", other,
       packet(PacketType::HeartbeatAck, *challenge)},
      {"a Heartbeat carrying the id", forged, packet(PacketType::Heartbeat, *challenge)},
  };
  for (const auto& step : still) {
    EXPECT_FALSE(s.observe_path(step.from, step.packet, clock)) << step.what;
    EXPECT_EQ(s.address, home) << step.what;
  }
  EXPECT_FALSE(s.observe_path(forged, packet(PacketType::HeartbeatAck, *challenge), clock));
  EXPECT_EQ(s.address, forged);
  EXPECT_EQ(s.address_history, std::vector<Endpoint>{home});

  // A challenge left unanswered past its time makes room for the next one.
  auto unanswered = s.observe_path(other, packet(PacketType::Data), clock);
  ASSERT_TRUE(unanswered);
  clock.advance(PATH_CHALLENGE_TIMEOUT);
  // The session now lives at the forged address, so its former home is a stranger like any other.
  // At exactly the time-out the old challenge still blocks a new one; 1 ms later it no longer
  // does.
  EXPECT_FALSE(s.observe_path(home, packet(PacketType::Data), clock));
  clock.advance(1ms);
  auto next = s.observe_path(home, packet(PacketType::Data), clock);
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *unanswered);
  // The address and the id belong together, but that challenge has been replaced, so the late
  // answer moves nothing.
  EXPECT_FALSE(s.observe_path(other, packet(PacketType::HeartbeatAck, *unanswered), clock));
  EXPECT_EQ(s.address, forged);
}

TEST_F(SessionTest, AddressChangesAreRecorded) {
  log::CaptureSink logs;
  ManualClock clock;
  Session s(loopback(1000), clock);
  // update_address moves the session at once, with no challenge. Given the address it already has,
  // it leaves no history, no log line and no count.
  s.update_address(loopback(1000));
  EXPECT_TRUE(s.address_history.empty());
  EXPECT_TRUE(logs.messages().empty());
  s.update_address(loopback(2000));
  s.update_address(loopback(3000, "127.0.0.5"));
  EXPECT_EQ(s.address, loopback(3000, "127.0.0.5"));
  // The history lists the addresses left behind, oldest first, without the current one.
  EXPECT_EQ(s.address_history, (std::vector<Endpoint>{loopback(1000), loopback(2000)}));
  EXPECT_EQ(s.counters.address_changes, 2u);
  EXPECT_TRUE(logs.contains("Session " + s.id.to_string() +
                            ": IP changed from 127.0.0.1:1000 to 127.0.0.1:2000"));
}

TEST_F(SessionTest, ManagerRemovesOnlyExpiredSessions) {
  SessionManager manager(clock_);
  log::CaptureSink logs;
  Uuid quiet = run(manager.create_session(loopback(1)));
  Uuid busy = run(manager.create_session(loopback(2)));
  EXPECT_TRUE(logs.contains("Created session " + quiet.to_string() + " with peer 127.0.0.1:1"));

  // The quiet session is silent for 100'000 s, 200'000 s and then 300'000 s, and only the last is
  // over the 259'200 s limit. The busy one hears a packet in each round, so its silence starts
  // again from zero.
  for (int i = 0; i < 3; ++i) {
    clock_->advance(100'000s);
    auto session = run(manager.get_session(busy));
    // The write lock lasts only for this statement, so it is free again before the cleanup looks
    // at the sessions.
    session->blocking_write()->record_received(
        OxmIPPacket::create(PacketType::Heartbeat, busy, *clock_), *clock_);
    auto removed = run(manager.cleanup_expired());
    if (i < 2) {
      EXPECT_TRUE(removed.empty()) << i;
    } else {
      EXPECT_EQ(removed, std::vector<Uuid>{quiet});
    }
  }
  EXPECT_FALSE(run(manager.get_session(quiet)));
  EXPECT_TRUE(run(manager.get_session(busy)));
  EXPECT_FALSE(run(manager.get_stats(quiet)).has_value());
  EXPECT_EQ(run(manager.get_stats(busy))->packets_received, 3u);
  EXPECT_TRUE(logs.contains("Removed expired session " + quiet.to_string()));
}

TEST_F(SessionTest, MaintenanceLogsDueHeartbeatsAndLostConnections) {
  SessionManager manager(clock_);
  Uuid id = run(manager.create_session(loopback(1)));
  auto session = run(manager.get_session(id));
  {
    // Each block has a sink of its own, so it sees only the lines of its own maintenance run. At
    // exactly 30 s no heartbeat is due yet.
    log::CaptureSink logs;
    clock_->advance(30s);
    run(manager.maintain_sessions());
    EXPECT_TRUE(logs.messages().empty());
  }
  {
    log::CaptureSink logs;
    // The silence is now 91 s, past both the 30 s for a heartbeat and the 90 s for a lost
    // connection.
    clock_->advance(61s);
    run(manager.maintain_sessions());
    EXPECT_TRUE(logs.contains("Session " + id.to_string() + ": Sending heartbeat"));
    EXPECT_FALSE(logs.contains("Connection lost"));  // still New
  }
  // The clock does not move before the next run, so the new state alone brings out the line about
  // the lost connection.
  session->blocking_write()->state = SessionState::Established;
  {
    log::CaptureSink logs;
    run(manager.maintain_sessions());
    EXPECT_TRUE(logs.contains("Session " + id.to_string() + ": Connection lost, will reconnect"));
  }
}

TEST_F(SessionTest, UpdateSessionReplacesAndInsertIfAbsentKeeps) {
  SessionManager manager(clock_);
  Session first(Uuid::new_v4(), loopback(1), *clock_);
  Uuid id = first.id;
  run(manager.update_session(std::move(first)));
  run(manager.update_session(Session(id, loopback(2), *clock_)));
  EXPECT_EQ(run(manager.get_session(id))->blocking_read()->address, loopback(2));
  auto other = std::make_shared<AsyncRwLock<Session>>(id, loopback(3), *clock_);
  // The id is taken, so the manager hands back the entry it already has and leaves the offered one
  // out. A caller must go on with the returned pointer, not with its own.
  auto kept = run(manager.insert_if_absent(other));
  EXPECT_NE(kept, other);
  EXPECT_EQ(kept->blocking_read()->address, loopback(2));
  EXPECT_EQ(run(manager.size()), 1u);
}

// Peers prove one session after another. What one address or one key holds,
// and the proved sessions in all, stay within their limits; the session that
// goes is the idlest of those over the limit, never the one just proved; and
// Handshakes still find room without ending a proved session.
TEST_F(SessionTest, ProvedSessionsStayWithinTheirLimits) {
  auto key = [](std::size_t n) {
    VerifyingKey k{};
    k[0] = static_cast<std::uint8_t>(n);
    k[1] = static_cast<std::uint8_t>(n >> 8);
    return k;
  };
  auto host = [](std::size_t n) { return fmt::format("127.1.{}.{}", n / 256, n % 256); };
  // opener picks the address and key of the n-th session, and held reads the manager's count that
  // the limit applies to.
  struct Case {
    std::string name;
    std::size_t limit;
    std::function<std::pair<std::string, VerifyingKey>(std::size_t)> opener;
    std::function<std::size_t(const SessionManager&)> held;
  };
  const std::vector<Case> cases = {
      {"one key from one address", MAX_PROVED_PER_KEY,
       [&](std::size_t) {
         return std::pair{std::string("127.0.0.3"), key(0)};
       },
       [&](const SessionManager& m) { return m.proved_with(key(0)); }},
      {"a key of its own for each, from one address", MAX_PROVED_PER_ADDRESS,
       [&](std::size_t n) {
         return std::pair{std::string("127.0.0.3"), key(n)};
       },
       [&](const SessionManager& m) {
         return m.proved_from(boost::asio::ip::make_address("127.0.0.3"));
       }},
      {"one key from an address of its own for each", MAX_PROVED_PER_KEY,
       [&](std::size_t n) {
         return std::pair{host(n), key(0)};
       },
       [&](const SessionManager& m) { return m.proved_with(key(0)); }},
      {"a key and an address of its own for each", MAX_PROVED_SESSIONS,
       [&](std::size_t n) {
         return std::pair{host(n), key(n)};
       },
       [&](const SessionManager& m) { return m.proved_count(); }},
  };
  for (const auto& c : cases) {
    SessionManager manager(clock_);
    std::vector<Uuid> ids;
    // Admits a session, proves it and returns the ids that proving it pushed out. Admission itself
    // must push out nothing here.
    auto open = [&](std::size_t n) {
      auto [ip, k] = c.opener(n);
      std::vector<Uuid> pushed_out;
      const Uuid id = Uuid::new_v4();
      auto session = run(manager.admit_peer_session(
          id, Endpoint(boost::asio::ip::make_address(ip), 4000), k, pushed_out));
      EXPECT_TRUE(session && pushed_out.empty()) << c.name << ": session " << n;
      // One second between sessions gives each its own last_received, so which one is idlest never
      // depends on a tie.
      clock_->advance(1s);
      if (session) session->blocking_write()->last_received = clock_->now();
      ids.push_back(id);
      return run(manager.mark_proved(id));
    };
    for (std::size_t n = 0; n < c.limit; ++n) ASSERT_TRUE(open(n).empty()) << c.name << " " << n;
    ASSERT_EQ(c.held(manager), c.limit) << c.name;
    // The first session is heard from again, so the second is now the idlest.
    run(manager.get_session(ids[0]))->blocking_write()->last_received = clock_->now();
    // One session over the limit must cost exactly one other. The first was just refreshed and the
    // new one is later still, which leaves the second as the idlest.
    EXPECT_EQ(open(c.limit), std::vector<Uuid>{ids[1]}) << c.name;
    EXPECT_EQ(c.held(manager), c.limit) << c.name;
    EXPECT_TRUE(run(manager.get_session(ids[0]))) << c.name;
    EXPECT_FALSE(run(manager.get_session(ids[1]))) << c.name;
    EXPECT_TRUE(run(manager.get_session(ids.back()))) << c.name;

    // However full the table, a Handshake finds room among the unproved
    // sessions and never ends a proved one.
    const std::size_t proved = manager.proved_count();
    // Each Handshake has an address and a key of its own, so only the overall limit on unproved
    // sessions applies. The last eight get in because earlier unproved ones make room.
    for (std::size_t n = 0; n < MAX_UNPROVED_SESSIONS + 8; ++n) {
      std::vector<Uuid> pushed_out;
      auto session = run(manager.admit_peer_session(
          Uuid::new_v4(), Endpoint(boost::asio::ip::make_address(host(10'000 + n)), 4000),
          key(10'000 + n), pushed_out));
      EXPECT_TRUE(session) << c.name;
    }
    EXPECT_EQ(manager.proved_count(), proved) << c.name;
    EXPECT_EQ(manager.unproved_count(), MAX_UNPROVED_SESSIONS) << c.name;
    EXPECT_LE(run(manager.size()), MAX_SESSIONS) << c.name;
  }
}

// Sessions with one IP address share what that address may hold; another
// address has its own share.
TEST_F(SessionTest, SessionsOfOneAddressShareItsHeldBytes) {
  SessionManager manager(clock_);
  // Opens a session from the given address and returns its byte budget, which can be used after
  // the read lock is gone.
  auto budget = [&](const char* ip) {
    std::vector<Uuid> pushed_out;
    auto session = run(manager.admit_peer_session(Uuid::new_v4(),
                                                  Endpoint(boost::asio::ip::make_address(ip), 4000),
                                                  VerifyingKey{}, pushed_out));
    return session->blocking_read()->held;
  };
  auto first = budget("127.0.0.3");
  auto second = budget("127.0.0.3");
  auto third = budget("127.0.0.3");
  ASSERT_TRUE(first->try_take(SESSION_HELD_LIMIT));
  EXPECT_FALSE(first->try_take(1)) << "a session holds its own share at most";
  // The shares are 4'193'728 bytes for a session and twice that for an address, so the first two
  // sessions use up the address. The third holds nothing itself and is still refused a single
  // byte.
  ASSERT_TRUE(second->try_take(ADDRESS_HELD_LIMIT - SESSION_HELD_LIMIT));
  EXPECT_FALSE(third->try_take(1)) << "the address holds its share at most";
  auto elsewhere = budget("127.0.0.4");
  EXPECT_TRUE(elsewhere->try_take(SESSION_HELD_LIMIT));
  // The manager's total spans both addresses, and the refused takes have added nothing to it.
  EXPECT_EQ(manager.held_bytes()->held(), ADDRESS_HELD_LIMIT + SESSION_HELD_LIMIT);
  // What a session gives back is the address's to use again.
  first->give_back(SESSION_HELD_LIMIT);
  EXPECT_TRUE(third->try_take(SESSION_HELD_LIMIT));
  // A session this host opens towards the address shares it too.
  auto local = run(manager.create_session(Endpoint(boost::asio::ip::make_address("127.0.0.3"), 5)));
  // The second and third sessions fill the address again, so not even one byte is left for the new
  // session.
  EXPECT_FALSE(run(manager.get_session(local))->blocking_read()->held->try_take(1));
}

}  // namespace
}  // namespace ovex::oxmip
