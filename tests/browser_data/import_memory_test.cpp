// What importing a large but valid profile costs in resident memory, read from
// /proc, as a ratio of the file's size: while the import runs, and after its
// answer has gone.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chrome_env.h"
#include "router_env.h"

namespace ovex::browser_data {
namespace {

namespace fs = std::filesystem;
using testing::ChromeTest;
using testing::RawDb;
using testing::Router;

struct Resident {
  double now_mib = 0;
  double peak_mib = 0;
};

Resident resident() {
  std::ifstream status("/proc/self/status");
  Resident r;
  std::string key;
  while (status >> key) {
    double kib = 0;
    if (key == "VmRSS:" && status >> kib) r.now_mib = kib / 1024;
    if (key == "VmHWM:" && status >> kib) r.peak_mib = kib / 1024;
  }
  return r;
}

// Makes the peak start again from what is resident now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double file_mib(const fs::path& file) {
  return static_cast<double>(fs::file_size(file)) / (1 << 20);
}

// About 100 MB of bookmarks written the way Chrome writes them, in pieces, so
// the test itself never holds the document.
void write_large_bookmarks(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << R"({"checksum": "0", "roots": {"bookmark_bar": {"children": [)";
  constexpr int kBookmarks = 600000;
  for (int i = 0; i < kBookmarks; ++i) {
    out << (i == 0 ? "" : ",") << R"({"date_added": "13300000000000000", "guid": ")" << i
        << R"(-0000-4000-8000-000000000000", "id": ")" << i << R"(", "name": "Page number )" << i
        << R"(", "type": "url", "url": "https://site)" << i
        << R"(.example/some/path/to/a/page.html"})";
  }
  out << R"(], "name": "Bookmarks bar", "type": "folder"}}, "version": 1})";
}

// About 100 MB of history: a thousand visits with long addresses.
void write_large_history(const fs::path& file) {
  fs::create_directories(file.parent_path());
  RawDb db(file);
  db.exec(testing::kChromeUrlsTable);
  db.exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 1000) "
      "INSERT INTO urls(url, title, last_visit_time) "
      "SELECT printf('https://big.test/%d/%.*c', x, 100000, 'a'), 'Visit ' || x, x FROM n");
}

// Runs one command on `profile` in a child process of its own, so that nothing
// an earlier case freed is reused and hides what this one costs, and answers
// its resident memory: how far it rose during the command, and how much of
// that was still held afterwards.
struct Cost {
  bool ok = false;
  double peak_mib = 0;
  double kept_mib = 0;
};

Cost cost_in_child(const std::string& command, const fs::path& profile, const fs::path& small,
                   double kept_mib_at_most) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    Router r(std::nullopt);
    // A warm-up on a small profile, so that what the first call of all sets up
    // once is not counted.
    (void)r.call("import_chrome_full", dump(Json{{"profilePath", small.string()}}));
    reset_peak();
    const Resident before = resident();
    bool ok = r.call(command, dump(Json{{"profilePath", profile.string()}})).has_value();
    // What is given back may go back a little after the answer has gone.
    Resident after = resident();
    ovex::test::eventually([&] {
      after = resident();
      return after.now_mib - before.now_mib < kept_mib_at_most;
    });
    Cost cost{ok, after.peak_mib - before.now_mib, after.now_mib - before.now_mib};
    (void)!::write(fds[1], &cost, sizeof cost);
    ::_exit(0);
  }
  ::close(fds[1]);
  Cost cost;
  ssize_t n = ::read(fds[0], &cost, sizeof cost);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (n != sizeof cost) return {};
  return cost;
}

// Generous bounds, as shares of the file's size: the import may hold about as
// much as the file while it runs, and keeps a little of it afterwards.
constexpr double kPeak = 2.0;
constexpr double kKept = 0.25;

struct Case {
  const char* name;
  void (*make)(const fs::path&);
  const char* file;
  const char* command;
};

TEST_F(ChromeTest, LargeProfilesCostASmallMultipleOfTheirSizeAndGiveItBack) {
  testing::ScopedEnv home("HOME", profile_root.path().c_str());
  const fs::path p = profile_root.path() / ".config" / "chromium" / "Default";
  for (const auto& c :
       {Case{"bookmarks", write_large_bookmarks, "Bookmarks", "import_chrome_full"},
        Case{"bookmarks", write_large_bookmarks, "Bookmarks", "discover_chrome_profiles"},
        Case{"history", write_large_history, "History", "import_chrome_full"}}) {
    fs::remove_all(p);
    c.make(p / c.file);
    const double size = file_mib(p / c.file);
    ASSERT_GT(size, 80) << c.name;
    const Cost cost = cost_in_child(c.command, p, profile_root.path() / "empty", kKept * size);
    ASSERT_TRUE(cost.ok) << c.name << " " << c.command;
    std::printf("%s %s: %.0f MiB file, peak +%.0f MiB (%.2f of it), kept +%.0f MiB (%.2f)\n",
                c.name, c.command, size, cost.peak_mib, cost.peak_mib / size, cost.kept_mib,
                cost.kept_mib / size);
    EXPECT_LT(cost.peak_mib / size, kPeak) << c.name << " " << c.command;
    EXPECT_LT(cost.kept_mib / size, kKept) << c.name << " " << c.command;
  }
}

}  // namespace
}  // namespace ovex::browser_data
