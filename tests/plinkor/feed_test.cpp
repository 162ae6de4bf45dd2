/*
 * Checks the two stages of a feed: the store cuts a newest-first page, and `sort_feed` then
 * reorders just the posts on that page. The hot score is tested on its own first, then the order
 * each algorithm gives, then the paging of the database. A fixed time is handed to the score
 * wherever age matters, so the results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "plinkor/db.h"
#include "plinkor/feed.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::ok;
using testing::run;

const Timestamp kNow = at("2024-06-01T12:00:00Z");

// Each post gets fresh ids, so a test that needs posts in one community sets `community_id`
// afterwards.
Post post_at(Timestamp created, std::int32_t score, std::string title = "") {
  Post post;
  post.id = Uuid::new_v4();
  post.community_id = Uuid::new_v4();
  post.author_id = Uuid::new_v4();
  post.created_at = created;
  post.vote_score = score;
  post.title = std::move(title);
  return post;
}

std::vector<std::string> titles(const std::vector<Post>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts) out.push_back(p.title);
  return out;
}

TEST(HotScore, FollowsTheWorkedExamples) {
  struct Case {
    Timestamp created;
    std::int32_t score;
    double expected;
  };
  // The expected values follow sign(score) · log10(|score| + 1) - hours / 12.5. A score of 9 after
  // 12 whole hours gives 1 - 0.96 = 0.04. Part hours are cut toward zero, so 2 h 10 min ahead
  // counts as -2 hours and adds 0.16. The lowest 32-bit score has no positive counterpart in 32
  // bits, so its magnitude needs a wider type.
  const Case cases[] = {
      {kNow, 9, 1.0},
      {kNow - 12h - 30min, 9, 0.04},  // whole hours: 12
      {kNow, -9, -1.0},
      {kNow - 12h, 0, -0.96},
      {kNow - 30h, 0, -2.4},
      {kNow - 59min, 0, 0.0},
      {kNow + 2h + 10min, 0, 2.0 / 12.5},  // in the future: negative hours
      {kNow, std::numeric_limits<std::int32_t>::min(), -std::log10(2147483649.0)},
      {at("1700-01-01T00:00:00Z"), 1, 0.0},  // only checked to be finite
  };
  for (const auto& c : cases) {
    const double score = hot_score(post_at(c.created, c.score), kNow);
    EXPECT_TRUE(std::isfinite(score));
    // The date in 1700 lies before the epoch and has a negative count, so this leaves out that row
    // alone, whose `expected` is a filler.
    if (c.created.time_since_epoch().count() > 0)
      EXPECT_NEAR(score, c.expected, 1e-12) << format_rfc3339(c.created) << " " << c.score;
  }
  EXPECT_LT(hot_score(post_at(kNow - 12h - 30min, 9), kNow), hot_score(post_at(kNow, 9), kNow));
  // Downvotes can outweigh age: -1 for the fresh post is below -0.96 for the one half a day old.
  EXPECT_LT(hot_score(post_at(kNow, -9), kNow), hot_score(post_at(kNow - 12h, 0), kNow));
}

TEST(SortFeed, EachAlgorithmOrdersThePageStably) {
  // A newest-first page: a (now, 0), b (now - 10 min, 0), c (now - 30 h, 50), d (now - 2 h, 50).
  const std::vector<Post> page = {post_at(kNow, 0, "a"), post_at(kNow - 10min, 0, "b"),
                                  post_at(kNow - 2h, 50, "d"), post_at(kNow - 30h, 50, "c")};
  using V = std::vector<std::string>;
  EXPECT_EQ(titles(sort_feed(page, FeedAlgorithm::New, kNow)), (V{"a", "b", "d", "c"}));
  // Both pairs tie here, 50 with 50 and 0 with 0, so a sort that is not stable could swap them.
  EXPECT_EQ(titles(sort_feed(page, FeedAlgorithm::Top, kNow)), (V{"d", "c", "a", "b"}));
  // d: log10(51) - 2/12.5 = 1.55; c: 1.71 - 2.4 < 0; a and b tie at 0 and keep their order.
  const V hot{"d", "a", "b", "c"};
  // Ten minutes are zero whole hours, which is why b does not fall behind a. Neural and Resonance
  // must give the same order as Hot on this page.
  EXPECT_EQ(titles(sort_feed(page, FeedAlgorithm::Hot, kNow)), hot);
  EXPECT_EQ(titles(sort_feed(page, FeedAlgorithm::Neural, kNow)), hot);
  EXPECT_EQ(titles(sort_feed(page, FeedAlgorithm::Resonance, kNow)), hot);
  EXPECT_TRUE(sort_feed({}, FeedAlgorithm::Hot).empty());
}

TEST(StoreFeed, PagesNewestFirstBeforeRanking) {
  Database db;
  const Uuid community = Uuid::new_v4();
  Post oldest = post_at(kNow - 48h, 100, "oldest");
  oldest.community_id = community;
  Post middle = post_at(kNow - 1h, 1, "middle");
  Post newest = post_at(kNow, 5, "newest");
  newest.community_id = community;
  // Planted oldest first, so a feed in order of insertion would fail the checks below.
  for (const auto& p : {oldest, middle, newest}) testing::plant(db, p);

  using V = std::vector<std::string>;
  auto page = run(db.get_feed(2, 0));
  EXPECT_EQ(titles(page), (V{"newest", "middle"}));
  // "oldest" has the highest score, 100, but is not on the page of two. Ranking works on the page
  // it is given and cannot bring the post in.
  EXPECT_EQ(titles(sort_feed(page, FeedAlgorithm::Top)), (V{"newest", "middle"}));
  EXPECT_EQ(titles(run(db.get_feed(10, 1))), (V{"middle", "oldest"}));
  EXPECT_TRUE(run(db.get_feed(0, 0)).empty());
  // An offset equal to the number of posts is past the end and gives an empty page, not an error.
  EXPECT_TRUE(run(db.get_feed(5, 3)).empty());
  EXPECT_EQ(titles(run(db.get_community_feed(community, 10, 0))), (V{"newest", "oldest"}));
  // The offset counts posts of this community: "middle" belongs to another one and does not use up
  // a place.
  EXPECT_EQ(titles(run(db.get_community_feed(community, 1, 1))), V{"oldest"});
  EXPECT_TRUE(run(db.get_community_feed(Uuid::new_v4(), 10, 0)).empty());
}

TEST(StoreFeed, EqualTimestampsKeepOneOrderAcrossPages) {
  Database db;
  // With equal times the order needs a further fixed rule. If it could change between calls, pages
  // would repeat some posts and miss others.
  for (int i = 0; i < 20; ++i) testing::plant(db, post_at(kNow, i, std::to_string(i)));
  auto whole = titles(run(db.get_feed(20, 0)));
  std::vector<std::string> paged;
  // Pages of three do not divide twenty, so the last one, at offset 18, holds two posts.
  for (std::uint32_t offset = 0; offset < 20; offset += 3)
    for (auto& t : titles(run(db.get_feed(3, offset)))) paged.push_back(t);
  EXPECT_EQ(paged, whole);
}

}  // namespace
}  // namespace ovex::plinkor
