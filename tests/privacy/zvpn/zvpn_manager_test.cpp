/*
 * Runs ZvpnManager against a local fake HTTP service and checks what a caller and the service each
 * see. A call such as connect() goes through run_on_runtime, which hands back its result, and the
 * test then compares the manager's state, stats, stored session and proxy setting with the
 * requests the endpoint recorded. The service's address travels through an environment variable,
 * so it has to be set before connect() runs. Heartbeats come from a background task that outlasts
 * the connect() call, which is why tests wait for them with a bounded poll instead of reading
 * counts straight away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/json.h"
#include "core/log.h"
#include "fake_zvpn_endpoint.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "support/eventually.h"
#include "support/run_task.h"
#include "support/scoped_env.h"

using namespace ovex;
using namespace ovex::privacy;
using ovex::test::run_on_runtime;
using ovex::test::ScopedEnv;
using ovex::testing::FakeZvpnEndpoint;
using ovex::testing::RecordedRequest;
using ovex::testing::ScriptedReply;
using namespace std::chrono_literals;

namespace {

// The 50 ms heartbeat lets a test see several beats in well under a second, where the default
// interval is 30 s. Without a CA file the HTTP settings keep their default trust, which the TLS
// test depends on.
ZvpnSettings quick_settings(std::optional<std::string> ca_file = std::nullopt) {
  ZvpnSettings settings;
  settings.http.ca_file = std::move(ca_file);
  settings.heartbeat_interval = 50ms;
  return settings;
}

// Whole seconds of the system clock, the same unit as connected_since, so the two can be compared
// directly.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<ZvpnSession> stored_session(const ZvpnManager& manager) {
  // The coroutine reaches `manager` through the lambda object. That temporary lives until the full
  // expression ends, and run_on_runtime returns only with the result, so the captured reference
  // stays valid while the coroutine runs.
  return run_on_runtime([&]() -> boost::asio::awaitable<std::optional<ZvpnSession>> {
    auto session = co_await manager.session()->read();
    // Returns a copy of the optional, so the caller holds nothing obtained from read() once the
    // coroutine has finished.
    co_return *session;
  }());
}

// The heartbeat task shares the manager's client; once it has let go of it,
// the task has ended and no heartbeat can follow.
bool heartbeat_ended(const ZvpnManager& manager) {
  // Polls because the task may be asleep between two beats when this is called. A count of 1 means
  // just the manager's own pointer is left.
  return test::eventually([&] { return manager.client().use_count() == 1; });
}

class ZvpnManagerTest : public ::testing::Test {
 protected:
  // Must stay declared before `env`, whose initializer asks it for its URL. Destruction runs in
  // reverse, so the variable is put back before the endpoint goes away.
  FakeZvpnEndpoint endpoint;
  ScopedEnv env{kOrbitalEndpointVariable, endpoint.base_url()};
};

}  // namespace

// Uses no fixture because nothing is sent: the default constructor alone must give these values,
// including the 10 s and 30 s that the other tests shorten.
TEST(ZvpnManagerFresh, StartsDisconnectedWithZeroStats) {
  ZvpnManager manager;
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::disconnected());
  EXPECT_EQ(run_on_runtime(manager.get_proxy_config()), std::nullopt);
  // Compares the exact text, so key order counts too. Before a connect the time and the node are
  // null, while the latency is the number 0.
  EXPECT_EQ(dump(to_json(run_on_runtime(manager.get_stats()))),
            R"({"bytes_sent":0,"bytes_received":0,"connected_since":null,"current_node":null,)"
            R"("latency_ms":0})");
  EXPECT_EQ(run_on_runtime(manager.get_nodes()).size(), 3u);
  EXPECT_EQ(manager.settings().request_timeout, 10s);
  EXPECT_EQ(manager.settings().heartbeat_interval, 30s);
}

TEST_F(ZvpnManagerTest, ConnectWithoutNodeChoosesLeastLatencyAndStartsHeartbeat) {
  ZvpnManager manager(quick_settings());
  // Taken before the connect so that connected_since can be bounded from both sides. The bounds
  // are inclusive because the whole exchange often falls within one second.
  const auto before = now_seconds();
  ASSERT_TRUE(run_on_runtime(manager.connect(std::nullopt)));

  auto handshakes = endpoint.requests("/handshake");
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].header("content-type"), "application/json");
  auto body = parse_json(handshakes[0].body);
  ASSERT_TRUE(body);
  const std::string client_public = (*body)["client_public"];
  // Base64 turns 32 bytes into 11 groups of four characters, counting the padded last group, which
  // gives 44.
  EXPECT_EQ(client_public.size(), 44u);
  // The key differs on each connect, so the expected text is built around the one just parsed. The
  // rest is fixed: this key order, no blanks, and the node with the least latency as server.
  EXPECT_EQ(handshakes[0].body, R"({"client_public":")" + client_public +
                                    R"(","protocol":"BB84","server":"zvpn-us-1"})");

  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::connected());
  EXPECT_EQ(run_on_runtime(manager.get_proxy_config()), "http://127.0.0.1:8888");
  EXPECT_EQ(manager.get_proxy_config_blocking(), "http://127.0.0.1:8888");
  auto stats = run_on_runtime(manager.get_stats());
  EXPECT_EQ(stats.current_node, "zvpn-us-1");
  // The built-in nodes have latencies of 45, 120 and 200, so 45 confirms that the first was
  // picked.
  EXPECT_EQ(stats.latency_ms, 45u);
  ASSERT_TRUE(stats.connected_since);
  EXPECT_GE(*stats.connected_since, before);
  EXPECT_LE(*stats.connected_since, now_seconds());

  auto session = stored_session(manager);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->session_id, FakeZvpnEndpoint::kSessionId);
  // The session remembers the base address it was opened at, next to its id.
  EXPECT_EQ(session->endpoint, endpoint.base_url());

  // Waiting for a second beat shows that the task loops; a single beat could also come from code
  // that sends once.
  ASSERT_TRUE(endpoint.wait_for("/heartbeat", 2));
  EXPECT_EQ(endpoint.requests("/heartbeat")[0].body,
            R"({"session_id":"session-1","token":"token-secret-1"})");
  // The handshake and the heartbeats share one kept-alive connection.
  EXPECT_EQ(endpoint.connections_accepted(), 1u);

  // Two connects draw different client keys.
  ASSERT_TRUE(run_on_runtime(manager.connect(std::string("zvpn-eu-1"))));
  handshakes = endpoint.requests("/handshake");
  ASSERT_EQ(handshakes.size(), 2u);
  auto second = parse_json(handshakes[1].body);
  EXPECT_NE((*second)["client_public"], client_public);
  EXPECT_EQ((*second)["server"], "zvpn-eu-1");
}

// The automatic choice would never yield this node, since 200 is the largest latency in the list.
// Seeing it in the request and in the stats proves that the caller's id was followed.
TEST_F(ZvpnManagerTest, ChosenNodeIsUsedEvenWithHighestLatency) {
  ZvpnManager manager(quick_settings());
  ASSERT_TRUE(run_on_runtime(manager.connect(std::string("zvpn-asia-1"))));
  EXPECT_EQ(parse_json(endpoint.requests("/handshake")[0].body)->at("server"), "zvpn-asia-1");
  EXPECT_EQ(run_on_runtime(manager.get_stats()).latency_ms, 200u);
}

// The node is looked up before the state changes or a request goes out, so a wrong id leaves
// Disconnected in place and does not produce an Error state.
TEST_F(ZvpnManagerTest, UnknownNodeChangesNothingAndSendsNothing) {
  ZvpnManager manager(quick_settings());
  auto result = run_on_runtime(manager.connect(std::string("zvpn-mars-1")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No ZVPN node available");
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::disconnected());
  EXPECT_TRUE(endpoint.requests("/handshake").empty());
}

// Each row pairs a scripted reply with the exact error text. `success` has to be the JSON value
// true: "true" and 1 count as failure, and an `error` that is not a string gives way to the
// general text. In the NUL row the valid object is 53 bytes long, so the stray byte is number 54;
// the explicit length 3 keeps std::string from stopping at that NUL.
TEST_F(ZvpnManagerTest, HandshakeFailuresLeaveErrorState) {
  struct Case {
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {{503, "{}"}, "Handshake failed with status: 503 Service Unavailable"},
      // A redirect is not followed: the token-bearing POSTs go nowhere else.
      {{302, "{}", {{"Location", "http://127.0.0.1:1/elsewhere"}}},
       "Handshake failed with status: 302 Found"},
      {{507, "{}"}, "Handshake failed with status: 507 Insufficient Storage"},
      {{460, "{}"}, "Handshake failed with status: 460 <unknown status code>"},
      {{200, R"({"success":false,"error":"Node is full"})"}, "Node is full"},
      {{200, R"({"success":false,"error":7})"}, "Unknown handshake error"},
      {{200, R"({"session_id":"s","session_token":"t"})"}, "Unknown handshake error"},
      {{200, R"({"success":"true","session_id":"s","session_token":"t"})"},
       "Unknown handshake error"},
      {{200, R"({"success":1,"session_id":"s","session_token":"t"})"}, "Unknown handshake error"},
      {{200, R"([true])"}, "Unknown handshake error"},
      {{200, R"("success")"}, "Unknown handshake error"},
      {{200, R"({"success":true,"session_token":"t"})"}, "Missing session_id"},
      {{200, R"({"success":true,"session_id":5,"session_token":"t"})"}, "Missing session_id"},
      {{200, R"({"success":true,"session_id":"s"})"}, "Missing session_token"},
      // The last of two keys must not win.
      {{200, R"({"success":false,"success":true,"session_id":"s","session_token":"t"})"},
       "duplicate field `success`"},
      {{200, R"({"success":true,"session_id":"s","session_token":"t","session_id":"u"})"},
       "duplicate field `session_id`"},
      {{200, R"({"success":false,"error":"a","error":"b"})"}, "duplicate field `error`"},
      {{200, R"({"success":true,"session_id":"s","session_token":"t"})" + std::string("\0{}", 3)},
       "syntax error at byte 54: a NUL byte is not JSON"},
      {{200,
        R"({"success":true,"session_id":"s","session_token":")" + std::string(5000, 't') + "\"}"},
       "Invalid session_token: longer than 4096 bytes"},
      {{200,
        R"({"success":true,"session_token":"t","session_id":")" + std::string(5000, 's') + "\"}"},
       "Invalid session_id: longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    // Replaces the reply scripted by the previous row, while the endpoint itself serves the whole
    // table.
    endpoint.script_reply("/handshake", c.reply);
    // A new manager per row, so an error or session left by one row cannot satisfy the checks of
    // the next.
    ZvpnManager manager(quick_settings());
    auto result = run_on_runtime(manager.connect(std::nullopt));
    ASSERT_FALSE(result) << c.expected;
    EXPECT_EQ(result.error(), c.expected);
    // The same text has to reach the caller and the state, which serialises as an object such as
    // {"Error":"Node is full"}.
    EXPECT_EQ(dump(to_json(run_on_runtime(manager.get_state()))),
              dump(Json{{"Error", c.expected}}));
    EXPECT_EQ(run_on_runtime(manager.get_proxy_config()), std::nullopt);
    // A failed handshake must store no part of a session, even when the reply carried a valid
    // session_id before the bad field.
    EXPECT_FALSE(stored_session(manager));
    EXPECT_FALSE(run_on_runtime(manager.get_stats()).current_node);
  }
}

TEST_F(ZvpnManagerTest, ReplyThatIsNotJsonFailsWithTheReadersText) {
  endpoint.script_reply("/handshake", {200, "<html>oops</html>"});
  ZvpnManager manager(quick_settings());
  auto result = run_on_runtime(manager.connect(std::nullopt));
  ASSERT_FALSE(result);
  // Only a fragment is matched because the rest of the message is the JSON reader's own wording.
  // The full text is printed if the match fails.
  EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::failed(result.error()));
}

// Session, node and latency are replaced only after a whole reply has been accepted. Writing them
// earlier would mix the new node with the old session.
TEST_F(ZvpnManagerTest, FailedConnectKeepsTheEarlierSession) {
  ZvpnManager manager(quick_settings());
  ASSERT_TRUE(run_on_runtime(manager.connect(std::nullopt)));
  // Has an id but no token, so the handshake fails after one of the two values could already have
  // been read.
  endpoint.script_reply("/handshake", {200, R"({"success":true,"session_id":"s2"})"});
  ASSERT_FALSE(run_on_runtime(manager.connect(std::string("zvpn-eu-1"))));
  EXPECT_EQ(stored_session(manager)->session_id, FakeZvpnEndpoint::kSessionId);
  auto stats = run_on_runtime(manager.get_stats());
  EXPECT_EQ(stats.current_node, "zvpn-us-1");
  // The refused node has latency 120; still seeing 45 shows that the stats were not touched.
  EXPECT_EQ(stats.latency_ms, 45u);
  // The state does change: it reports the latest attempt, although the older session is still
  // stored.
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::failed("Missing session_token"));
  // With the state at Error, toggle connects again.
  endpoint.script("/handshake", nullptr);
  // toggle() yields true when it has connected and false when it has disconnected, so true here
  // means Error was treated like Disconnected.
  EXPECT_EQ(run_on_runtime(manager.toggle()), true);
}

// Paths are appended to the base as they are. A base ending in "/base/" plus "/heartbeat" gives
// "/base//heartbeat", and no step merges the slashes.
TEST_F(ZvpnManagerTest, TrailingSlashInBaseUrlDoublesTheSlash) {
  // Overrides the fixture's value for this scope; the endpoint is still the same one.
  ScopedEnv slash(kOrbitalEndpointVariable, endpoint.base_url() + "/");
  ZvpnManager manager(quick_settings());
  ASSERT_TRUE(run_on_runtime(manager.connect(std::nullopt)));
  // The recorded name is what follows the endpoint's own base path, hence the two leading slashes.
  ASSERT_TRUE(endpoint.wait_for("//heartbeat", 1));
  EXPECT_EQ(endpoint.requests("//handshake").size(), 1u);
  EXPECT_EQ(endpoint.requests("//heartbeat")[0].target, "/base//heartbeat");
}

// Failures below HTTP share one prefix followed by the transport's own text, so the checks look at
// the prefix only.
TEST_F(ZvpnManagerTest, UnreachableOrSilentServiceFailsToSend) {
  endpoint.script_reply("/handshake", ScriptedReply{.never_answer = true});
  auto settings = quick_settings();
  // Bounds the wait for the silent reply to half a second; the default would hold the test for
  // ten.
  settings.request_timeout = 500ms;
  ZvpnManager manager(settings);
  auto result = run_on_runtime(manager.connect(std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to send handshake: ")) << result.error();
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::failed(result.error()));

  // Takes in a port where no listener is expected, a scheme that is not HTTP, and text that is no
  // URL. They must come back as ordinary errors and not as exceptions.
  for (const char* base : {"http://127.0.0.1:1/base", "ftp://127.0.0.1/base", "", "-h"}) {
    ScopedEnv other(kOrbitalEndpointVariable, base);
    result = run_on_runtime(manager.connect(std::nullopt));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to send handshake: ")) << result.error();
  }
}

TEST_F(ZvpnManagerTest, DisconnectKeepsLatencyAndStopsHeartbeat) {
  ZvpnManager manager(quick_settings());
  ASSERT_TRUE(run_on_runtime(manager.connect(std::nullopt)));
  // Makes sure the heartbeat task is really running before the disconnect, so that its end can be
  // observed afterwards.
  ASSERT_TRUE(endpoint.wait_for("/heartbeat", 1));
  run_on_runtime(manager.disconnect());
  auto stats = run_on_runtime(manager.get_stats());
  EXPECT_FALSE(stats.connected_since);
  EXPECT_FALSE(stats.current_node);
  // Disconnecting clears the time and the node but leaves the last measured latency, so 45 remains
  // and does not fall back to 0.
  EXPECT_EQ(stats.latency_ms, 45u);
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::disconnected());
  EXPECT_EQ(run_on_runtime(manager.get_proxy_config()), std::nullopt);
  // The session stays for the proxy; only a newer connect replaces it.
  EXPECT_TRUE(stored_session(manager));

  // At most one heartbeat was already asleep; after it the task ends, so
  // nothing more can come.
  EXPECT_TRUE(heartbeat_ended(manager));
}

// disconnect() does not check for an open connection first: it logs both lines and ends in
// Disconnected from any start, including this one.
TEST_F(ZvpnManagerTest, DisconnectOnFreshManagerLogsBothLines) {
  log::CaptureSink capture;
  ZvpnManager manager;
  run_on_runtime(manager.disconnect());
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"[ZVPN] Disconnecting...", "[ZVPN] Disconnected"}));
  EXPECT_EQ(capture.records()[0].target, "ovex_browser_lib::zvpn");
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::disconnected());
}

// A heartbeat that fails is logged and ends its task without a retry. It does not alter the
// connection state, so Connected does not prove that heartbeats are still running.
TEST_F(ZvpnManagerTest, FailedHeartbeatEndsTaskButStateStaysConnected) {
  log::CaptureSink capture;
  endpoint.script_reply("/heartbeat", ScriptedReply{.never_answer = true});
  auto settings = quick_settings();
  // Lets the unanswered heartbeat give up after 300 ms. The handshake is not scripted here and is
  // answered normally.
  settings.request_timeout = 300ms;
  ZvpnManager manager(settings);
  ASSERT_TRUE(run_on_runtime(manager.connect(std::nullopt)));
  EXPECT_TRUE(test::eventually([&] { return capture.contains("[ZVPN] Heartbeat failed: "); }));
  EXPECT_TRUE(heartbeat_ended(manager));
  // Checked after the task has ended, so the count is final: one request and no second try.
  EXPECT_EQ(endpoint.requests("/heartbeat").size(), 1u);
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::connected());
}

TEST_F(ZvpnManagerTest, LogLinesNameTheNodeAndNeverTheToken) {
  log::CaptureSink capture;
  ZvpnManager manager(quick_settings());
  ASSERT_TRUE(run_on_runtime(manager.connect(std::nullopt)));
  ASSERT_TRUE(endpoint.wait_for("/heartbeat", 1));
  run_on_runtime(manager.disconnect());
  auto messages = capture.messages();
  // Guards the two index accesses below; later lines, such as those from disconnecting, may follow
  // them.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "[ZVPN] Connecting to US East - Lattice via orbital API...");
  EXPECT_EQ(messages[1], "[ZVPN] ✅ Connected to US East - Lattice");
  // Looks through everything captured, including the lines from the heartbeat and the disconnect.
  for (const auto& message : messages)
    EXPECT_EQ(message.find(FakeZvpnEndpoint::kSessionToken), std::string::npos) << message;
}

// Covers the three outcomes of toggle(): true after connecting, false after disconnecting, and an
// error while a connect is still under way.
TEST_F(ZvpnManagerTest, ToggleConnectsDisconnectsAndRefusesWhileBusy) {
  ZvpnManager manager(quick_settings());
  EXPECT_EQ(run_on_runtime(manager.toggle()), true);
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::connected());
  EXPECT_EQ(run_on_runtime(manager.toggle()), false);
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::disconnected());

  std::promise<void> release;
  // A shared future can be copied into the handler and waited on there as often as the handler is
  // called.
  auto released = release.get_future().share();
  endpoint.script("/handshake", [released](const RecordedRequest&) {
    released.wait();
    return ScriptedReply{200, R"({"success":true,"session_id":"s","session_token":"t"})"};
  });
  // connect() needs its own thread because it blocks until the held handshake is answered, while
  // this thread inspects the manager meanwhile.
  auto pending =
      std::async(std::launch::async, [&] { return run_on_runtime(manager.connect(std::nullopt)); });
  // The first toggle already made one handshake, so the second one recorded is the held one. From
  // here on the manager is known to be connecting.
  ASSERT_TRUE(endpoint.wait_for("/handshake", 2));
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::connecting());
  EXPECT_EQ(run_on_runtime(manager.get_proxy_config()), std::nullopt);
  // Being busy is reported as an error and not as false, which would mean that the toggle had
  // disconnected.
  auto busy = run_on_runtime(manager.toggle());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "ZVPN is busy");
  release.set_value();
  // Waits with a limit, so a connect that never returned would fail the test and not hang it.
  EXPECT_TRUE(ovex::test::get_in_time(pending, "the held connect to end"));
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::connected());
}

TEST_F(ZvpnManagerTest, OverlappingConnectsKeepSessionNodeAndStatsTogether) {
  // The first handshake is answered only after the second connect finished.
  std::promise<void> second_done;
  auto second_finished = second_done.get_future().share();
  endpoint.script("/handshake", [second_finished](const RecordedRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    // The server name goes into the session id and the token, so a stored session shows which
    // connect it came from.
    const std::string server = body["server"];
    if (server == "zvpn-eu-1") second_finished.wait();
    nlohmann::json reply{{"success", true},
                         {"session_id", "session-for-" + server},
                         {"session_token", "token-for-" + server}};
    return ScriptedReply{200, reply.dump()};
  });
  ZvpnManager manager(quick_settings());
  auto first = std::async(std::launch::async, [&] {
    return run_on_runtime(manager.connect(std::string("zvpn-eu-1")));
  });
  // Fixes the order: the first handshake has reached the service and is being held before the
  // second connect starts.
  ASSERT_TRUE(endpoint.wait_for("/handshake", 1));
  EXPECT_TRUE(run_on_runtime(manager.connect(std::string("zvpn-asia-1"))));
  second_done.set_value();
  EXPECT_TRUE(ovex::test::get_in_time(first, "the first connect to end"));

  // The test does not say which connect must win. It requires that session, node and latency all
  // come from the same one, for example "session-for-zvpn-asia-1" with 200.
  auto session = stored_session(manager);
  auto stats = run_on_runtime(manager.get_stats());
  ASSERT_TRUE(session && stats.current_node);
  EXPECT_EQ(session->session_id, "session-for-" + *stats.current_node);
  EXPECT_EQ(stats.latency_ms, *stats.current_node == "zvpn-eu-1" ? 120u : 200u);

  // Only the newest connection keeps a heartbeat.
  const auto seen = endpoint.requests("/heartbeat").size();
  // With seen = 3 this waits for 8 beats in total, and the loop then checks those from index 5 on,
  // so at least three beats have to belong to the surviving session.
  ASSERT_TRUE(endpoint.wait_for("/heartbeat", seen + 5));
  auto beats = endpoint.requests("/heartbeat");
  // One beat of the older connection may already have been on its way.
  for (std::size_t i = seen + 2; i < beats.size(); ++i)
    EXPECT_NE(beats[i].body.find("session-for-" + *stats.current_node), std::string::npos);
}

// Both managers talk to the same server and differ only in whether its CA file was given to them.
TEST(ZvpnManagerTls, TrustedCertificateConnectsAndUntrustedFails) {
  FakeZvpnEndpoint endpoint({.tls = true});
  ScopedEnv env(kOrbitalEndpointVariable, endpoint.base_url());
  ASSERT_TRUE(endpoint.base_url().starts_with("https://127.0.0.1:"));

  ZvpnManager trusted(quick_settings(endpoint.ca_file()));
  ASSERT_TRUE(run_on_runtime(trusted.connect(std::nullopt)));
  EXPECT_EQ(run_on_runtime(trusted.get_state()), ZvpnState::connected());

  ZvpnManager untrusted(quick_settings());
  auto result = run_on_runtime(untrusted.connect(std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to send handshake: ")) << result.error();
  // The count stays at the trusted manager's one request: the untrusted connection breaks off
  // during TLS, before any HTTP request is sent.
  EXPECT_EQ(endpoint.requests("/handshake").size(), 1u);
}

TEST(ZvpnManagerTimeout, SilentListenerFailsWithTheDefaultTimeOut) {
  // A listener that accepts and never answers: only the 10-second total
  // time-out ends the handshake.
  FakeZvpnEndpoint endpoint;
  endpoint.script_reply("/handshake", ScriptedReply{.never_answer = true});
  ScopedEnv env(kOrbitalEndpointVariable, endpoint.base_url());
  // Default settings are used on purpose, so this test takes about ten seconds.
  ZvpnManager manager;
  auto result = run_on_runtime(manager.connect(std::nullopt));
  ASSERT_FALSE(result);
  // The word after the prefix tells a time-out from a refused or broken connection.
  EXPECT_TRUE(result.error().starts_with("Failed to send handshake: Timeout")) << result.error();
  EXPECT_EQ(run_on_runtime(manager.get_state()), ZvpnState::failed(result.error()));
}
