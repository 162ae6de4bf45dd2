#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace ovex::browser_data {

// Called on the thread of every SQLite call the history and bookmark stores
// make: each open and each statement a store connection runs. The stores keep
// SQLite off the GTK main thread; this lets a test see that they do. Nothing is
// observed while it is empty, as it is in the program.
using SqliteCallObserver = std::function<void()>;
void observe_store_sqlite_calls(SqliteCallObserver observer);

// Opens one of the store files of the data directory the way every store command
// does: the directory is created if it is missing (a failure there is left for the
// open to report), the file is opened read-write and created when missing, with
// extended result codes and a 5000 ms busy time-out, and the schema statements run.
Result<sqlite::Connection> open_store(const std::filesystem::path& data_dir,
                                      std::string_view file_name, std::string_view table_sql,
                                      std::string_view index_sql);

// The LIKE pattern of the searches. The query is deliberately not escaped: "%" and
// "_" typed by the user keep their wildcard meaning.
std::string contains_pattern(std::string_view query);

// Steps through every row, converting each with `read_row`; the first row that
// does not convert ends the read with its error, so no partial list is answered.
template <class Record, class ReadRow>
Result<std::vector<Record>> read_rows(sqlite::Statement& stmt, ReadRow read_row) {
  std::vector<Record> records;
  while (true) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return records;
    auto record = read_row(stmt);
    if (!record) return fail(record.error());
    records.push_back(std::move(*record));
  }
}

// Runs a statement that returns no rows with one integer bound as ?1.
Result<void> run_with_integer(sqlite::Connection& db, std::string_view sql, std::int64_t value);

}  // namespace ovex::browser_data
