#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/download.h"
#include "core/uuid.h"
#include "raw_server.h"

namespace {

using namespace ovex;
using namespace ovex::app;
using ovex::testing::RawServer;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dl-test-" + Uuid::new_v4().to_string());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<DownloadProgress> run(const std::string& url, const std::string& name) {
    std::vector<DownloadProgress> events;
    run_download(DownloadJob{"id-1", url, name, dir, std::nullopt},
                 [&](const DownloadProgress& p) { events.push_back(p); });
    for (const auto& e : events) EXPECT_EQ(e.id, "id-1");
    return events;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir;
};

const std::string kBody(1000, 'b');

TEST_F(DownloadTest, DeclaredLengthReportsPercentagesAndEndsSafe) {
  RawServer server([](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + kBody;
  });
  auto events = run(server.url("/f.bin"), "f.bin");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (DownloadProgress{"id-1", "f.bin", 0, "Securing Channel", 0}));
  EXPECT_EQ(events.back(), (DownloadProgress{"id-1", "f.bin", 100, "Safe In Transit", 1000}));
  double last = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].status, "Decrypting Stream");
    EXPECT_EQ(events[i].total_size, 1000u);
    EXPECT_GT(events[i].progress, last);
    last = events[i].progress;
  }
  EXPECT_EQ(last, 100.0);
  EXPECT_EQ(slurp(dir / "f.bin"), kBody);
}

TEST_F(DownloadTest, ChunkedBodyHasNoLengthAndProgressZero) {
  RawServer server([](const std::string&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  });
  auto events = run(server.url("/c"), "c.txt");
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_EQ(events[i], (DownloadProgress{"id-1", "c.txt", 0, "Decrypting Stream", 0}));
  EXPECT_EQ(events.back(), (DownloadProgress{"id-1", "c.txt", 100, "Safe In Transit", 0}));
  EXPECT_EQ(slurp(dir / "c.txt"), "hello world");
}

TEST_F(DownloadTest, ErrorStatusIsAnErrorAndKeepsNoFile) {
  RawServer server([](const std::string&) {
    return std::string(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\n<h1>x</h1>");
  });
  auto events = run(server.url("/missing"), "m.html");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (DownloadProgress{"id-1", "m.html", 0, "error: HTTP status 404", 0}));
  EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, CutConnectionIsInterruptedWithTheBytesKept) {
  RawServer server([](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'h');
  });
  auto events = run(server.url("/half"), "half.bin");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (DownloadProgress{"id-1", "half.bin", 50, "interrupted", 1000}));
  EXPECT_EQ(fs::file_size(dir / "half.bin"), 500u);
}

TEST_F(DownloadTest, NamesStayInsideTheDirectoryAndNeverReplaceAFile) {
  RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
  });
  auto events = run(server.url("/x"), "../x.bin");
  EXPECT_EQ(events.front().filename, "../x.bin");
  EXPECT_EQ(events.back(), (DownloadProgress{"id-1", "x.bin", 100, "Safe In Transit", 3}));
  EXPECT_EQ(files(), (std::vector<std::string>{"x.bin"}));

  events = run(server.url("/x"), "/tmp/x.bin");
  EXPECT_EQ(events.back().filename, "x (1).bin");
  // A link in the download directory is never followed.
  const fs::path outside = dir.string() + "-outside";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, dir / "x (2).bin");
  events = run(server.url("/x"), "x.bin");
  EXPECT_EQ(events.back().filename, "x (3).bin");
  EXPECT_EQ(slurp(outside), "keep");
  fs::remove(outside);
  EXPECT_EQ(slurp(dir / "x.bin"), "new");
  EXPECT_EQ(files(), (std::vector<std::string>{"x (1).bin", "x (2).bin", "x (3).bin", "x.bin"}));
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToHttp) {
  RawServer server([](const std::string& line) -> std::string {
    if (line.starts_with("GET /moved "))
      return "HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\n\r\n";
    if (line.starts_with("GET /local "))
      return "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  });
  auto events = run(server.url("/moved"), "r.txt");
  EXPECT_EQ(events.back(), (DownloadProgress{"id-1", "r.txt", 100, "Safe In Transit", 2}));
  EXPECT_EQ(slurp(dir / "r.txt"), "ok");

  events = run(server.url("/local"), "p.txt");
  EXPECT_TRUE(events.back().status.starts_with("error: ")) << events.back().status;
  EXPECT_FALSE(fs::exists(dir / "p.txt"));
}

TEST_F(DownloadTest, RequestFailuresAreErrorsWithoutAFile) {
  for (const char* url : {"file:///etc/hostname", "not a url", "http://127.0.0.1:1/"}) {
    auto events = run(url, "f.txt");
    ASSERT_EQ(events.size(), 2u) << url;
    EXPECT_EQ(events[0].status, "Securing Channel");
    EXPECT_TRUE(events[1].status.starts_with("error: ")) << events[1].status;
    EXPECT_GT(events[1].status.size(), 7u);
    EXPECT_EQ(events[1].progress, 0);
    EXPECT_EQ(events[1].total_size, 0u);
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, NameWithoutAFileComponentIsAnIoError) {
  RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  for (const char* name : {"", ".", ".."}) {
    auto events = run(server.url("/f"), name);
    ASSERT_EQ(events.size(), 2u) << name;
    EXPECT_EQ(events[1], (DownloadProgress{"id-1", name, 0, "io_error: Is a directory", 0}));
  }
}

TEST(DownloadProgress, PercentAndJsonShape) {
  EXPECT_EQ(progress_percent(500, 1000), 50.0);
  EXPECT_EQ(progress_percent(1, 3), 1.0 / 3.0 * 100.0);
  EXPECT_EQ(progress_percent(7, 0), 0.0);
  EXPECT_EQ(
      dump(to_json(DownloadProgress{"i", "f", 50, "interrupted", 1000})),
      R"({"id":"i","filename":"f","progress":50.0,"status":"interrupted","total_size":1000})");
  EXPECT_EQ(numbered_name("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 1), "README (1)");
  EXPECT_EQ(download_file_name("dir/"), "");
}

}  // namespace
