#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.h"

namespace ovex::protocol::testing {

// Runs one task on the process-wide runtime, as the scheme tasks run, and
// waits for its value.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(Runtime::global().context(), std::move(task),
                               boost::asio::use_future)
      .get();
}

}  // namespace ovex::protocol::testing
