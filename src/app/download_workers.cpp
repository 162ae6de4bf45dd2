/*
 * Runs downloads on a worker pool: the queued task asks for the folder, then runs the job, while a
 * refusal goes both to the sink and to the caller.
 */
#include "app/download_workers.h"

#include <fmt/format.h>

namespace ovex::app {

WorkerPool::Limits download_worker_limits(std::size_t workers, std::size_t max_waiting) {
  WorkerPool::Limits limits;
  limits.threads = workers == 0 ? 1 : workers;
  limits.max_waiting = max_waiting;
  limits.at_end = WorkerPool::AtEnd::DropWaiting;
  return limits;
}

Result<std::string> queue_download(WorkerPool& workers, std::shared_ptr<DownloadJob> job,
                                   std::function<std::filesystem::path()> directory,
                                   ProgressSink emit) {
  // Captured by value, because the task can outlive this call; its shared_ptr keeps the job alive.
  const bool taken = workers.submit([job, directory, emit] {
    job->directory = directory();
    run_download(*job, emit);
  });
  // A worker may have begun already, so events can precede the returned id.
  if (taken) return job->id;
  const std::string refusal =
      fmt::format("too many downloads are waiting (at most {})", workers.limits().max_waiting);
  emit(DownloadProgress{job->id, job->filename, 0, "error: " + refusal, 0, job->url});
  return fail(refusal);
}

WorkerPool& download_workers() {
  // Never destroyed: a download still running when the program ends goes
  // with the process rather than holding its exit.
  static auto* workers = new WorkerPool(download_worker_limits());
  return *workers;
}

}  // namespace ovex::app
