/*
 * Checks the built-in pages, the route handlers that pick one for a path, and the builder page
 * that is read from disk. The route tests compare a handler's answer with the generator's own
 * output or with a title, so a change of wording inside a page does not break them. The builder
 * tests create a scratch tree and hand its directories to handle_internal_protocol, which looks in
 * the working directory, then in its parent, then in the installed directory. They pin down that
 * order and the cases in which a copy is passed over or ends the search with an error.
 */
#include "protocol/static_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture.h"

namespace ovex::protocol {
namespace {

bool contains(const std::string& page, std::string_view text) {
  return page.find(text) != std::string::npos;
}

TEST(StaticPagesTest, RouteTables) {
  EXPECT_EQ(handle_zapp_protocol("/"), generate_ovex_portal());
  // Leading slashes do not count, but a trailing slash and the letter case do: "/portal/" and
  // "/Store" are both unknown here.
  EXPECT_EQ(handle_zapp_protocol("///portal"), generate_ovex_portal());
  EXPECT_EQ(handle_zapp_protocol("/portal/"), "<h1>404 - ZApp Not Found</h1>");
  EXPECT_EQ(handle_zapp_protocol("/Store"), "<h1>404 - ZApp Not Found</h1>");
  EXPECT_EQ(handle_zapp_protocol("/builder"), generate_zapp_builder());

  EXPECT_EQ(handle_vdxlin_protocol("/dashboard"), handle_vdxlin_protocol("/"));
  // Here an unknown path falls back to the home page, where the zapp handler above answers with a
  // 404 heading.
  EXPECT_EQ(handle_vdxlin_protocol("/nothing"), handle_vdxlin_protocol("/"));
  EXPECT_TRUE(contains(handle_vdxlin_protocol("/terminal"), "<title>vdxlin - Terminal</title>"));
  EXPECT_TRUE(contains(handle_vdxpress_protocol("/php"), "<title>vdxpress - PHP Runtime</title>"));
  EXPECT_EQ(handle_nimbrel_protocol("/Chat"), handle_nimbrel_protocol("/chat"));
  // The trailing slash keeps this from matching "/voice", so the home page is served.
  EXPECT_EQ(handle_nimbrel_protocol("/voice/"), handle_nimbrel_protocol("/"));
  EXPECT_TRUE(contains(handle_nimbrel_protocol("/voice"), "<title>Nimbrel - Voice Mode</title>"));
}

TEST(StaticPagesTest, OxmirRoutesAndItsLine) {
  // Collects the lines that the handler writes to its output, so they can be checked after the
  // calls.
  testing::CapturedOutput capture;
  const std::pair<const char*, const char*> routes[] = {
      {"/", "OXMIR AI Engine - Dashboard"}, {"/dashboard", "OXMIR AI Engine - Dashboard"},
      {"/p2p", "OXMIR - P2P Network"},      {"/chat", "OXMIR - Chat"},
      {"/auth", "OXMIR - Authentication"},  {"/cache", "OXMIR - Smart Cache"},
      {"/models", "OXMIR - Model Forge"},   {"/genetic", "OXMIR - Genetic Neural System"},
      {"/builder", "OXMIR - Flow Builder"}, {"/patterns", "OXMIR - Pattern Library"},
      {"////settings", "OXMIR - Settings"},
  };
  // The order of the table matters to the last check of this test: each call logs a line, so index
  // 1 belongs to the second route, "/dashboard".
  for (const auto& [path, title] : routes) {
    auto page = handle_oxmir_protocol(path, capture.output());
    // Stops the test here on an error, since the next line dereferences the page.
    ASSERT_TRUE(page) << path;
    EXPECT_TRUE(contains(*page, std::string("<title>") + title + "</title>")) << path;
  }
  // An unknown path is an error for the caller to handle, not a page. The message and the log line
  // both name the path without its leading slash.
  auto missing = handle_oxmir_protocol("/nothing", capture.output());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Oxmir path not found: nothing");
  EXPECT_EQ(capture.out().back(), "[Protocol Handler] oxmir:// called with path: nothing");
  EXPECT_EQ(capture.out()[1], "[Protocol Handler] oxmir:// called with path: dashboard");
}

// Nothing in the program counts the platform's peers, shared models, traffic,
// cache use or loaded models: each label stays, with "not measured" where a
// fixed figure would pass for one that was.
TEST(StaticPagesTest, OxmirFiguresThatNothingMeasuresSaySo) {
  // Holds the pages as strings of its own, because the generators return temporaries.
  const std::pair<std::string, const char*> labelled[] = {
      {generate_oxmir_p2p(), "<b>not measured</b>Connected Peers"},
      {generate_oxmir_p2p(), "<b>not measured</b>Models Shared"},
      {generate_oxmir_p2p(), "<b>not measured</b>Data Transferred"},
      {generate_oxmir_cache(), "<b>Memory Cache (L1)</b> <span>not measured</span>"},
      {generate_oxmir_cache(), "<b>IndexedDB (L2)</b> <span>not measured</span>"},
      {generate_oxmir_cache(), "<b>Z3 Storage CDN (L3)</b> <span>not measured</span>"},
      {generate_oxmir_dashboard(), "<b id=\"stat-models\">not measured</b>Models Loaded"},
  };
  for (const auto& [page, text] : labelled) EXPECT_TRUE(contains(page, text)) << text;
  // Fixed figures that none of the three pages may contain. The last is a script expression that
  // would show 12 whenever the count was absent or 0.
  for (const char* figure : {"156 MB", "45 MB", "234 MB", "1.2 GB", "stats.models || 12"}) {
    EXPECT_FALSE(contains(generate_oxmir_p2p(), figure)) << figure;
    EXPECT_FALSE(contains(generate_oxmir_cache(), figure)) << figure;
    EXPECT_FALSE(contains(generate_oxmir_dashboard(), figure)) << figure;
  }
}

TEST(StaticPagesTest, TheDashboardLoadsItsBridgeSoThatAMissingOneCannotStopIt) {
  auto page = generate_oxmir_dashboard();
  // A dynamic import returns a promise whose failure the script can catch, while a static import
  // that fails keeps the whole module from running. Both static forms are ruled out below; the
  // parenthesis keeps the awaited call from matching them.
  EXPECT_TRUE(contains(page, "await import('/src/oxmir-bridge.js')"));
  EXPECT_FALSE(contains(page, "import '/src/oxmir-bridge.js'"));
  EXPECT_FALSE(contains(page, "from '/src/oxmir-bridge.js'"));
}

TEST(StaticPagesTest, ConnectPageEscapesItsTarget) {
  // Covers the five characters that matter in HTML text and attributes. The ampersand must be
  // escaped once only: "<" has to become "&lt;" and not "&amp;lt;".
  auto page = generate_lattice_connect("a<b>&c\"'");
  EXPECT_TRUE(contains(page, "<p>Connecting to: a&lt;b&gt;&amp;c&quot;&#39;</p>"));
  EXPECT_TRUE(contains(generate_lattice_connect(""), "<p>Connecting to: </p>"));
}

TEST(StaticPagesTest, BuildersReturnIndependentCopies) {
  // A caller may change the page it was given; the next call must still return the unchanged text.
  auto first = generate_zmail_portal();
  first[0] = 'X';
  EXPECT_NE(first, generate_zmail_portal());
  EXPECT_EQ(generate_zdomain_404(), "<h1>404 - Domain Not Found</h1>");
}

TEST(StaticPagesTest, EveryPageIsAWholeDocumentExceptTheTwoFragments) {
  for (const auto& page :
       {generate_ovex_portal(), generate_zapp_store(), generate_zmail_portal(),
        generate_zdomain_welcome(), generate_plinkor_404(), generate_lattice_404(),
        generate_lattice_tunnels(), generate_lattice_security(), generate_oxmir_genetic(),
        handle_vdxlin_protocol("/"), handle_vdxpress_protocol("/"), handle_nimbrel_protocol("/")}) {
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 60);
    EXPECT_TRUE(contains(page, "</html>"));
    // A marker left in the text would mean that a style was never filled in.
    EXPECT_FALSE(contains(page, "@@style:"));
  }
}

// Gives each test a directory of its own with "work" inside it. The parent that the handler
// searches is then root, which the test controls as well, and not a shared directory.
class InternalBuilderTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and the test name keeps the tests of one run apart.
  // The current test is already known to googletest when it constructs the fixture, so the name
  // can be read here.
  InternalBuilderTest() {
    root = std::filesystem::temp_directory_path() /
           ("ovex-internal-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root / "work");
  }
  // Removes links themselves and not what they point to, so the link to /dev/zero made below is no
  // danger to the device.
  ~InternalBuilderTest() override { std::filesystem::remove_all(root); }
  // Replaces any earlier content. The temporary stream is closed at the end of the statement, so
  // the whole text is on disk before the handler reads it. The directory must exist already.
  void write(const std::filesystem::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  std::filesystem::path root;
};

TEST_F(InternalBuilderTest, ServesMainHtmlFromTheWorkingDirectoryThenItsParent) {
  auto work = root / "work";
  EXPECT_EQ(handle_internal_protocol("/builder", work),
            "<h1>Builder Internal Error</h1><p>main.html not found in system scope.</p>");
  // Only the parent has a copy now, so it serves; the copy written next to the working directory's
  // name takes its place.
  write(root / "main.html", "parent copy");
  EXPECT_EQ(handle_internal_protocol("/builder", work), "parent copy");
  write(work / "main.html", "<p>here ü</p>");
  EXPECT_EQ(handle_internal_protocol("///builder", work), "<p>here ü</p>");
  // The byte 0xFF never occurs in UTF-8. The parent still has a readable copy, yet the answer is
  // an error: the first copy found decides, and a damaged one is not skipped.
  write(work / "main.html", "bad \xff bytes");
  EXPECT_EQ(handle_internal_protocol("/builder", work), "<h1>Error reading internal builder</h1>");
  std::filesystem::remove(work / "main.html");
  // A lead byte without its continuation is invalid too. The "(dev)" in the answer tells that the
  // parent's copy was the one that failed.
  write(root / "main.html", "\xc3");
  EXPECT_EQ(handle_internal_protocol("/builder", work),
            "<h1>Error reading internal builder (dev)</h1>");
}

// Started from a desktop, the program runs in the user's home: the copy
// installed with the program serves, unless one in the working directory or
// its parent stands before it.
TEST_F(InternalBuilderTest, ServesTheInstalledMainHtmlWhenTheWorkingDirectoryHasNone) {
  auto work = root / "work";
  auto installed = root / "share";
  std::filesystem::create_directories(installed);
  // An installed directory without the file changes nothing: the answer is the same as with no
  // directory given.
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed),
            "<h1>Builder Internal Error</h1><p>main.html not found in system scope.</p>");
  write(installed / "main.html", "<title>installed</title>");
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed), "<title>installed</title>");
  write(root / "main.html", "parent copy");
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed), "parent copy");
  write(work / "main.html", "working copy");
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed), "working copy");
  // Both earlier places must be empty again before the installed copy is reached.
  std::filesystem::remove(work / "main.html");
  std::filesystem::remove(root / "main.html");
  // A damaged installed copy gives the same error text as one in the working directory, without
  // "(dev)".
  write(installed / "main.html", "bad \xff bytes");
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed),
            "<h1>Error reading internal builder</h1>");
}

// Any page may ask for the builder, and it is read on the thread that runs
// every window: a device, a FIFO or a file past the bound under its name is
// refused unread, where reading it would grow the program without end or stop
// every window.
TEST_F(InternalBuilderTest, OnlyARegularFileWithinTheBoundIsServed) {
  auto work = root / "work";
  const auto main = work / "main.html";
  const std::string refused = "<h1>Error reading internal builder</h1>";
  // A device reports no useful size and never ends, so a check of the size alone would let it
  // through.
  std::filesystem::create_symlink("/dev/zero", main);
  EXPECT_EQ(handle_internal_protocol("/builder", work), refused);
  std::filesystem::remove(main);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A handler
  // that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(main.c_str(), 0600), 0);
  EXPECT_EQ(handle_internal_protocol("/builder", work), refused);
  // The FIFO has to go before the next write, which would otherwise open it and wait for a reader.
  std::filesystem::remove(main);

  write(main, "");
  // Growing the file this way sets its length without writing the content; the gap reads as zero
  // bytes.
  std::filesystem::resize_file(main, kMaxServedFileBytes + 1);
  EXPECT_EQ(handle_internal_protocol("/builder", work), refused);
  EXPECT_EQ(read_file_bytes(main).error(),
            main.string() + ": larger than the 64 MiB a built-in page reads");
  // The bound itself is allowed: one byte less than the refused file is served in full. Zero bytes
  // are valid UTF-8, so the text check does not get in the way.
  std::filesystem::resize_file(main, kMaxServedFileBytes);
  auto at_bound = handle_internal_protocol("/builder", work);
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound->size(), kMaxServedFileBytes);
}

// Started from a folder that others write to as well (/tmp, say), the builder
// page there or in its parent would run with every command of the program's
// own pages: a main.html of another user's, or one anybody may write, is
// passed over as if it were not there.
TEST_F(InternalBuilderTest, AMainHtmlOthersCouldHaveWrittenIsNeverServed) {
  auto work = root / "work";
  auto installed = root / "share";
  std::filesystem::create_directories(installed);
  // Each copy has a text of its own, so the answer tells which one was served.
  write(installed / "main.html", "installed copy");
  write(root / "main.html", "parent copy");
  write(work / "main.html", "<script>steal()</script>");
  // The mode is set explicitly because the one a new file gets depends on the umask of whoever
  // runs the test.
  ASSERT_EQ(::chmod((work / "main.html").c_str(), 0666), 0);
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed), "parent copy");
  // With write access for the owner alone, the same file serves again. Mode and owner decide, not
  // what the text contains.
  ASSERT_EQ(::chmod((work / "main.html").c_str(), 0644), 0);
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed), "<script>steal()</script>");
  // The checks on the mode above have run for every user by now; only those on the owner are
  // skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(::chown((work / "main.html").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((root / "main.html").c_str(), 65534, 65534), 0);
  // Both files still have mode 0644, so it is the foreign owner alone that rules them out.
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed), "installed copy");
  // The installed copy is held to the same rule. With all three passed over, the answer is "not
  // found" and not a reading error.
  ASSERT_EQ(::chown((installed / "main.html").c_str(), 65534, 65534), 0);
  EXPECT_EQ(handle_internal_protocol("/builder", work, installed),
            "<h1>Builder Internal Error</h1><p>main.html not found in system scope.</p>");
}

}  // namespace
}  // namespace ovex::protocol
