#include "app/download_workers.h"

namespace ovex::app {

WorkerPool::Limits download_worker_limits(std::size_t workers, std::size_t max_waiting) {
  WorkerPool::Limits limits;
  limits.threads = workers == 0 ? 1 : workers;
  limits.max_waiting = max_waiting;
  limits.at_end = WorkerPool::AtEnd::DropWaiting;
  return limits;
}

WorkerPool& download_workers() {
  // Never destroyed: a download still running when the program ends goes
  // with the process rather than holding its exit.
  static auto* workers = new WorkerPool(download_worker_limits());
  return *workers;
}

}  // namespace ovex::app
