#include "core/worker_pool.h"

#include <thread>
#include <utility>

namespace ovex {

WorkerPool::WorkerPool(Limits limits) : shared_(std::make_shared<Shared>(std::move(limits))) {}

WorkerPool::~WorkerPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->limits.at_end == AtEnd::DropWaiting) dropped.swap(shared_->waiting);
    shared_->wake.notify_all();
  }
  // What the dropped jobs hold goes now, not once the running ones end.
  dropped.clear();
  if (shared_->limits.at_end == AtEnd::LeaveToThreads) return;
  std::unique_lock lock(shared_->mutex);
  shared_->ended.wait(lock, [&] { return shared_->threads == 0; });
}

bool WorkerPool::submit(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->waiting.size() >= shared_->limits.max_waiting) return false;
    shared_->waiting.push_back(std::move(job));
    shared_->wake.notify_one();
    // A job never waits behind a busy thread while the pool may make another.
    if (shared_->idle >= shared_->waiting.size() || shared_->threads >= shared_->limits.threads)
      return true;
    ++shared_->threads;
  }
  try {
    std::thread(&WorkerPool::work, shared_).detach();
  } catch (...) {
    // No thread was made; the count must not say otherwise, or the pool's
    // end would wait for it for ever.
    std::lock_guard lock(shared_->mutex);
    --shared_->threads;
    throw;
  }
  return true;
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::size_t WorkerPool::idle_threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

void WorkerPool::work(std::shared_ptr<Shared> shared) {
  TrimSchedule trims(shared->limits.trim);
  std::unique_lock lock(shared->mutex);
  auto called = [&] { return shared->stopping || !shared->waiting.empty(); };
  for (;;) {
    if (!shared->waiting.empty()) {
      auto job = std::move(shared->waiting.front());
      shared->waiting.pop_front();
      lock.unlock();
      job();
      // What the job held goes before memory is given back.
      job = nullptr;
      trims.work_ended();
      lock.lock();
      continue;
    }
    if (shared->stopping) break;
    ++shared->idle;
    bool woken = false;
    while (auto wait = trims.next_wait()) {
      woken = shared->wake.wait_for(lock, *wait, called);
      if (woken) break;
      lock.unlock();
      trims.quiet_wait_passed();
      lock.lock();
    }
    if (!woken) {
      if (shared->limits.idle_exit.count() > 0) {
        woken = shared->wake.wait_for(lock, shared->limits.idle_exit, called);
      } else {
        shared->wake.wait(lock, called);
        woken = true;
      }
    }
    --shared->idle;
    if (!woken) break;
  }
  --shared->threads;
  shared->ended.notify_all();
}

}  // namespace ovex
