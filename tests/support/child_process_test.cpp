#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "support/scoped_env.h"

namespace ovex::test {
namespace {

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(ChildProcess, TheChildGetsTheEnvironmentBuiltForItAndTheTestKeepsItsOwn) {
  ScopedEnv kept("OVEX_CHILD_KEPT", "kept");
  ScopedEnv changed("OVEX_CHILD_CHANGED", "old");
  ScopedEnv gone("OVEX_CHILD_GONE", "there");
  ScopedEnv prefixed("OVEX_CHILD_PREFIXED_ONE", "there");
  ChildProcess env({"env"}, {.environment = Environment::inherited()
                                                .set("OVEX_CHILD_CHANGED", "new")
                                                .remove("OVEX_CHILD_GONE")
                                                .remove_prefixed("OVEX_CHILD_PREFIXED_"),
                             .output = Stream::pipe()});
  ASSERT_EQ(env.wait_exit(), 0);
  const auto lines = ChildProcess::split(env.out());
  EXPECT_TRUE(has_line(lines, "OVEX_CHILD_KEPT=kept")) << env.out();
  EXPECT_TRUE(has_line(lines, "OVEX_CHILD_CHANGED=new")) << env.out();
  EXPECT_FALSE(has_line(lines, "OVEX_CHILD_CHANGED=old")) << env.out();
  EXPECT_EQ(env.out().find("OVEX_CHILD_GONE"), std::string::npos) << env.out();
  EXPECT_EQ(env.out().find("OVEX_CHILD_PREFIXED_"), std::string::npos) << env.out();
  EXPECT_STREQ(std::getenv("OVEX_CHILD_GONE"), "there");
  EXPECT_STREQ(std::getenv("OVEX_CHILD_CHANGED"), "old");
}

TEST(ChildProcess, TellsHowTheChildEnded) {
  struct Case {
    std::string script;
    int exit;
  };
  for (const auto& c :
       {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -KILL $$", 128 + SIGKILL}}) {
    ChildProcess sh({"/bin/sh", "-c", c.script});
    EXPECT_EQ(sh.wait_exit(), c.exit) << c.script;
    EXPECT_FALSE(sh.running());
  }
  ChildProcess missing({"/nonexistent/program"});
  EXPECT_FALSE(missing.running());
  EXPECT_EQ(missing.spawn_error(), ENOENT);
  EXPECT_EQ(missing.wait_exit(), std::nullopt);
}

TEST(ChildProcess, SpeaksByLinesOverItsStandardStreams) {
  ChildProcess cat({"cat"}, {.input = Stream::pipe(), .output = Stream::pipe()});
  cat.write_line("hello");
  EXPECT_EQ(cat.next_line(std::chrono::steady_clock::now() + kDeadline), "hello");
  cat.close_input();
  EXPECT_EQ(cat.wait_exit(), 0);
}

// More than a pipe holds, on both streams: the wait reads them meanwhile, so
// the child is not stuck writing and the test gets every byte.
TEST(ChildProcess, WaitingReadsEverythingTheChildWrites) {
  ChildProcess sh({"/bin/sh", "-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero"},
                  {.output = Stream::pipe(), .errors = Stream::pipe()});
  EXPECT_EQ(sh.wait_exit(), 0);
  EXPECT_EQ(sh.err().size(), 300000u);
  EXPECT_EQ(sh.out().size(), 200000u);
}

// Another thread changes the test's own environment all the while: a child
// started then neither hangs nor misses the variables built for it.
TEST(ChildProcess, StartsWhileAnotherThreadChangesTheEnvironment) {
  ScopedEnv churned("OVEX_CHILD_CHURNED", "0");
  std::atomic<bool> done = false;
  std::thread churn([&] {
    // Two values only, since the C library keeps every value ever set.
    for (int i = 0; !done; ++i) ::setenv("OVEX_CHILD_CHURNED", i % 2 ? "1" : "0", 1);
  });
  for (int i = 0; i < 20; ++i) {
    ChildProcess sh(
        {"/bin/sh", "-c", "test \"$OVEX_CHILD_SET\" = set && test -z \"$HOME\""},
        {.environment = Environment::inherited().set("OVEX_CHILD_SET", "set").remove("HOME")});
    const auto exit = sh.wait_exit();
    if (exit != 0) {
      ADD_FAILURE() << "child " << i << " ended with " << exit.value_or(-1) << " (none: hung)";
      break;
    }
  }
  done = true;
  churn.join();
}

TEST(ChildProcess, AChildStillRunningIsKilled) {
  struct Case {
    const char* when;
    bool dies_with_test;
  };
  // Once when the object goes, and once when the thread that started it ends
  // while the object lives on.
  for (const auto& c : {Case{"the object goes", false}, Case{"its thread ends", true}}) {
    std::optional<ChildProcess> sleeper;
    std::thread([&] {
      sleeper.emplace(std::vector<std::string>{"sleep", "600"},
                      ChildOptions{.dies_with_test = c.dies_with_test});
      // The thread ends once the child runs sleep itself, that is once the
      // parent-death signal has been set on the way.
      eventually([&] { return comm(sleeper->pid()) == "sleep\n"; });
    }).join();
    ASSERT_TRUE(sleeper->running()) << c.when;
    const pid_t pid = sleeper->pid();
    if (c.dies_with_test) {
      const auto status = sleeper->wait_status();
      ASSERT_TRUE(status) << c.when;
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << c.when;
    } else {
      sleeper.reset();
      EXPECT_EQ(::kill(pid, 0), -1) << c.when;
      EXPECT_EQ(errno, ESRCH) << c.when;
    }
  }
}

}  // namespace
}  // namespace ovex::test
