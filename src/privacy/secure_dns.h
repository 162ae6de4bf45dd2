#pragma once

// The browser's own resolver: host names to addresses through one DNS-over-TLS
// name server of a public provider, with an answer cache and query statistics,
// plus a leak test that compares what the secure and a plain resolver see.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "privacy/secure_dns_resolver.h"

namespace ovex::privacy {

inline constexpr std::string_view kSecureDnsLogTarget = "ovex_browser_lib::secure_dns";
inline constexpr std::string_view kSecureDnsServerVariable = "OVEX_SECURE_DNS_SERVER";
inline constexpr std::string_view kLeakTestServersVariable = "OVEX_DNS_LEAK_TEST_SERVERS";

struct DnsConfig {
  std::string provider;
  std::string doh_endpoint;
  std::optional<std::string> dot_endpoint;

  bool operator==(const DnsConfig&) const = default;
};
Json to_json(const DnsConfig& config);

struct CacheEntry {
  std::vector<std::string> addresses;
  std::chrono::steady_clock::time_point inserted;
  std::chrono::steady_clock::duration lifetime;
  std::uint64_t hits = 0;
};

class DnsCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kDefaultMaxEntries = 1000;

  // `clock` stands in for the monotonic clock (tests move time by hand).
  explicit DnsCache(std::size_t max_entries = kDefaultMaxEntries, Clock clock = {});

  // A live entry counts a hit and answers its addresses; an expired one is
  // removed and answers nothing.
  std::optional<std::vector<std::string>> get(const std::string& domain);
  void insert(const std::string& domain, std::vector<std::string> addresses,
              std::chrono::steady_clock::duration lifetime);
  void clear() { entries_.clear(); }

  std::size_t size() const { return entries_.size(); }
  std::size_t max_entries() const { return max_entries_; }
  const CacheEntry* find(const std::string& domain) const;

 private:
  std::chrono::steady_clock::time_point now() const;
  bool expired(const CacheEntry& entry, std::chrono::steady_clock::time_point now) const;

  std::unordered_map<std::string, CacheEntry> entries_;
  std::size_t max_entries_;
  Clock clock_;
};

struct DnsStats {
  std::uint64_t queries_total = 0;
  std::uint64_t queries_cached = 0;
  std::uint64_t queries_failed = 0;
  double average_latency_ms = 0.0;
  std::uint64_t cache_size = 0;
  double cache_hit_rate = 0.0;
  std::string provider;
  std::map<std::string, std::uint64_t> per_provider;
};
Json to_json(const DnsStats& stats);

struct LeakTestResult {
  bool leaked = false;
  std::string configured_provider;
  std::vector<std::string> detected_resolvers;
  std::string test_domain;
  std::int64_t timestamp = 0;
  // False when the plain lookup gave no answer: then nothing was compared, and
  // `leaked` false means only that no leak could be seen, not that none exists.
  bool completed = true;
  // Why the test could not compare, when it could not.
  std::optional<std::string> error;
};
Json to_json(const LeakTestResult& result);

// Where the service's outside services are. The defaults are the real ones;
// tests point them at servers of their own on the loopback interface.
struct SecureDnsSettings {
  // Replace the name-server address, port and TLS name of every provider. The
  // configuration that the service reports keeps the provider's own values.
  std::optional<std::string> resolver_address;
  std::optional<std::uint16_t> resolver_port;
  std::optional<std::string> tls_name;
  // Trust anchors for the name server's certificate; empty means the system's.
  std::string ca_file;
  // The plain resolvers of the leak test, each asked over UDP and over TCP.
  std::vector<boost::asio::ip::tcp::endpoint> leak_test_servers = default_leak_test_servers();
  // A name whose answer is the address from which the asking resolver reached
  // the operator of that name.
  std::string who_am_i_name = "whoami.akamai.net";
  std::string hosts_file = "/etc/hosts";
  DnsCache::Clock clock;

  static std::vector<boost::asio::ip::tcp::endpoint> default_leak_test_servers();

  // The built-in settings, with the outside servers replaced where the
  // environment names others: OVEX_SECURE_DNS_SERVER, one "address:port" that
  // stands for every provider's name server, and OVEX_DNS_LEAK_TEST_SERVERS,
  // "address:port" items separated by commas. Fails with the variable's name
  // and the item that does not parse.
  static Result<SecureDnsSettings> from_environment();
};

class SecureDns {
 public:
  static constexpr std::chrono::seconds kCacheLifetime{300};
  static constexpr std::string_view kTestDomainSuffix = ".leak-test.ovex-browser.local";

  explicit SecureDns(std::string_view provider, SecureDnsSettings settings = {});

  // Any name that is not exactly one of the three providers means cloudflare.
  static DnsConfig config_for_provider(std::string_view provider);
  // The name server of the configuration's provider row (its `dot_endpoint` is
  // not read), with the address, port and TLS name of `settings` where set.
  static Result<NameServer> nameserver_for_config(const DnsConfig& config,
                                                  const SecureDnsSettings& settings = {});

  // Builds the DNS-over-TLS resolver on the calling coroutine's executor.
  boost::asio::awaitable<Result<void>> init();
  boost::asio::awaitable<Result<std::vector<std::string>>> resolve(std::string domain);
  boost::asio::awaitable<Result<void>> set_provider(std::string provider);
  boost::asio::awaitable<LeakTestResult> leak_test();

  DnsConfig get_config() const { return config_; }
  DnsStats get_stats() const;
  void clear_cache();

  DnsCache& cache() { return cache_; }
  bool has_resolver() const { return resolver_ != nullptr; }
  const DnsResolver* resolver() const { return resolver_.get(); }

 private:
  ResolverOptions standard_options() const;

  SecureDnsSettings settings_;
  DnsConfig config_;
  std::shared_ptr<DnsResolver> resolver_;
  DnsCache cache_;
  std::map<std::string, std::uint64_t> per_provider_;
  std::uint64_t queries_total_ = 0;
  std::uint64_t queries_cached_ = 0;
  std::uint64_t queries_failed_ = 0;
  double total_latency_ms_ = 0.0;
  std::uint64_t resolved_queries_ = 0;
};

}  // namespace ovex::privacy
