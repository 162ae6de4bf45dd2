// The address the program holds for its database server: the preferred port
// or another, and what a connection meets once the server is given up.
#include "app/database_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/glib_loop.h"

namespace ovex::app {
namespace {

using test::run_until;

// A TCP socket on 127.0.0.1 of the test's own: a listener on `port` (0 for
// any), or a connection to it.
int loopback_socket(std::uint16_t port, bool listen) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  const bool ok = listen ? ::bind(fd, at, sizeof address) == 0 && ::listen(fd, 4) == 0
                         : ::connect(fd, at, sizeof address) == 0;
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(DatabaseListener, TakesThePreferredPortOrAnotherWhenItIsHeld) {
  const int other = loopback_socket(0, true);
  ASSERT_GE(other, 0);
  const std::uint16_t held = port_of(other);
  auto moved = DatabaseListener::open(held);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_NE(moved->port(), held);
  EXPECT_EQ(moved->url(), "http://127.0.0.1:" + std::to_string(moved->port()));
  EXPECT_EQ(port_of(moved->fd()), moved->port());
  ::close(other);

  auto preferred = DatabaseListener::open(held);
  ASSERT_TRUE(preferred) << preferred.error();
  EXPECT_EQ(preferred->port(), held);
  EXPECT_EQ(preferred->address(), "127.0.0.1:" + std::to_string(held));
}

// Given up, the program answers each connection by closing it, and keeps
// the address: nobody else can listen there.
TEST(DatabaseListener, TurnedAwayItClosesEveryConnectionAndKeepsTheAddress) {
  auto listener = DatabaseListener::open(0);
  ASSERT_TRUE(listener) << listener.error();
  listener->turn_away();
  const int client = loopback_socket(listener->port(), false);
  ASSERT_GE(client, 0);
  std::optional<ssize_t> got;
  ASSERT_TRUE(run_until([&] {
    pollfd ready{client, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 1) {
      char byte;
      got = ::recv(client, &byte, 1, 0);
    }
    return got.has_value();
  }));
  EXPECT_LE(*got, 0) << "the connection was closed without an answer";
  ::close(client);
  EXPECT_LT(loopback_socket(listener->port(), true), 0) << "another program took the address";
}

}  // namespace
}  // namespace ovex::app
