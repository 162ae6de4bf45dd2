/*
 * Plans which posts to delete by replaying the deletions on copied byte counts, without touching a
 * store. Posts are queued per key, oldest first; each round picks a key, takes the front of its
 * queue and lowers the counts, until the total fits or the queues are empty.
 */
#include "plinkor/peer_room.h"

#include <algorithm>
#include <deque>

namespace ovex::plinkor {

// The result points into `droppable`, which must outlive it.
std::vector<const DroppablePost*> posts_to_drop(const std::vector<DroppablePost>& droppable,
                                                std::map<PeerKey, PeerHoldings> held,
                                                std::uint64_t all_held, std::uint64_t target) {
  std::map<PeerKey, std::deque<const DroppablePost*>> by_key;
  for (const auto& post : droppable) by_key[post.key].push_back(&post);
  for (auto& [key, posts] : by_key)
    std::sort(posts.begin(), posts.end(),
              [](const auto* a, const auto* b) { return a->created_at < b->created_at; });
  auto release = [&](const PeerKey& key, std::uint64_t bytes) {
    auto& holding = held[key];
    // The counts are unsigned, so the subtraction stops at zero instead of wrapping.
    holding.bytes -= std::min(holding.bytes, bytes);
    all_held -= std::min(all_held, bytes);
  };
  std::vector<const DroppablePost*> dropped;
  while (all_held > target) {
    auto biggest = by_key.end();
    // On a tie the first key in map order wins.
    for (auto it = by_key.begin(); it != by_key.end(); ++it)
      if (!it->second.empty() &&
          (biggest == by_key.end() || held[it->first].bytes > held[biggest->first].bytes))
        biggest = it;
    if (biggest == by_key.end()) break;
    const auto* post = biggest->second.front();
    biggest->second.pop_front();
    release(post->key, post->bytes);
    // A comment lowers the count of its own key, which may differ from the post's.
    for (const auto& comment : post->comments) release(comment.key, comment.bytes);
    dropped.push_back(post);
  }
  return dropped;
}

}  // namespace ovex::plinkor
