/*
 * Orders a page of posts by creation time, by votes, or by a score that mixes votes with age. The
 * first two sort the posts directly; the remaining algorithms share the mixed score, computed
 * against a single `now`.
 */
#include "plinkor/feed.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ovex::plinkor {

double hot_score(const Post& post, Timestamp now) {
  // In 128 bits: two timestamps centuries apart differ by more nanoseconds than
  // 64 bits hold.
  const __int128 age_ns = static_cast<__int128>(now.time_since_epoch().count()) -
                          post.created_at.time_since_epoch().count();
  const __int128 age_s = age_ns / 1'000'000'000;  // truncated toward zero
  const __int128 hours = age_s / 3600;
  // Adding 1 makes zero votes give log10(1) = 0 instead of minus infinity. With 99 votes and an
  // age of 25 hours the score is 2 - 25 / 12.5 = 0.
  const double magnitude = std::log10(std::fabs(static_cast<double>(post.vote_score)) + 1.0);
  const double sign = post.vote_score > 0 ? 1.0 : -1.0;
  // A post dated after `now` has negative hours and so gains points once it is a whole hour ahead.
  return sign * magnitude - static_cast<double>(hours) / 12.5;
}

std::vector<Post> sort_feed(std::vector<Post> posts, FeedAlgorithm algorithm) {
  return sort_feed(std::move(posts), algorithm, now_utc());
}

std::vector<Post> sort_feed(std::vector<Post> posts, FeedAlgorithm algorithm, Timestamp now) {
  switch (algorithm) {
    case FeedAlgorithm::New:
      std::stable_sort(posts.begin(), posts.end(),
                       [](const Post& a, const Post& b) { return a.created_at > b.created_at; });
      return posts;
    case FeedAlgorithm::Top:
      std::stable_sort(posts.begin(), posts.end(),
                       [](const Post& a, const Post& b) { return a.vote_score > b.vote_score; });
      return posts;
    // Neural and Resonance get the same order as Hot here.
    case FeedAlgorithm::Hot:
    case FeedAlgorithm::Neural:
    case FeedAlgorithm::Resonance:
      break;
  }
  // Score each post once, then order indexes, so the records move only once.
  std::vector<double> scores(posts.size());
  for (std::size_t i = 0; i < posts.size(); ++i) scores[i] = hot_score(posts[i], now);
  std::vector<std::size_t> order(posts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<Post> sorted;
  sorted.reserve(posts.size());
  // `order` holds each index once, so no post is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(posts[i]));
  return sorted;
}

}  // namespace ovex::plinkor
