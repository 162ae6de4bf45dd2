#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace ovex {

// The multi-threaded asynchronous runtime: one io_context driven by a pool of
// worker threads. Asynchronous commands, scheme tasks and network loops all
// run here as coroutines.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use.
  static Runtime& global();

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  // Runs a task on the runtime; nobody waits for it.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    boost::asio::co_spawn(context_, std::forward<Awaitable>(task), boost::asio::detached);
  }

  void stop();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace ovex
