#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "db/api_error.h"
#include "db/schema.h"

namespace ovex::db {

struct ListQuery {
  std::int64_t page = 1;
  std::int64_t per_page = 30;
  std::string sort;
  std::string filter;
  bool skip_total = false;
};

inline constexpr std::int64_t kMaxPerPage = 1000;

// A record named by its collection (id or name) and its id.
struct RecordRef {
  std::string collection;
  std::string id;
};

// Which of several writes made together failed, and how.
struct BatchFailure {
  std::size_t index = 0;
  ApiError error;
};

// Told of every committed record change, in commit order, with the record as
// the API shows it; called while the store is locked, so it must not call back.
using ChangeListener =
    std::function<void(const Collection&, std::string_view action, const Json& record)>;

// What opening the store fails with, and a write is refused with, when the
// disk has no room for the database.
inline constexpr std::string_view kDiskFullError = "The database's disk is full.";

// The collections and their records in one SQLite file under the data
// directory. Writes are serialised; SQLite runs in WAL mode so a crash leaves
// only whole transactions behind.
class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& dir);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void set_change_listener(ChangeListener listener);

  ApiResult<Json> list_collections(const ListQuery& query);
  ApiResult<Json> get_collection(std::string_view id_or_name);
  ApiResult<Json> create_collection(const Json& body);
  ApiResult<void> delete_collection(std::string_view id_or_name);

  ApiResult<Json> list_records(std::string_view collection, const ListQuery& query);
  // The same list as JSON text, built without an intermediate document.
  ApiResult<std::string> list_records_text(std::string_view collection, const ListQuery& query);
  ApiResult<Json> get_record(std::string_view collection, std::string_view id);
  ApiResult<Json> create_record(std::string_view collection, const Json& body);
  ApiResult<Json> update_record(std::string_view collection, std::string_view id, const Json& body);
  ApiResult<void> delete_record(std::string_view collection, std::string_view id);
  // Deletes every record named, in one transaction: all of them or, when one
  // cannot be deleted, none. Listeners hear of each once the whole is committed.
  Result<void, BatchFailure> delete_records(const std::vector<RecordRef>& records);

  // True when the collection (by id or name) exists.
  bool has_collection(std::string_view id_or_name);

 private:
  Store(std::unique_ptr<sqlite::Connection> db, std::filesystem::path path, int lock_fd);
  Result<void> load_collections();
  std::shared_ptr<const Collection> find(std::string_view id_or_name) const;
  std::string select_columns(const Collection& collection) const;
  // A record's JSON text from its stored values: id, created, updated, then
  // the fields in schema order.
  void append_record(std::string& out, const Collection& collection,
                     const std::vector<sqlite::Value>& values) const;
  Json row_json(const Collection& collection, const sqlite::Statement& row) const;
  ApiResult<Json> fetch_record(sqlite::Connection& db, const Collection& collection,
                               std::string_view id);
  // Deletes one record with the writer, under mutex_; answers the record as it was.
  ApiResult<Json> delete_locked(const Collection& collection, std::string_view id);
  std::shared_ptr<const Collection> find_locked(std::string_view id_or_name);
  Result<std::unique_ptr<sqlite::Connection>> take_reader();
  void give_back(std::unique_ptr<sqlite::Connection> reader);
  std::unexpected<ApiError> write_error(const Collection& collection, std::string_view message);
  // A write the writer connection could not make: the full disk as such, any
  // other cause as an internal error.
  std::unexpected<ApiError> storage_error(std::string_view cause);

  std::mutex mutex_;
  std::unique_ptr<sqlite::Connection> db_;  // the one writer, used under mutex_
  std::filesystem::path path_;
  int lock_fd_ = -1;
  // Reads run on connections of their own, outside mutex_, so that lists and
  // lookups proceed side by side and never wait for one another; WAL gives
  // each a consistent snapshot while the writer goes on.
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<sqlite::Connection>> idle_readers_;
  std::vector<std::shared_ptr<const Collection>> collections_;
  ChangeListener listener_;
};

}  // namespace ovex::db
