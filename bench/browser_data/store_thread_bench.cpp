// The history and bookmark commands on a profile that has lived (50,000 visits
// of 3,000 sites, 3,000 bookmarks), routed from one thread as the GTK main
// thread routes them while the runtime's threads drive the router, as in the
// program. Printed per command: how long the routing thread is held against
// how long the answer takes; and how many of the stores' SQLite calls ran on
// the routing thread (goal: none). The profile is written through the stores'
// own write paths. Exits non-zero when a command fails or nothing was counted.
#include <stdlib.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser_data/bookmarks.h"
#include "browser_data/commands.h"
#include "browser_data/history.h"
#include "browser_data/store.h"
#include "ipc/router.h"

namespace {

namespace fs = std::filesystem;
using namespace ovex;
using namespace ovex::browser_data;
using Clock = std::chrono::steady_clock;

// Every visit gets its own url because the path carries the visit number; only the host repeats,
// through the remainder by kSites.
constexpr int kVisits = 50000;
constexpr int kSites = 3000;
constexpr int kBookmarks = 3000;
constexpr int kCalls = 40;

// The least application handle the commands can run against: it answers with the benchmark's
// directory, owns the shared state and discards emitted events. Requests hold it by shared_ptr.
class DataDirApp : public ipc::AppHandle {
 public:
  explicit DataDirApp(fs::path dir) : dir_(std::move(dir)) {}
  ipc::SharedState& state() override { return state_; }
  Result<fs::path> app_data_dir() const override { return dir_; }
  void emit(std::string_view, const Json&) override {}

 private:
  fs::path dir_;
  ipc::SharedState state_;
};

// A window with no behaviour, there because each request names its caller; its label is "main".
class MainWindow : public ipc::CallingWindow {
 public:
  std::string label() const override { return "main"; }
  void close() override {}
  bool is_maximized() const override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  void minimize() override {}
};

// Writes each store inside one explicit transaction, so 50,000 visits do not mean 50,000 commits.
// The first failed step returns false, and main then stops before measuring anything.
bool fill(const fs::path& dir) {
  auto history = history::HistoryDatabase::open(dir);
  auto bookmarks = bookmarks::BookmarkDatabase::open(dir);
  if (!history || !bookmarks) return false;
  if (!history->connection().execute_batch("BEGIN")) return false;
  for (int i = 0; i < kVisits; ++i) {
    const std::string url = "https://site" + std::to_string(i % kSites) + ".test/page/" +
                            std::to_string(i) + (i % 100 == 0 ? "/news" : "");
    if (!history->add_entry(url, "Page " + std::to_string(i), 1700000000000LL + i)) return false;
  }
  if (!history->connection().execute_batch("COMMIT")) return false;
  if (!bookmarks->connection().execute_batch("BEGIN")) return false;
  for (int i = 0; i < kBookmarks; ++i) {
    if (!bookmarks->add("https://site" + std::to_string(i) + ".test/", "Site " + std::to_string(i),
                        i % 2 ? "Reading" : "Work", "", 1700000000000LL + i))
      return false;
  }
  return static_cast<bool>(bookmarks->connection().execute_batch("COMMIT"));
}

// Holds sums over all kCalls calls; the division into averages happens only when printing.
struct Timing {
  double held_ms = 0;
  double answered_ms = 0;
};

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "ovex_store_thread_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  if (!fill(dir)) {
    std::fprintf(stderr, "the profile could not be written\n");
    return 1;
  }

  const auto routing_thread = std::this_thread::get_id();
  std::atomic<long> on_routing_thread{0};
  std::atomic<long> calls{0};
  // Installed after fill, so the seeding writes are not counted. The callback can run on the
  // runtime's threads as well as this one, hence the atomics, and it refers to locals of main, so
  // it is removed before they go.
  observe_store_sqlite_calls([&] {
    calls.fetch_add(1);
    if (std::this_thread::get_id() == routing_thread) on_routing_thread.fetch_add(1);
  });

  boost::asio::io_context io;
  // Without this guard io.run() would return as soon as no handler was queued, and the threads
  // would be gone before the first request.
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> runtime;
  for (int i = 0; i < 2; ++i) runtime.emplace_back([&] { io.run(); });
  ipc::CommandRouter router(io.get_executor());
  register_browser_data_commands(router);
  auto app = std::make_shared<DataDirApp>(dir);
  auto window = std::make_shared<MainWindow>();

  bool failed = false;
  // Sends kCalls requests strictly one after another: the next is routed only once the previous
  // answer is in, so calls never queue behind each other. A failed answer sets the flag and leaves
  // without printing a line for that command.
  auto measure = [&](const std::string& command, auto arguments) {
    Timing sum;
    for (int i = 0; i < kCalls; ++i) {
      std::promise<Result<Json>> answer;
      auto answered = answer.get_future();
      const auto start = Clock::now();
      // The callback refers to this iteration's promise, which stays alive because the loop waits
      // on its future below. Building the arguments falls after the start reading, so it counts as
      // time held.
      router.route(ipc::Request{command, arguments(i), app, window,
                                [&answer](Result<Json> r) { answer.set_value(std::move(r)); }});
      // Read as soon as route returns, whether or not the answer is ready. The later reading
      // follows it on the same thread, so the held time cannot exceed the answered time.
      const auto routed = Clock::now();
      auto result = answered.get();
      const auto done = Clock::now();
      if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), result.error().c_str());
        failed = true;
        return;
      }
      sum.held_ms += std::chrono::duration<double, std::milli>(routed - start).count();
      sum.answered_ms += std::chrono::duration<double, std::milli>(done - start).count();
    }
    std::printf(
        "%s: the routing thread is held %.3f ms of the %.3f ms an answer takes "
        "(ratio %.4fx, goal: no SQLite on the main thread)\n",
        command.c_str(), sum.held_ms / kCalls, sum.answered_ms / kCalls,
        sum.held_ms / sum.answered_ms);
  };
  measure("search_history", [](int) { return Json{{"query", "news"}}; });
  measure("get_history", [](int) { return Json{{"limit", 100}}; });
  measure("get_bookmarks", [](int) { return Json{{"folder", ""}}; });
  // The call number goes into both url and time, so each of the 40 calls adds a different address.
  measure("add_history_entry", [](int i) {
    return Json{{"url", "https://bench.test/" + std::to_string(i)},
                {"title", "Bench"},
                {"visitTime", 1800000000000LL + i}};
  });

  // The order matters: releasing the guard lets io.run() finish once its handlers are done,
  // joining proves no runtime thread is left to call the observer, and only then are the observer
  // and the directory removed.
  work.reset();
  for (auto& thread : runtime) thread.join();
  observe_store_sqlite_calls(nullptr);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  // A zero count is refused here, which also keeps the division below from having a zero divisor.
  if (failed || calls.load() == 0) {
    std::fprintf(stderr, "no store SQLite call was counted, so there is no ratio\n");
    return 1;
  }
  std::printf(
      "store SQLite calls on the main thread ratio (on the routing thread / all): %ld of %ld = "
      "%.3f (goal: 0)\n",
      on_routing_thread.load(), calls.load(),
      static_cast<double>(on_routing_thread.load()) / static_cast<double>(calls.load()));
  return 0;
}
