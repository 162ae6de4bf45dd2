#pragma once
// Threads of a service of its own, for work that blocks (a download, a
// transfer through libcurl, SQLite and file reads) and so must not take the
// runtime's threads from the commands and schemes that share them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "core/memory_trim.h"

namespace ovex {

class WorkerPool {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  // What becomes of the pool's work when the pool goes.
  enum class AtEnd {
    // Running jobs end, waiting ones are dropped; the pool waits for its threads.
    DropWaiting,
    // Every job already taken runs; the pool waits for its threads.
    RunWaiting,
    // Every job already taken runs, on threads that outlive the pool (for
    // jobs that may block for long and hold nothing the pool's owner frees).
    LeaveToThreads,
  };

  struct Limits {
    // Threads are made as jobs come and find none idle, up to this many.
    std::size_t threads = 1;
    // Past this many jobs waiting for a thread, a job is refused.
    std::size_t max_waiting = kNoLimit;
    // A thread idle this long ends; zero keeps it for the pool's life.
    std::chrono::milliseconds idle_exit{0};
    AtEnd at_end = AtEnd::RunWaiting;
    // When each thread gives freed memory back; by default never.
    TrimPolicy trim;
  };

  explicit WorkerPool(Limits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and `job` is dropped unrun, when `max_waiting` jobs already wait.
  [[nodiscard]] bool submit(std::move_only_function<void()> job);

  const Limits& limits() const { return shared_->limits; }
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  // Held by every thread as well as the pool, so a thread left to finish
  // after the pool has gone still has it.
  struct Shared {
    explicit Shared(Limits l) : limits(std::move(l)) {}
    const Limits limits;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::move_only_function<void()>> waiting;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace ovex
