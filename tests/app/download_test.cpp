/*
 * Runs whole downloads against a local server that answers with prepared bytes, then compares the
 * events sent, the names chosen and the files left on disk. A download that stores its file goes
 * from "Securing Channel" through "Decrypting Stream" to "Safe In Transit"; a failed one ends in
 * an error or interrupted status and leaves no file of its own. The fixture gives each test its
 * own directory, and repeated runs within a test share it, which is how name clashes are produced.
 * The last tests call the naming and formatting functions directly, without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/download.h"
#include "app/download_name.h"
#include "core/text.h"
#include "core/uuid.h"
#include "raw_server.h"

namespace ovex::app {

// Failures show the event as the page would get it.
void PrintTo(const DownloadProgress& p, std::ostream* out) {
  *out << dump(to_json(p));
}

}  // namespace ovex::app

namespace {

using namespace ovex;
using namespace ovex::app;
using ovex::testing::RawServer;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is made here. The download creates the directory itself, so a test that fails
    // before storing anything may find none.
    dir = fs::temp_directory_path() / ("dl-test-" + Uuid::new_v4().to_string());
  }
  void TearDown() override { fs::remove_all(dir); }

  // `during` sees every event as it is sent, while the download runs.
  std::vector<DownloadProgress> run(
      const std::string& url, const std::string& name,
      const std::function<void(const DownloadProgress&)>& during = nullptr) {
    std::vector<DownloadProgress> events;
    // The call returns once the download has ended, with its events already delivered, so the
    // vector is complete without any waiting.
    run_download(DownloadJob{"id-1", url, name, dir, std::nullopt}, [&](const DownloadProgress& p) {
      if (during) during(p);
      events.push_back(p);
    });
    for (const auto& e : events) {
      EXPECT_EQ(e.id, "id-1");
      EXPECT_EQ(e.url, url);
      EXPECT_EQ(e.filename, name) << "the events keep the name the caller passed";
    }
    return events;
  }

  // The event as it is sent once the file has its place.
  DownloadProgress stored(DownloadProgress p, const std::string& stored_name) const {
    // Both fields are empty in events sent before a name is chosen, such as the opening one and an
    // HTTP error. Expected values for those are written without this helper.
    p.stored_name = stored_name;
    p.path = (dir / stored_name).string();
    return p;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // A missing directory counts as empty, because a failed request may never have created it.
    if (!fs::exists(dir)) return out;
    for (auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so the names are sorted for comparison with fixed
    // lists.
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
  const std::string url = server.url("/f.bin");
  // Until the body is complete the file is only under its partial name.
  auto events = run(url, "f.bin", [&](const DownloadProgress& p) {
    // The first event comes before there is a file and the last after it has its final name, so
    // only the events in between can show the partial one.
    if (p.status != "Decrypting Stream") return;
    EXPECT_EQ(files(), (std::vector<std::string>{"f.bin.part"}));
  });
  // That is the opening event, at least one for the body, and the closing one. The loop below
  // starts at 1 and stops before the last to look at the body events alone.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (DownloadProgress{"id-1", "f.bin", 0, "Securing Channel", 0, url}));
  EXPECT_EQ(events.back(),
            stored(DownloadProgress{"id-1", "f.bin", 100, "Safe In Transit", 1000, url}, "f.bin"));
  double last = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].status, "Decrypting Stream");
    EXPECT_EQ(events[i].total_size, 1000u);
    // The path already names the final place while the bytes are still in f.bin.part.
    EXPECT_EQ(events[i].path, (dir / "f.bin").string());
    EXPECT_GT(events[i].progress, last);
    last = events[i].progress;
  }
  // The body's own last event reaches 100 before the closing status is sent.
  EXPECT_EQ(last, 100.0);
  EXPECT_EQ(slurp(dir / "f.bin"), kBody);
  EXPECT_EQ(files(), (std::vector<std::string>{"f.bin"}));
}

// Without a declared length there is nothing to divide by: progress stays 0 until the closing
// event sets 100, and the total remains 0 even though 11 bytes were stored.
TEST_F(DownloadTest, ChunkedBodyHasNoLengthAndProgressZero) {
  RawServer server([](const std::string&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  });
  const std::string url = server.url("/c");
  auto events = run(url, "c.txt");
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_EQ(events[i],
              stored(DownloadProgress{"id-1", "c.txt", 0, "Decrypting Stream", 0, url}, "c.txt"));
  EXPECT_EQ(events.back(),
            stored(DownloadProgress{"id-1", "c.txt", 100, "Safe In Transit", 0, url}, "c.txt"));
  EXPECT_EQ(slurp(dir / "c.txt"), "hello world");
}

TEST_F(DownloadTest, ErrorStatusIsAnErrorAndKeepsNoFile) {
  RawServer server([](const std::string&) {
    return std::string(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\n<h1>x</h1>");
  });
  const std::string url = server.url("/missing");
  auto events = run(url, "m.html");
  // The error page's body is not treated as a download: no "Decrypting Stream" event comes between
  // the opening and the error.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (DownloadProgress{"id-1", "m.html", 0, "error: HTTP status 404", 0, url}));
  EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, CutConnectionIsInterruptedAndLeavesNoFile) {
  RawServer server([](const std::string&) {
    // 500 of the 1000 declared bytes arrive, so the closing event stays at 50 percent. It still
    // carries the stored name and path, although the file is gone.
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'h');
  });
  const std::string url = server.url("/half");
  auto events = run(url, "half.bin");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(),
            stored(DownloadProgress{"id-1", "half.bin", 50, "interrupted", 1000, url}, "half.bin"));
  // Half a file under its final name would look complete; nothing is kept.
  EXPECT_TRUE(files().empty()) << files().front();
}

TEST_F(DownloadTest, NamesStayInsideTheDirectoryAndNeverReplaceAFile) {
  RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
  });
  const std::string url = server.url("/x");
  // Only the last component of the name is used for storing, while the event's filename still
  // reads "../x.bin".
  auto events = run(url, "../x.bin");
  EXPECT_EQ(events.back(),
            stored(DownloadProgress{"id-1", "../x.bin", 100, "Safe In Transit", 3, url}, "x.bin"));
  EXPECT_EQ(files(), (std::vector<std::string>{"x.bin"}));

  // The directory part is dropped here as well, which leaves x.bin. The first run took that name,
  // so the number 1 is added.
  events = run(url, "/tmp/x.bin");
  EXPECT_EQ(events.back().stored_name, "x (1).bin");
  // A link in the download directory is never followed.
  const fs::path outside = dir.string() + "-outside";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, dir / "x (2).bin");
  events = run(url, "x.bin");
  // The link occupies number 2. Writing through it would have replaced "keep" with "new" in the
  // outside file.
  EXPECT_EQ(events.back().stored_name, "x (3).bin");
  EXPECT_EQ(slurp(outside), "keep");
  fs::remove(outside);
  // A partial file of another download holds its name as well.
  std::ofstream(dir / "x (4).bin.part") << "other";
  events = run(url, "x.bin");
  EXPECT_EQ(events.back().stored_name, "x (5).bin");
  // Number 4 was held only by the partial file, so the final list has a gap between 3 and 5.
  fs::remove(dir / "x (4).bin.part");
  EXPECT_EQ(slurp(dir / "x.bin"), "new");
  EXPECT_EQ(files(), (std::vector<std::string>{"x (1).bin", "x (2).bin", "x (3).bin", "x (5).bin",
                                               "x.bin"}));
}

TEST_F(DownloadTest, ANameTakenWhileDownloadingIsNotReplaced) {
  RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
  });
  // The name is free when the download starts and is taken by the callback while the body arrives.
  // The clash can therefore only be noticed when the finished file is given its final name.
  auto events = run(server.url("/t"), "t.bin", [&](const DownloadProgress& p) {
    if (p.status == "Decrypting Stream" && !fs::exists(dir / "t.bin"))
      std::ofstream(dir / "t.bin") << "mine";
  });
  EXPECT_EQ(events.back().status, "Safe In Transit");
  EXPECT_EQ(events.back().stored_name, "t (1).bin");
  // The closing event must carry the name really used, since a page that kept the earlier path
  // would open the other file.
  EXPECT_EQ(events.back().path, (dir / "t (1).bin").string());
  EXPECT_EQ(slurp(dir / "t.bin"), "mine");
  EXPECT_EQ(slurp(dir / "t (1).bin"), "new");
}

TEST_F(DownloadTest, OverlongNamesAreShortenedAndKeepTheirExtension) {
  RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
  });
  std::string flags;
  // Each code point takes four bytes in UTF-8, so a flag is 8 bytes and the whole name 5600.
  for (int i = 0; i < 700; ++i) flags += "\U0001F1EB\U0001F1F7";  // two code points each
  struct Case {
    std::string name;
    std::string extension;  // what the stored name ends in
  };
  const std::vector<Case> cases = {
      {std::string(5000, 'a') + ".txt", ".txt"},
      {[] {
         std::string s;
         // Two bytes a character make 5000, so a cut at an odd offset would split one and leave
         // invalid UTF-8.
         for (int i = 0; i < 2500; ++i) s += "\u00e9";
         return s;
       }() +
           ".pdf",
       ".pdf"},
      {flags + ".png", ".png"},
      // Not an extension a program looks for: cut like the rest.
      {"a." + std::string(5000, 'b'), "b"},
  };
  for (const auto& c : cases) {
    auto events = run(server.url("/n"), c.name);
    ASSERT_EQ(events.back().status, "Safe In Transit") << c.extension;
    const std::string& stored_name = events.back().stored_name;
    // Room is left for numbering, the partial file's suffix and WebKit's
    // suffix of its partial file (" (9999).part.wkdownload").
    EXPECT_LE(stored_name.size() + 23, 255u) << stored_name;
    // Guards the other side: the name is cut to fit but not by far more than needed.
    EXPECT_GT(stored_name.size(), 200u);
    EXPECT_TRUE(stored_name.ends_with(c.extension)) << stored_name;
    EXPECT_TRUE(is_valid_utf8(stored_name));
    EXPECT_EQ(slurp(dir / stored_name), "new");
    // The same name again is numbered, and fits as well.
    auto again = run(server.url("/n"), c.name);
    ASSERT_EQ(again.back().status, "Safe In Transit");
    // The number is added to the already shortened name without cutting it again, which is why
    // room for it was left.
    EXPECT_EQ(again.back().stored_name, numbered_name(stored_name, 1));
  }
  // Flags stay whole: the cut falls between two of them.
  const auto flag_files = files();
  for (const auto& name : flag_files) {
    if (!name.ends_with(".png")) continue;
    // The stem ends at the number if there is one, otherwise before the four bytes of ".png". A
    // length that is not a multiple of 8 would mean a flag was cut in two.
    const std::string stem =
        name.substr(0, name.find(" (") == std::string::npos ? name.size() - 4 : name.find(" ("));
    EXPECT_EQ(stem.size() % 8, 0u) << stem.size();
  }
}

TEST_F(DownloadTest, NamesThatDifferOnlyInTheirNormalFormAreOneName) {
  RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
  });
  const std::string composed = "caf\u00e9.txt";
  const std::string decomposed = "cafe\u0301.txt";
  // The decomposed form spells é as e followed by U+0301; the file is stored under the composed
  // form whichever was asked for.
  EXPECT_EQ(run(server.url("/c"), decomposed).back().stored_name, composed);
  EXPECT_EQ(run(server.url("/c"), composed).back().stored_name, "caf\u00e9 (1).txt");
  // A file another program left under the decomposed name takes that name too.
  fs::remove(dir / composed);
  fs::remove(dir / "caf\u00e9 (1).txt");
  std::ofstream(dir / decomposed) << "theirs";
  // The file on disk has different bytes from the requested name, so a plain existence check would
  // miss it. The names have to be compared in their normal form.
  EXPECT_EQ(run(server.url("/c"), composed).back().stored_name, "caf\u00e9 (1).txt");
  EXPECT_EQ(slurp(dir / decomposed), "theirs");
  // The decomposed name sorts first because its plain e (0x65) is below 0xC3, the first byte of
  // the composed é.
  EXPECT_EQ(files(), (std::vector<std::string>{decomposed, "caf\u00e9 (1).txt"}));
}

TEST_F(DownloadTest, ProgressEventsArePacedAndTheLastIsAlwaysSent) {
  const std::size_t body = 8 * 1024 * 1024;
  RawServer server([&](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) +
           "\r\nConnection: close\r\n\r\n" + std::string(body, 'x');
  });
  // The measured time covers connecting and storing too, so it is never shorter than the span in
  // which the events were sent.
  const auto start = std::chrono::steady_clock::now();
  auto events = run(server.url("/big"), "big.bin");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(events.back().status, "Safe In Transit");
  EXPECT_EQ(events.back().progress, 100);
  std::size_t chunks = 0;
  for (const auto& e : events) chunks += e.status == "Decrypting Stream";
  // Hundreds of chunks, at most ten events a second of them.
  EXPECT_GE(chunks, 1u);
  // The 1 is for the event sent at once, before any interval has passed. A run of 0.25 s allows
  // 3.5, so three events: at 0, 0.1 and 0.2 s.
  EXPECT_LE(static_cast<double>(chunks), 1 + 10 * seconds) << chunks << " in " << seconds << " s";
  EXPECT_EQ(fs::file_size(dir / "big.bin"), body);
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToHttp) {
  // The routes end in a space to match the whole path of the request line. Anything else,
  // including the /file that /moved points to, gets the two-byte answer.
  RawServer server([](const std::string& line) -> std::string {
    if (line.starts_with("GET /moved "))
      return "HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\n\r\n";
    if (line.starts_with("GET /local "))
      return "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
    if (line.starts_with("GET /nowhere "))
      return "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  });
  const std::string url = server.url("/moved");
  auto events = run(url, "r.txt");
  // The events keep the address that was asked for, not the one the redirect led to.
  EXPECT_EQ(events.back(),
            stored(DownloadProgress{"id-1", "r.txt", 100, "Safe In Transit", 2, url}, "r.txt"));
  EXPECT_EQ(slurp(dir / "r.txt"), "ok");

  // Following the first would copy a local file into the downloads, and the second gives no target
  // at all. Both must end as errors.
  for (const char* route : {"/local", "/nowhere"}) {
    events = run(server.url(route), "p.txt");
    EXPECT_TRUE(events.back().status.starts_with("error: "))
        << route << ": " << events.back().status;
    EXPECT_FALSE(fs::exists(dir / "p.txt")) << route;
  }
}

TEST_F(DownloadTest, RequestFailuresAreErrorsWithoutAFile) {
  // One address has a scheme other than HTTP, one cannot be parsed, and one points to a port where
  // no server is expected.
  for (const char* url : {"file:///etc/hostname", "not a url", "http://127.0.0.1:1/"}) {
    auto events = run(url, "f.txt");
    ASSERT_EQ(events.size(), 2u) << url;
    EXPECT_EQ(events[0].status, "Securing Channel");
    EXPECT_TRUE(events[1].status.starts_with("error: ")) << events[1].status;
    // "error: " is 7 characters long, so a longer status means a reason follows it.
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
    // The server answers 200, so the failure comes from storing. No name was chosen, and the
    // stored name and path stay empty.
    EXPECT_EQ(events[1],
              (DownloadProgress{"id-1", name, 0, "io_error: Is a directory", 0, server.url("/f")}));
  }
}

TEST(DownloadProgress, PercentAndJsonShape) {
  EXPECT_EQ(progress_percent(500, 1000), 50.0);
  // The comparison is exact, so the expected value divides first and then multiplies; another
  // order could differ in the last bit.
  EXPECT_EQ(progress_percent(1, 3), 1.0 / 3.0 * 100.0);
  // An unknown total gives 0 instead of a division by zero.
  EXPECT_EQ(progress_percent(7, 0), 0.0);
  // The text fixes the order of the keys and shows that progress is written as a decimal, 50.0,
  // even when it is whole.
  EXPECT_EQ(
      dump(to_json(
          DownloadProgress{"i", "f", 50, "interrupted", 1000, "http://h/f", "f (1)", "/d/f (1)"})),
      R"j({"id":"i","filename":"f","progress":50.0,"status":"interrupted","total_size":1000,)j"
      R"j("url":"http://h/f","stored_name":"f (1)","path":"/d/f (1)"})j");
  // The number goes before the last extension only, and at the end when there is none.
  EXPECT_EQ(numbered_name("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 1), "README (1)");
  EXPECT_EQ(download_file_name("dir/"), "");
}

TEST(DownloadNames, CutsFallBetweenWholeCharacters) {
  // q with a dot below and one above has no composed form: five bytes that
  // belong together.
  std::string marks;
  for (int i = 0; i < 100; ++i) marks += "q\u0323\u0307";
  struct Case {
    std::string name;
    std::size_t max;
    std::string expected;
  };
  // The limit counts bytes and includes the extension. "abcdefghij.txt" at 10 leaves 6 for the
  // stem; `marks` at 12 holds two groups of five; with ".md" 9 bytes remain, enough for one group;
  // three é at 5 keep two, 4 bytes.
  const std::vector<Case> cases = {
      {"short.txt", 20, "short.txt"},
      {"abcdefghij.txt", 10, "abcdef.txt"},
      {marks, 12, marks.substr(0, 10)},
      {marks + ".md", 12, marks.substr(0, 5) + ".md"},
      {"\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortened_name(c.name, c.max), c.expected) << c.name;
  EXPECT_EQ(composed_name("cafe\u0301"), "caf\u00e9");
  // Bytes that are not valid UTF-8 cannot be composed and come back unchanged.
  EXPECT_EQ(composed_name("\xff\xfe"), "\xff\xfe");
  EXPECT_EQ(download_file_name("dir/cafe\u0301.txt"), "caf\u00e9.txt");
}

TEST(DownloadNames, ControlCharactersAreShownAndTheExtensionKept) {
  // Each control character becomes one underscore, DEL and the two-byte C1 codes included. The
  // name with a NUL is built with its length of 12, since a plain literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"line1\nline2.txt", "line1_line2.txt"},
      {"tab\there\r.pdf", "tab_here_.pdf"},
      {std::string("nul\0byte.bin", 12), "nul_byte.bin"},
      {"del\x7f.png", "del_.png"},
      {"c1\u0085next\u009f.txt", "c1_next_.txt"},
      // Letters that share a lead byte with the C1 codes stay.
      {"\u00a0\u00e9t\u00e9.txt", "\u00a0\u00e9t\u00e9.txt"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(download_file_name(name), expected) << name;
}

}  // namespace
