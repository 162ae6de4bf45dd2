#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace ovex {

// A server's open connections, up to a cap (the proxy's and the database
// server's). A connection that waits on its client (for a request, and where
// its server says so for the rest of a body or for the client to take an
// answer) can be told to close, so that at the cap a newcomer takes the place
// of the one that has waited longest instead of being locked out by
// connections that send or read nothing.
class ConnectionTable {
 public:
  using Id = std::uint64_t;
  // Asks the connection to close; called with no lock held, from any thread.
  using Closer = std::function<void()>;

  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // Registers a new connection, which starts out waiting. At the cap the
  // longest-waiting connection is told to close; when every connection is busy
  // with a request there is no room and none comes back.
  std::optional<Id> admit(Closer closer);
  void set_waiting(Id id, bool waiting);
  void remove(Id id);

 private:
  struct Entry {
    Closer closer;
    bool waiting = true;
    std::chrono::steady_clock::time_point since;
    bool closing = false;
  };

  const std::size_t cap_;
  std::mutex mutex_;
  std::map<Id, Entry> entries_;
  Id next_id_ = 1;
};

// Keeps a connection's place in the table for as long as it is served.
class ConnectionSlot {
 public:
  ConnectionSlot(ConnectionTable& table, ConnectionTable::Id id) : table_(table), id_(id) {}
  ~ConnectionSlot() { table_.remove(id_); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  void set_waiting(bool waiting) { table_.set_waiting(id_, waiting); }

 private:
  ConnectionTable& table_;
  ConnectionTable::Id id_;
};

}  // namespace ovex
