#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/download.h"
#include "core/result.h"
#include "core/worker_pool.h"

namespace ovex::app {

// The threads that run downloads. A download holds its thread for as long as
// its body takes, so downloads get threads of their own rather than the
// runtime's; there are at most `workers` of them, made as downloads come.
// Downloads past them wait their turn, and past `max_waiting` waiting ones a
// download is refused. When the workers go, running downloads end and
// waiting ones are dropped.
inline constexpr std::size_t kDownloadWorkers = 4;
inline constexpr std::size_t kDownloadMaxWaiting = 256;

WorkerPool::Limits download_worker_limits(std::size_t workers = kDownloadWorkers,
                                          std::size_t max_waiting = kDownloadMaxWaiting);

// The workers every download of the program shares; they last as long as the
// program does.
WorkerPool& download_workers();

// Queues `job` on `workers`, to be run into the folder `directory` names when
// it starts, reporting to `emit`, and answers its id. When the workers have
// no room for it, the answer is the refusal, which the last event of the
// download says too.
Result<std::string> queue_download(WorkerPool& workers, std::shared_ptr<DownloadJob> job,
                                   std::function<std::filesystem::path()> directory,
                                   ProgressSink emit);

}  // namespace ovex::app
