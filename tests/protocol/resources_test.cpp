/*
 * Checks how assets and the index page are found below the resource directory, with what headers,
 * and which lines are logged. An asset is looked for in plinkor, then in _up_/src/plinkor, then in
 * the resource directory itself. The fixture points the environment at "res" in a scratch tree and
 * leaves outside.js just beside it, so a path that climbs out would reach a real file and be
 * noticed. Output is captured through the same environment.
 */
#include "protocol/plinkor_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture.h"
#include "protocol/static_pages.h"
#include "support/run_task.h"

namespace ovex::protocol {
namespace {

namespace fs = std::filesystem;

class ResourcesTest : public ::testing::Test {
 protected:
  // The environment must be complete before a test calls get(), since each request reads both the
  // directory and the output from it.
  ResourcesTest() {
    root = fs::temp_directory_path() /
           ("ovex-res-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "res" / "plinkor");
    fs::create_directories(root / "res" / "_up_" / "src" / "plinkor");
    write("outside.js", "secret");
    env.resource_dir = root / "res";
    env.output = capture.output();
  }
  ~ResourcesTest() override { fs::remove_all(root); }
  // Paths are relative to root and not to "res", so a test can also place files outside the
  // resource directory. Missing parent directories are made on the way.
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  Response get(const std::string& uri) { return plinkor_asset_response({uri}, env); }

  fs::path root;
  Environment env;
  testing::CapturedOutput capture;
};

TEST_F(ResourcesTest, MediaTypesByExtension) {
  // Only the extension of the last path component counts, and its case matters. A name such as
  // ".js" is all stem and has no extension, so it falls to the general type.
  const std::pair<const char*, const char*> cases[] = {
      {"a.js", "application/javascript"},
      {"a.css", "text/css"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.ttf", "font/ttf"},
      {"a.json", "application/json"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.JS", "application/octet-stream"},
      {"a.CSS", "application/octet-stream"},
      {"index.html", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(asset_media_type(name), type) << name;
}

TEST_F(ResourcesTest, CandidatesInOrderWithTheirHeadersAndLines) {
  // The copies are written from the last place to the first, so each new one has to take over from
  // the one before.
  write("res/main.js", "third");
  EXPECT_EQ(
      get("plinkor-asset://app/main.js"),
      (Response{200,
                {{"Content-Type", "application/javascript"}, {"Access-Control-Allow-Origin", "*"}},
                "third"}));
  write("res/_up_/src/plinkor/main.js", "second");
  EXPECT_EQ(get("plinkor-asset://app/main.js").body, "second");
  write("res/plinkor/main.js", "first");
  // The doubled slash and the query are dropped before the file is looked up.
  EXPECT_EQ(get("plinkor-asset://app//main.js?v=2").body, "first");
  auto out = capture.out();
  // Three requests log three lines each, so 6 to 8 belong to the last. One names the cleaned
  // asset, the next the address as it came.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[6], "[Asset Protocol] ========================================");
  EXPECT_EQ(out[7], "[Asset Protocol] plinkor-asset:// requested: main.js");
  EXPECT_EQ(out[8], "[Asset Protocol] Full URI: plinkor-asset://app//main.js?v=2");
  EXPECT_TRUE(capture.err().empty());
}

TEST_F(ResourcesTest, MissingAndRefusedAnswer404) {
  write("res/plinkor/page.html", "<p>");
  EXPECT_EQ(get("plinkor-asset://app/page.html").headers.front().second,
            "application/octet-stream");
  struct Case {
    const char* uri;
    const char* asset;
  };
  // From res/plinkor, two steps up reach outside.js, and the longer path needs three. The
  // percent-encoded dots are not decoded, so they are ordinary names that do not exist. Refused
  // and missing assets give the same answer.
  const Case cases[] = {
      {"plinkor-asset://app/", ""},
      {"plinkor-asset://app", ""},
      {"plinkor-asset://app/nothing.js", "nothing.js"},
      {"plinkor-asset://app/../../outside.js", "../../outside.js"},
      {"plinkor-asset://app/plinkor/../../../outside.js", "plinkor/../../../outside.js"},
      {"plinkor-asset://app/%2e%2e/%2e%2e/outside.js", "%2e%2e/%2e%2e/outside.js"},
  };
  for (const auto& c : cases) {
    auto response = get(c.uri);
    EXPECT_EQ(response,
              (Response{404, {}, std::string("Asset not found in resources: ") + c.asset}))
        << c.uri;
    EXPECT_EQ(capture.err().back(),
              std::string("[Asset Protocol] ❌ Asset not found in resources: ") + c.asset);
  }
}

TEST_F(ResourcesTest, ALinkOutOfTheResourceDirectoryIsNotFollowed) {
  // The link's own path lies within the resource directory; only following it shows that it leads
  // out.
  fs::create_symlink(root / "outside.js", root / "res" / "plinkor" / "link.js");
  EXPECT_EQ(get("plinkor-asset://app/link.js").status, 404);
  EXPECT_FALSE(resolve_resource(env.resource_dir, "plinkor/link.js"));
  // Resolving judges where a path lies, not whether a file is there, so a name that does not exist
  // still succeeds. A resource directory that is itself an error gives no path.
  EXPECT_TRUE(resolve_resource(env.resource_dir, "plinkor/whatever.js"));
  EXPECT_FALSE(resolve_resource(fail("none"), "plinkor/whatever.js"));
}

TEST_F(ResourcesTest, IndexCandidatesSkipUnreadableOnesWithALine) {
  EXPECT_EQ(get_plinkor_index(env), generate_plinkor_fallback());
  EXPECT_EQ(capture.err().back(), "Failed to find Plinkor index in resources");
  write("res/index.html", "<p>root index</p>");
  // This copy is tried before the one written above, and 0xFE never occurs in UTF-8. It is logged
  // and passed over, and the next candidate serves.
  write("res/plinkor/index.html", "bad \xfe");
  EXPECT_EQ(get_plinkor_index(env), "<p>root index</p>");
  auto line = capture.err().back();
  EXPECT_TRUE(line.starts_with("Failed to read Plinkor resource at \"")) << line;
  EXPECT_TRUE(line.ends_with("plinkor/index.html\": stream did not contain valid UTF-8")) << line;
}

TEST_F(ResourcesTest, PlinkorRoutes) {
  write("res/plinkor/index.html", "<p>app</p>");
  // Copied after the fixture has filled it, so the handler sees the scratch directory.
  auto shared_env = std::make_shared<Environment>(env);
  auto state = std::make_shared<plinkor::AppState>();
  auto page = [&](std::string path) {
    return test::run_on_runtime(handle_plinkor_protocol(std::move(path), shared_env, state));
  };
  // All known routes serve the same index file; the path only decides whether it is served.
  for (const char* path : {"/", "/feed", "//community", "/post", "/create", "/profile"}) {
    EXPECT_EQ(page(path), "<p>app</p>") << path;
  }
  // A trailing slash or another letter case makes a route unknown. While the database slot is
  // empty, that gives the fallback page; once it is filled, the 404 page below.
  EXPECT_EQ(page("/feed/"), generate_plinkor_fallback());
  EXPECT_EQ(page("/Feed"), generate_plinkor_fallback());
  *state->db.blocking_write() = std::make_shared<plinkor::Database>();
  EXPECT_EQ(page("/Feed"), generate_plinkor_404());
  EXPECT_EQ(page("/feed"), "<p>app</p>");
}

}  // namespace
}  // namespace ovex::protocol
