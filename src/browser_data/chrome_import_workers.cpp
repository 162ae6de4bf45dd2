#include "browser_data/chrome_import_workers.h"

#include <malloc.h>

#include <fmt/format.h>

#include <array>
#include <exception>

namespace ovex::browser_data::migration {

namespace {

// How long the import has been idle at each of the trims after a job.
constexpr std::array<std::chrono::milliseconds, 3> kTrimsAfterJob = {
    std::chrono::milliseconds(500), std::chrono::seconds(2), std::chrono::seconds(8)};

}  // namespace

ImportWorkers::ImportWorkers(std::size_t threads, std::size_t max_waiting, std::string name)
    : max_waiting_(max_waiting), name_(std::move(name)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ImportWorkers::~ImportWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

ImportWorkers& ImportWorkers::shared() {
  // Never destroyed, like the runtime: a worker may still be reading when the
  // process ends, and nothing needs tearing down at exit.
  static ImportWorkers* workers = new ImportWorkers(kThreads, kMaxWaiting);
  return *workers;
}

void ImportWorkers::enqueue(std::move_only_function<Result<Json>()> job,
                            std::move_only_function<void(Result<Json>)> answer) {
  {
    std::lock_guard lock(mutex_);
    if (tasks_.size() < max_waiting_) {
      tasks_.push_back(Task{std::move(job), std::move(answer)});
      wake_.notify_one();
      return;
    }
  }
  answer(fail(fmt::format("The {} is busy: {} requests are already waiting", name_, max_waiting_)));
}

void ImportWorkers::work() {
  std::unique_lock lock(mutex_);
  // An answer is freed by whoever it went to, once it has been sent on, and
  // glibc keeps freed memory for the thread that held it unless asked to give
  // it back. So after a job the allocator is asked a few times while the
  // import stays idle, by when the answer has long gone.
  std::size_t trims_left = 0;
  while (true) {
    while (trims_left > 0) {
      auto wait = kTrimsAfterJob[kTrimsAfterJob.size() - trims_left];
      if (wake_.wait_for(lock, wait, [this] { return stopping_ || !tasks_.empty(); })) break;
      --trims_left;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    Result<Json> result = fail(fmt::format("The {} stopped unexpectedly", name_));
    try {
      result = task.job();
    } catch (const std::exception& error) {
      result = fail(fmt::format("The {} failed: {}", name_, error.what()));
    } catch (...) {
      result = fail(fmt::format("The {} failed", name_));
    }
    task.job = nullptr;
    // The file's text, the nodes and the records are gone by now; glibc keeps
    // freed memory of this size for the thread unless asked to give it back.
    ::malloc_trim(0);
    task.answer(std::move(result));
    trims_left = kTrimsAfterJob.size();
    lock.lock();
  }
}

}  // namespace ovex::browser_data::migration
