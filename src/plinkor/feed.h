#pragma once

#include <vector>

#include "core/time.h"
#include "plinkor/models.h"

namespace ovex::plinkor {

// A post's standing in the "hot" order at `now`: the score's order of magnitude,
// signed, less one point for every 12.5 whole hours of age. Always finite.
double hot_score(const Post& post, Timestamp now);

// Reorders one page of posts (already newest first) by the algorithm; a stable
// sort, so equal keys keep the page's order. The clock is read once, so the
// comparison stays one consistent order however long the sort takes.
std::vector<Post> sort_feed(std::vector<Post> posts, FeedAlgorithm algorithm);
std::vector<Post> sort_feed(std::vector<Post> posts, FeedAlgorithm algorithm, Timestamp now);

}  // namespace ovex::plinkor
