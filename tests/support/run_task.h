#pragma once
// Running one coroutine from a test and waiting for what it gives back (its
// exception, if it throws).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.h"
#include "support/eventually.h"

namespace ovex::test {

// On the process-wide runtime, where the code under test runs its other tasks.
template <class T>
T run_on_runtime(boost::asio::awaitable<T> task) {
  return get_in_time(
      boost::asio::co_spawn(Runtime::global().context(), std::move(task), boost::asio::use_future),
      "a task on the runtime to end");
}

// On a context of its own that the calling thread drives until the task ends.
template <class T>
T run_here(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run_for(kDeadline);
  // Ready now, unless the deadline came first.
  return get_in_time(future, "a task on a context of its own to end", std::chrono::seconds(0));
}

}  // namespace ovex::test
