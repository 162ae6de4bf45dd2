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

namespace ovex::browser_data {

namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// The data directory is asked for afresh by every command, as the stores keep
// nothing between calls.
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

void register_store_commands(ipc::CommandRouter& router) {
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
  router.add_sync("get_history", [](ipc::AppHandle& app, std::int32_t limit) {
    return in_data_dir(
        app, [&](const fs::path& dir) { return list_json(history::get_history(dir, limit)); });
  });
  router.add_sync("search_history", [](ipc::AppHandle& app, std::string query) {
    return in_data_dir(
        app, [&](const fs::path& dir) { return list_json(history::search_history(dir, query)); });
  });
  router.add_sync("add_history_entry", [](ipc::AppHandle& app, std::string url, std::string title,
                                          std::int64_t visit_time) {
    return in_data_dir(app, [&](const fs::path& dir) {
      return history::add_history_entry(dir, url, title, visit_time);
    });
  });
  router.add_sync("delete_history_entry", [](ipc::AppHandle& app, std::int64_t id) {
    return in_data_dir(app,
                       [&](const fs::path& dir) { return history::delete_history_entry(dir, id); });
  });
  router.add_sync("clear_history", [](ipc::AppHandle& app, std::int64_t older_than) {
    return in_data_dir(
        app, [&](const fs::path& dir) { return history::clear_history(dir, older_than); });
  });
  router.add_sync("add_bookmark",
                  [](ipc::AppHandle& app, std::string url, std::string title, std::string folder,
                     std::string tags, std::int64_t created_at) {
                    return in_data_dir(app, [&](const fs::path& dir) {
                      return bookmarks::add_bookmark(dir, url, title, folder, tags, created_at);
                    });
                  });
  router.add_sync("get_bookmarks", [](ipc::AppHandle& app, std::string folder) {
    return in_data_dir(
        app, [&](const fs::path& dir) { return list_json(bookmarks::get_bookmarks(dir, folder)); });
  });
  router.add_sync("search_bookmarks", [](ipc::AppHandle& app, std::string query) {
    return in_data_dir(app, [&](const fs::path& dir) {
      return list_json(bookmarks::search_bookmarks(dir, query));
    });
  });
  router.add_sync("delete_bookmark", [](ipc::AppHandle& app, std::int64_t id) {
    return in_data_dir(app,
                       [&](const fs::path& dir) { return bookmarks::delete_bookmark(dir, id); });
  });
  router.add_sync("get_bookmark_folders", [](ipc::AppHandle& app) {
    return in_data_dir(app, [](const fs::path& dir) -> Result<Json> {
      auto folders = bookmarks::get_bookmark_folders(dir);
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
  register_store_commands(router);
  register_import_commands(router);
}

}  // namespace ovex::browser_data
