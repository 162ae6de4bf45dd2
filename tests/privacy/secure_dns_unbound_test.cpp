// SecureDns against real unbound servers on 127.0.0.1: one speaking DNS over TLS
// with a certificate of a test CA, one plain, for the leak test.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>

#include "core/log.h"
#include "core/runtime.h"
#include "dns_test_servers.h"
#include "privacy/secure_dns.h"
#include "support/eventually.h"

namespace ovex::privacy {
namespace {

namespace asio = boost::asio;
using testing::DnsTestServers;
using testing::UnboundServer;

// Runs SecureDns coroutines on a two-thread runtime while the test thread waits for each result,
// so the steps of a test happen one after another. Most tests take a copy of the shared servers'
// settings, change what the case needs, pass it to ready() and then check answers, counters and
// log records together. The servers live for the whole suite and can tell which names they were
// asked, so a test that relies on this uses names of its own. Whether an answer came from the
// cache or the server is read from the counters and from the "Resolved" log lines.
class SecureDnsUnbound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_ = &testing::dns_test_servers(); }

  // Returns a copy, so a test can change it without touching the others. It is static because the
  // default argument of ready() calls it, which a non-static member could not serve.
  static SecureDnsSettings settings() { return servers_->settings(); }

  // Blocks the test thread, with a time limit, until the coroutine ends on the runtime. Do not
  // call it from a runtime thread, which would then wait for work it may have to do itself.
  template <class T>
  T run(asio::awaitable<T> task) {
    return ovex::test::get_in_time(
        asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future), "a task to end");
  }

  // A failed init() is recorded but does not end the test, as a fatal assertion cannot be used in
  // a function that returns a value.
  std::unique_ptr<SecureDns> ready(SecureDnsSettings s = settings()) {
    auto dns = std::make_unique<SecureDns>("cloudflare", std::move(s));
    auto initialised = run(dns->init());
    EXPECT_TRUE(initialised) << initialised.error();
    return dns;
  }

  static inline DnsTestServers* servers_ = nullptr;
  // As a fixture member it outlives the SecureDns objects, which are locals of the test bodies.
  // Their kept TLS connections must close before the io_context goes away.
  Runtime runtime_{2};
};

using Addresses = std::vector<std::string>;

TEST_F(SecureDnsUnbound, AnswersAddressesInAnswerOrder) {
  struct Case {
    std::string name;
    Addresses expected;
  };
  // Case and a final dot do not change the answer. In long6 the address has two zero runs of equal
  // length, 2001:db8:0:0:1:0:0:1, and the first one is shortened. The last two names need no
  // server: one comes from the hosts file and the other is already an address.
  const Case cases[] = {
      {"two.ovex.test", {"192.0.2.10", "192.0.2.11"}},
      {"TWO.ovex.test.", {"192.0.2.10", "192.0.2.11"}},
      {"six.ovex.test", {"2001:db8::5"}},
      {"long6.ovex.test", {"2001:db8::1:0:0:1"}},
      {"hosts-only.ovex.test", {"192.0.2.99"}},
      {"192.0.2.77", {"192.0.2.77"}},
  };
  auto dns = ready();
  for (const auto& c : cases) {
    auto answer = run(dns->resolve(c.name));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
  EXPECT_FALSE(servers_->secure.was_asked("hosts-only.ovex.test"));
  auto stats = dns->get_stats();
  // The hosts file name and the literal address count as queries too, which makes six.
  EXPECT_EQ(stats.queries_total, std::size(cases));
  EXPECT_EQ(stats.queries_failed, 0u);
  EXPECT_GT(stats.average_latency_ms, 0.0);
  // One TLS session served every name that went to the server.
  EXPECT_EQ(dns->resolver()->tls_connections_opened(), 1u);
}

TEST_F(SecureDnsUnbound, RepeatedNameIsServedFromTheCache) {
  auto dns = ready();
  ASSERT_TRUE(run(dns->resolve("one.ovex.test")));
  double first_latency = dns->get_stats().average_latency_ms;

  log::CaptureSink sink;
  auto second = run(dns->resolve("one.ovex.test"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, Addresses{"192.0.2.20"});
  auto stats = dns->get_stats();
  EXPECT_EQ(stats.queries_cached, 1u);
  EXPECT_DOUBLE_EQ(stats.cache_hit_rate, 50.0);
  // A cache hit leaves the average as it was. Counting it as a sample would pull the figure down
  // with each repeat.
  EXPECT_DOUBLE_EQ(stats.average_latency_ms, first_latency);
  EXPECT_TRUE(sink.contains("[SecureDNS] Cache hit for one.ovex.test"));

  ASSERT_TRUE(run(dns->resolve("one.ovex.test")));
  stats = dns->get_stats();
  EXPECT_EQ(stats.queries_total, 3u);
  EXPECT_EQ(stats.queries_cached, 2u);
  // Two hits in three lookups. The provider's own count below includes the hits as well, hence 3.
  EXPECT_NEAR(stats.cache_hit_rate, 66.67, 0.01);
  EXPECT_EQ(dump(to_json(stats)).find("\"per_provider\":{\"cloudflare\":3}") != std::string::npos,
            true);
}

TEST_F(SecureDnsUnbound, ExpiredAnswerGoesBackToTheServer) {
  // The clock function holds its own share of the time point, so the test can move time by hand
  // while the service reads it. Time is moved only between calls to run(), when no lookup is in
  // progress.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  auto s = settings();
  s.clock = [now] { return *now; };
  auto dns = ready(s);
  log::CaptureSink sink;
  ASSERT_TRUE(run(dns->resolve("one.ovex.test")));
  *now += std::chrono::seconds(299);
  ASSERT_TRUE(run(dns->resolve("one.ovex.test")));
  // An answer is valid for 300 seconds: at 299 it is still a hit, at exactly 300 it has expired.
  // The hit at 299 does not extend its life.
  EXPECT_EQ(dns->get_stats().queries_cached, 1u);
  *now += std::chrono::seconds(1);
  // Still stored, so still counted, until the next lookup finds it expired.
  EXPECT_EQ(dns->get_stats().cache_size, 1u);
  auto again = run(dns->resolve("one.ovex.test"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Addresses{"192.0.2.20"});
  auto stats = dns->get_stats();
  EXPECT_EQ(stats.queries_cached, 1u);
  // The new answer takes the place of the expired one instead of being stored beside it.
  EXPECT_EQ(stats.cache_size, 1u);
  auto messages = sink.messages();
  // One line for the first lookup and one for the lookup after expiry. The hit in between writes
  // no such line.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.starts_with("[SecureDNS] Resolved one.ovex.test -> ");
                          }),
            2);
}

TEST_F(SecureDnsUnbound, ClearCacheSendsTheNextLookupToTheServer) {
  auto dns = ready();
  log::CaptureSink sink;
  ASSERT_TRUE(run(dns->resolve("two.ovex.test")));
  dns->clear_cache();
  EXPECT_EQ(dns->get_stats().cache_size, 0u);
  ASSERT_TRUE(run(dns->resolve("two.ovex.test")));
  auto messages = sink.messages();
  // The elapsed time follows the opening bracket and varies, so only the text before it is
  // compared.
  auto resolved = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with(
        "[SecureDNS] Resolved two.ovex.test -> [\"192.0.2.10\", \"192.0.2.11\"] (");
  });
  EXPECT_EQ(resolved, 2);
  EXPECT_TRUE(sink.contains("[SecureDNS] Cache cleared"));
  auto stats = dns->get_stats();
  EXPECT_EQ(stats.queries_cached, 0u);
  EXPECT_EQ(stats.cache_size, 1u);
}

TEST_F(SecureDnsUnbound, LookupBeforeInitIsRefused) {
  SecureDns dns("cloudflare", settings());
  auto answer = run(dns.resolve("two.ovex.test"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Resolver not initialized. Call init() first");
  // The refusal is counted in queries_total and per_provider but not in queries_failed, which is
  // for lookups that a resolver tried.
  EXPECT_EQ(dump(to_json(dns.get_stats())),
            R"({"queries_total":1,"queries_cached":0,"queries_failed":0,"average_latency_ms":0.0,)"
            R"("cache_size":0,"cache_hit_rate":0.0,"provider":"cloudflare",)"
            R"("per_provider":{"cloudflare":1}})");
}

// In the cases that fail on the certificate or its name, the query must not leave at all: the
// secure server is not asked, and there is no fallback to the plain one.
TEST_F(SecureDnsUnbound, FailuresAreReportedAndNothingGoesOutInPlain) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(SecureDnsSettings&)> change;
    std::string cause;
    bool reaches_secure_server;
  };
  // Each case has its own name, so was_asked() on the shared servers cannot report a query from
  // another case. A TLS name written as an address is compared with the certificate's IP
  // addresses, which gives a different error text. With ca_file cleared the system's store is
  // used, and that does not know the test CA.
  const Case cases[] = {
      {"no such name", "missing.ovex.test", [](SecureDnsSettings&) {},
       "no record found for missing.ovex.test. (NXDOMAIN)", true},
      {"wrong TLS name", "wrongname.ovex.test",
       [](SecureDnsSettings& s) { s.tls_name = "other.ovex.test"; },
       "certificate verify failed: hostname mismatch", false},
      {"TLS name given as an address", "ipname.ovex.test",
       [](SecureDnsSettings& s) { s.tls_name = "127.0.0.1"; },
       "certificate verify failed: IP address mismatch", false},
      {"no TLS name", "noname.ovex.test", [](SecureDnsSettings& s) { s.tls_name = ""; },
       "no TLS server name to verify", false},
      {"untrusted certificate", "untrusted.ovex.test",
       [](SecureDnsSettings& s) { s.ca_file = servers_->other_pki.ca_file.string(); },
       "certificate verify failed: unable to get local issuer certificate", false},
      {"system trust store", "systemstore.ovex.test",
       [](SecureDnsSettings& s) { s.ca_file.clear(); }, "certificate verify failed", false},
      {"nobody listening", "closed.ovex.test",
       [](SecureDnsSettings& s) { s.resolver_port = testing::unused_port(); }, "Connection refused",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings();
    c.change(s);
    // init() is expected to succeed with all of these settings, even when nobody listens. The
    // fault shows at the first lookup.
    auto dns = ready(s);
    auto answer = run(dns->resolve(c.name));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("DNS lookup failed: ")) << answer.error();
    EXPECT_NE(answer.error().find(c.cause), std::string::npos) << answer.error();
    auto stats = dns->get_stats();
    EXPECT_EQ(stats.queries_failed, 1u);
    // Failures are not cached, so the next lookup of the name would try again.
    EXPECT_EQ(stats.cache_size, 0u);
    EXPECT_EQ(servers_->secure.was_asked(c.name), c.reaches_secure_server);
    EXPECT_FALSE(servers_->plain.was_asked(c.name));
  }
}

TEST_F(SecureDnsUnbound, ProviderSwitchKeepsCacheAndCounters) {
  auto dns = ready();
  ASSERT_TRUE(run(dns->resolve("two.ovex.test")));

  log::CaptureSink sink;
  auto switched = run(dns->set_provider("google"));
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(dump(to_json(dns->get_config())),
            R"({"provider":"google","doh_endpoint":"https://dns.google/dns-query",)"
            R"("dot_endpoint":"8.8.8.8:853"})");
  EXPECT_TRUE(sink.contains("[SecureDNS] Switching provider from cloudflare to google"));
  // Switching runs the initialisation again with the new provider, which builds a new resolver but
  // leaves the cache and counters alone.
  EXPECT_TRUE(sink.contains("[SecureDNS] Initialized with provider: google"));
  EXPECT_TRUE(sink.contains("[SecureDNS] Provider switched to google"));

  ASSERT_TRUE(run(dns->resolve("two.ovex.test")));
  ASSERT_TRUE(run(dns->resolve("one.ovex.test")));
  auto stats = dns->get_stats();
  EXPECT_EQ(stats.queries_total, 3u);
  EXPECT_EQ(stats.queries_cached, 1u);
  EXPECT_EQ(stats.provider, "google");
  // A lookup is counted for the provider in force when it is made, even when the cache answers:
  // google has the hit on two.ovex.test and the new lookup of one.ovex.test.
  EXPECT_EQ(stats.per_provider,
            (std::map<std::string, std::uint64_t>{{"cloudflare", 1}, {"google", 2}}));

  // A name that is not known exactly as written falls back to the cloudflare configuration and
  // still counts as success. The log line keeps the name as it was given.
  for (const char* name : {"Quad9", "x", ""}) {
    ASSERT_TRUE(run(dns->set_provider(name)));
    EXPECT_EQ(dns->get_config().provider, "cloudflare") << name;
    EXPECT_EQ(dns->get_config().dot_endpoint, "1.1.1.1:853") << name;
  }
  EXPECT_TRUE(sink.contains("[SecureDNS] Provider switched to Quad9"));
  ASSERT_TRUE(run(dns->set_provider("quad9")));
  EXPECT_EQ(dns->get_config(),
            (DnsConfig{"quad9", "https://dns.quad9.net/dns-query", "9.9.9.9:853"}));
  EXPECT_EQ(dns->get_stats().queries_total, 3u);
  EXPECT_EQ(dns->get_stats().cache_size, 2u);
}

TEST_F(SecureDnsUnbound, InitFailureLeavesTheServiceWithoutResolver) {
  auto s = settings();
  s.resolver_address = "not-an-address";
  SecureDns dns("cloudflare", s);
  auto initialised = run(dns.init());
  ASSERT_FALSE(initialised);
  EXPECT_EQ(initialised.error(), "invalid socket address syntax");
  EXPECT_FALSE(dns.has_resolver());
  // The switch fails on the same bad address, but the provider has already changed by then and is
  // not put back. The service reports google and still refuses lookups.
  auto switched = run(dns.set_provider("google"));
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), "invalid socket address syntax");
  EXPECT_EQ(dns.get_config().provider, "google");
  EXPECT_EQ(run(dns.resolve("two.ovex.test")).error(),
            "Resolver not initialized. Call init() first");
}

TEST_F(SecureDnsUnbound, ConnectionClosedByTheServerIsReplaced) {
  // A server of its own, because restarting a shared one would disturb other tests. It uses the
  // shared certificate, so the CA and TLS name in the settings still fit.
  UnboundServer own{{.local_data = {"kept.ovex.test. A 192.0.2.30"},
                     .tls_cert = servers_->pki.server_cert,
                     .tls_key = servers_->pki.server_key}};
  auto s = settings();
  s.resolver_port = own.port();
  auto dns = ready(s);
  ASSERT_TRUE(run(dns->resolve("kept.ovex.test")));
  own.restart();
  // Without this the second lookup would be answered from the cache and would not touch the dead
  // connection.
  dns->clear_cache();
  auto again = run(dns->resolve("kept.ovex.test"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Addresses{"192.0.2.30"});
  // One connection before the restart and one after it. The caller sees neither an error nor a
  // failed query.
  EXPECT_EQ(dns->resolver()->tls_connections_opened(), 2u);
  EXPECT_EQ(dns->get_stats().queries_failed, 0u);
}

TEST_F(SecureDnsUnbound, LeakTestVerdicts) {
  struct Case {
    const char* what;
    std::string who_am_i;
    bool init;
    bool servers_down;
    bool leaked;
    Addresses detected;
  };
  // detected lists what the plain lookup returned. It is a leak when that list is not empty and
  // differs, as a set, from the secure answer, and a missing secure answer counts as different.
  // With no plain answer there is nothing to report, so "secure answer only" and "both down" are
  // not leaks.
  const Case cases[] = {
      {"same set in another order",
       "same.whoami.ovex.test",
       true,
       false,
       false,
       {"192.0.2.2", "192.0.2.1"}},
      {"different set", "diff.whoami.ovex.test", true, false, true, {"198.51.100.7"}},
      {"no secure resolver",
       "same.whoami.ovex.test",
       false,
       false,
       true,
       {"192.0.2.2", "192.0.2.1"}},
      {"secure answer only", "secureonly.whoami.ovex.test", true, false, false, {}},
      {"plain answer only", "plainonly.whoami.ovex.test", true, false, true, {"198.51.100.8"}},
      {"both down", "same.whoami.ovex.test", true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings();
    s.who_am_i_name = c.who_am_i;
    if (c.servers_down) {
      // One closed port serves for both the secure resolver and the plain servers, so neither
      // lookup gets an answer.
      std::uint16_t closed = testing::unused_port();
      s.resolver_port = closed;
      s.leak_test_servers = {{asio::ip::make_address("127.0.0.1"), closed}};
    }
    auto dns = std::make_unique<SecureDns>("cloudflare", s);
    if (c.init) {
      ASSERT_TRUE(run(dns->init()));
    }
    // The lookup stands first in the condition so that it runs in every case and gives the
    // counters something to hold. It may fail where the servers are down or init() was skipped.
    ASSERT_TRUE(run(dns->resolve("one.ovex.test")) || c.servers_down || !c.init);
    auto before = dump(to_json(dns->get_stats()));

    log::CaptureSink sink;
    auto started = std::chrono::system_clock::now();
    LeakTestResult result = run(dns->leak_test());
    EXPECT_EQ(result.leaked, c.leaked);
    EXPECT_EQ(result.detected_resolvers, c.detected);
    EXPECT_EQ(result.configured_provider, "cloudflare");
    // The leak test leaves no trace: counters, cache size and average latency are unchanged, and
    // nothing is logged.
    EXPECT_EQ(dump(to_json(dns->get_stats())), before);
    EXPECT_TRUE(sink.records().empty());

    // Fatal on purpose, since the checks below step 12 characters into the string. 41 is 12 hex
    // digits plus the 29 characters of the suffix.
    ASSERT_EQ(result.test_domain.size(), 41u) << result.test_domain;
    EXPECT_TRUE(std::all_of(result.test_domain.begin(), result.test_domain.begin() + 12,
                            [](char ch) { return std::isxdigit(ch) && !std::isupper(ch); }));
    EXPECT_EQ(result.test_domain.substr(12), SecureDns::kTestDomainSuffix);
    // Ten digits means whole seconds since 1970; milliseconds would have thirteen.
    EXPECT_EQ(std::to_string(result.timestamp).size(), 10u);
    auto started_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
    // One second of slack on either side allows for a second that turns over during the call.
    EXPECT_LE(started_seconds - 1, result.timestamp);
    EXPECT_LE(result.timestamp, started_seconds + 1);
    // The random name is reported in the result, but the plain server is not asked for it.
    EXPECT_FALSE(servers_->plain.was_asked(result.test_domain));
  }
}

TEST_F(SecureDnsUnbound, LeakTestDrawsAFreshNameEachTime) {
  auto dns = ready();
  auto first = run(dns->leak_test());
  auto second = run(dns->leak_test());
  EXPECT_NE(first.test_domain, second.test_domain);
  auto json = to_json(first);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The order matters as well: the keys must come out as they were inserted, not sorted by name,
  // which would put configured_provider first.
  EXPECT_EQ(keys, (std::vector<std::string>{"leaked", "configured_provider", "detected_resolvers",
                                            "test_domain", "timestamp"}));
  EXPECT_TRUE(json["timestamp"].is_number_integer());
}

}  // namespace
}  // namespace ovex::privacy
