// The bounds on downloads: how often one reports its progress, and how many
// run at once and wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/download.h"
#include "app/download_workers.h"

namespace {

using namespace ovex::app;
using namespace std::chrono_literals;

TEST(ProgressPace, AtMostOneEventATenthOfASecond) {
  ProgressPace pace;
  const auto t0 = ProgressPace::Clock::time_point{} + 1h;
  const std::vector<std::pair<std::chrono::milliseconds, bool>> steps = {
      {0ms, true}, {1ms, false}, {99ms, false}, {100ms, true}, {150ms, false}, {250ms, true},
  };
  for (const auto& [at, due] : steps) EXPECT_EQ(pace.due(t0 + at), due) << at.count();
}

TEST(DownloadWorkers, RunAFewAtOnceAndQueueABoundedNumber) {
  DownloadWorkers workers(2, 3);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool release = false;
  auto job = [&] {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    --running;
    ++done;
    changed.notify_all();
  };
  EXPECT_TRUE(workers.submit(job));
  EXPECT_TRUE(workers.submit(job));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return running == 2; }));
  }
  // Both workers are busy: three wait, the fourth is refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.submit(job)) << i;
  EXPECT_FALSE(workers.submit(job));
  {
    std::unique_lock lock(mutex);
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return done == 5; }));
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(workers.threads(), 2u);
}

}  // namespace
