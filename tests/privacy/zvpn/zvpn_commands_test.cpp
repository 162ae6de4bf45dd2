/*
 * Drives the zvpn and tunnel commands through a router harness and checks the exact JSON or error
 * text that comes back. Each fixture test talks to a fake endpoint whose address reaches the
 * manager through an environment variable, and reads the requests that endpoint recorded to see
 * which node was asked for. State set by one command is observed through later ones, so the order
 * of calls within a test matters. The tunnel test stands apart from the fixture, with its own
 * harness and a local TLS server that plays the IP echo service.
 */
#include <gtest/gtest.h>

#include "core/async_rw_lock.h"
#include "fake_zvpn_endpoint.h"
#include "privacy/zvpn/tunnel_commands.h"
#include "privacy/zvpn/tunnel_manager.h"
#include "privacy/zvpn/zvpn_commands.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "support/scoped_env.h"
#include "test_app.h"

using namespace ovex;
using namespace ovex::privacy;
using ovex::ipc::test_support::Harness;
using ovex::test::ScopedEnv;
using ovex::testing::FakeZvpnEndpoint;
using ovex::testing::RecordedRequest;
using ovex::testing::ScriptedReply;
using ovex::testing::TestHttpServer;

namespace {

class ZvpnCommandsTest : public ::testing::Test {
 protected:
  // Fixture members are constructed before SetUp runs, so the endpoint variable is already set
  // when the manager is created here.
  void SetUp() override {
    ZvpnSettings settings;
    settings.heartbeat_interval = std::chrono::milliseconds(200);
    h.app->state().manage(std::make_shared<ZvpnManager>(settings));
    register_zvpn_commands(h.router);
  }

  // A command that no handler takes marks the test failed but does not stop it; with no reply to
  // return, the caller gets a "no reply" error instead of dereferencing an empty value.
  Result<Json> call(const std::string& command, std::string_view args = "{}") {
    auto outcome = h.call(command, args);
    EXPECT_TRUE(outcome.taken) << command;
    if (!outcome.reply) return fail("no reply");
    return *outcome.reply;
  }
  // The streamed error() is evaluated only when the expectation fails, so a successful result is
  // never asked for its error.
  std::string ok_text(const std::string& command, std::string_view args = "{}") {
    auto result = call(command, args);
    EXPECT_TRUE(result) << command << ": " << result.error();
    return result ? dump(*result) : "";
  }
  // An unexpected success yields an empty string, so the caller's comparison with the error text
  // fails as well.
  std::string error_text(const std::string& command, std::string_view args = "{}") {
    auto result = call(command, args);
    EXPECT_FALSE(result) << command;
    return result ? "" : result.error();
  }
  // Returns the "server" field of each recorded handshake body, so a test can compare both the
  // chosen nodes and the number of attempts.
  std::vector<std::string> handshake_servers() {
    std::vector<std::string> servers;
    for (const auto& request : endpoint.requests("/handshake"))
      servers.push_back(parse_json(request.body)->at("server"));
    return servers;
  }

  // Declaration order matters: env needs the endpoint's base URL, and destruction in reverse order
  // takes down the harness first, then the variable, then the endpoint.
  FakeZvpnEndpoint endpoint;
  ScopedEnv env{kOrbitalEndpointVariable, endpoint.base_url()};
  Harness h;
};

// Compared as text with the dumped reply, so key order and compact spacing are part of the
// expectation.
const char* kDefaultConfig =
    R"({"auto_connect":false,"preferred_node":null,"kill_switch":true,"split_tunneling":false,)"
    R"("excluded_domains":["localhost","127.0.0.1"],"dns_over_zvpn":true})";

}  // namespace

TEST_F(ZvpnCommandsTest, FreshReads) {
  EXPECT_EQ(ok_text("zvpn_get_state"), R"("Disconnected")");
  EXPECT_EQ(ok_text("zvpn_get_config"), kDefaultConfig);
  EXPECT_EQ(ok_text("zvpn_get_stats"),
            R"({"bytes_sent":0,"bytes_received":0,"connected_since":null,"current_node":null,)"
            R"("latency_ms":0})");
  auto nodes = call("zvpn_get_nodes");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[0]["id"], "zvpn-us-1");
  EXPECT_EQ((*nodes)[1]["id"], "zvpn-eu-1");
  EXPECT_EQ((*nodes)[2]["id"], "zvpn-asia-1");
  // Disconnecting with no connection succeeds and leaves the state as it was.
  EXPECT_EQ(ok_text("zvpn_disconnect"), "null");
  EXPECT_EQ(ok_text("zvpn_get_state"), R"("Disconnected")");
}

TEST_F(ZvpnCommandsTest, ConnectNodeIdForms) {
  // A missing id, a null id and an explicit first node all lead to zvpn-us-1. There is no
  // disconnect between the rounds, so connecting while connected performs a fresh handshake: three
  // calls, three requests.
  for (const char* args : {"{}", R"({"nodeId":null})", R"({"nodeId":"zvpn-us-1"})"})
    EXPECT_EQ(ok_text("zvpn_connect", args), "null") << args;
  EXPECT_EQ(handshake_servers(), (std::vector<std::string>{"zvpn-us-1", "zvpn-us-1", "zvpn-us-1"}));
  EXPECT_EQ(ok_text("zvpn_get_state"), R"("Connected")");
  EXPECT_EQ(call("zvpn_get_stats")->at("latency_ms"), 45);

  // Starting from Disconnected shows that an unknown id leaves that state alone and does not turn
  // it into Error.
  EXPECT_EQ(ok_text("zvpn_disconnect"), "null");
  EXPECT_EQ(error_text("zvpn_connect", R"({"nodeId":"zvpn-mars-1"})"), "No ZVPN node available");
  EXPECT_EQ(ok_text("zvpn_get_state"), R"("Disconnected")");

  auto wrong_type = error_text("zvpn_connect", R"({"nodeId":5})");
  EXPECT_NE(wrong_type.find("nodeId"), std::string::npos) << wrong_type;
  EXPECT_NE(wrong_type.find("zvpn_connect"), std::string::npos) << wrong_type;
  // Still the three handshakes from the loop: neither the unknown id nor the mistyped one reached
  // the endpoint.
  EXPECT_EQ(endpoint.requests("/handshake").size(), 3u);
}

TEST_F(ZvpnCommandsTest, FailedHandshakeShowsErrorState) {
  endpoint.script_reply("/handshake", {503, "{}"});
  EXPECT_EQ(error_text("zvpn_connect"), "Handshake failed with status: 503 Service Unavailable");
  EXPECT_EQ(ok_text("zvpn_get_state"),
            R"({"Error":"Handshake failed with status: 503 Service Unavailable"})");
  // From the Error state, toggle takes the connect path and reports the handshake failure; it does
  // not return false as a disconnect would.
  EXPECT_EQ(error_text("zvpn_toggle"), "Handshake failed with status: 503 Service Unavailable");
}

// A service can write megabytes into its error; the page polls the state
// every few seconds, so what the state keeps of it is an excerpt.
TEST_F(ZvpnCommandsTest, HugeEndpointErrorIsKeptAndSentAsAnExcerpt) {
  const std::string error(30 * 1024 * 1024, 'e');
  // The HTTP status is 200, so the failure comes from the success flag in the body and its error
  // text becomes the command's error.
  endpoint.script_reply("/handshake", {200, R"({"success":false,"error":")" + error + "\"}"});
  const std::string excerpt = std::string(kServerTextExcerptBytes, 'e') + "\u2026";
  EXPECT_EQ(error_text("zvpn_connect"), excerpt);
  EXPECT_EQ(ok_text("zvpn_get_state"), dump(Json{{"Error", excerpt}}));
}

// The returned boolean is the state after the toggle: true once connected, false once
// disconnected.
TEST_F(ZvpnCommandsTest, ToggleConnectsThenDisconnects) {
  EXPECT_EQ(ok_text("zvpn_toggle"), "true");
  EXPECT_EQ(ok_text("zvpn_get_state"), R"("Connected")");
  EXPECT_EQ(ok_text("zvpn_toggle"), "false");
  EXPECT_EQ(ok_text("zvpn_get_state"), R"("Disconnected")");
}

TEST_F(ZvpnCommandsTest, UpdateConfigReadsTheRecord) {
  // Each cause is a fragment expected in the error. The rows with an object leave out
  // preferred_node, yet the errors concern other fields, as that one is optional. The array row
  // has five elements where the record has six fields, hence "invalid length 5".
  struct Refused {
    const char* args;
    const char* cause;
  } refused[] = {
      {"{}", "config"},
      {R"({"config":{"auto_connect":true,"kill_switch":false,"split_tunneling":true,)"
       R"("dns_over_zvpn":false}})",
       "missing field `excluded_domains`"},
      {R"({"config":{"auto_connect":true,"split_tunneling":true,"excluded_domains":[],)"
       R"("dns_over_zvpn":false}})",
       "missing field `kill_switch`"},
      {R"({"config":{"auto_connect":"yes","kill_switch":false,"split_tunneling":true,)"
       R"("excluded_domains":[],"dns_over_zvpn":false}})",
       "invalid type"},
      {R"({"config":{"auto_connect":true,"kill_switch":false,"split_tunneling":true,)"
       R"("excluded_domains":[1],"dns_over_zvpn":false}})",
       "invalid type"},
      {R"({"config":[true,null,false,true,[]]})", "invalid length 5"},
      {R"({"config":"everything"})", "invalid type"},
  };
  for (const auto& r : refused) {
    auto error = error_text("zvpn_update_config", r.args);
    EXPECT_NE(error.find(r.cause), std::string::npos) << r.args << " -> " << error;
    EXPECT_NE(error.find("zvpn_update_config"), std::string::npos) << error;
  }
  // None of the refused updates changed the stored config, not even those with several valid
  // fields.
  EXPECT_EQ(ok_text("zvpn_get_config"), kDefaultConfig);

  // Keys may come in any order, the unknown "extra" is ignored, and the absent preferred_node
  // reads back as null. The reply returns to the fixed key order.
  EXPECT_EQ(ok_text("zvpn_update_config",
                    R"({"config":{"dns_over_zvpn":false,"extra":1,"excluded_domains":["a.test"],)"
                    R"("split_tunneling":true,"kill_switch":false,"auto_connect":true}})"),
            "null");
  EXPECT_EQ(ok_text("zvpn_get_config"),
            R"({"auto_connect":true,"preferred_node":null,"kill_switch":false,)"
            R"("split_tunneling":true,"excluded_domains":["a.test"],"dns_over_zvpn":false})");

  // An array is read by position in the order the config is printed: false is auto_connect,
  // "zvpn-eu-1" is preferred_node, and the last true is dns_over_zvpn.
  EXPECT_EQ(
      ok_text("zvpn_update_config", R"({"config":[false,"zvpn-eu-1",true,false,["x"],true]})"),
      "null");
  EXPECT_EQ(ok_text("zvpn_get_config"),
            R"({"auto_connect":false,"preferred_node":"zvpn-eu-1","kill_switch":true,)"
            R"("split_tunneling":false,"excluded_domains":["x"],"dns_over_zvpn":true})");
  // The preferred node does not steer the node choice.
  EXPECT_EQ(ok_text("zvpn_connect"), "null");
  EXPECT_EQ(handshake_servers(), (std::vector<std::string>{"zvpn-us-1"}));
}

TEST(TunnelCommands, DriveTheLockedManager) {
  // Answers every request with the same plain-text address, which makes the leak check's outcome
  // predictable without outside network access.
  TestHttpServer echo(
      [](const RecordedRequest&) {
        return ScriptedReply{200, "198.51.100.4", {{"Content-Type", "text/plain"}}};
      },
      {.tls = true});
  TunnelSettings settings;
  settings.ip_echo_url = echo.origin() + "/";
  // Gives the HTTP client the local server's CA file so that it can verify the TLS connection.
  settings.http.ca_file = echo.ca_file();

  Harness h;
  h.app->state().manage(std::make_shared<AsyncRwLock<TunnelManager>>(settings));
  register_tunnel_commands(h.router);
  // Returns the whole result rather than text, so the same helper serves checks on values and on
  // errors.
  auto call = [&](const char* command) {
    auto outcome = h.call(command, "{}");
    EXPECT_TRUE(outcome.taken && outcome.reply) << command;
    return *outcome.reply;
  };

  EXPECT_EQ(dump(*call("tunnel_get_status")),
            R"({"state":"Disconnected","stats":{"bytes_encrypted":0,"bytes_decrypted":0,)"
            R"("packets_processed":0,"connected_since":null,"last_key_rotation":null,)"
            R"("leak_detected":false},"config":{"kill_switch":true,"auto_rotate_keys":true,)"
            R"("key_rotation_interval_secs":3600}})");
  // The same command is refused before tunnel_connect and succeeds right after it.
  EXPECT_EQ(call("tunnel_rotate_keys").error(), "Cannot rotate keys: tunnel not connected");
  EXPECT_EQ(*call("tunnel_connect"), Json(nullptr));
  EXPECT_EQ(*call("tunnel_rotate_keys"), Json(nullptr));
  auto leak = call("tunnel_check_leak");
  ASSERT_TRUE(leak) << leak.error();
  EXPECT_EQ((*leak)["leaked"], true);
  EXPECT_EQ((*leak)["detected_ip"], "198.51.100.4");
  EXPECT_EQ((*leak)["expected_proxy"], "127.0.0.1:8888");
  // The check also records its finding in the stats, where leak_detected was false in the first
  // status.
  EXPECT_EQ((*call("tunnel_get_stats"))["leak_detected"], true);
  EXPECT_EQ(*call("tunnel_disconnect"), Json(nullptr));
  EXPECT_EQ((*call("tunnel_get_status"))["state"], "Disconnected");
}
