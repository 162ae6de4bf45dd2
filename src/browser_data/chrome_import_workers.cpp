#include "browser_data/chrome_import_workers.h"

#include <fmt/format.h>

#include <exception>

namespace ovex::browser_data::migration {

namespace {

// An answer is freed by whoever it went to, once it has been sent on, and
// glibc keeps freed memory for the thread that held it unless asked to give it
// back. So memory is given back once a job is done (the file's text, the nodes
// and the records are gone by then) and a few times more while the workers
// stay idle, by when the answer has long gone.
WorkerPool::Limits import_limits(std::size_t threads, std::size_t max_waiting) {
  WorkerPool::Limits limits;
  limits.threads = threads;
  limits.max_waiting = max_waiting;
  limits.at_end = WorkerPool::AtEnd::RunWaiting;
  limits.trim = TrimPolicy{
      true, {std::chrono::milliseconds(500), std::chrono::seconds(2), std::chrono::seconds(8)}};
  return limits;
}

}  // namespace

ImportWorkers::ImportWorkers(std::size_t threads, std::size_t max_waiting, std::string name)
    : name_(std::move(name)), pool_(import_limits(threads, max_waiting)) {}

ImportWorkers::~ImportWorkers() = default;

ImportWorkers& ImportWorkers::shared() {
  // Never destroyed, like the runtime: a worker may still be reading when the
  // process ends, and nothing needs tearing down at exit.
  static ImportWorkers* workers = new ImportWorkers(kThreads, kMaxWaiting);
  return *workers;
}

void ImportWorkers::enqueue(std::move_only_function<Result<Json>()> job,
                            std::move_only_function<void(Result<Json>)> answer) {
  // Shared with the job so that a refused job still leaves the answer here.
  auto reply = std::make_shared<std::move_only_function<void(Result<Json>)>>(std::move(answer));
  const bool taken = pool_.submit([this, job = std::move(job), reply]() mutable {
    Result<Json> result = fail(fmt::format("The {} stopped unexpectedly", name_));
    try {
      result = job();
    } catch (const std::exception& error) {
      result = fail(fmt::format("The {} failed: {}", name_, error.what()));
    } catch (...) {
      result = fail(fmt::format("The {} failed", name_));
    }
    job = nullptr;
    (*reply)(std::move(result));
  });
  if (taken) return;
  (*reply)(fail(fmt::format("The {} is busy: {} requests are already waiting", name_,
                            pool_.limits().max_waiting)));
}

}  // namespace ovex::browser_data::migration
