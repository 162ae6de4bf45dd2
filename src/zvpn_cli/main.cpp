// zvpn_cli: connects to the ZVPN endpoint service, serves the local HTTP proxy
// on 127.0.0.1:8888 and prints statistics every minute until it is stopped.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/runtime.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "privacy/zvpn/proxy/proxy_server.h"

namespace {

using ovex::privacy::ZvpnManager;

void print_line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

[[noreturn]] void fail_with(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // No clean-up: the heartbeat and other tasks simply end with the process.
  std::_Exit(1);
}

boost::asio::awaitable<void> main_sequence(std::vector<std::string> arguments) {
  print_line("--- ZVPN Standalone CLI (Oxmir AI Technologies) ---");
  auto manager = std::make_shared<ZvpnManager>();

  if (arguments.size() >= 2) {
    ::setenv(ovex::privacy::kOrbitalEndpointVariable, arguments[1].c_str(), 1);
    print_line("Using orbital endpoint: " + arguments[1]);
  } else if (!ovex::privacy::read_orbital_endpoint_variable()) {
    print_line("⚠️ No orbital endpoint provided. Using fallback: " +
               ovex::privacy::default_orbital_endpoint());
  }

  print_line("Connecting to ZVPN mesh...");
  auto connected = co_await manager->connect(std::nullopt);
  if (!connected) fail_with("❌ Failed to connect: " + connected.error());
  print_line("✅ Connected to ZVPN!");

  // Binding happens before the announcement, so the line is only printed for
  // a proxy that really listens.
  auto bound = ovex::privacy::start_proxy_server(manager);
  if (!bound) fail_with("[ZVPN] Failed to bind proxy server: " + bound.error());
  print_line("🚀 Local proxy server running on http://127.0.0.1:8888");

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(60));
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto stats = co_await manager->get_stats();
    print_line(fmt::format("[Stats] Bytes Sent: {}, Recv: {}, Latency: {}ms", stats.bytes_sent,
                           stats.bytes_received, stats.latency_ms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each line is visible at once, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The proxy relays on every thread of the runtime, and by default the
  // allocator gives each of them an arena of its own that keeps what its
  // relays freed. Two arenas are plenty for a proxy on the loopback, and keep
  // what a load leaves behind small enough for the idle trim to give back.
  ::mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> arguments(argv, argv + argc);

  ovex::Runtime* runtime = nullptr;
  try {
    runtime = &ovex::Runtime::global();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::abort();
  }

  std::promise<void> finished;
  boost::asio::co_spawn(runtime->context(), main_sequence(std::move(arguments)),
                        [&finished](std::exception_ptr error) {
                          if (error)
                            finished.set_exception(error);
                          else
                            finished.set_value();
                        });
  finished.get_future().get();
  return 0;
}
