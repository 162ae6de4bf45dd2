// The six dns_ commands through the real router, from raw JSON text as the page
// sends it, against the unbound servers of the suite.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "../ipc/test_app.h"
#include "core/log.h"
#include "core/runtime.h"
#include "dns_test_servers.h"
#include "privacy/secure_dns_commands.h"

namespace ovex::privacy {
namespace {

namespace asio = boost::asio;
using ipc::test_support::Harness;
using testing::DnsTestServers;

// Sends commands by name and JSON text through the harness's router and compares the replies,
// mostly as whole texts, so key order and number format count too. Each test gets a new SecureDns
// behind an async lock, while the DNS servers are shared by the suite. The service starts without
// a resolver: a test must call initialise() before it expects a lookup to succeed. Two tests build
// their own service instead, one to overlap requests on a thread pool and one to make the start-up
// task fail.
class SecureDnsCommands : public ::testing::Test {
 protected:
  // GoogleTest runs this before it builds the first fixture, and dns_ needs that, as its
  // initialiser already reads servers_.
  static void SetUpTestSuite() { servers_ = &testing::dns_test_servers(); }

  void SetUp() override {
    register_secure_dns_commands(harness_.router);
    harness_.app->state().manage(dns_);
  }

  // Runs the start-up task to its end on the harness's io_context. The task is detached, so a
  // failure does not show here but in the later lookups.
  void initialise() {
    asio::co_spawn(harness_.io, initialise_secure_dns(dns_), asio::detached);
    // An io_context that has run out of work stays stopped, and running it again would return at
    // once without the new task. restart() clears that state.
    harness_.io.restart();
    ovex::test::run_in_time(harness_.io, "secure DNS to start");
  }

  // The reply as JSON text, or the error text prefixed with "error: ".
  std::string call(const std::string& command, std::string_view args = "{}") {
    // Three outcomes are kept apart: the router did not take the command, it took it but no reply
    // came, or the reply holds a value or an error.
    auto outcome = harness_.call(command, args);
    EXPECT_TRUE(outcome.taken) << command;
    if (!outcome.reply) return "no reply";
    if (!*outcome.reply) return "error: " + outcome.reply->error();
    return dump(**outcome.reply);
  }

  Json stats() { return Json::parse(call("dns_get_stats")); }

  static inline DnsTestServers* servers_ = nullptr;
  Harness harness_;
  // Shared ownership lets the start-up task and the application state refer to the same service as
  // the test.
  SecureDnsService dns_ =
      std::make_shared<AsyncRwLock<SecureDns>>("cloudflare", servers_->settings());
};

TEST_F(SecureDnsCommands, AllSixAreRegistered) {
  for (const char* name : {"dns_resolve", "dns_get_config", "dns_set_provider", "dns_get_stats",
                           "dns_clear_cache", "dns_leak_test"}) {
    EXPECT_TRUE(harness_.router.is_registered(name)) << name;
  }
}

// The refused lookup counts in the total and for the provider, but not as a failure. Of the four
// lookups, the first is refused, the second goes to the server and the last two are cache hits, so
// the hit rate is 2 / 4 = 50%.
TEST_F(SecureDnsCommands, ResolveBeforeAndAfterTheStartUpTask) {
  EXPECT_EQ(call("dns_resolve", R"({"domain": "two.ovex.test"})"),
            "error: Resolver not initialized. Call init() first");
  initialise();
  EXPECT_EQ(call("dns_resolve", R"({"domain": "two.ovex.test"})"),
            R"(["192.0.2.10","192.0.2.11"])");
  EXPECT_EQ(call("dns_resolve", R"({"domain": "two.ovex.test"})"),
            R"(["192.0.2.10","192.0.2.11"])");
  EXPECT_EQ(call("dns_resolve", R"({"domain": "two.ovex.test"})"),
            R"(["192.0.2.10","192.0.2.11"])");
  Json s = stats();
  EXPECT_EQ(s["queries_total"], 4);
  EXPECT_EQ(s["queries_cached"], 2);
  EXPECT_EQ(s["queries_failed"], 0);
  EXPECT_DOUBLE_EQ(s["cache_hit_rate"].get<double>(), 50.0);
  EXPECT_EQ(s["per_provider"], Json::parse(R"({"cloudflare": 4})"));
}

// Arguments are checked before the service is reached, so even per_provider stays empty, unlike
// after a lookup refused for want of a resolver.
TEST_F(SecureDnsCommands, BadArgumentsAreRefusedAndCountNothing) {
  initialise();
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  // A key that is present with null is a type error, while an absent key is reported as missing.
  const Case cases[] = {
      {"dns_resolve", R"({"domain": 5})",
       "error: invalid args `domain` for command `dns_resolve`: invalid type: integer `5`, "
       "expected a string"},
      {"dns_resolve", R"({})",
       "error: invalid args `domain` for command `dns_resolve`: missing required key `domain`"},
      {"dns_set_provider", R"({"provider": null})",
       "error: invalid args `provider` for command `dns_set_provider`: invalid type: null, "
       "expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.error) << c.args;
  EXPECT_EQ(call("dns_get_stats"),
            R"({"queries_total":0,"queries_cached":0,"queries_failed":0,"average_latency_ms":0.0,)"
            R"("cache_size":0,"cache_hit_rate":0.0,"provider":"cloudflare","per_provider":{}})");
}

TEST_F(SecureDnsCommands, ProviderConfigAndCache) {
  initialise();
  EXPECT_EQ(call("dns_get_config"),
            R"({"provider":"cloudflare","doh_endpoint":"https://cloudflare-dns.com/dns-query",)"
            R"("dot_endpoint":"1.1.1.1:853"})");
  EXPECT_EQ(call("dns_set_provider", R"({"provider": "google"})"), "null");
  EXPECT_EQ(call("dns_get_config"),
            R"({"provider":"google","doh_endpoint":"https://dns.google/dns-query",)"
            R"("dot_endpoint":"8.8.8.8:853"})");
  // Provider names are matched by exact case. "Quad9" is accepted without an error but selects the
  // cloudflare configuration.
  EXPECT_EQ(call("dns_set_provider", R"({"provider": "Quad9"})"), "null");
  EXPECT_EQ(Json::parse(call("dns_get_config"))["provider"], "cloudflare");

  // The provider changes what dns_get_config reports, yet lookups still go to the address in the
  // test settings, which is why a test name resolves here.
  EXPECT_EQ(call("dns_resolve", R"({"domain": "one.ovex.test"})"), R"(["192.0.2.20"])");
  EXPECT_EQ(call("dns_clear_cache"), "null");
  EXPECT_EQ(stats()["cache_size"], 0);
  EXPECT_EQ(call("dns_resolve", R"({"domain": "one.ovex.test"})"), R"(["192.0.2.20"])");
  Json s = stats();
  // Zero hits after two lookups of one name shows that the clear in between sent the second one
  // back to the server.
  EXPECT_EQ(s["queries_cached"], 0);
  EXPECT_EQ(s["cache_size"], 1);
}

TEST_F(SecureDnsCommands, FailedLookupPassesTheTextUnchanged) {
  initialise();
  EXPECT_EQ(call("dns_resolve", R"({"domain": "missing.ovex.test"})"),
            "error: DNS lookup failed: no record found for missing.ovex.test. (NXDOMAIN)");
  EXPECT_EQ(stats()["queries_failed"], 1);
}

TEST_F(SecureDnsCommands, LeakTest) {
  initialise();
  Json result = Json::parse(call("dns_leak_test"));
  EXPECT_EQ(result["leaked"], false);
  EXPECT_EQ(result["configured_provider"], "cloudflare");
  // The plain server lists the two addresses in this order. The verdict compares them as a set, so
  // order does not make a leak.
  EXPECT_EQ(result["detected_resolvers"], Json::parse(R"(["192.0.2.2","192.0.2.1"])"));
  // 12 random hex digits and a fixed suffix of 29 characters.
  EXPECT_EQ(result["test_domain"].get<std::string>().size(), 41u);
  EXPECT_TRUE(result["timestamp"].is_number_integer());
}

// Overlapping commands on a multi-threaded runtime: the lock orders them, so
// every lookup is counted once and each name reaches the server at most once.
TEST_F(SecureDnsCommands, OverlappingCommandsOnManyThreads) {
  Runtime runtime(4);
  // Declared after the runtime: its kept TLS connection must close before the
  // io_context it belongs to goes away.
  auto dns = std::make_shared<AsyncRwLock<SecureDns>>("cloudflare", servers_->settings());
  ipc::CommandRouter router(runtime.executor());
  register_secure_dns_commands(router);
  auto app = std::make_shared<ipc::test_support::TestApp>();
  app->state().manage(dns);
  // The start-up must be finished before the first request is routed, or early lookups would be
  // refused for lack of a resolver.
  ovex::test::get_in_time(
      asio::co_spawn(runtime.executor(), initialise_secure_dns(dns), asio::use_future),
      "secure DNS to start");

  const std::vector<std::string> names{"two.ovex.test", "one.ovex.test", "six.ovex.test"};
  // One promise per request, sized up front: the reply callbacks hold a reference to this vector
  // and index it from the runtime's threads, so it must not be resized.
  std::vector<std::promise<Result<Json>>> replies(30);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Of i = 0 to 29, the six values 4, 9, 14, 19, 24 and 29 ask for statistics, which leaves 24
    // lookups spread over the three names.
    bool stats = i % 5 == 4;
    ipc::Request request{stats ? "dns_get_stats" : "dns_resolve",
                         stats ? Json::object() : Json{{"domain", names[i % names.size()]}}, app,
                         std::make_shared<ipc::test_support::TestWindow>(),
                         [&replies, i](Result<Json> r) { replies[i].set_value(std::move(r)); }};
    ASSERT_TRUE(router.route(std::move(request)));
  }
  for (auto& reply : replies) ASSERT_TRUE(ovex::test::get_in_time(reply.get_future(), "a reply"));
  auto service = dns->blocking_read();
  auto stats = service->get_stats();
  EXPECT_EQ(stats.queries_total, 24u);
  EXPECT_EQ(stats.queries_failed, 0u);
  // The first lookup of each name misses and the rest hit: 24 - 3 = 21. Two lookups of one name
  // running side by side could both miss and lower this.
  EXPECT_EQ(stats.queries_cached, 24u - names.size());
  EXPECT_EQ(service->resolver()->tls_connections_opened(), 1u);
}

// The task is detached and returns nothing to its caller, so the log record is the one place where
// the cause appears.
TEST_F(SecureDnsCommands, StartUpTaskLogsItsFailure) {
  auto settings = servers_->settings();
  settings.resolver_address = "not-an-address";
  auto dns = std::make_shared<AsyncRwLock<SecureDns>>("cloudflare", settings);
  // The sink must exist before the task runs, or it would miss the record.
  log::CaptureSink sink;
  asio::co_spawn(harness_.io, initialise_secure_dns(dns), asio::detached);
  harness_.io.restart();
  ovex::test::run_in_time(harness_.io, "secure DNS to fail to start");
  auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, kSecureDnsLogTarget);
  EXPECT_EQ(records[0].message, "[SecureDNS] Init failed: invalid socket address syntax");
  EXPECT_FALSE(dns->blocking_read()->has_resolver());
}

}  // namespace
}  // namespace ovex::privacy
