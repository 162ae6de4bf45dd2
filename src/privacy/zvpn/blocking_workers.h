#pragma once

#include <chrono>

#include "core/worker_pool.h"

namespace ovex::privacy {

// The limits of the threads for blocking transfers. A job goes to an idle
// thread when there is one and to a new thread otherwise, so no job ever waits
// behind a slow one; threads that stay idle for a while end. This spares a
// thread start per request at high rates without capping how many requests
// wait at once. A transfer may block for long, so the pool's owner does not
// wait for it when it goes: the threads finish their jobs by themselves.
inline WorkerPool::Limits blocking_worker_limits(
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30)) {
  WorkerPool::Limits limits;
  limits.threads = WorkerPool::kNoLimit;
  limits.max_waiting = WorkerPool::kNoLimit;
  limits.idle_exit = idle_timeout;
  limits.at_end = WorkerPool::AtEnd::LeaveToThreads;
  return limits;
}

}  // namespace ovex::privacy
