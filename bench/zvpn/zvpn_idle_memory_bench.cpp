// What zvpn_cli holds once a load has passed: its resident memory at start,
// at the peak of rounds of parallel requests with large answers, and when it
// has been idle for a while after them, as a ratio to its start. The goal is
// to be back within 1.5x of the start.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake_zvpn_endpoint.h"
#include "process_memory.h"
#include "support/child_process.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace ovex::testing;
using namespace std::chrono_literals;
using ovex::test::captured;
using ovex::test::ChildProcess;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kRounds = 30;
constexpr int kClients = 16;
constexpr int kRequestsPerClient = 4;
constexpr std::size_t kAnswerBytes = kMiB;
// Idle: the resident size has not fallen for this long.
constexpr auto kQuiet = 3s;
constexpr auto kIdleDeadline = 30s;

// One round: every client keeps a connection to the proxy and sends its
// requests one after the other. Answers how many failed.
int round_of_requests() {
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 8888));
        beast::flat_buffer buffer;
        for (int i = 0; i < kRequestsPerClient; ++i) {
          http::request<http::empty_body> request(http::verb::get, "http://origin.test/large", 11);
          request.set(http::field::host, "origin.test");
          http::write(socket, request);
          http::response_parser<http::string_body> parser;
          parser.body_limit(4 * kAnswerBytes);
          http::read(socket, buffer, parser);
          if (parser.get().result_int() != 200 || parser.get().body().size() != kAnswerBytes)
            ++failures;
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& client : clients) client.join();
  return failures.load();
}

}  // namespace

int main() {
  const std::string reply =
      R"({"success":true,"status":200,"body":")" + base64(std::string(kAnswerBytes, 'a')) + "\"}";
  FakeZvpnEndpoint endpoint;
  endpoint.script("/proxy", [&reply](const RecordedRequest&) { return ScriptedReply{200, reply}; });
  ChildProcess cli({ZVPN_CLI_PATH, endpoint.base_url()}, captured());
  if (cli.read_lines(5, 20s).size() != 5) {
    std::fprintf(stderr, "zvpn_cli did not start: %s\n", cli.err().c_str());
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const std::size_t start = memory_of(cli.pid(), "VmRSS");
  int failures = 0;
  for (int r = 0; r < kRounds; ++r) failures += round_of_requests();
  const std::size_t peak = memory_of(cli.pid(), "VmHWM");
  // Waits until the resident size has stopped falling.
  std::size_t idle = memory_of(cli.pid(), "VmRSS");
  auto last_fall = std::chrono::steady_clock::now();
  const auto deadline = last_fall + kIdleDeadline;
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - last_fall < kQuiet) {
    std::this_thread::sleep_for(200ms);
    const std::size_t now = memory_of(cli.pid(), "VmRSS");
    if (now < idle) {
      idle = now;
      last_fall = std::chrono::steady_clock::now();
    }
  }
  if (start == 0 || failures > 0) {
    std::fprintf(stderr, "no measurement: %d of %d requests failed\n", failures,
                 kRounds * kClients * kRequestsPerClient);
    return 1;
  }
  std::printf(
      "zvpn_cli resident memory, %d rounds of %d clients x %d requests with %zu MiB answers:\n",
      kRounds, kClients, kRequestsPerClient, kAnswerBytes / kMiB);
  std::printf("start %.1f MiB, peak %.1f MiB, idle after the load %.1f MiB\n", double(start) / kMiB,
              double(peak) / kMiB, double(idle) / kMiB);
  std::printf("idle after the load against start: ratio %.2f (goal <= 1.5)\n",
              double(idle) / double(start));
  return 0;
}
