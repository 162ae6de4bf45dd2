/*
 * Runs each job on a detached thread, reusing idle threads while they outnumber the jobs already
 * queued. The queue, idle count and stop flag share one mutex-guarded state that each thread
 * co-owns, so they outlive the pool object.
 */
#include "privacy/zvpn/blocking_workers.h"

#include <thread>

namespace ovex::privacy {

BlockingWorkers::BlockingWorkers(std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()) {
  shared_->idle_timeout = idle_timeout;
}

BlockingWorkers::~BlockingWorkers() {
  // Threads hold the shared state themselves and finish their jobs; idle ones
  // leave at once.
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

void BlockingWorkers::run(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    // A notified thread still counts as idle until it wakes, so the jobs ahead of this one are set
    // against the count. With one idle thread and one job queued, 1 > 1 fails and a thread starts.
    if (shared_->idle > shared_->jobs.size() - 1) {
      shared_->wake.notify_one();
      return;
    }
  }
  std::thread(&BlockingWorkers::work, shared_).detach();
}

std::size_t BlockingWorkers::idle_threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

void BlockingWorkers::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->jobs.empty()) {
      auto job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      lock.unlock();
      job();
      // Destroys what the job captured while the mutex is free.
      job = nullptr;
      lock.lock();
      continue;
    }
    if (shared->stopping) return;
    ++shared->idle;
    bool woken = shared->wake.wait_for(lock, shared->idle_timeout,
                                       [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->idle;
    if (!woken) return;
  }
}

}  // namespace ovex::privacy
