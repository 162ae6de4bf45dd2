// What becomes of a worker pool's jobs when the pool goes, and of threads that
// stay idle: the choices its users make in their limits.
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "support/eventually.h"

namespace ovex {
namespace {

using namespace std::chrono_literals;

// One job that holds the pool's only thread until released, and two more
// that wait behind it; the pool goes while the first still runs. Dropped jobs
// are released by the pool as it goes, so the first is let go only then;
// jobs that are to run are released at once.
int jobs_run_by_end(WorkerPool::AtEnd at_end) {
  std::atomic<int> ran{0};
  std::promise<void> started;
  std::promise<void> release;
  auto waiting = std::make_shared<int>(0);
  std::weak_ptr<int> waiting_held = waiting;
  std::thread releaser;
  {
    WorkerPool::Limits limits;
    limits.threads = 1;
    limits.at_end = at_end;
    WorkerPool pool(limits);
    EXPECT_TRUE(pool.submit([&, released = release.get_future().share()] {
      started.set_value();
      released.wait();
      ++ran;
    }));
    test::get_in_time(started.get_future(), "the first job to start");
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(pool.submit([&ran, waiting] { ++ran; }));
    waiting.reset();
    releaser = std::thread([&, at_end] {
      if (at_end == WorkerPool::AtEnd::DropWaiting)
        EXPECT_TRUE(test::eventually([&] { return waiting_held.expired(); }));
      release.set_value();
    });
  }
  releaser.join();
  // The pool has waited for its thread: what ran has run by now.
  return ran.load();
}

TEST(WorkerPool, AtItsEndRunsOrDropsTheWaitingJobsAsAsked) {
  EXPECT_EQ(jobs_run_by_end(WorkerPool::AtEnd::DropWaiting), 1);
  EXPECT_EQ(jobs_run_by_end(WorkerPool::AtEnd::RunWaiting), 3);
}

TEST(WorkerPool, ThreadsIdleForTheirTimeEnd) {
  WorkerPool::Limits limits;
  limits.threads = 2;
  limits.idle_exit = 50ms;
  WorkerPool pool(limits);
  std::promise<void> done;
  EXPECT_TRUE(pool.submit([&] { done.set_value(); }));
  test::get_in_time(done.get_future(), "the job to run");
  EXPECT_TRUE(test::eventually([&] { return pool.threads() == 0; })) << pool.threads();
  // A job that comes after they have gone gets a thread again.
  std::promise<void> again;
  EXPECT_TRUE(pool.submit([&] { again.set_value(); }));
  test::get_in_time(again.get_future(), "the job after the idle threads ended");
}

}  // namespace
}  // namespace ovex
