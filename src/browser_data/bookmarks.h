#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace ovex::browser_data::bookmarks {

struct Bookmark {
  std::optional<std::int64_t> id;
  std::string url;
  std::string title;
  std::string folder;
  std::string tags;
  std::int64_t created_at = 0;
  std::optional<std::string> favicon;

  Json to_json() const;
};

// One connection to "bookmarks.db". The program keeps one open on the store's own
// thread (see StoreWorker); the free functions below open one for a single call.
class BookmarkDatabase {
 public:
  static Result<BookmarkDatabase> open(const std::filesystem::path& data_dir);

  // A bookmark for a url already stored replaces the old one, which gets a new id.
  Result<void> add(std::string_view url, std::string_view title, std::string_view folder,
                   std::string_view tags, std::int64_t created_at);
  Result<void> remove(std::int64_t id);

  // The empty folder text lists every bookmark; any other text one folder exactly.
  Result<std::vector<Bookmark>> get_bookmarks(std::string_view folder);
  Result<std::vector<Bookmark>> search_bookmarks(std::string_view query);
  Result<std::vector<std::string>> get_folders();

  sqlite::Connection& connection() { return db_; }

 private:
  explicit BookmarkDatabase(sqlite::Connection db) : db_(std::move(db)) {}
  sqlite::Connection db_;
};

// A bookmark for a url already stored replaces the old one, which gets a new id.
Result<void> add_bookmark(const std::filesystem::path& data_dir, std::string_view url,
                          std::string_view title, std::string_view folder, std::string_view tags,
                          std::int64_t created_at);
Result<std::vector<Bookmark>> get_bookmarks(const std::filesystem::path& data_dir,
                                            std::string_view folder);
Result<std::vector<Bookmark>> search_bookmarks(const std::filesystem::path& data_dir,
                                               std::string_view query);
Result<void> delete_bookmark(const std::filesystem::path& data_dir, std::int64_t id);
Result<std::vector<std::string>> get_bookmark_folders(const std::filesystem::path& data_dir);

// Accepts the request and imports nothing; the store is not touched.
std::int32_t import_bookmarks(std::string_view source);

}  // namespace ovex::browser_data::bookmarks
