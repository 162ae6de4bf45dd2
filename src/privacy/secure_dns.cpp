/*
 * Resolves host names over DNS-over-TLS and keeps count of how that went. The chosen provider
 * selects a row of fixed endpoints, from which init() builds the resolver; resolve() asks the
 * cache first, then that resolver, and stores what it learns. set_provider() changes the row and
 * runs init() again, while the cache and the counters carry over. leak_test() works beside this
 * path: it sends one lookup through the secure resolver and one through a plain resolver of its
 * own, and compares the two answers.
 */
#include "privacy/secure_dns.h"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "core/uuid.h"

namespace ovex::privacy {

namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace {

// The views point to string literals, so rows can be copied and referred to freely. `dot_endpoint`
// must keep the form "address:port", because nameserver_for_config splits it at the last colon. It
// holds an address rather than a name, so reaching the resolver needs no lookup first.
struct ProviderRow {
  std::string_view name;
  std::string_view dot_endpoint;
  std::string_view tls_name;
  std::string_view doh_endpoint;
};

// The providers' published DNS-over-TLS names, which their certificates carry.
constexpr ProviderRow kCloudflare{"cloudflare", "1.1.1.1:853", "cloudflare-dns.com",
                                  "https://cloudflare-dns.com/dns-query"};
constexpr ProviderRow kGoogle{"google", "8.8.8.8:853", "dns.google",
                              "https://dns.google/dns-query"};
constexpr ProviderRow kQuad9{"quad9", "9.9.9.9:853", "dns.quad9.net",
                             "https://dns.quad9.net/dns-query"};

// The match is exact and case-sensitive, and everything else falls through to the last line:
// "quad9" finds its row, while "Quad9" and an empty name give cloudflare. The returned reference
// is to a constant that lives as long as the program.
const ProviderRow& row_for(std::string_view provider) {
  if (provider == kQuad9.name) return kQuad9;
  if (provider == kGoogle.name) return kGoogle;
  return kCloudflare;
}

// Formats addresses for the log: two items a and b give ["a", "b"], no items give []. Nothing is
// escaped, which address text does not need.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += items[i];
    out += '"';
  }
  return out + "]";
}

std::vector<std::string> as_texts(const std::vector<asio::ip::address>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const auto& address : addresses) texts.push_back(address_text(address));
  return texts;
}

// Compares without regard to order or repeats: {a, b, a} equals {b, a}. The parameters are copies
// because sorting changes them, and sorting has to come first because std::unique drops only
// neighbouring duplicates.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

}  // namespace

Json to_json(const DnsConfig& config) {
  Json out = Json::object();
  out["provider"] = config.provider;
  out["doh_endpoint"] = config.doh_endpoint;
  out["dot_endpoint"] = config.dot_endpoint ? Json(*config.dot_endpoint) : Json(nullptr);
  return out;
}

Json to_json(const DnsStats& stats) {
  Json out = Json::object();
  out["queries_total"] = stats.queries_total;
  out["queries_cached"] = stats.queries_cached;
  out["queries_failed"] = stats.queries_failed;
  out["average_latency_ms"] = stats.average_latency_ms;
  out["cache_size"] = stats.cache_size;
  out["cache_hit_rate"] = stats.cache_hit_rate;
  out["provider"] = stats.provider;
  Json per_provider = Json::object();
  for (const auto& [name, count] : stats.per_provider) per_provider[name] = count;
  out["per_provider"] = std::move(per_provider);
  return out;
}

Json to_json(const LeakTestResult& result) {
  Json out = Json::object();
  out["leaked"] = result.leaked;
  out["configured_provider"] = result.configured_provider;
  out["detected_resolvers"] = result.detected_resolvers;
  out["test_domain"] = result.test_domain;
  out["timestamp"] = result.timestamp;
  out["completed"] = result.completed;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

DnsCache::DnsCache(std::size_t max_entries, Clock clock)
    : max_entries_(max_entries), clock_(std::move(clock)) {}

// An empty `clock_` means the real monotonic clock; calling an empty std::function would throw.
steady_clock::time_point DnsCache::now() const {
  return clock_ ? clock_() : steady_clock::now();
}

// The end of the lifetime is exclusive: an entry kept for 300 s is still served at 299 s and is
// expired at exactly 300 s.
bool DnsCache::expired(const CacheEntry& entry, steady_clock::time_point now) const {
  return now - entry.inserted >= entry.lifetime;
}

std::optional<std::vector<std::string>> DnsCache::get(const std::string& domain) {
  auto it = entries_.find(domain);
  if (it == entries_.end()) return std::nullopt;
  // Expiry is noticed only here and when insert() finds the cache full, so size() can include
  // entries whose lifetime is over.
  if (expired(it->second, now())) {
    entries_.erase(it);
    return std::nullopt;
  }
  // The hit count is what protects an entry from eviction in insert().
  ++it->second.hits;
  return it->second.addresses;
}

// Makes room before storing. A full cache first drops its expired entries; if that frees nothing,
// the entry with the fewest hits goes. With room for two and hits a=3, b=1, inserting c removes b.
// Storing a known domain replaces its addresses, restarts its lifetime and sets its hits back to
// 0.
void DnsCache::insert(const std::string& domain, std::vector<std::string> addresses,
                      steady_clock::duration lifetime) {
  auto current = now();
  if (entries_.size() >= max_entries_) {
    std::erase_if(entries_, [&](const auto& item) { return expired(item.second, current); });
  }
  // The second test keeps a limit of 0 from erasing the end iterator of an empty map.
  if (entries_.size() >= max_entries_ && !entries_.empty()) {
    auto victim = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // The strict comparison keeps the first entry met on a tie, and in an unordered map that
      // order is unspecified.
      if (it->second.hits < victim->second.hits) victim = it;
    }
    entries_.erase(victim);
  }
  entries_.insert_or_assign(domain, CacheEntry{std::move(addresses), current, lifetime, 0});
}

// Looks without side effects: no hit is counted and an expired entry is returned as it stands. The
// pointer is good until that entry is erased or the cache is cleared.
const CacheEntry* DnsCache::find(const std::string& domain) const {
  auto it = entries_.find(domain);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<asio::ip::tcp::endpoint> SecureDnsSettings::default_leak_test_servers() {
  using asio::ip::make_address;
  return {
      {make_address("8.8.8.8"), 53},
      {make_address("8.8.4.4"), 53},
      {make_address("2001:4860:4860::8888"), 53},
      {make_address("2001:4860:4860::8844"), 53},
  };
}

Result<SecureDnsSettings> SecureDnsSettings::from_environment() {
  SecureDnsSettings settings;
  const auto bad = [](std::string_view variable, std::string_view item, const std::string& why) {
    return fail(fmt::format("{}: \"{}\": {}", variable, item, why));
  };
  // getenv needs a terminated string, which data() of a view does not promise in general; it holds
  // here because the constants are views of whole literals.
  if (const char* server = std::getenv(kSecureDnsServerVariable.data())) {
    auto address = parse_socket_address(server);
    if (!address) return bad(kSecureDnsServerVariable, server, address.error());
    // Only address and port are replaced. `tls_name` stays unset, so the certificate is still
    // expected to carry the provider's name.
    settings.resolver_address = address->address().to_string();
    settings.resolver_port = address->port();
  }
  if (const char* list = std::getenv(kLeakTestServersVariable.data())) {
    // A variable that is set replaces the built-in list as a whole, so a set but empty one leaves
    // no servers.
    settings.leak_test_servers.clear();
    std::string_view rest(list);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      // Without a further comma `comma` is npos and substr takes all that is left. Items are not
      // trimmed. A trailing comma adds no item, because `rest` is then empty and the loop ends.
      std::string_view item = rest.substr(0, comma);
      auto address = parse_socket_address(item);
      if (!address) return bad(kLeakTestServersVariable, item, address.error());
      settings.leak_test_servers.push_back(*address);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return settings;
}

// Members are initialised in the order of their declaration, so `settings_` is ready when the
// cache takes its clock from it; the parameter has been moved from by then. No resolver exists
// until init() has run.
SecureDns::SecureDns(std::string_view provider, SecureDnsSettings settings)
    : settings_(std::move(settings)),
      config_(config_for_provider(provider)),
      cache_(DnsCache::kDefaultMaxEntries, settings_.clock) {}

DnsConfig SecureDns::config_for_provider(std::string_view provider) {
  // The name comes from the row and not from the argument, so an unknown provider is reported as
  // cloudflare, the one really used.
  const ProviderRow& row = row_for(provider);
  return DnsConfig{std::string(row.name), std::string(row.doh_endpoint),
                   std::string(row.dot_endpoint)};
}

Result<NameServer> SecureDns::nameserver_for_config(const DnsConfig& config,
                                                    const SecureDnsSettings& settings) {
  const ProviderRow& row = row_for(config.provider);
  std::string address_text(row.dot_endpoint);
  if (settings.resolver_address || settings.resolver_port) {
    std::string_view host = row.dot_endpoint.substr(0, row.dot_endpoint.rfind(':'));
    std::string_view port = row.dot_endpoint.substr(row.dot_endpoint.rfind(':') + 1);
    std::string chosen_host = settings.resolver_address.value_or(std::string(host));
    std::string chosen_port =
        settings.resolver_port ? std::to_string(*settings.resolver_port) : std::string(port);
    // A colon in the host can only mean IPv6, which needs brackets to keep its own colons apart
    // from the one before the port.
    bool v6 = chosen_host.find(':') != std::string::npos;
    address_text = v6 ? fmt::format("[{}]:{}", chosen_host, chosen_port)
                      : fmt::format("{}:{}", chosen_host, chosen_port);
  }
  auto address = parse_socket_address(address_text);
  if (!address) return fail(address.error());
  NameServer server;
  server.address = *address;
  server.protocol = DnsTransport::Tls;
  server.tls_name = settings.tls_name.value_or(std::string(row.tls_name));
  server.negative_final = true;
  return server;
}

ResolverOptions SecureDns::standard_options() const {
  ResolverOptions options;
  options.hosts_file = settings_.hosts_file;
  options.ca_file = settings_.ca_file;
  return options;
}

// Returns before touching `resolver_` when the address does not parse. On success the new resolver
// replaces an earlier one, which lookups already waiting keep alive through their own reference.
asio::awaitable<Result<void>> SecureDns::init() {
  ResolverConfig resolver_config;
  auto server = nameserver_for_config(config_, settings_);
  if (!server) co_return fail(server.error());
  resolver_config.name_servers.push_back(std::move(*server));
  auto executor = co_await asio::this_coro::executor;
  resolver_ = DnsResolver::create(executor, std::move(resolver_config), standard_options());
  log::info(kSecureDnsLogTarget, "[SecureDNS] Initialized with provider: {}", config_.provider);
  co_return Result<void>{};
}

asio::awaitable<Result<std::vector<std::string>>> SecureDns::resolve(std::string domain) {
  // Counted before the cache is asked, so both totals include hits and the hit rate can be taken
  // from them.
  ++queries_total_;
  ++per_provider_[config_.provider];
  if (auto cached = cache_.get(domain)) {
    ++queries_cached_;
    log::info(kSecureDnsLogTarget, "[SecureDNS] Cache hit for {}", domain);
    co_return std::move(*cached);
  }
  // Cached names are answered even without a resolver. This return leaves `queries_failed_` alone,
  // which counts lookups that were tried.
  if (!resolver_) co_return fail("Resolver not initialized. Call init() first");

  // Keep the resolver alive across the wait even if the service is torn down.
  auto resolver = resolver_;
  auto started = steady_clock::now();
  auto answer = co_await resolver->lookup_ip(domain);
  if (!answer) {
    ++queries_failed_;
    // Failures are not cached: the next call for the same name asks the server again.
    co_return fail("DNS lookup failed: " + answer.error());
  }
  auto elapsed = steady_clock::now() - started;
  // Whole seconds and the rest are converted apart and then added: 1.5 s gives 1 * 1000 +
  // 500,000,000 / 1,000,000 = 1500 ms.
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole_seconds);
  double latency_ms = static_cast<double>(whole_seconds.count()) * 1000.0 +
                      static_cast<double>(nanos.count()) / 1'000'000.0;
  total_latency_ms_ += latency_ms;
  ++resolved_queries_;
  std::vector<std::string> addresses = as_texts(*answer);
  // The cache gets a copy, since the list is still needed for the log and the caller.
  cache_.insert(domain, addresses, kCacheLifetime);
  log::info(kSecureDnsLogTarget, "[SecureDNS] Resolved {} -> {} ({}ms)", domain,
            quoted_list(addresses), latency_ms);
  co_return addresses;
}

asio::awaitable<Result<void>> SecureDns::set_provider(std::string provider) {
  log::info(kSecureDnsLogTarget, "[SecureDNS] Switching provider from {} to {}", config_.provider,
            provider);
  // init() reads `config_`, so this has to come first. Dropping the resolver before init() means
  // that a failed switch leaves none, rather than one that still asks the former provider.
  config_ = config_for_provider(provider);
  resolver_.reset();
  auto initialised = co_await init();
  if (!initialised) co_return initialised;
  log::info(kSecureDnsLogTarget, "[SecureDNS] Provider switched to {}", provider);
  co_return Result<void>{};
}

DnsStats SecureDns::get_stats() const {
  DnsStats stats;
  stats.queries_total = queries_total_;
  stats.queries_cached = queries_cached_;
  stats.queries_failed = queries_failed_;
  // Averages over successful lookups only; cache hits and failures add neither time nor count. The
  // tests for zero avoid a division by zero before the first query.
  stats.average_latency_ms =
      resolved_queries_ ? total_latency_ms_ / static_cast<double>(resolved_queries_) : 0.0;
  stats.cache_size = cache_.size();
  // A percentage: 3 hits in 12 queries give 25.0.
  stats.cache_hit_rate = queries_total_ ? static_cast<double>(queries_cached_) /
                                              static_cast<double>(queries_total_) * 100.0
                                        : 0.0;
  stats.provider = config_.provider;
  stats.per_provider = per_provider_;
  return stats;
}

void SecureDns::clear_cache() {
  cache_.clear();
  log::info(kSecureDnsLogTarget, "[SecureDNS] Cache cleared");
}

// Has no failing result of its own: a plain lookup without an answer is reported through
// `completed` and `error`. Both lookups go straight to a resolver instead of through resolve(), so
// they neither change the statistics nor get an answer from this service's cache.
asio::awaitable<LeakTestResult> SecureDns::leak_test() {
  LeakTestResult result;
  std::string id = Uuid::new_v4().to_string();
  // Without the dashes the first 12 characters are all hex digits; the usual UUID text has a dash
  // after the eighth.
  std::erase(id, '-');
  result.test_domain = id.substr(0, 12) + std::string(kTestDomainSuffix);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 would give a negative count, which is reported as 0.
  result.timestamp = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  ResolverConfig plain_config;
  for (const auto& address : settings_.leak_test_servers) {
    // Each address becomes two name servers, UDP before TCP, so the four default addresses make
    // eight.
    for (DnsTransport transport : {DnsTransport::Udp, DnsTransport::Tcp}) {
      NameServer server;
      server.address = address;
      server.protocol = transport;
      server.negative_final = true;
      plain_config.name_servers.push_back(server);
    }
  }
  auto executor = co_await asio::this_coro::executor;
  auto plain = DnsResolver::create(executor, std::move(plain_config), standard_options());

  std::optional<std::vector<std::string>> secure_answer;
  // The local copy keeps the resolver alive across the wait if set_provider() drops it meanwhile.
  if (auto resolver = resolver_) {
    auto answer = co_await resolver->lookup_ip(settings_.who_am_i_name);
    if (answer) secure_answer = as_texts(*answer);
  }
  std::optional<std::vector<std::string>> plain_answer;
  auto plain_lookup = co_await plain->lookup_ip(settings_.who_am_i_name);
  if (plain_lookup) plain_answer = as_texts(*plain_lookup);

  if (!plain_answer) {
    result.leaked = false;
    result.completed = false;
    result.error = "Plain DNS lookup failed: " + plain_lookup.error();
  } else {
    result.detected_resolvers = *plain_answer;
    // A missing secure answer counts as a leak once the plain one has arrived, so running the test
    // before init() reports one. With both present, equal address sets mean no leak and different
    // sets mean a leak.
    result.leaked = !secure_answer || !same_set(*secure_answer, *plain_answer);
  }
  result.configured_provider = config_.provider;
  co_return result;
}

}  // namespace ovex::privacy
