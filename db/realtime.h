#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "db/schema.h"

namespace ovex::db {

// One server-sent event as the wire carries it.
std::string sse_frame(std::string_view id, std::string_view event, std::string_view data);

// The realtime channel: clients connect over server-sent events, then name
// their topics ("<collection>/*" or "<collection>/<record id>", each optionally
// followed by "?options=...") with an authorised subscription request. Only
// then do record changes reach them.
//
// Connecting needs no token (the client library opens the stream without
// headers), so the hub holds at most `max_clients` streams, and a stream that
// no subscription has claimed yet is the first to make room for a new one.
class RealtimeHub {
 public:
  // Receives whole frames; called with the hub locked, so it only queues.
  using Sink = std::function<void(std::string frame)>;
  // Ends a stream the hub dropped; called with the hub locked, so it only signals.
  using Closer = std::function<void()>;

  explicit RealtimeHub(std::size_t max_clients);

  // The new client's id, or nothing when every stream is claimed.
  std::optional<std::string> connect(Sink sink, Closer close);
  void disconnect(const std::string& client_id);
  // Replaces the client's topics with `topics`; `refused` are the digests
  // (std::hash) of the same request's topics that are not served, kept
  // instead of their texts, which may be long. Answers which of those the
  // client did not already have refused (as the client library sends its
  // whole list again with each change, a refusal is news only once), or
  // nothing when no such client is connected. An authorised subscription
  // claims the stream.
  std::optional<std::vector<std::size_t>> subscribe(const std::string& client_id,
                                                    std::vector<std::string> topics,
                                                    std::vector<std::size_t> refused = {});
  bool claimed(const std::string& client_id) const;
  void publish(const Collection& collection, std::string_view action, const Json& record);
  std::size_t client_count() const;

 private:
  struct Client {
    Sink sink;
    Closer close;
    std::uint64_t order;
    bool claimed = false;
    std::vector<std::string> topics;
    std::vector<std::size_t> refused;
  };
  std::size_t max_clients_;
  std::uint64_t next_order_ = 0;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Client> clients_;
};

}  // namespace ovex::db
