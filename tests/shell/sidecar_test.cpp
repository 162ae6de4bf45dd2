// The watched helper process: when it is started again, when it is given up,
// and what its runs report, with real processes (/bin/sh) under a GLib loop;
// and the address the program holds for its database server.
#include "shell/sidecar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "shell/database_listener.h"

namespace ovex::shell {
namespace {

using namespace std::chrono_literals;
using Clock = RestartPolicy::Clock;

TEST(RestartPolicy, PausesDoubleUpToTheCeilingAndAGoodRunStartsThemOver) {
  RestartPolicy policy(
      {.first_pause = 500ms, .longest_pause = 30s, .ends_to_give_up = 5, .window = 60s});
  const Clock::time_point t0{};
  struct Case {
    Clock::duration began, ended;
    std::optional<std::chrono::milliseconds> pause;
  };
  // Ends spread over more than a minute never give up; the pauses double as
  // long as every run is short, stop at the ceiling, and start over after a
  // run of a minute.
  const std::vector<Case> cases = {
      {0s, 1s, 500ms},     {2s, 20s, 1000ms},    {21s, 40s, 2000ms}, {42s, 70s, 4000ms},
      {74s, 90s, 8000ms},  {98s, 110s, 16000ms}, {126s, 150s, 30s},  {180s, 200s, 30s},
      {230s, 300s, 500ms}, {301s, 330s, 1000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.record_end(t0 + c.began, t0 + c.ended), c.pause)
        << "run from " << std::chrono::duration<double>(c.began).count() << " s";
  }
}

TEST(RestartPolicy, GivesUpOnTheFifthEndWithinAMinute) {
  RestartPolicy policy;
  const Clock::time_point t0{};
  EXPECT_EQ(policy.record_end(t0, t0 + 1s), 500ms);
  EXPECT_EQ(policy.record_end(t0 + 2s, t0 + 8s), 1000ms);
  EXPECT_EQ(policy.record_end(t0 + 9s, t0 + 15s), 2000ms);
  EXPECT_EQ(policy.record_end(t0 + 17s, t0 + 23s), 4000ms);
  EXPECT_EQ(policy.record_end(t0 + 27s, t0 + 33s), std::nullopt);
}

TEST(RestartPolicy, EndsOlderThanAMinuteNoLongerCount) {
  RestartPolicy policy;
  const Clock::time_point t0{};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(policy.record_end(t0 + i * 1s, t0 + i * 1s + 1s));
  // The first end (at 1 s) is a minute old by now; four remain in the window.
  EXPECT_TRUE(policy.record_end(t0 + 60s, t0 + 61s));
}

// Runs the default main loop until `done` holds or the deadline passes (the
// deadline only ends a run that hangs). A timer wakes the loop now and then,
// so that the deadline is seen also when nothing else happens any more.
template <class Done>
bool run_until(Done done, std::chrono::seconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  const guint wake = g_timeout_add(
      100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() <= end) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

struct Seen {
  std::vector<int> ready;
  std::vector<SidecarEnd> ends;
};

Sidecar::Callbacks recorder(Seen& seen) {
  return {.ready = [&seen](int pid) { seen.ready.push_back(pid); },
          .ended = [&seen](const SidecarEnd& end) { seen.ends.push_back(end); }};
}

RestartPolicy quick_policy(std::size_t ends_to_give_up) {
  return RestartPolicy({.first_pause = 10ms,
                        .longest_pause = 40ms,
                        .ends_to_give_up = ends_to_give_up,
                        .window = 60s});
}

TEST(Sidecar, AHelperThatEndsAtStartIsNeverReadyAndIsGivenUp) {
  Seen seen;
  Sidecar sidecar("/bin/sh", {"-c", "echo 'port taken' >&2; exit 3"}, {}, quick_policy(3),
                  recorder(seen));
  ASSERT_TRUE(sidecar.start());
  ASSERT_TRUE(run_until([&] { return seen.ends.size() == 3; }));
  EXPECT_TRUE(seen.ready.empty());
  for (const auto& end : seen.ends) {
    EXPECT_FALSE(end.was_ready);
    EXPECT_EQ(end.how, "exit status 3");
    EXPECT_EQ(end.last_error_line, "port taken");
  }
  EXPECT_EQ(seen.ends[0].restart_in, 10ms);
  EXPECT_EQ(seen.ends[1].restart_in, 20ms);
  EXPECT_EQ(seen.ends[2].restart_in, std::nullopt);
  // Given up: nothing starts again.
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen.ends.size(), 3u);
}

TEST(Sidecar, AKilledHelperIsStartedAgainWithItsEnvironment) {
  Seen seen;
  // Ready only when it got its environment.
  Sidecar sidecar("/bin/sh",
                  {"-c", "[ \"$SIDECAR_TEST_VALUE\" = v1 ] || exit 7; echo ready; exec sleep 600"},
                  {{"SIDECAR_TEST_VALUE", "v1"}}, quick_policy(5), recorder(seen));
  auto first = sidecar.start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(run_until([&] { return seen.ready.size() == 1; }));
  EXPECT_EQ(seen.ready[0], *first);
  kill(*first, SIGKILL);
  ASSERT_TRUE(run_until([&] { return seen.ready.size() == 2; }));
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_TRUE(seen.ends[0].was_ready);
  EXPECT_EQ(seen.ends[0].pid, *first);
  EXPECT_EQ(seen.ends[0].how, "killed by signal 9");
  EXPECT_EQ(seen.ends[0].restart_in, 10ms);
  EXPECT_NE(seen.ready[1], *first);

  // Stopped, it ends and is not started again.
  sidecar.stop();
  const int second = seen.ready[1];
  ASSERT_TRUE(run_until([&] { return kill(second, 0) != 0; }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen.ready.size(), 2u);
  EXPECT_EQ(seen.ends.size(), 1u);
}

TEST(Sidecar, AProgramThatCannotBeStartedSaysWhy) {
  Seen seen;
  Sidecar sidecar("/nonexistent/helper", {}, {}, quick_policy(5), recorder(seen));
  auto started = sidecar.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("/nonexistent/helper"), std::string::npos) << started.error();
}

// Every run gets the application's descriptor as its descriptor 3, the
// first run and the ones after a kill alike.
TEST(Sidecar, EveryRunGetsTheDescriptorsItIsHanded) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Seen seen;
  Sidecar sidecar("/bin/sh", {"-c", "echo run >&3 && echo ready && exec sleep 600"}, {},
                  quick_policy(5), recorder(seen), {pipe_fds[1]});
  auto first = sidecar.start();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(run_until([&] { return seen.ready.size() == 1; }));
  kill(*first, SIGKILL);
  ASSERT_TRUE(run_until([&] { return seen.ready.size() == 2; }));
  char said[8] = {};
  ASSERT_EQ(::read(pipe_fds[0], said, sizeof said), 8);
  EXPECT_EQ(std::string(said, 8), "run\nrun\n");
  sidecar.stop();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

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
}  // namespace ovex::shell
