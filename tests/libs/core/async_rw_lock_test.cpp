#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/interval.h"
#include "support/eventually.h"

namespace {

namespace asio = boost::asio;
using ovex::AsyncRwLock;

TEST(AsyncRwLock, ReadersShareWritersExclude) {
  AsyncRwLock<int> lock(0);
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  EXPECT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());
  r1.reset();
  r2.reset();
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  **w = 5;
  EXPECT_FALSE(lock.try_read());
}

// Requests are served in the order they arrive: a reader that comes after a
// waiting writer waits too, even while other readers hold the lock.
TEST(AsyncRwLock, FifoFairAcrossReadersAndWriters) {
  asio::io_context io;
  AsyncRwLock<std::vector<std::string>> lock;
  auto first_reader = lock.try_read();
  ASSERT_TRUE(first_reader);

  std::vector<std::string> order;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await lock.write();
        order.push_back("w1");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await lock.read();
        order.push_back("r2");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await lock.write();
        order.push_back("w3");
      },
      asio::detached);
  // Everything that can run has run; the waiters wait on the lock.
  io.poll();
  EXPECT_TRUE(order.empty()) << "the first reader still holds the lock";
  EXPECT_FALSE(lock.try_read()) << "try_read must not jump the queue";
  first_reader.reset();
  io.restart();
  ovex::test::run_in_time(io, "the waiters to take the lock");
  EXPECT_EQ(order, (std::vector<std::string>{"w1", "r2", "w3"}));
}

// A blocking writer waits for the reader; a blocking reader that comes while
// that writer waits gets the value the writer left.
TEST(AsyncRwLock, BlockingFormsWaitForRelease) {
  AsyncRwLock<int> lock(1);
  auto reader = lock.try_read();
  ASSERT_TRUE(reader);
  std::atomic<bool> written = false;
  std::thread writer([&] {
    *lock.blocking_write() = 2;
    written = true;
  });
  // Only a queued writer makes a new reader wait while readers hold the lock.
  ASSERT_TRUE(ovex::test::eventually([&] { return !lock.try_read(); }));
  EXPECT_FALSE(written);
  std::thread late_reader([&] { EXPECT_EQ(*lock.blocking_read(), 2); });
  EXPECT_EQ(**reader, 1);
  reader.reset();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(written);
}

TEST(Interval, FirstTickIsImmediate) {
  asio::io_context io;
  asio::steady_timer half(io);
  std::vector<std::string> order;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ovex::Interval interval(io.get_executor(), std::chrono::milliseconds(200));
        // Half a period after the interval began: an interval that waited a
        // period before its first tick would tick after this timer, however
        // slow the machine.
        half.expires_after(std::chrono::milliseconds(100));
        half.async_wait([&](auto) { order.push_back("half a period"); });
        co_await interval.tick();
        order.push_back("tick");
      },
      asio::detached);
  ovex::test::run_in_time(io, "the tick and the timer");
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "half a period"}));
}

}  // namespace
