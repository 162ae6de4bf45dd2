#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/time.h"
#include "core/uuid.h"
#include "plinkor/db.h"

namespace ovex::plinkor {

// A peer's post the store may drop to make room, with the peers' comments on it,
// which go with it.
struct DroppablePost {
  Uuid id;
  PeerKey key{};
  Timestamp created_at;
  std::uint64_t bytes = 0;
  struct Comment {
    Uuid id;
    PeerKey key{};
    std::uint64_t bytes = 0;
  };
  std::vector<Comment> comments;
};

// The posts to drop, in order, so that what all peers hold comes to at most
// `target` bytes: each time the oldest post of the key that holds most, so
// that the peers holding most make room and a newcomer always gets in.
// Fewer when the droppable posts run out before.
std::vector<const DroppablePost*> posts_to_drop(const std::vector<DroppablePost>& droppable,
                                                std::map<PeerKey, PeerHoldings> held,
                                                std::uint64_t all_held, std::uint64_t target);

}  // namespace ovex::plinkor
