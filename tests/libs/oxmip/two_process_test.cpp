#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace {

using ovex::test::ChildOptions;
using ovex::test::ChildProcess;
using ovex::test::Stream;

// A peer takes commands on its standard input and answers on its output.
ChildOptions by_lines() {
  return {.input = Stream::pipe(), .output = Stream::pipe()};
}

// The next output line of a peer, or empty when none came.
std::string read_line(ChildProcess& peer) {
  return peer.next_line(std::chrono::steady_clock::now() + ovex::test::kDeadline).value_or("");
}

TEST(TwoProcesses, PeersOnDistinctLoopbackHostsExchangeMessages) {
  const std::string peer = OXMIP_TEST_PEER;
  ChildProcess listener({peer, "listen", "127.0.0.3"}, by_lines());
  ASSERT_TRUE(listener.running());
  std::string port_line = read_line(listener);
  ASSERT_TRUE(port_line.starts_with("PORT ")) << port_line;
  std::string port = port_line.substr(5);

  ChildProcess sender({peer, "send", "127.0.0.2", "127.0.0.3", port, "hello over udp"}, by_lines());
  ASSERT_TRUE(sender.running());
  EXPECT_EQ(read_line(sender), "GOT pong:hello over udp");
  EXPECT_EQ(sender.wait_exit(), 0);

  std::string from = read_line(listener);
  EXPECT_TRUE(from.starts_with("FROM 127.0.0.2:")) << from;
  EXPECT_EQ(read_line(listener), "GOT hello over udp");
  listener.write_line("done");
  EXPECT_EQ(listener.wait_exit(), 0);
}

}  // namespace
