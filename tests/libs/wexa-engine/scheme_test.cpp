/*
 * Follows a wexa address from its text to the answer: the path is decoded into a script, requests
 * run one after another on a shared runtime, and the outcome becomes a status and a body. Tests
 * submit requests from their own thread and the queue works on a pool's executor, so they wait for
 * the answers, with a time limit, before they look at results. The last tests cover how the
 * runtime gets its lattice store, either handed in or created at a fallback path.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "support/eventually.h"
#include "wexa/scheme.h"

namespace ovex::wexa {
namespace {

// The host, query and fragment never reach the script, and an address without a path gives "/".
// Decoding twice would turn %2541 into %41 and then into A.
TEST(WexaScheme, ScriptIsThePathDecodedOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wexa://", "/"},
      {"wexa://host", "/"},
      {"wexa://host/", "/"},
      {"wexa://host?x=1", "/"},
      {"wexa://x/%E2%97%AC%20q?y=1", "/\u25EC q"},
      {"wexa://x/%E2%97%AC%3C2%3E%20q%20%E2%9F%93%20q", "/\u25EC<2> q \u27D3 q"},
      {"wexa://x/%2541", "/%41"},          // once, not twice
      {"wexa://x/a+b%zz%4", "/a+b%zz%4"},  // no form encoding; stray "%" kept
      {"wexa://x/%FF%20q", "/%FF%20q"},    // not UTF-8 once decoded: as it came
      {"wexa://x/%22%E2%97%AC%22", "/\"\u25EC\""},
      {"wexa:///a//b", "/a//b"},
      {"wexa://h/a#frag", "/a"},
      {"wexa://run/\u25EC<2>q\u27D3q", "/\u25EC<2>q\u27D3q"},
  };
  for (const auto& [uri, script] : cases) EXPECT_EQ(wexa_script_from_uri(uri), script) << uri;
}

TEST(WexaScheme, ResponsesCarryOnlyTheirContentType) {
  auto ok = wexa_response(Result<std::string>("ACL: Empty program"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(ok.body, "ACL: Empty program");
  // The error text becomes the body as it stands, and only the success case has a content type.
  auto bad = wexa_response(fail("ACL execution error: x"));
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(bad.headers.empty());
  EXPECT_EQ(bad.body, "ACL execution error: x");
}

TEST(WexaScheme, RequestsFinishInArrivalOrderAndAnswerBeforeTheLockGoes) {
  // With four workers the order has to come from the queue and not from there being a single
  // thread.
  Runtime pool(4);
  auto runtime = std::make_shared<AsyncRwLock<WexaRuntime>>(nullptr);
  WexaRequestQueue queue(pool.executor());
  constexpr int kRequests = 24;

  std::mutex mutex;
  std::vector<int> answered;
  std::vector<WexaResponse> responses(kRequests);
  bool lock_held_while_answering = true;
  std::promise<void> all_done;

  {
    // Hold the runtime so every request queues up behind it first.
    auto held = runtime->blocking_write();
    // submit must return without waiting for the run, or this loop would hang on the lock held
    // just above.
    for (int i = 0; i < kRequests; ++i) {
      // Every third script fails after its card, which goes with its run.
      std::string uri = "wexa://run/\u2625 a" + std::to_string(i) +
                        std::string(i % 3 == 0 ? " fn f() { f() } f()" : "");
      queue.submit(runtime, uri, [&, i](WexaResponse response) {
        std::lock_guard guard(mutex);
        // If a read lock can be had here, the run's write lock has already been released.
        if (runtime->try_read()) lock_held_while_answering = false;
        answered.push_back(i);
        responses[i] = std::move(response);
        // This comes after the last write to the vectors, so the test thread can read them without
        // the mutex once its wait is over.
        if (static_cast<int>(answered.size()) == kRequests) all_done.set_value();
      });
    }
  }
  ovex::test::get_in_time(all_done.get_future(), "every request to be answered");

  std::vector<int> order(kRequests);
  for (int i = 0; i < kRequests; ++i) order[i] = i;
  EXPECT_EQ(answered, order);
  EXPECT_TRUE(lock_held_while_answering);
  // Eight of the 24 requests fail, numbers 0, 3 and so on up to 21, and the other 16 still succeed
  // on the same runtime.
  for (int i = 0; i < kRequests; ++i) {
    if (i % 3 == 0) {
      EXPECT_EQ(responses[i].status, 500) << i;
      EXPECT_TRUE(responses[i].headers.empty()) << i;
    } else {
      EXPECT_EQ(responses[i].status, 200) << i;
      EXPECT_TRUE(responses[i].body.starts_with("ACL OK: 1 ops, ")) << responses[i].body;
    }
  }
  // The cards of the runs that succeeded were appended in the same order.
  auto list = runtime->blocking_read()->draw_commands();
  auto drained = list->try_drain();
  ASSERT_TRUE(drained);
  // Failed runs leave gaps, so the ids begin with acl-a1-0, acl-a2-0, acl-a4-0.
  std::vector<std::string> ids, expected;
  for (const auto& command : *drained) ids.push_back(std::get<DrawCard>(command).id);
  for (int i = 0; i < kRequests; ++i)
    if (i % 3 != 0) expected.push_back("acl-a" + std::to_string(i) + "-0");
  EXPECT_EQ(ids, expected);
  // The pool was declared first and would be destroyed last, so it is stopped here while the queue
  // and the locals used by the callbacks still exist.
  pool.stop();
}

TEST(WexaScheme, OverlongScriptsAreRefusedBeforeTheyRun) {
  Runtime pool(2);
  auto runtime = std::make_shared<AsyncRwLock<WexaRuntime>>(nullptr);
  WexaRequestQueue queue(pool.executor());
  const std::string refused = "ACL script too long: at most 65536 bytes";
  struct Case {
    std::string uri;
    int status;
  };
  // A script that runs, of `total` bytes with the leading "/", as it stands
  // in an address or with every byte percent-encoded.
  auto script = [](std::size_t total, bool encoded) {
    // Six bytes are taken before the padding: the "/" from the address, three for the symbol, a
    // space and the letter. Spaces fill the rest, so total must be at least 6.
    std::string text = "\u2625 a" + std::string(total - 6, ' ');
    if (!encoded) return "wexa://run/" + text;
    std::string uri = "wexa://run/";
    for (unsigned char c : text) uri += fmt::format("%{:02X}", c);
    return uri;
  };
  // Encoding triples the length, yet the third case is accepted, so the script limit applies to
  // the decoded bytes. The last address exceeds kMaxScriptUriBytes by the length of its prefix.
  // The two accepted cases hold the same script, but a cache hit counts as a pass too, hence the 2
  // below.
  const std::vector<Case> cases = {
      {script(kMaxScriptBytes, false), 200},
      {script(kMaxScriptBytes + 1, false), 500},
      {script(kMaxScriptBytes, true), 200},
      {"wexa://run/" + std::string(kMaxScriptUriBytes, '%'), 500},
  };
  for (const auto& c : cases) {
    // The callback refers to this promise, so each answer is awaited before the loop moves on and
    // destroys it.
    std::promise<WexaResponse> answer;
    queue.submit(runtime, c.uri, [&](WexaResponse response) { answer.set_value(response); });
    auto response = ovex::test::get_in_time(answer.get_future(), "the answer");
    EXPECT_EQ(response.status, c.status) << c.uri.size();
    if (c.status == 500) EXPECT_EQ(response.body, refused);
  }
  // The refused ones never reached the runtime.
  EXPECT_EQ(runtime->blocking_read()->optimizer().pass_count(), 2u);
  pool.stop();
}

// Gives each test an empty directory named after the process and the test. Leftovers under that
// name are removed first, because process ids are used again.
class FallbackStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("wexa-fallback-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FallbackStore, RegisteredStoreIsUsedWithoutAWarning) {
  auto store = latticefs::LatticeFS::create(dir_ / "latticefs");
  ASSERT_TRUE(store);
  auto shared = std::make_shared<AsyncRwLock<latticefs::LatticeFS>>(std::move(*store));
  ::testing::internal::CaptureStdout();
  auto runtime = create_wexa_runtime(shared, dir_ / "lfs");
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(printed, "");
  // Comparing the pointers shows that the runtime shares this very store and has not opened
  // another.
  EXPECT_EQ((*runtime)->blocking_read()->lattice_fs(), shared);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "lfs"));
}

TEST_F(FallbackStore, MissingStoreFallsBackAfterTheWarning) {
  // A data directory where the store cannot be made: a file stands in the way.
  std::filesystem::create_directories(dir_ / "data");
  { std::ofstream(dir_ / "data" / "latticefs") << "x"; }
  auto failed = latticefs::LatticeFS::create(dir_ / "data" / "latticefs");
  ASSERT_FALSE(failed);

  ::testing::internal::CaptureStdout();
  // With no store handed in, one is created at the path in the second argument, and the warning is
  // printed before the new store's own output.
  auto runtime = create_wexa_runtime(nullptr, dir_ / "lfs");
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_TRUE(printed.starts_with("[Wexa] Warning: LatticeFS not found for runtime\n[IoLayer] "))
      << printed;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "lfs" / "states"));
  EXPECT_EQ((*runtime)->blocking_read()->lattice_fs()->blocking_read()->root(), dir_ / "lfs");

  { std::ofstream(dir_ / "blocked") << "x"; }
  ::testing::internal::CaptureStdout();
  // A plain file blocks the fallback path as well, so the call returns an error with the path and
  // the system's reason in place of a runtime.
  auto neither = create_wexa_runtime(nullptr, dir_ / "blocked");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(),
            "Failed to create LatticeFS at " + (dir_ / "blocked").string() + ": File exists");
}

}  // namespace
}  // namespace ovex::wexa
