/*
 * Checks how a PeerSet probes its peers and drops those that have gone silent, using real clients
 * that talk over loopback. The tests connect clients, put the resulting peers in a set, move the
 * shared manual clock and call check_liveness, which reports the dropped peers and those it could
 * not probe. Answers arrive asynchronously, so a test waits for them before it moves the clock
 * again. Each test runs with session removal on and off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/log.h"
#include "oxmip/client.h"
#include "oxmip/peer_set.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using testing::loopback;
using Peers = PeerSet<std::string>;

constexpr std::chrono::seconds kSilenceLimit{15};

// Real clients on loopback, all on one manual clock, so that a test stands
// exactly on the silence limit. The parameter is the rule's
// remove_dropped_sessions.
class PeerSetTest : public testing::ClientsTest, public ::testing::WithParamInterface<bool> {
 protected:
  LivenessRule rule() const {
    return {.clock = clock_, .silence_limit = kSilenceLimit, .remove_dropped_sessions = GetParam()};
  }

  // A peer of `from` that has answered, with its channel open.
  Peers::Peer connect(OxmIPClient& from, OxmIPClient& to, std::string key) {
    // Runs the steps in the order the protocol needs: connect, wait for the answer, then open a
    // channel. Failures are reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    auto session = run(from.connect(to.local_address()));
    EXPECT_TRUE(session) << session.error();
    auto answered = run(from.wait_established(*session));
    EXPECT_TRUE(answered) << answered.error();
    auto channel = run(from.open_channel(*session));
    EXPECT_TRUE(channel) << channel.error();
    return {std::move(key), to.local_address(), *session, *channel};
  }

  // Takes the peer by value, so it lives in the coroutine's own frame while write() is awaited. A
  // peer with the same key is replaced.
  static boost::asio::awaitable<void> insert(Peers* set, Peers::Peer peer) {
    auto table = co_await set->write();
    (*table)[peer.key] = std::move(peer);
  }
  void put(Peers& set, Peers::Peer peer) { run(insert(&set, std::move(peer))); }

  // Copies the keys out while the read access is held, so the caller does not touch the table
  // afterwards.
  static boost::asio::awaitable<std::vector<std::string>> keys_of(const Peers* set) {
    auto table = co_await set->read();
    std::vector<std::string> out;
    for (const auto& [key, _] : *table) out.push_back(key);
    co_return out;
  }
  std::vector<std::string> keys(const Peers& set) { return run(keys_of(&set)); }

  // Exact equality works because the manual clock stands still between calls to advance: something
  // received since the last advance carries precisely the current time. An unknown session counts
  // as not heard.
  bool heard_now(OxmIPClient& client, const Uuid& id) {
    auto session = run(client.session_manager()->get_session(id));
    return session && session->blocking_read()->last_received == clock_->now();
  }

  // Looks for the session in the client's summaries; it does not inspect the channels themselves.
  bool has_channels(OxmIPClient& client, const Uuid& id) {
    auto sessions = run(client.sessions());
    return std::any_of(sessions.begin(), sessions.end(),
                       [&](const SessionSummary& summary) { return summary.session_id == id; });
  }

  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(system_clock()->unix_millis());
};

// With T as the time of connecting, both peers answer at T+15 s. Then b stops: at T+30 s it has
// been silent for exactly the limit and stays, and at T+30.001 s it goes.
TEST_P(PeerSetTest, AnAnsweringPeerIsProbedAndStaysASilentOneIsDroppedOnce) {
  auto a = make_client(clock_);
  auto b = make_client(clock_);
  auto c = make_client(clock_);
  Peers set(rule());
  const auto to_b = connect(*a, *b, "b");
  const auto to_c = connect(*a, *c, "c");
  put(set, to_b);
  put(set, to_c);

  // Silent for exactly the limit is not yet silent: both are probed and answer.
  clock_->advance(kSilenceLimit);
  auto liveness = run(set.check_liveness(a));
  EXPECT_TRUE(liveness.dropped.empty());
  EXPECT_TRUE(liveness.unprobed.empty());
  // Both answers must be in before the clock moves. Otherwise the next advance would put a peer at
  // 30 s of silence and drop it too early.
  ASSERT_TRUE(eventually([&] {
    return heard_now(*a, to_b.session_id) && heard_now(*a, to_c.session_id);
  })) << "the probes' answers";

  run(b->stop());
  clock_->advance(kSilenceLimit);
  liveness = run(set.check_liveness(a));
  EXPECT_TRUE(liveness.dropped.empty());
  ASSERT_TRUE(eventually([&] { return heard_now(*a, to_c.session_id); }));
  EXPECT_EQ(keys(set), (std::vector<std::string>{"b", "c"}));

  // Must exist before the check that drops b, or the log line it looks for would be missed.
  log::CaptureSink logs;
  clock_->advance(std::chrono::milliseconds(1));
  liveness = run(set.check_liveness(a));
  ASSERT_EQ(liveness.dropped.size(), 1u);
  EXPECT_EQ(liveness.dropped[0].key, "b");
  EXPECT_EQ(liveness.dropped[0].session_id, to_b.session_id);
  EXPECT_EQ(liveness.dropped[0].channel_id, to_b.channel_id);
  EXPECT_EQ(keys(set), std::vector<std::string>{"c"});
  EXPECT_TRUE(logs.contains("Disconnected session " + to_b.session_id.to_string()));
  EXPECT_FALSE(has_channels(*a, to_b.session_id));
  auto sent = run(a->send(to_b.session_id, to_b.channel_id, Bytes{1}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Session not found");
  // Sending to b fails under both rules. What the parameter changes is whether the session manager
  // still holds the session.
  const bool kept = run(a->session_manager()->get_session(to_b.session_id)) != nullptr;
  EXPECT_EQ(kept, !GetParam()) << "removed from the session manager only when the rule says so";
  EXPECT_TRUE(has_channels(*a, to_c.session_id));

  ASSERT_TRUE(eventually([&] { return heard_now(*a, to_c.session_id); }));
  liveness = run(set.check_liveness(a));
  EXPECT_TRUE(liveness.dropped.empty()) << "reported once";
  EXPECT_EQ(keys(set), std::vector<std::string>{"c"});
}

// A session the client no longer knows goes at once; one that answers but
// cannot be probed from here (the peer opened it) stays, with the reason.
TEST_P(PeerSetTest, AClosedSessionGoesAtOnceAndAnUnprobedOneStays) {
  auto a = make_client(clock_);
  auto b = make_client(clock_);
  const auto to_b = connect(*a, *b, "b");
  Peers set(rule());
  // Seen from b, the session has the same id, but a opened it.
  put(set, {"a", a->local_address(), to_b.session_id, to_b.channel_id});
  // A new random id stands for a session that b does not know. The clock is not advanced here, so
  // the drop cannot come from silence.
  put(set, {"closed", a->local_address(), Uuid::new_v4(), 1});

  auto liveness = run(set.check_liveness(b));
  ASSERT_EQ(liveness.dropped.size(), 1u);
  EXPECT_EQ(liveness.dropped[0].key, "closed");
  ASSERT_EQ(liveness.unprobed.size(), 1u);
  EXPECT_EQ(liveness.unprobed[0], (std::pair<std::string, std::string>{"a", "Session not found"}));
  EXPECT_EQ(keys(set), std::vector<std::string>{"a"});
}

INSTANTIATE_TEST_SUITE_P(Rules, PeerSetTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Removing" : "Keeping");
});

}  // namespace
}  // namespace ovex::oxmip
