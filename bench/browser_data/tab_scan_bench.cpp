// Measures the tab-state scan on a file of 60,000 distinct addresses (the size
// of a long-lived profile's session file) against the least any scan of it has
// to do: split the same bytes into addresses and put each into a hash set.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "../support/ratio_reporter.h"
#include "browser_data/chrome_migration.h"

namespace {

using namespace ovex::browser_data::migration;

constexpr int kAddresses = 60000;

// Addresses between the zero bytes and length fields of a session file.
const std::string kBytes = [] {
  std::string bytes = "SNSS";
  for (int i = 0; i < kAddresses; ++i) {
    bytes += std::string("\0\0\x14\0", 4);
    bytes += "https://s" + std::to_string(i) + ".test/";
  }
  return bytes;
}();

void BM_scan_tab_bytes(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<ChromeHistoryEntry> out;
    ChromeMigrationManager::scan_tab_bytes(kBytes, kSearchResultsMarker, out);
    if (out.size() != kAddresses) state.SkipWithError("the scan lost addresses");
    benchmark::DoNotOptimize(out);
  }
}

void BM_split_into_hash_set(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_set<std::string> seen;
    std::string_view rest = kBytes;
    for (auto at = rest.find("http"); at != std::string_view::npos; at = rest.find("http")) {
      rest.remove_prefix(at);
      auto end = rest.find('\0');
      seen.emplace(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (seen.size() != kAddresses) state.SkipWithError("the reference lost addresses");
    benchmark::DoNotOptimize(seen);
  }
}

BENCHMARK(BM_scan_tab_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_split_into_hash_set)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ovex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool ratio = reporter.print_ratio("tab scan of 60000 addresses", "BM_scan_tab_bytes",
                                          "BM_split_into_hash_set", "goal: within 3x");
  benchmark::Shutdown();
  return ratio ? 0 : 1;
}
