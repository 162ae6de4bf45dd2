#include "browser_data/store_worker.h"

#include <utility>

namespace ovex::browser_data {

namespace {

namespace fs = std::filesystem;

// Runs `job` on the connection kept in `open`, opening it first when there is
// none or it belongs to another data directory.
template <class Database, class Open, class Job>
Result<Json> on_connection(std::optional<Open>& open, const fs::path& dir, Job& job) {
  if (!open || open->dir != dir) {
    open.reset();
    auto db = Database::open(dir);
    if (!db) return fail(db.error());
    open.emplace(Open{dir, std::move(*db)});
  }
  auto result = job(open->db);
  if (!result) open.reset();
  return result;
}

}  // namespace

StoreWorker::StoreWorker() : thread_(1, kMaxWaiting, "store thread") {}

StoreWorker& StoreWorker::shared() {
  // Never destroyed, like the runtime: a command may still be running when the
  // process ends, and SQLite has written each change by the time it answered.
  static StoreWorker* worker = new StoreWorker();
  return *worker;
}

boost::asio::awaitable<Result<Json>> StoreWorker::history(fs::path data_dir, HistoryJob job) {
  return thread_.run([this, dir = std::move(data_dir), job = std::move(job)]() mutable {
    return on_connection<history::HistoryDatabase>(history_, dir, job);
  });
}

boost::asio::awaitable<Result<Json>> StoreWorker::bookmarks(fs::path data_dir, BookmarkJob job) {
  return thread_.run([this, dir = std::move(data_dir), job = std::move(job)]() mutable {
    return on_connection<bookmarks::BookmarkDatabase>(bookmarks_, dir, job);
  });
}

}  // namespace ovex::browser_data
