// The bounds on downloads: how often one reports its progress, how many run
// at once and wait, and which a page may start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/download.h"
#include "app/download_gate.h"
#include "app/download_workers.h"

namespace {

using namespace ovex::app;
using namespace std::chrono_literals;

// Each time is measured from the last event that was let through, not from the last one asked
// about. 100ms passes because it is 100 after 0, 150ms fails at only 50 after 100, and 250ms
// passes at 150 after 100.
TEST(ProgressPace, AtMostOneEventATenthOfASecond) {
  ProgressPace pace;
  // The times are handed in rather than read from a clock, so the test needs no sleep.
  const auto t0 = ProgressPace::Clock::time_point{} + 1h;
  const std::vector<std::pair<std::chrono::milliseconds, bool>> steps = {
      {0ms, true}, {1ms, false}, {99ms, false}, {100ms, true}, {150ms, false}, {250ms, true},
  };
  for (const auto& [at, due] : steps) EXPECT_EQ(pace.due(t0 + at), due) << at.count();
}

TEST(DownloadWorkers, RunAFewAtOnceAndQueueABoundedNumber) {
  ovex::WorkerPool workers(download_worker_limits(2, 3));
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool release = false;
  // The job counts itself in and then blocks until `release`. Waiting gives up the mutex, so a
  // second job can enter while the first is still counted, and `most` keeps the highest overlap
  // seen.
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
    // Both jobs must have left the queue before it is filled; one not yet taken by a worker could
    // still hold a waiting place and change which submit is refused.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return running == 2; }));
  }
  // Both workers are busy: three wait, the fourth is refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.submit(job)) << i;
  EXPECT_FALSE(workers.submit(job));
  {
    std::unique_lock lock(mutex);
    // The flag stays set, so the three queued jobs go straight through their wait. Two running and
    // three waiting make the five that finish; the refused one never counts.
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return done == 5; }));
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(workers.threads(), 2u);
}

TEST(DownloadWorkers, ADownloadPastTheQueueIsAnsweredWithTheRefusal) {
  // Declared before the workers, which end first: a job still running
  // when the test ends uses them.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false, release = false;
  std::vector<DownloadProgress> events;
  ovex::WorkerPool workers(download_worker_limits(1, 1));
  EXPECT_TRUE(workers.submit([&] {
    std::unique_lock lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  }));
  // However the test ends, the worker is let go before the workers end.
  std::shared_ptr<void> let_go(nullptr, [&](void*) {
    // A shared_ptr made from nullptr with a deleter still calls it. Declared after the workers, it
    // is destroyed before them, even when an ASSERT leaves the test early.
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return running; }));
  }
  auto emit = [&](const DownloadProgress& p) {
    std::lock_guard lock(mutex);
    events.push_back(p);
  };
  auto job = [](std::string id) {
    return std::make_shared<DownloadJob>(
        DownloadJob{std::move(id), "http://127.0.0.1:9/f", "f.bin", {}, std::nullopt});
  };
  auto nowhere = [] { return std::filesystem::path("/nonexistent"); };
  auto waiting = queue_download(workers, job("waits"), nowhere, emit);
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(*waiting, "waits");
  auto refused = queue_download(workers, job("refused"), nowhere, emit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many downloads are waiting (at most 1)");
  {
    std::lock_guard lock(mutex);
    // The only worker is still held here, so the waiting download cannot have sent an event; the
    // single one comes from the refusal.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "refused");
    EXPECT_EQ(events[0].status, "error: too many downloads are waiting (at most 1)");
  }
}

TEST(DownloadGate, AWebPageStartsOneDownloadByItselfAndOneMorePerPress) {
  using V = DownloadGate::Verdict;
  // Nothing calls finished() in this test, so admitted downloads add up; the bound of 100 keeps
  // Busy out of the verdicts.
  DownloadGate gate(100);
  struct Step {
    DownloadGate::Asker asker;
    V verdict;
    bool tell;
  };
  const std::string site = "http://site:80", other = "http://other:80";
  const std::vector<Step> steps = {
      {{"card", site, 0, false}, V::Allowed, false},
      {{"card", site, 0, false}, V::NeedsUser, true},
      {{"card", site, 0, false}, V::NeedsUser, false},  // told once
      {{"card", site, 1, false}, V::Allowed, false},    // the user pressed once
      {{"card", site, 1, false}, V::NeedsUser, true},
      {{"card", site, 3, false}, V::Allowed, false},  // presses do not add up
      {{"card", site, 3, false}, V::NeedsUser, true},
      // Another window, and another site in the same window, start afresh.
      {{"tab", site, 0, false}, V::Allowed, false},
      {{"card", other, 3, false}, V::Allowed, false},
      {{"card", other, 3, false}, V::NeedsUser, true},
      // The program's own pages start what they like.
      {{"main", "ovex://localhost:-1", 0, true}, V::Allowed, false},
      {{"main", "ovex://localhost:-1", 0, true}, V::Allowed, false},
  };
  // The steps share one gate and must run in order, since a verdict depends on the press count at
  // the last admission for that window and site.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto decision = gate.admit(steps[i].asker);
    EXPECT_EQ(decision.verdict, steps[i].verdict) << i;
    EXPECT_EQ(decision.tell, steps[i].tell) << i;
  }
  // The same asker was refused in the table at three presses; forgetting the window clears what it
  // had used up.
  gate.forget("card");
  EXPECT_EQ(gate.admit({"card", other, 3, false}).verdict, V::Allowed);
}

TEST(DownloadGate, NoMoreThanTheBoundRunAtOnce) {
  DownloadGate gate(2);
  // The program's own pages need no press, yet the bound on running downloads still holds for
  // them.
  const DownloadGate::Asker own{"main", "ovex://localhost:-1", 0, true};
  EXPECT_EQ(gate.admit(own).verdict, DownloadGate::Verdict::Allowed);
  EXPECT_EQ(gate.admit(own).verdict, DownloadGate::Verdict::Allowed);
  const auto refused = gate.admit(own);
  EXPECT_EQ(refused.verdict, DownloadGate::Verdict::Busy);
  EXPECT_TRUE(refused.tell);
  // A refused request takes no place, so one finished() is enough to admit the next.
  EXPECT_EQ(gate.running(), 2u);
  gate.finished();
  EXPECT_EQ(gate.admit(own).verdict, DownloadGate::Verdict::Allowed);
}

}  // namespace
