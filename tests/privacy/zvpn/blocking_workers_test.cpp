/*
 * Checks that a WorkerPool built from blocking_worker_limits gives a new job a thread while
 * another job is blocked, yet reuses an idle thread instead of adding one. Jobs report back
 * through promises, and the test waits on their futures.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "privacy/zvpn/blocking_workers.h"
#include "support/eventually.h"

using ovex::WorkerPool;
using ovex::privacy::blocking_worker_limits;
using namespace std::chrono_literals;

TEST(BlockingWorkers, ABlockedJobDoesNotHoldUpTheNext) {
  WorkerPool workers(blocking_worker_limits());
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> first_started, second_done;
  EXPECT_TRUE(workers.submit([&, released] {
    first_started.set_value();
    released.wait();
  }));
  // Without this wait the second job could run before the first blocks, and the test would pass
  // even on a single thread.
  ovex::test::get_in_time(first_started.get_future(), "the first job to start");
  EXPECT_TRUE(workers.submit([&] { second_done.set_value(); }));
  EXPECT_EQ(second_done.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST(BlockingWorkers, IdleThreadIsReused) {
  WorkerPool workers(blocking_worker_limits());
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> id;
    EXPECT_TRUE(workers.submit([&id] { id.set_value(std::this_thread::get_id()); }));
    ids.push_back(ovex::test::get_in_time(id.get_future(), "the job to run"));
    // The next job goes out once the thread has parked itself as idle.
    ASSERT_TRUE(ovex::test::eventually([&] { return workers.idle_threads() == 1; }))
        << workers.idle_threads() << " idle threads";
  }
  // Equal ids mean one thread ran all five jobs.
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
}
