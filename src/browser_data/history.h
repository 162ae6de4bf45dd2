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

namespace ovex::browser_data::history {

struct HistoryEntry {
  std::optional<std::int64_t> id;
  std::string url;
  std::string title;
  std::int64_t visit_time = 0;
  std::int32_t visit_count = 0;
  std::optional<std::string> favicon;

  Json to_json() const;
};

// One connection to "history.db". The program keeps one open on the store's own
// thread (see StoreWorker); the free functions below open one for a single call.
class HistoryDatabase {
 public:
  static Result<HistoryDatabase> open(const std::filesystem::path& data_dir);

  // A url already recorded has its count raised and its time replaced (its first
  // title stays); a new url gets a row of its own.
  Result<void> add_entry(std::string_view url, std::string_view title, std::int64_t visit_time);
  Result<std::vector<HistoryEntry>> get_history(std::int32_t limit);
  Result<std::vector<HistoryEntry>> search_history(std::string_view query);
  Result<void> delete_entry(std::int64_t id);
  // Zero or less clears everything; otherwise entries strictly older than the time go.
  Result<void> clear(std::int64_t older_than);

  sqlite::Connection& connection() { return db_; }

 private:
  explicit HistoryDatabase(sqlite::Connection db) : db_(std::move(db)) {}
  sqlite::Connection db_;
};

Result<void> add_history_entry(const std::filesystem::path& data_dir, std::string_view url,
                               std::string_view title, std::int64_t visit_time);
Result<std::vector<HistoryEntry>> get_history(const std::filesystem::path& data_dir,
                                              std::int32_t limit);
Result<std::vector<HistoryEntry>> search_history(const std::filesystem::path& data_dir,
                                                 std::string_view query);
Result<void> delete_history_entry(const std::filesystem::path& data_dir, std::int64_t id);
// Zero or less clears everything; otherwise entries strictly older than the time go.
Result<void> clear_history(const std::filesystem::path& data_dir, std::int64_t older_than);

}  // namespace ovex::browser_data::history
