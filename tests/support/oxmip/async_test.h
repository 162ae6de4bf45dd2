#pragma once

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "core/runtime.h"

namespace ovex::test_support {

// The base of the OxmIP, mesh and P2P suites: a private runtime for the
// clients under test, a way to wait for a coroutine's result, and a poll for
// state that traffic brings about.
class AsyncTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

  // Polls until the condition holds; false after the deadline. Used to wait
  // for traffic, never to measure it.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }

  Runtime runtime_{4};
};

}  // namespace ovex::test_support
