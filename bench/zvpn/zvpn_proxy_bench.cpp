// Requests per second through the local proxy, against the same requests
// posted straight to the endpoint service's /proxy in the same run. The proxy
// adds one hop on loopback; the goal is at least half the direct rate.
// Then the same comparison for one request with a 10 MiB body, which the proxy
// reads, encodes and relays whole: its time against posting the finished
// envelope straight to /proxy.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"
#include "fake_zvpn_endpoint.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "privacy/zvpn/proxy/proxy_request.h"
#include "privacy/zvpn/proxy/proxy_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace ovex;
using namespace ovex::testing;

namespace {

constexpr int kClients = 4;
constexpr int kRequestsPerClient = 100;

// Each client keeps one connection alive and sends its requests one by one.
// Nothing when any request failed: a rate of failures is no measurement.
std::optional<double> requests_per_second(
    std::uint16_t port, std::function<http::request<http::string_body>()> make_request) {
  std::atomic<int> failures{0};
  // The clock also covers starting the threads and connecting, on both sides of the ratio alike.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      // Kept across the loop because a read may take in bytes past the end of its response, which
      // a fresh buffer for each request would lose.
      beast::flat_buffer buffer;
      for (int i = 0; i < kRequestsPerClient; ++i) {
        // The client threads call the same make_request at once, so it may only read what it
        // captures.
        auto request = make_request();
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        if (response.result_int() != 200) ++failures;
      }
    });
  }
  // Joining first makes the time run until the slowest client is done and ends the threads' use of
  // the locals they hold by reference.
  for (auto& client : clients) client.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failures > 0) {
    std::fprintf(stderr, "%d requests failed\n", failures.load());
    return std::nullopt;
  }
  // 4 clients x 100 requests in 0.5 s give 800 per second.
  return kClients * kRequestsPerClient / seconds;
}

// One request on a fresh connection; the seconds until its answer was read.
double seconds_for(std::uint16_t port, http::request<http::string_body> request,
                   unsigned expected) {
  // The request arrives finished, so building its body is outside the measured time; connecting is
  // inside.
  auto start = std::chrono::steady_clock::now();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  if (response.result_int() != expected)
    std::fprintf(stderr, "large request answered %u\n", response.result_int());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The manager is taken by value, so the coroutine's frame keeps it alive while connect is
// suspended. The promise is only borrowed and must live until its value is set.
asio::awaitable<void> connect_into(std::shared_ptr<privacy::ZvpnManager> manager,
                                   std::promise<Result<void>>* done) {
  done->set_value(co_await manager->connect(std::nullopt));
}

}  // namespace

int main() {
  TestHttpServer origin([](const RecordedRequest&) {
    return ScriptedReply{200, std::string(2048, 'o'), {{"Content-Type", "text/plain"}}};
  });
  FakeZvpnEndpoint endpoint;
  endpoint.set_origin(origin.origin());
  ::setenv(privacy::kOrbitalEndpointVariable, endpoint.base_url().c_str(), 1);

  auto manager = std::make_shared<privacy::ZvpnManager>();
  std::promise<Result<void>> connected;
  // The connect runs on the global runtime's context while this thread blocks on the future, so
  // the proxy starts only after a connect that succeeded.
  asio::co_spawn(Runtime::global().context(), connect_into(manager, &connected), asio::detached);
  if (auto result = connected.get_future().get(); !result) {
    std::fprintf(stderr, "connect failed: %s\n", result.error().c_str());
    return 1;
  }
  // Port 0 lets the system pick a free one; the requests below take it from bound->port().
  auto bound = privacy::start_proxy_server(manager, {"127.0.0.1", 0});
  if (!bound) {
    std::fprintf(stderr, "proxy failed: %s\n", bound.error().c_str());
    return 1;
  }

  // Built once, so the direct side pays nothing per request for making JSON. It describes the same
  // GET as proxied_request, with the same URL and accept header; the two have to change together
  // or the ratio compares different work.
  const std::string envelope = dump(SortedJson{{"body", ""},
                                               {"headers", {{"accept", "*/*"}}},
                                               {"method", "GET"},
                                               {"session_id", FakeZvpnEndpoint::kSessionId},
                                               {"token", FakeZvpnEndpoint::kSessionToken},
                                               {"url", "http://origin.test/p?q=1"}});
  auto direct_request = [&] {
    http::request<http::string_body> request(http::verb::post, "/base/proxy", 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = envelope;
    request.prepare_payload();
    return request;
  };
  // A client of an HTTP proxy puts the whole URL in the request line, so the target is not just a
  // path.
  auto proxied_request = [] {
    http::request<http::string_body> request(http::verb::get, "http://origin.test/p?q=1", 11);
    request.set(http::field::host, "origin.test");
    request.set(http::field::accept, "*/*");
    return request;
  };
  // Rounds alternate so that both sides see the same machine load; the best
  // round of each side counts.
  double direct = 0, proxied = 0;
  for (int round = 0; round < 3; ++round) {
    auto reference = requests_per_second(endpoint.port(), direct_request);
    auto measured = requests_per_second(bound->port(), proxied_request);
    // A ratio needs both sides, so one failure ends the run. _Exit runs no destructors and need
    // not flush the streams, hence the fflush before it.
    if (!reference || !measured) {
      std::fprintf(stderr, "%s failed: no ratio\n",
                   !reference ? "the reference (direct to /proxy)" : "the proxy");
      std::fflush(stderr);
      std::_Exit(1);
    }
    direct = std::max(direct, *reference);
    proxied = std::max(proxied, *measured);
  }

  std::printf("direct to /proxy: %.0f req/s\n", direct);
  std::printf("through the proxy: %.0f req/s\n", proxied);
  // The two best values may come from different rounds. With 4,000 req/s direct and 2,400 through
  // the proxy this prints 0.60, which meets the goal.
  std::printf("ratio proxy/direct: %.2f (goal >= 0.50)\n", proxied / direct);

  // The origin answers with the size it received, so nothing large comes back.
  const std::string large_body(privacy::kProxyBodyLimit, 'b');
  // Base64 turns 3 bytes into 4, so the envelope is about a third larger than the body. Its
  // encoding happens here, outside the timing, while the proxy's share falls inside the measured
  // time.
  const std::string large_envelope = dump(SortedJson{{"body", base64(large_body)},
                                                     {"headers", SortedJson::object()},
                                                     {"method", "POST"},
                                                     {"session_id", FakeZvpnEndpoint::kSessionId},
                                                     {"token", FakeZvpnEndpoint::kSessionToken},
                                                     {"url", "http://origin.test/large"}});
  auto large_direct = [&] {
    http::request<http::string_body> request(http::verb::post, "/base/proxy", 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = large_envelope;
    request.prepare_payload();
    return request;
  };
  auto large_proxied = [&] {
    http::request<http::string_body> request(http::verb::post, "http://origin.test/large", 11);
    request.set(http::field::host, "origin.test");
    request.body() = large_body;
    request.prepare_payload();
    return request;
  };
  // These are times, so the smallest counts; the first round replaces the huge start value.
  double large_direct_s = 1e9, large_proxied_s = 1e9;
  for (int round = 0; round < 3; ++round) {
    large_direct_s = std::min(large_direct_s, seconds_for(endpoint.port(), large_direct(), 200));
    large_proxied_s = std::min(large_proxied_s, seconds_for(bound->port(), large_proxied(), 200));
  }
  // The size in these labels is fixed text while the body's length comes from kProxyBodyLimit, so
  // the two have to change together.
  std::printf("10 MiB body direct to /proxy: %.3f s\n", large_direct_s);
  std::printf("10 MiB body through the proxy: %.3f s\n", large_proxied_s);
  // A ratio of times, so lower is better, unlike the rates above: 0.30 s against 0.20 s gives
  // 1.50.
  std::printf("ratio proxy/direct: %.2f (goal <= 2.00)\n", large_proxied_s / large_direct_s);
  std::fflush(stdout);
  // Leaves without destroying the proxy, the manager or the test servers, so stdout is flushed by
  // hand first.
  std::_Exit(0);
}
