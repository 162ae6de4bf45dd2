// Whose program listens on the stealth proxy's address: read from the
// kernel's socket tables, here written as the kernel writes them and then
// the real ones.
#include "app/stealth_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "browser_data/fixtures.h"

namespace ovex::app {
namespace {

using browser_data::testing::TempDir;
using browser_data::testing::write_file;

// The heading stands in the file even when no socket follows, so a reader has to skip one line
// before the rows.
constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
constexpr const char* kHeading6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One socket of the IPv4 table: its local address as the kernel prints it,
// its state and its owner.
std::string row4(const std::string& local, const char* state, int uid) {
  // The state comes right after the remote address and the owner's uid after the retransmit
  // column. In the cases below 0A marks a listener and 01 a connection.
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + "        0 4242 1\n";
}
std::string row6(const std::string& local, const char* state, int uid) {
  return "   0: " + local + " 00000000000000000000000000000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + "        0 4243 1\n";
}

// 127.0.0.1, 0.0.0.0, :: and ::ffff:127.0.0.1 with port 8888 (22B8), in the
// kernel's spelling on this machine.
std::string v4(std::uint32_t host_order, const char* port = "22B8") {
  // Eight hex digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", htonl(host_order));
  return std::string(text) + ":" + port;
}
const std::string kAny6 = "00000000000000000000000000000000:22B8";
std::string mapped_loopback6() {
  char text[33];
  // An IPv6 address is printed as four such words, each converted by itself. On a little-endian
  // machine the mapped loopback reads 0000000000000000FFFF00000100007F.
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", 0u, 0u, htonl(0x0000FFFF),
                htonl(INADDR_LOOPBACK));
  return std::string(text) + ":22B8";
}

// A row counts only if it listens on the port asked for and would get a connection made to
// 127.0.0.1. The closest match wins: the exact address, then every IPv4 address, then IPv6. The
// owners of the rows that lose are not reported.
TEST(StealthProxy, TheListenersAConnectionWouldReachAreTheOnesThatCount) {
  struct Case {
    std::string what;
    std::string tcp;
    std::string tcp6;
    std::vector<uid_t> owners;
  };
  // The other port, 1F9A, is 8090, and 0x7F000002 is 127.0.0.2. Two sockets that share one address
  // and port give two entries even with the same owner, so the result is a list of sockets' owners
  // and not a set of users.
  const std::vector<Case> cases = {
      {"nothing", "", "", {}},
      {"the user's on 127.0.0.1", row4(v4(INADDR_LOOPBACK), "0A", 1000), "", {1000}},
      {"a connection, not a listener", row4(v4(INADDR_LOOPBACK), "01", 1001), "", {}},
      {"another port", row4(v4(INADDR_LOOPBACK, "1F9A"), "0A", 1001), "", {}},
      {"another loopback address", row4(v4(0x7F000002), "0A", 1001), "", {}},
      {"another user's on every IPv4 address", row4(v4(INADDR_ANY), "0A", 1001), "", {1001}},
      {"127.0.0.1 takes it before every address",
       row4(v4(INADDR_ANY), "0A", 1001) + row4(v4(INADDR_LOOPBACK), "0A", 1000),
       "",
       {1000}},
      {"another user's on every IPv6 address", "", row6(kAny6, "0A", 1001), {1001}},
      {"another user's on the mapped loopback", "", row6(mapped_loopback6(), "0A", 1001), {1001}},
      {"IPv4 takes it before IPv6",
       row4(v4(INADDR_ANY), "0A", 1000),
       row6(kAny6, "0A", 1001),
       {1000}},
      {"two of one port group",
       row4(v4(INADDR_LOOPBACK), "0A", 1000) + row4(v4(INADDR_LOOPBACK), "0A", 1000),
       "",
       {1000, 1000}},
  };
  for (const auto& c : cases) {
    TempDir proc_net;
    // Both tables are written for each case, with the heading alone where a case has no rows, as
    // on a machine with no such sockets.
    write_file(proc_net.path() / "tcp", kHeading + c.tcp);
    write_file(proc_net.path() / "tcp6", kHeading6 + c.tcp6);
    EXPECT_EQ(loopback_listener_owners(8888, proc_net.path()), c.owners) << c.what;
  }
}

TEST(StealthProxy, OnlyAProxyOfTheUsersOwnIsUsed) {
  TempDir proc_net;
  write_file(proc_net.path() / "tcp",
             std::string(kHeading) + row4(v4(INADDR_LOOPBACK), "0A", 1001));
  write_file(proc_net.path() / "tcp6", kHeading6);
  // The uid is an argument, so one table with a listener of 1001 serves as the user's own proxy
  // here and as another user's in the next call.
  EXPECT_TRUE(check_own_stealth_proxy("http://127.0.0.1:8888", 1001, proc_net.path()));
  auto theirs = check_own_stealth_proxy("http://127.0.0.1:8888", 1000, proc_net.path());
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(),
            "The ZVPN proxy is not running: the program listening on 127.0.0.1:8888 belongs to "
            "another user");
  // Asked as 1001, the owner of the one listener, so the refusal comes from the port in the URL
  // and not from the ownership.
  auto nobody = check_own_stealth_proxy("http://127.0.0.1:9999", 1001, proc_net.path());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "The ZVPN proxy is not running: nothing listens on 127.0.0.1:9999");
  // Port and owner would both fit here; the host, which is not the loopback address, is enough to
  // refuse.
  EXPECT_FALSE(check_own_stealth_proxy("http://proxy.example:8888", 1001, proc_net.path()));
}

// The kernel's own tables: a listener of this process is the user's; once it
// is closed nothing listens.
TEST(StealthProxy, TheKernelNamesTheOwnerOfARealListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port stays zero, so bind picks a free one and getsockname below reads it back. A fixed
  // port could already be taken on the machine running the test.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // Without a directory argument the real tables are read. The kernel records the effective user
  // of the process that made the socket, hence geteuid.
  EXPECT_EQ(loopback_listener_owners(port), std::vector<uid_t>{::geteuid()});
  EXPECT_TRUE(check_own_stealth_proxy(url, ::geteuid()));
  ::close(fd);
  // No connection was ever made to this socket, so closing it leaves no listener on the port.
  EXPECT_TRUE(loopback_listener_owners(port).empty());
  EXPECT_FALSE(check_own_stealth_proxy(url, ::geteuid()));
}

}  // namespace
}  // namespace ovex::app
