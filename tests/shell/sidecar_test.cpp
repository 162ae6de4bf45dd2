// The watched helper process: when it is started again, when it is given up,
// and what its runs report, with real processes (/bin/sh) under a GLib loop.
#include "shell/sidecar.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/glib_loop.h"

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

using test::run_until;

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
  Sidecar sidecar({"/bin/sh", {"-c", "echo 'port taken' >&2; exit 3"}}, quick_policy(3),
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
  Sidecar sidecar({"/bin/sh",
                   {"-c", "[ \"$SIDECAR_TEST_VALUE\" = v1 ] || exit 7; echo ready; exec sleep 600"},
                   {{"SIDECAR_TEST_VALUE", "v1"}}},
                  quick_policy(5), recorder(seen));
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
  Sidecar sidecar({"/nonexistent/helper"}, quick_policy(5), recorder(seen));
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
  Sidecar sidecar({.executable = "/bin/sh",
                   .args = {"-c", "echo run >&3 && echo ready && exec sleep 600"},
                   .handed_fds = {pipe_fds[1]}},
                  quick_policy(5), recorder(seen));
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

}  // namespace
}  // namespace ovex::shell
