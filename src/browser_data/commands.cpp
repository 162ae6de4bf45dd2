#include "browser_data/commands.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "browser_data/bookmarks.h"
#include "browser_data/chrome_import.h"
#include "browser_data/chrome_import_workers.h"
#include "browser_data/history.h"
#include "browser_data/settings.h"
#include "browser_data/store_worker.h"

namespace ovex::browser_data {

namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// The data directory is asked for afresh by every command: the settings keep
// nothing between calls, and the stores reopen when it changes.
Result<fs::path> data_dir_of(ipc::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to get app data dir");
  return std::move(*dir);
}

template <class T>
Result<Json> list_json(Result<std::vector<T>> result) {
  if (!result) return fail(result.error());
  Json list = Json::array();
  for (const auto& item : *result) list.push_back(item.to_json());
  return list;
}

// Runs `body` with the data directory, or fails as the page expects when the
// platform cannot name one.
template <class Body>
auto in_data_dir(ipc::AppHandle& app, Body&& body) -> decltype(body(fs::path())) {
  auto dir = data_dir_of(app);
  if (!dir) return fail(dir.error());
  return body(*dir);
}

void register_settings_commands(ipc::CommandRouter& router) {
  router.add_sync("load_settings", [](ipc::AppHandle& app) {
    return in_data_dir(app, [](const fs::path& dir) -> Result<Json> {
      auto text = settings::load_settings(dir);
      if (!text) return fail(text.error());
      return Json(std::move(*text));
    });
  });
  router.add_sync("save_settings", [](ipc::AppHandle& app, std::string text) {
    return in_data_dir(app,
                       [&](const fs::path& dir) { return settings::save_settings(dir, text); });
  });
}

// Answers nothing once the write is done.
Result<Json> done(Result<void> result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

// The history and bookmark bodies run their SQLite work on the store's own
// thread; the data directory is asked for here, so that a platform without one
// is answered without touching the store.
template <class Job>
awaitable<Result<Json>> on_history(ipc::AppHandle& app, Job job) {
  auto dir = data_dir_of(app);
  if (!dir) co_return fail(dir.error());
  co_return co_await StoreWorker::shared().history(std::move(*dir), std::move(job));
}

template <class Job>
awaitable<Result<Json>> on_bookmarks(ipc::AppHandle& app, Job job) {
  auto dir = data_dir_of(app);
  if (!dir) co_return fail(dir.error());
  co_return co_await StoreWorker::shared().bookmarks(std::move(*dir), std::move(job));
}

using bookmarks::BookmarkDatabase;
using history::HistoryDatabase;

void register_history_commands(ipc::CommandRouter& router) {
  router.add_async("get_history", [](ipc::AppHandle& app, std::int32_t limit) {
    return on_history(app,
                      [limit](HistoryDatabase& db) { return list_json(db.get_history(limit)); });
  });
  router.add_async("search_history", [](ipc::AppHandle& app, std::string query) {
    return on_history(app, [query = std::move(query)](HistoryDatabase& db) {
      return list_json(db.search_history(query));
    });
  });
  router.add_async("add_history_entry", [](ipc::AppHandle& app, std::string url, std::string title,
                                           std::int64_t visit_time) {
    return on_history(
        app, [url = std::move(url), title = std::move(title), visit_time](HistoryDatabase& db) {
          return done(db.add_entry(url, title, visit_time));
        });
  });
  router.add_async("delete_history_entry", [](ipc::AppHandle& app, std::int64_t id) {
    return on_history(app, [id](HistoryDatabase& db) { return done(db.delete_entry(id)); });
  });
  router.add_async("clear_history", [](ipc::AppHandle& app, std::int64_t older_than) {
    return on_history(app,
                      [older_than](HistoryDatabase& db) { return done(db.clear(older_than)); });
  });
}

void register_bookmark_commands(ipc::CommandRouter& router) {
  router.add_async(
      "add_bookmark", [](ipc::AppHandle& app, std::string url, std::string title,
                         std::string folder, std::string tags, std::int64_t created_at) {
        return on_bookmarks(
            app, [url = std::move(url), title = std::move(title), folder = std::move(folder),
                  tags = std::move(tags), created_at](BookmarkDatabase& db) {
              return done(db.add(url, title, folder, tags, created_at));
            });
      });
  router.add_async("get_bookmarks", [](ipc::AppHandle& app, std::string folder) {
    return on_bookmarks(app, [folder = std::move(folder)](BookmarkDatabase& db) {
      return list_json(db.get_bookmarks(folder));
    });
  });
  router.add_async("search_bookmarks", [](ipc::AppHandle& app, std::string query) {
    return on_bookmarks(app, [query = std::move(query)](BookmarkDatabase& db) {
      return list_json(db.search_bookmarks(query));
    });
  });
  router.add_async("delete_bookmark", [](ipc::AppHandle& app, std::int64_t id) {
    return on_bookmarks(app, [id](BookmarkDatabase& db) { return done(db.remove(id)); });
  });
  router.add_async("get_bookmark_folders", [](ipc::AppHandle& app) {
    return on_bookmarks(app, [](BookmarkDatabase& db) -> Result<Json> {
      auto folders = db.get_folders();
      if (!folders) return fail(folders.error());
      return Json(*folders);
    });
  });
  // Imports nothing and never fails, so the data directory is not asked for.
  router.add_sync("import_bookmarks", [](ipc::AppHandle&, std::string source) -> Result<Json> {
    return Json(bookmarks::import_bookmarks(source));
  });
}

// The import bodies do their file and SQLite work on the import's own workers,
// never on the runtime's threads; they share nothing, so any number may be asked
// for at once.
awaitable<Result<Json>> on_import_worker(std::move_only_function<Result<Json>()> job) {
  auto answer = co_await migration::ImportWorkers::shared().run(std::move(job));
  co_return answer;
}

void register_import_commands(ipc::CommandRouter& router) {
  router.add_async("discover_chrome_profiles", []() -> awaitable<Result<Json>> {
    return on_import_worker([]() -> Result<Json> { return migration::discover_chrome_profiles(); });
  });
  router.add_async("import_chrome_bookmarks", [](std::string path) -> awaitable<Result<Json>> {
    return on_import_worker([path] { return migration::import_chrome_bookmarks(path); });
  });
  router.add_async("import_chrome_passwords", [](std::string path) -> awaitable<Result<Json>> {
    return on_import_worker([path] { return migration::import_chrome_passwords(path); });
  });
  router.add_async("check_chrome_extensions", [](std::string path) -> awaitable<Result<Json>> {
    return on_import_worker([path] { return migration::check_chrome_extensions(path); });
  });
  router.add_async("migrate_chrome_data", [](std::string path) -> awaitable<Result<Json>> {
    return on_import_worker([path] { return migration::migrate_chrome_data(path); });
  });
  router.add_async("import_chrome_full", [](std::string path) -> awaitable<Result<Json>> {
    return on_import_worker([path] { return migration::import_chrome_full(path); });
  });
  router.add_async("import_passwords_csv", [](std::string csv_content) -> awaitable<Result<Json>> {
    co_return migration::import_passwords_csv(csv_content);
  });
}

}  // namespace

void register_browser_data_commands(ipc::CommandRouter& router) {
  register_settings_commands(router);
  register_history_commands(router);
  register_bookmark_commands(router);
  register_import_commands(router);
}

}  // namespace ovex::browser_data
