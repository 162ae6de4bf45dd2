/*
 * Routes a heavy mix of community commands through one router and checks that the stored counters
 * come out exact. The test thread sends every request before the pool threads start, so the
 * commands compete once several threads run the same io_context. Replies come back through
 * callbacks that share an error list and a counter, and the final checks read both after the pool
 * has been joined. Each user repeats the vote and the join, so the expected totals are counts of
 * users and not of requests.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "ipc/test_app.h"
#include "plinkor/app_state.h"
#include "plinkor/commands.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

// Many commands at once on a pool of threads: each map's lock must keep the
// counters exact. Run under ThreadSanitizer to check the locking itself.
TEST(CommunityConcurrency, ParallelCommandsKeepTheCountersExact) {
  boost::asio::io_context io;
  ipc::CommandRouter router(io.get_executor());
  register_community_commands(router);
  auto app = std::make_shared<ipc::test_support::TestApp>();
  auto state = std::make_shared<AppState>();
  app->state().manage(state);
  // The database and the engine go into the state before the first command is sent. No pool thread
  // exists yet, so these blocking writes have nobody to wait for.
  auto db = std::make_shared<Database>();
  *state->db.blocking_write() = db;
  *state->neural_engine.blocking_write() = std::make_shared<AsyncRwLock<NeuralEngine>>();

  const Post post = testing::ok(
      db->create_post(Uuid::new_v4(), {Uuid::new_v4(), PostType::Text, "p", std::nullopt, {}}));
  const Community community = testing::ok(db->create_community({"c", std::nullopt}));
  const std::string post_id = post.id.to_string();
  const std::string community_id = community.id.to_string();
  // One user shared by all training requests: 40 requests must move this single genome to
  // generation 40, so a lost update would show as a smaller number.
  const Uuid trained = Uuid::new_v4();

  // Replies may arrive on any pool thread, so the error list needs the mutex and the reply count
  // is atomic. `requests` can stay a plain int because just the test thread calls `send`.
  std::mutex mutex;
  std::vector<std::string> errors;
  std::atomic<int> replies{0};
  int requests = 0;
  // The reply callbacks hold references to these locals, which therefore have to outlive the pool;
  // the joins below see to that.
  auto send = [&](std::string command, std::string args) {
    ++requests;
    router.route(
        ipc::Request{std::move(command), Json::parse(args), app, nullptr, [&](Result<Json> result) {
                       if (!result) {
                         std::lock_guard lock(mutex);
                         errors.push_back(result.error());
                       }
                       // Failed commands are counted too, so a missing reply shows in the count
                       // and a refused command in `errors`.
                       ++replies;
                     }});
  };

  constexpr int kUsers = 40;
  for (int i = 0; i < kUsers; ++i) {
    const std::string user = Uuid::new_v4().to_string();
    send("vote", R"({"userId":")" + user + R"(","targetId":")" + post_id +
                     R"(","targetType":"post","value":1})");
    // The same vote again must neither add to the score nor cancel the first: 80 requests from 40
    // users leave a score of 40, whichever of the two runs first.
    send("vote", R"({"userId":")" + user + R"(","targetId":")" + post_id +
                     R"(","targetType":"post","value":1})");
    send("create_comment",
         R"({"req":{"post_id":")" + post_id + R"(","content":"c"},"authorId":")" + user + R"("})");
    send("join_community",
         R"({"communityId":")" + community_id + R"(","userId":")" + user + R"("})");
    // A second join must succeed without adding a member, since an error reply would fail the test
    // as well.
    send("join_community",
         R"({"communityId":")" + community_id + R"(","userId":")" + user + R"("})");
    send("create_post", R"({"req":{"community_id":")" + community_id +
                            R"(","post_type":"text","title":"t"},"authorId":")" + user + R"("})");
    // The reads have no expected content here; they run against the writers and must merely answer
    // without an error.
    send("get_feed", R"({"algorithm":"hot","limit":20,"offset":0})");
    send("search_communities", R"({"query":"C","limit":5})");
    send("get_comments", R"({"postId":")" + post_id + R"("})");
    send("train_neural_profile",
         R"({"userId":")" + trained.to_string() + R"(","interactions":[]})");
    send("get_neural_stats", R"({"userId":")" + trained.to_string() + R"("})");
  }

  std::vector<std::thread> pool;
  for (int i = 0; i < 3; ++i) pool.emplace_back([&] { io.run(); });
  ovex::test::run_in_time(io, "every reply");
  // After the joins no callback can still be running, so the counters and `errors` are read
  // without the lock.
  for (auto& thread : pool) thread.join();

  EXPECT_EQ(replies.load(), requests);
  // The streamed part is evaluated on failure alone, so `front()` is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  auto stored = testing::run(db->get_post(post.id));
  EXPECT_EQ(stored->vote_score, kUsers);
  EXPECT_EQ(stored->comment_count, kUsers);
  EXPECT_EQ(testing::run(db->get_community(community.id))->member_count, kUsers);
  // The limit lies far above the 41 posts, one per user and the first one, so the page cuts
  // nothing off.
  EXPECT_EQ(testing::run(db->get_feed(1000, 0)).size(), kUsers + 1u);
  auto engine = testing::run(get_neural_engine(*state));
  EXPECT_EQ((*engine)->blocking_read()->get_stats(trained)->generation,
            static_cast<std::uint32_t>(kUsers));
}

}  // namespace
}  // namespace ovex::plinkor
