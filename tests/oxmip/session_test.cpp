/*
 * Checks a session's timeouts, counters and address history, and how the manager stores, expires
 * and maintains sessions. Time comes from a manual clock that moves only when a test advances it,
 * so limits can be tested to the nanosecond without waiting. Tests of a lone session use a local
 * clock, while the manager tests share the fixture's clock with their manager. Log text is
 * captured by a sink that has to exist before the step it observes.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "oxmip/session.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using namespace std::chrono_literals;
using testing::loopback;

class SessionTest : public testing::AsyncTest {
 protected:
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// Both limits are exclusive: silence of exactly 90 s is still connected and exactly 259,200 s
// (three days) is not yet expired. One nanosecond more flips the flag.
TEST_F(SessionTest, LivenessBoundariesAreStrict) {
  struct Case {
    std::chrono::nanoseconds since_receive;
    bool lost;
    bool expired;
  };
  const std::vector<Case> cases = {
      {0s, false, false},      {90s, false, false},          {90s + 1ns, true, false},
      {259'200s, true, false}, {259'200s + 1ns, true, true},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    // The session is created at the clock's start, so the advance below is the whole time since it
    // last heard anything.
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
  // The ten steps add up to 800 s, far over the 90 s limit, but each gap is only 80 s and each
  // receipt restarts the count.
  for (int day = 0; day < 10; ++day) {
    clock.advance(80s);
    s.record_received(packet, clock);
  }
  clock.advance(90s);
  EXPECT_FALSE(s.is_connection_lost(clock));
  EXPECT_TRUE(s.is_older_than(30s, clock));
}

// Unacknowledged packets are keyed by sequence number, and only an acknowledgement with a matching
// sequence removes an entry.
TEST_F(SessionTest, CountersSequencesAndUnacked) {
  ManualClock clock;
  Session s(loopback(1000), clock);
  EXPECT_EQ(s.next_sequence, 1u);
  EXPECT_EQ(s.state, SessionState::New);

  auto first = OxmIPPacket::create(PacketType::Data, s.id, clock);
  first.sequence = 5;
  first.message_id = 1;
  auto second = first;
  // Same sequence 5, new message id: the second send replaces the first entry, so one entry
  // remains while both sends are counted. Two packets make 1024 bytes, 512 each.
  second.message_id = 2;
  s.record_sent(first, clock);
  s.record_sent(second, clock);
  ASSERT_EQ(s.unacked.size(), 1u);
  EXPECT_EQ(s.unacked.at(5).first.message_id, 2u);
  EXPECT_EQ(s.counters.packets_sent, 2u);
  EXPECT_EQ(s.counters.bytes_sent, 1024u);

  auto ack = OxmIPPacket::create(PacketType::DataAck, s.id, clock);
  ack.sequence = 9;  // no such entry: only counters move
  s.record_received(ack, clock);
  EXPECT_EQ(s.unacked.size(), 1u);
  EXPECT_EQ(s.highest_sequence_received, 9u);
  // Sequence 5 clears the entry, but the highest sequence received stays 9 because it never moves
  // back.
  ack.sequence = 5;
  s.record_received(ack, clock);
  EXPECT_TRUE(s.unacked.empty());
  EXPECT_EQ(s.highest_sequence_received, 9u);
  EXPECT_EQ(s.counters.packets_received, 2u);
  EXPECT_EQ(s.counters.bytes_received, 1024u);

  // A heartbeat is counted as sent but does not wait for an acknowledgement. That makes three
  // packets sent, 3 x 512 = 1536 bytes, against two received.
  auto heartbeat = OxmIPPacket::create(PacketType::Heartbeat, s.id, clock);
  s.record_sent(heartbeat, clock);
  EXPECT_TRUE(s.unacked.empty());
  EXPECT_EQ((SessionStats{3, 2, 1536, 1024, 0, 0, 0}), s.stats());
}

// The history holds former addresses, oldest first, and not the current one. Setting the same
// address again leaves no entry and no log line.
TEST_F(SessionTest, AddressChangesAreRecorded) {
  log::CaptureSink logs;
  ManualClock clock;
  Session s(loopback(1000), clock);
  s.update_address(loopback(1000));
  EXPECT_TRUE(s.address_history.empty());
  EXPECT_TRUE(logs.messages().empty());
  s.update_address(loopback(2000));
  s.update_address(loopback(3000, "127.0.0.5"));
  EXPECT_EQ(s.address, loopback(3000, "127.0.0.5"));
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

  // The quiet session's silence grows to 100,000, 200,000 and then 300,000 s, so it passes the
  // 259,200 s limit only in the third round. The busy one hears a heartbeat each round and is
  // never silent that long.
  for (int i = 0; i < 3; ++i) {
    clock_->advance(100'000s);
    auto session = run(manager.get_session(busy));
    // The write lock is a temporary that ends with this statement, so it is released before the
    // cleanup runs.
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
    log::CaptureSink logs;
    // Exactly 30 s is not yet due, so maintenance stays silent.
    clock_->advance(30s);
    run(manager.maintain_sessions());
    EXPECT_TRUE(logs.messages().empty());
  }
  {
    log::CaptureSink logs;
    // Now 91 s in all: a heartbeat is due and the 90 s limit has passed, yet a session in state
    // New is not reported as lost.
    clock_->advance(61s);
    run(manager.maintain_sessions());
    EXPECT_TRUE(logs.contains("Session " + id.to_string() + ": Sending heartbeat"));
    EXPECT_FALSE(logs.contains("Connection lost"));  // still New
  }
  // The clock does not move again. The state alone turns the same 91 s of silence into a lost
  // connection.
  session->blocking_write()->state = SessionState::Established;
  {
    log::CaptureSink logs;
    run(manager.maintain_sessions());
    EXPECT_TRUE(logs.contains("Session " + id.to_string() + ": Connection lost, will reconnect"));
  }
}

// update_session adds an unknown id and overwrites a known one. insert_if_absent leaves a known
// one alone and returns the stored session, so the caller must go on with the returned pointer and
// not its own.
TEST_F(SessionTest, UpdateSessionReplacesAndInsertIfAbsentKeeps) {
  SessionManager manager(clock_);
  Session first(Uuid::new_v4(), loopback(1), *clock_);
  Uuid id = first.id;
  run(manager.update_session(std::move(first)));
  run(manager.update_session(Session(id, loopback(2), *clock_)));
  EXPECT_EQ(run(manager.get_session(id))->blocking_read()->address, loopback(2));
  auto other = std::make_shared<AsyncRwLock<Session>>(id, loopback(3), *clock_);
  auto kept = run(manager.insert_if_absent(other));
  EXPECT_NE(kept, other);
  EXPECT_EQ(kept->blocking_read()->address, loopback(2));
  EXPECT_EQ(run(manager.size()), 1u);
}

}  // namespace
}  // namespace ovex::oxmip
