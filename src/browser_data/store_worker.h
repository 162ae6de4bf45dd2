#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "browser_data/bookmarks.h"
#include "browser_data/chrome_import_workers.h"
#include "browser_data/history.h"
#include "core/json.h"
#include "core/result.h"

namespace ovex::browser_data {

// The thread of the history and bookmark stores. Every SQLite call of their
// commands runs here, never on the GTK main thread nor on the runtime's
// threads, and each store keeps one connection open for as long as the data
// directory stays the same, so a command neither opens the file nor runs the
// schema again. One thread serves both stores: the connections are used by it
// alone and need no lock. A command that fails drops its store's connection, so
// the next one opens the file afresh, as the first command of a run does.
class StoreWorker {
 public:
  static constexpr std::size_t kMaxWaiting = 1024;

  StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // The program's store thread, started on first use.
  static StoreWorker& shared();

  using HistoryJob = std::move_only_function<Result<Json>(history::HistoryDatabase&)>;
  using BookmarkJob = std::move_only_function<Result<Json>(bookmarks::BookmarkDatabase&)>;

  // Runs `job` on the store thread with the store of `data_dir`, and answers
  // its result on the caller's executor.
  boost::asio::awaitable<Result<Json>> history(std::filesystem::path data_dir, HistoryJob job);
  boost::asio::awaitable<Result<Json>> bookmarks(std::filesystem::path data_dir, BookmarkJob job);
  // Other file work of the program's stores, such as reading the community's
  // files at start.
  boost::asio::awaitable<Result<Json>> run(std::move_only_function<Result<Json>()> job) {
    return thread_.run(std::move(job));
  }

 private:
  template <class Database>
  struct Open {
    std::filesystem::path dir;
    Database db;
  };

  // Touched only on the store thread.
  std::optional<Open<history::HistoryDatabase>> history_;
  std::optional<Open<bookmarks::BookmarkDatabase>> bookmarks_;
  migration::ImportWorkers thread_;
};

}  // namespace ovex::browser_data
