// dns_resolve against kdig over TLS to the same unbound, in one run:
//  - uncached lookups on the service's kept TLS connection, against kdig
//    asking the same name many times over one kept-open connection;
//  - cached lookups against uncached ones.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dns_test_servers.h"
#include "privacy/secure_dns.h"
#include "support/child_process.h"

namespace {

namespace asio = boost::asio;
using ovex::privacy::SecureDns;
using ovex::privacy::testing::dns_test_servers;
using ovex::privacy::testing::kTlsName;
using ovex::test::ChildProcess;
using ovex::test::Stream;

constexpr int kLookups = 400;
constexpr const char* kName = "one.ovex.test";

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <class F>
auto run(asio::io_context& io, F task) {
  auto future = asio::co_spawn(io, task(), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// The reference: kdig asking the same server over one TLS connection. Nothing
// when kdig could not run or did not succeed, since its time would then mean
// nothing.
std::optional<double> kdig_per_query_ms() {
  const auto& servers = dns_test_servers();
  std::vector<std::string> argv = {"kdig",
                                   "+tls",
                                   "+keepopen",
                                   "+tls-ca=" + servers.pki.ca_file.string(),
                                   std::string("+tls-hostname=") + kTlsName,
                                   "@127.0.0.1",
                                   "-p",
                                   std::to_string(servers.secure.port())};
  for (int i = 0; i < kLookups; ++i) argv.push_back(kName);
  double start = now_ms();
  ChildProcess kdig(argv, {.output = Stream::discard(), .errors = Stream::discard()});
  const auto status = kdig.wait_status();
  double elapsed = now_ms() - start;
  if (kdig.spawn_error() != 0) {
    std::fprintf(
        stderr, "the reference kdig did not start (%s)\n",
        kdig.spawn_error() == ENOENT ? "kdig is not installed" : std::strerror(kdig.spawn_error()));
    return std::nullopt;
  }
  if (status != 0) {
    std::fprintf(stderr, "the reference kdig failed (wait status %d)\n", status.value_or(-1));
    return std::nullopt;
  }
  return elapsed / kLookups;
}

}  // namespace

int main() {
  asio::io_context io;
  SecureDns dns("cloudflare", dns_test_servers().settings());
  if (auto ready = run(io, [&]() { return dns.init(); }); !ready) {
    std::fprintf(stderr, "init failed: %s\n", ready.error().c_str());
    return 1;
  }
  // One lookup to open the TLS connection that the measured ones reuse.
  run(io, [&]() { return dns.resolve(kName); });

  // Both loops run inside one task, so what is timed is the lookups alone.
  auto timed = [&](bool clear, int count) {
    return run(io, [&, clear, count]() -> asio::awaitable<double> {
      double start = now_ms();
      for (int i = 0; i < count; ++i) {
        if (clear) dns.clear_cache();
        auto answer = co_await dns.resolve(kName);
        if (!answer) {
          std::fprintf(stderr, "lookup failed: %s\n", answer.error().c_str());
          std::exit(1);
        }
      }
      co_return (now_ms() - start) / count;
    });
  };
  double uncached = timed(true, kLookups);
  double cached = timed(false, kLookups * 50);

  auto kdig = kdig_per_query_ms();
  if (!kdig) {
    std::fprintf(stderr, "dns_resolve uncached %.3f ms: no ratio without the reference\n",
                 uncached);
    return 1;
  }
  std::printf("dns_resolve uncached %.3f ms, kdig +tls %.3f ms: ratio %.2f (goal <= 1.5)\n",
              uncached, *kdig, uncached / *kdig);
  std::printf("dns_resolve cached %.4f ms: %.0fx faster than uncached (goal >= 100)\n", cached,
              uncached / cached);
  return 0;
}
