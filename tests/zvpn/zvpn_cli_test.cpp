#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>

#include "fake_zvpn_endpoint.h"
#include "loopback_socket.h"
#include "subprocess.h"

using namespace ovex::testing;
using namespace std::chrono_literals;

namespace {

const std::string kCli = ZVPN_CLI_PATH;
const std::string kBanner = "--- ZVPN Standalone CLI (Oxmir AI Technologies) ---";
const std::string kProxyLine = "🚀 Local proxy server running on http://127.0.0.1:8888";
const std::vector<std::string> kNoProxyVariables = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                    "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};

std::string run_curl(std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess curl(argv, {}, kNoProxyVariables);
  curl.wait(30s);
  return curl.out();
}

struct Services {
  TestHttpServer origin{[](const RecordedRequest& request) {
    return ScriptedReply{200, "origin saw " + request.target, {{"Content-Type", "text/plain"}}};
  }};
  FakeZvpnEndpoint endpoint;
  Services() { endpoint.set_origin(origin.origin()); }
};

}  // namespace

TEST(ZvpnCli, ConnectsThenServesTheProxyOnItsFixedPort) {
  Services services;
  Subprocess cli({kCli, services.endpoint.base_url(), "ignored", "--also-ignored"},
                 {"ZVPN_ORBITAL_ENDPOINT=http://127.0.0.1:1/elsewhere"});
  auto lines = cli.read_lines(5, 20s);
  ASSERT_EQ(lines, (std::vector<std::string>{
                       kBanner, "Using orbital endpoint: " + services.endpoint.base_url(),
                       "Connecting to ZVPN mesh...", "✅ Connected to ZVPN!", kProxyLine}))
      << cli.err();
  // The argument replaced the inherited variable.
  EXPECT_EQ(services.endpoint.requests("/handshake").size(), 1u);

  EXPECT_EQ(run_curl({"-x", "http://127.0.0.1:8888", "http://origin.test/p?q=1"}),
            "origin saw /p?q=1");
  EXPECT_EQ(run_curl({"--http2-prior-knowledge", "http://127.0.0.1:8888/p?q=2"}),
            "origin saw /p?q=2");
}

TEST(ZvpnCli, ReadableVariableWithoutArgumentPrintsNoEndpointLine) {
  Services services;
  Subprocess cli({kCli}, {"ZVPN_ORBITAL_ENDPOINT=" + services.endpoint.base_url()});
  auto lines = cli.read_lines(4, 20s);
  ASSERT_GE(lines.size(), 3u) << cli.err();
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], "Connecting to ZVPN mesh...");
  EXPECT_EQ(lines[2], "✅ Connected to ZVPN!");
}

TEST(ZvpnCli, FailedConnectPrintsTheCauseAndExitsWithOne) {
  Services services;
  services.endpoint.script_reply("/handshake", {503, "{}"});
  struct Case {
    std::vector<std::string> argv;
    std::string expected_error;
  } cases[] = {
      {{kCli, services.endpoint.base_url()},
       "❌ Failed to connect: Handshake failed with status: 503 Service Unavailable"},
      {{kCli, "--help"}, "❌ Failed to connect: Failed to send handshake: "},
      {{kCli, ""}, "❌ Failed to connect: Failed to send handshake: "},
  };
  for (const auto& c : cases) {
    Subprocess cli(c.argv);
    ASSERT_EQ(cli.wait(20s), 1) << c.argv[1];
    EXPECT_TRUE(cli.err().starts_with(c.expected_error)) << cli.err();
    auto lines = Subprocess::split(cli.out());
    ASSERT_EQ(lines.size(), 3u) << cli.out();
    EXPECT_EQ(lines[1], "Using orbital endpoint: " + c.argv[1]);
    EXPECT_EQ(lines[2], "Connecting to ZVPN mesh...");
  }
}

TEST(ZvpnCli, TakenProxyPortIsReportedAndEndsTheProgram) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io);
  boost::asio::ip::tcp::endpoint address(boost::asio::ip::make_address("127.0.0.1"), 8888);
  holder.open(address.protocol());
  // A connection of an earlier test may linger in TIME_WAIT on this port.
  holder.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
  holder.bind(address);
  holder.listen();

  Services services;
  Subprocess cli({kCli, services.endpoint.base_url()});
  ASSERT_EQ(cli.wait(20s), 1);
  EXPECT_TRUE(cli.err().starts_with("[ZVPN] Failed to bind proxy server: ")) << cli.err();
  EXPECT_EQ(cli.out().find("Local proxy server running"), std::string::npos);
  EXPECT_NE(cli.out().find("✅ Connected to ZVPN!"), std::string::npos);
}

// A crowd of connections that never send a byte, far more than the program's
// descriptors allow, must not keep a real client from being served.
TEST(ZvpnCli, IdleConnectionsDoNotLockOutAClient) {
  Services services;
  Subprocess cli({"/usr/bin/prlimit", "--nofile=128:128", kCli, services.endpoint.base_url()});
  ASSERT_EQ(cli.read_lines(5, 20s).size(), 5u) << cli.err();

  constexpr int kIdle = 300;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ovex::testing::connect_loopback(8888);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }

  EXPECT_EQ(run_curl({"-x", "http://127.0.0.1:8888", "http://origin.test/p?q=crowd"}),
            "origin saw /p?q=crowd");

  // The program made room by closing connections that sent nothing.
  auto closed_by_server = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
  };
  EXPECT_GT(std::count_if(idle.begin(), idle.end(), closed_by_server), 0);
  for (int fd : idle) ::close(fd);
}
