#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ovex::privacy {

// Threads for blocking transfers. A job goes to an idle thread when there is
// one and to a new thread otherwise, so no job ever waits behind a slow one;
// threads that stay idle for a while end. This spares a thread start per
// request at high rates without capping how many requests wait at once.
class BlockingWorkers {
 public:
  explicit BlockingWorkers(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~BlockingWorkers();
  BlockingWorkers(const BlockingWorkers&) = delete;
  BlockingWorkers& operator=(const BlockingWorkers&) = delete;

  void run(std::move_only_function<void()> job);
  std::size_t idle_threads() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> jobs;
    std::size_t idle = 0;
    bool stopping = false;
    std::chrono::milliseconds idle_timeout;
  };
  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace ovex::privacy
