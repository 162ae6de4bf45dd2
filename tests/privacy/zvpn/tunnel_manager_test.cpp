#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "fake_zvpn_endpoint.h"
#include "privacy/zvpn/tunnel_manager.h"
#include "privacy/zvpn/zvpn_records.h"
#include "support/eventually.h"
#include "support/run_task.h"

using namespace ovex;
using namespace ovex::privacy;
using ovex::test::run_on_runtime;
using ovex::testing::RecordedRequest;
using ovex::testing::ScriptedReply;
using ovex::testing::TestHttpServer;
using namespace std::chrono_literals;

namespace {

// An IP-echo service over TLS that answers whatever the test sets.
struct EchoService {
  std::mutex mutex;
  std::string body = "203.0.113.7\n";
  unsigned status = 200;
  TestHttpServer server{[this](const RecordedRequest&) {
                          std::lock_guard lock(mutex);
                          return ScriptedReply{status, body, {{"Content-Type", "text/plain"}}};
                        },
                        {.tls = true}};

  TunnelSettings settings() {
    TunnelSettings settings;
    settings.ip_echo_url = server.origin() + "/";
    settings.http.ca_file = server.ca_file();
    return settings;
  }
  void answer(std::string text, unsigned with_status = 200) {
    std::lock_guard lock(mutex);
    body = std::move(text);
    status = with_status;
  }
};

}  // namespace

TEST(TunnelManager, FreshStatus) {
  TunnelManager manager;
  EXPECT_EQ(dump(to_json(run_on_runtime(manager.get_status()))),
            R"({"state":"Disconnected","stats":{"bytes_encrypted":0,"bytes_decrypted":0,)"
            R"("packets_processed":0,"connected_since":null,"last_key_rotation":null,)"
            R"("leak_detected":false},"config":{"kill_switch":true,"auto_rotate_keys":true,)"
            R"("key_rotation_interval_secs":3600}})");
  auto rotated = run_on_runtime(manager.rotate_keys());
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), "Cannot rotate keys: tunnel not connected");
  EXPECT_EQ(TunnelSettings{}.timeout, 10s);
  EXPECT_TRUE(TunnelSettings{}.ip_echo_url.starts_with("https://"));
}

TEST(TunnelManager, ConnectRotateDisconnect) {
  log::CaptureSink capture;
  TunnelManager manager;
  run_on_runtime(manager.connect());
  auto stats = run_on_runtime(manager.get_stats());
  ASSERT_TRUE(stats.connected_since && stats.last_key_rotation);
  EXPECT_EQ(*stats.connected_since, *stats.last_key_rotation);
  EXPECT_EQ(run_on_runtime(manager.get_status()).state.kind, TunnelState::Kind::Connected);

  // A second connect changes nothing.
  run_on_runtime(manager.connect());
  EXPECT_EQ(run_on_runtime(manager.get_stats()).connected_since, stats.connected_since);

  // Stamps are whole seconds, so a later rotation shows only once the clock
  // the manager reads has moved past the connect's second.
  ASSERT_TRUE(test::eventually([&] { return unix_seconds_now() > *stats.last_key_rotation; }));
  ASSERT_TRUE(run_on_runtime(manager.rotate_keys()));
  auto rotated = run_on_runtime(manager.get_stats());
  EXPECT_EQ(rotated.connected_since, stats.connected_since);
  EXPECT_GT(*rotated.last_key_rotation, *stats.last_key_rotation);

  run_on_runtime(manager.disconnect());
  auto after = run_on_runtime(manager.get_stats());
  EXPECT_FALSE(after.connected_since);
  EXPECT_EQ(after.last_key_rotation, rotated.last_key_rotation);
  run_on_runtime(manager.disconnect());
  EXPECT_EQ(run_on_runtime(manager.get_status()).state.kind, TunnelState::Kind::Disconnected);
  EXPECT_EQ(after.bytes_encrypted + after.bytes_decrypted + after.packets_processed, 0u);

  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "[Tunnel] Connecting...", "[Tunnel] Connected with ChaCha20-Poly1305 encryption",
                "[Tunnel] Rotating encryption keys...", "[Tunnel] Key rotation complete",
                "[Tunnel] Disconnecting...", "[Tunnel] Disconnected", "[Tunnel] Disconnecting...",
                "[Tunnel] Disconnected"}));
  for (const auto& record : capture.records()) EXPECT_EQ(record.target, "ovex_browser_lib::tunnel");
}

TEST(TunnelManager, LeakCheckVerdicts) {
  EchoService echo;
  TunnelManager manager(echo.settings());

  auto result = run_on_runtime(manager.check_leak());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->leaked);
  EXPECT_EQ(result->detected_ip, "203.0.113.7");
  EXPECT_EQ(result->expected_proxy, "127.0.0.1:8888");
  auto json = to_json(*result);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"leaked", "detected_ip", "expected_proxy", "timestamp"}));

  run_on_runtime(manager.connect());
  result = run_on_runtime(manager.check_leak());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->leaked);
  EXPECT_TRUE(run_on_runtime(manager.get_stats()).leak_detected);

  echo.answer(" \n\t ");
  result = run_on_runtime(manager.check_leak());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->leaked);
  EXPECT_EQ(result->detected_ip, "");

  echo.answer("");
  result = run_on_runtime(manager.check_leak());
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->leaked);
  EXPECT_FALSE(run_on_runtime(manager.get_stats()).leak_detected);
}

TEST(TunnelManager, LeakCheckFailureKeepsVerdict) {
  EchoService echo;
  TunnelManager manager(echo.settings());
  run_on_runtime(manager.connect());
  ASSERT_TRUE(run_on_runtime(manager.check_leak()));

  struct Case {
    TunnelSettings settings;
    const char* prefix;
  };
  auto untrusted = echo.settings();
  untrusted.http.ca_file.reset();
  auto closed = echo.settings();
  closed.ip_echo_url = "https://127.0.0.1:1/";
  for (const auto& settings : {untrusted, closed}) {
    TunnelManager failing(settings);
    run_on_runtime(failing.connect());
    auto before = run_on_runtime(failing.check_leak());
    ASSERT_FALSE(before);
    EXPECT_TRUE(before.error().starts_with("IP check failed: ")) << before.error();
    EXPECT_FALSE(run_on_runtime(failing.get_stats()).leak_detected);
  }
  echo.answer(std::string(100 * 1024, '1'));
  auto too_large = run_on_runtime(manager.check_leak());
  ASSERT_FALSE(too_large);
  EXPECT_TRUE(too_large.error().starts_with("IP read failed: ")) << too_large.error();
  EXPECT_TRUE(run_on_runtime(manager.get_stats()).leak_detected);
}

// An answer that is not a success is no address, whatever its body holds: the
// check fails, and the last verdict stands.
TEST(TunnelManager, ErrorAnswersAreFailuresNeverAnAddressOrNoLeak) {
  EchoService echo;
  TunnelManager manager(echo.settings());
  run_on_runtime(manager.connect());
  ASSERT_TRUE(run_on_runtime(manager.check_leak()));
  ASSERT_TRUE(run_on_runtime(manager.get_stats()).leak_detected);

  struct Case {
    unsigned status;
    std::string body;
    std::string error;
  } cases[] = {
      {503, "203.0.113.9", "IP check failed: the service answered 503 Service Unavailable"},
      {404, "", "IP check failed: the service answered 404 Not Found"},
      {302, "198.51.100.1", "IP check failed: the service answered 302 Found"},
  };
  for (const auto& c : cases) {
    echo.answer(c.body, c.status);
    auto result = run_on_runtime(manager.check_leak());
    ASSERT_FALSE(result) << c.status << " read as " << result->detected_ip;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(run_on_runtime(manager.get_stats()).leak_detected) << c.status;
  }
  run_on_runtime(manager.disconnect());
  echo.answer("", 500);
  EXPECT_FALSE(run_on_runtime(manager.check_leak()));
}

// What the service sent is shown only as an excerpt.
TEST(TunnelManager, DetectedAddressIsAnExcerpt) {
  EchoService echo;
  TunnelManager manager(echo.settings());
  echo.answer(std::string(40 * 1024, '7'));
  auto result = run_on_runtime(manager.check_leak());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->detected_ip, std::string(kServerTextExcerptBytes, '7') + "\u2026");
}
