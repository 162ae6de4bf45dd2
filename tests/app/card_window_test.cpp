// Card windows on a real display: a stealth card goes through the proxy that
// ZVPN hands out while its session is connected, while another card goes direct.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/browser_packaged_context.h"
#include "app/embedded_webview.h"
#include "core/runtime.h"
#include "fake_zvpn_endpoint.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "raw_server.h"
#include "shell/app.h"
#include "support/eventually.h"

namespace {

using namespace ovex;
using ovex::testing::FakeZvpnEndpoint;
using ovex::testing::RawServer;

// The two servers' handlers add request heads while the GTK loop polls with any, so both methods
// take the lock.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> heads;
  void add(const std::string& head) {
    std::lock_guard lock(mutex);
    heads.push_back(head);
  }
  bool any(const std::string& needle) {
    std::lock_guard lock(mutex);
    for (const auto& h : heads)
      if (h.find(needle) != std::string::npos) return true;
    return false;
  }
};

// Content-Length counts the bytes of the text, 21 for "<title>origin</title>", and Connection:
// close ends the exchange after one answer.
std::string page(const std::string& text) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

TEST(CardWindow, StealthCardUsesTheZvpnProxyOnlyWhileConnected) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";

  // The variable has to name the fake endpoint before the manager connects, and the endpoint has
  // to outlive the manager's use of it.
  FakeZvpnEndpoint endpoint;
  ::setenv(privacy::kOrbitalEndpointVariable, endpoint.base_url().c_str(), 1);
  auto zvpn = std::make_shared<privacy::ZvpnManager>();
  auto connected = ovex::test::get_in_time(
      boost::asio::co_spawn(Runtime::global().context(), zvpn->connect(std::nullopt),
                            boost::asio::use_future),
      "ZVPN to connect");
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_EQ(zvpn->get_proxy_config_blocking(),
            std::optional<std::string>(privacy::kZvpnProxyAddress));

  Seen direct, proxied;
  RawServer origin([&](const std::string& head) {
    direct.add(head);
    return page("<title>origin</title>");
  });
  // Answers every request itself and forwards nothing, so a stealth request that arrives here
  // leaves no trace at the origin. The port is fixed because it must match the address the manager
  // hands out.
  RawServer proxy(
      [&](const std::string& head) {
        proxied.add(head);
        return page("<title>proxied</title>");
      },
      8888);
  // Without the port, the stealth card would talk to whatever else holds 8888, or to nothing.
  ASSERT_TRUE(proxy.bound());

  auto app = std::make_shared<shell::App>(shell::AppOptions{});
  auto manager = std::make_shared<app::EmbeddedWebviewManager>();
  std::vector<Result<std::string>> created;
  bool timed_out = false;
  // Generous: the first start of two web processes on two busy cores has
  // taken close to 20 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);

  ::testing::internal::CaptureStdout();
  // Runs inside app->run. The manager is registered before the cards are created, because the
  // stealth lookup finds no proxy in a state that holds no manager.
  app->set_setup_hook([&](shell::App& a) -> Result<void> {
    a.state().manage(zvpn);
    const app::WebviewBounds bounds{40, 40, 320, 240};
    created.push_back(manager->create_webview(a, "s1", origin.url("/stealth"), bounds, true));
    created.push_back(manager->create_webview(a, "n1", origin.url("/normal"), bounds, false));
    return {};
  });
  struct Poll {
    std::function<bool()> done;
  } poll{[&] {
    // Both cards must have been seen before the loop may end, since their pages load in no fixed
    // order.
    if (proxied.any("/stealth") && direct.any("GET /normal")) return true;
    // Ends the loop even when a card never loads. The flag lets the test report that after run has
    // returned.
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      return true;
    }
    return false;
  }};
  // Checks every 50 ms on the GTK loop. The pair only points at poll and app, which both outlive
  // the run.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::pair<Poll*, shell::App*>*>(data);
        if (!p->first->done()) return G_SOURCE_CONTINUE;
        p->second->quit();
        return G_SOURCE_REMOVE;
      },
      new std::pair<Poll*, shell::App*>(&poll, app.get()));
  auto ran = app->run(ovex::app::build_packaged_context());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran) << ran.error();

  // Guards the indexing below: the vector stays short if the hook did not run to its end.
  ASSERT_EQ(created.size(), 2u);
  ASSERT_TRUE(created[0]) << created[0].error();
  EXPECT_EQ(*created[0], "card-webview-s1");
  ASSERT_TRUE(created[1]) << created[1].error();
  EXPECT_FALSE(timed_out) << "the proxy and the origin must each see their card";
  // A client sends a plain HTTP proxy the whole URL in its request line, but sends an origin only
  // the path. Finding the full URL here shows that the card treated this server as a proxy.
  EXPECT_TRUE(proxied.any("GET " + origin.url("/stealth")));
  EXPECT_TRUE(proxied.any(std::string("User-Agent: ") + app::kStealthUserAgent));
  EXPECT_FALSE(proxied.any("/normal")) << "the normal card goes direct";
  EXPECT_FALSE(direct.any("/stealth")) << "the stealth card never goes direct";
  EXPECT_TRUE(direct.any(std::string("User-Agent: ") + app::kNormalUserAgent));
  const auto routing =
      out.find("[Embedded Webview] 🛡️ Routing through ZVPN: http://127.0.0.1:8888\n");
  const auto stealth = out.find("[Embedded Webview] 🛡️ Created STEALTH window for card: s1\n");
  // Both lines must be found before their places are compared: npos is the largest value, so a
  // missing creation line would otherwise pass as coming later.
  ASSERT_NE(routing, std::string::npos) << out;
  ASSERT_NE(stealth, std::string::npos) << out;
  EXPECT_LT(routing, stealth);
  EXPECT_NE(out.find("[Embedded Webview] Created fully fledged window for card: n1\n"),
            std::string::npos);
  ::unsetenv(privacy::kOrbitalEndpointVariable);
}

// A missing manager and one that never connected give the same empty answer, so a stealth card has
// no proxy to use in either state.
TEST(CardWindow, StealthProxyQueryFollowsTheZvpnState) {
  ipc::SharedState state;
  EXPECT_EQ(app::zvpn_stealth_proxy(state), std::nullopt) << "no manager registered";
  state.manage(std::make_shared<privacy::ZvpnManager>());
  EXPECT_EQ(app::zvpn_stealth_proxy(state), std::nullopt) << "disconnected";
}

}  // namespace
