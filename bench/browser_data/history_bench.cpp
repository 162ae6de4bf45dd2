// Measures the history commands against SQLite doing the same work directly, in
// the same process and run, and prints the ratio (goal: search within 1.2x).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "../support/ratio_reporter.h"
#include "browser_data/history.h"

namespace {

namespace fs = std::filesystem;
using namespace ovex::browser_data;

// With one url in a hundred holding the query word, 100,000 rows give 1,000 matches, far above the
// 50 that both searches must return.
constexpr int kEntries = 100000;
constexpr const char* kQuery = "news";
// Both LIKE tests share ?1, so one bind covers them. The pattern opens with a wildcard, which
// rules out an index lookup and forces a read of the rows.
constexpr const char* kSearchSql =
    "SELECT id, url, title, visit_time, visit_count, favicon FROM history WHERE url LIKE ?1 OR "
    "title LIKE ?1 ORDER BY visit_time DESC LIMIT 50";

// Set in main before the benchmarks run, since a registered benchmark function receives only its
// State.
fs::path g_data_dir;

// get_history is called for its side effect: the raw INSERT below needs the history table to be
// there already.
void fill_history(const fs::path& dir) {
  if (!history::get_history(dir, 0)) throw std::runtime_error("cannot create history.db");
  sqlite3* db = nullptr;
  sqlite3_open((dir / "history.db").c_str(), &db);
  // One transaction spans all the inserts; without it each row would be committed separately and
  // seeding would take far longer.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO history (url, title, visit_time) VALUES (?1, ?2, ?3)", -1,
                     &stmt, nullptr);
  for (int i = 0; i < kEntries; ++i) {
    // One entry in a hundred matches the query, so the search reads the whole
    // table and sorts a thousand candidates.
    std::string url = "https://site" + std::to_string(i) + ".test/" +
                      (i % 100 == 0 ? "news/" : "page/") + std::to_string(i * 7);
    std::string title = "Page number " + std::to_string(i);
    sqlite3_bind_text(stmt, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    // Times rise by one per row, so the sort has no ties: the 50 newest matches are i = 99900 down
    // to 95000.
    sqlite3_bind_int64(stmt, 3, 1700000000000LL + i);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_search_history_command(benchmark::State& state) {
  for (auto _ : state) {
    auto entries = history::search_history(g_data_dir, kQuery);
    if (!entries || entries->size() != 50) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(entries);
  }
}

void BM_search_history_direct(benchmark::State& state) {
  sqlite3* db = nullptr;
  // The connection is opened outside the timed loop, while preparing the statement is paid for in
  // each iteration.
  sqlite3_open_v2((g_data_dir / "history.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string pattern = std::string("%") + kQuery + "%";
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSearchSql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    std::size_t rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      // Result columns count from 0, so 1 and 2 are url and title. Summing their sizes makes the
      // loop use the row contents.
      bytes +=
          static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1) + sqlite3_column_bytes(stmt, 2));
    }
    sqlite3_finalize(stmt);
    if (rows != 50) state.SkipWithError("direct search failed");
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
}

void BM_add_history_entry(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    // Half new urls (insert), half repeats (count a visit).
    std::string url = "https://bench.test/" + std::to_string(n / 2);
    // n = 4 and n = 5 both give the url ending in /2, with visit times one apart.
    if (!history::add_history_entry(g_data_dir, url, "Bench", 1800000000000LL + n)) {
      state.SkipWithError("add failed");
    }
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_search_history_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_history_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_add_history_entry)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "ovex_history_bench_XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_data_dir = pattern;
  fill_history(g_data_dir);

  benchmark::Initialize(&argc, argv);
  ovex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must equal the registered function names, and the call has to follow the run that
  // feeds the reporter.
  const bool ratio = reporter.print_ratio("search_history", "BM_search_history_command",
                                          "BM_search_history_direct", "goal: within 1.2x");
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_data_dir, ec);
  return ratio ? 0 : 1;
}
