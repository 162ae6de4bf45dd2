#pragma once

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>

#include "core/runtime.h"
#include "support/eventually.h"

namespace ovex::test_support {

// The base of the OxmIP, mesh and P2P suites: a private runtime for the
// clients under test, a way to wait for a coroutine's result, and a poll for
// state that traffic brings about.
class AsyncTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return ovex::test::get_in_time(
        boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future),
        "a task of the test to end");
  }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

  // Waits for state that traffic brings about, never to measure it.
  static bool eventually(const std::function<bool()>& condition) {
    return ovex::test::eventually(condition);
  }

  Runtime runtime_{4};
};

}  // namespace ovex::test_support
