#include "app/download_workers.h"

#include <utility>

namespace ovex::app {

DownloadWorkers::DownloadWorkers(std::size_t workers, std::size_t max_waiting)
    : workers_(workers == 0 ? 1 : workers), max_waiting_(max_waiting) {}

DownloadWorkers::~DownloadWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool DownloadWorkers::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= max_waiting_) return false;
    waiting_.push_back(std::move(job));
    if (idle_ < waiting_.size() && threads_.size() < workers_)
      threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
  return true;
}

std::size_t DownloadWorkers::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void DownloadWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

DownloadWorkers& download_workers() {
  // Never destroyed: a download still running when the program ends goes
  // with the process rather than holding its exit.
  static auto* workers = new DownloadWorkers();
  return *workers;
}

}  // namespace ovex::app
