#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/worker_pool.h"

namespace ovex::browser_data::migration {

// Threads of the import's own. Reading a profile blocks on files and SQLite for
// as long as its bounds allow; on the runtime shared by every command and
// scheme that would take its threads from them, so the import runs on a worker
// pool here and only its answer goes back to the caller's executor. A few
// threads serve it, and only so many jobs may wait; one more is refused at
// once, with an error that names the workers. The history and bookmark stores
// run on workers of this kind too, under a name of their own that their
// refusals carry.
class ImportWorkers {
 public:
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kMaxWaiting = 16;

  ImportWorkers(std::size_t threads, std::size_t max_waiting, std::string name = "import");
  ~ImportWorkers();
  ImportWorkers(const ImportWorkers&) = delete;
  ImportWorkers& operator=(const ImportWorkers&) = delete;

  // The program's workers, started on first use.
  static ImportWorkers& shared();

  // Runs `job` on a worker and answers its result on the caller's executor.
  boost::asio::awaitable<Result<Json>> run(std::move_only_function<Result<Json>()> job) {
    // Not a coroutine: the job moves straight into the queue.
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<Json>)>(
        [this](auto handler, std::move_only_function<Result<Json>()> job) {
          auto executor = boost::asio::get_associated_executor(handler);
          auto answer = [executor, handler = std::move(handler)](Result<Json> result) mutable {
            boost::asio::post(executor,
                              [handler = std::move(handler), result = std::move(result)]() mutable {
                                std::move(handler)(std::move(result));
                              });
          };
          enqueue(std::move(job), std::move(answer));
        },
        boost::asio::use_awaitable, std::move(job));
  }

 private:
  void enqueue(std::move_only_function<Result<Json>()> job,
               std::move_only_function<void(Result<Json>)> answer);

  std::string name_;
  WorkerPool pool_;
};

}  // namespace ovex::browser_data::migration
