#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovex::app {

// The threads that run downloads. A download holds its thread for as long as
// its body takes, so downloads get threads of their own rather than the
// runtime's; there are at most `workers` of them, made as downloads come.
// Downloads past them wait their turn, and past `max_waiting` waiting ones a
// download is refused.
class DownloadWorkers {
 public:
  static constexpr std::size_t kDefaultWorkers = 4;
  static constexpr std::size_t kDefaultMaxWaiting = 256;

  explicit DownloadWorkers(std::size_t workers = kDefaultWorkers,
                           std::size_t max_waiting = kDefaultMaxWaiting);
  // Lets the running jobs end, drops the waiting ones and ends the threads.
  ~DownloadWorkers();
  DownloadWorkers(const DownloadWorkers&) = delete;
  DownloadWorkers& operator=(const DownloadWorkers&) = delete;

  // False, and `job` is not run, when `max_waiting` jobs already wait.
  bool submit(std::function<void()> job);

  std::size_t max_waiting() const { return max_waiting_; }
  std::size_t threads() const;

 private:
  void work();

  const std::size_t workers_;
  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The workers every download of the program shares; they last as long as the
// program does.
DownloadWorkers& download_workers();

}  // namespace ovex::app
