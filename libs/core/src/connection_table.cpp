#include "core/connection_table.h"

#include <utility>

namespace ovex {

std::optional<ConnectionTable::Id> ConnectionTable::admit(Closer closer) {
  Closer evict;
  Id id;
  {
    std::lock_guard lock(mutex_);
    // Connections already told to close still hold their sockets until they
    // go, so they count against the cap but are not told twice.
    std::size_t open = entries_.size();
    if (open >= cap_) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.waiting && !it->second.closing &&
            (oldest == entries_.end() || it->second.since < oldest->second.since))
          oldest = it;
      if (oldest == entries_.end()) return std::nullopt;
      oldest->second.closing = true;
      evict = oldest->second.closer;
    }
    id = next_id_++;
    entries_.emplace(id, Entry{std::move(closer), true, std::chrono::steady_clock::now(), false});
  }
  if (evict) evict();
  return id;
}

void ConnectionTable::set_waiting(Id id, bool waiting) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.waiting == waiting) return;
  it->second.waiting = waiting;
  it->second.since = std::chrono::steady_clock::now();
}

void ConnectionTable::remove(Id id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

}  // namespace ovex
