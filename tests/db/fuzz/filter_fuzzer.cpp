// Feeds arbitrary text to ovex-db's filter and sort compilers, as a client's
// query parameters would arrive. Whatever the compilers accept must be SQL
// that SQLite prepares against the collection's table with exactly the bound
// values the compiler returned, so that no request text ever becomes SQL.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/filter.h"
#include "db/schema.h"

using namespace ovex;
using namespace ovex::db;

namespace {

struct Fixture {
  Collection collection;
  sqlite3* db = nullptr;

  Fixture() {
    auto parsed = parse_collection(*parse_json(R"({
      "name": "cards", "type": "base",
      "fields": [
        {"name": "title", "type": "text"}, {"name": "x", "type": "number"},
        {"name": "pinned", "type": "bool"}, {"name": "opened_at", "type": "date"},
        {"name": "meta", "type": "json"},
        {"name": "state", "type": "select", "values": ["a", "b"]}
      ]})"));
    if (!parsed) std::abort();
    collection = std::move(*parsed);
    std::string columns = "\"id\", \"created\", \"updated\"";
    for (const auto& field : collection.fields) columns += ", \"" + field.name + "\"";
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    std::string create = "CREATE TABLE " + collection.table() + " (" + columns + ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  void prepare(const std::string& sql, int expected_parameters) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      fprintf(stderr, "accepted but not SQL: %s\n%s\n", sql.c_str(), sqlite3_errmsg(db));
      std::abort();
    }
    if (sqlite3_bind_parameter_count(stmt) != expected_parameters) std::abort();
    sqlite3_finalize(stmt);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto resolve = [](std::string_view name) { return fixture.collection.column(name); };
  if (auto filter = compile_filter(text, resolve)) {
    fixture.prepare("SELECT 1 FROM " + fixture.collection.table() + " WHERE " + filter->sql,
                    static_cast<int>(filter->params.size()));
  }
  if (auto order = compile_sort(text, resolve)) {
    fixture.prepare("SELECT 1 FROM " + fixture.collection.table() + " ORDER BY " + *order, 0);
  }
  return 0;
}
