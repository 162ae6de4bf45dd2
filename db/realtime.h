#pragma once

#include <functional>
#include <mutex>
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
class RealtimeHub {
 public:
  // Receives whole frames; called with the hub locked, so it only queues.
  using Sink = std::function<void(std::string frame)>;

  std::string connect(Sink sink);
  void disconnect(const std::string& client_id);
  // False when no such client is connected.
  bool subscribe(const std::string& client_id, std::vector<std::string> topics);
  void publish(const Collection& collection, std::string_view action, const Json& record);
  std::size_t client_count() const;

 private:
  struct Client {
    Sink sink;
    std::vector<std::string> topics;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Client> clients_;
};

}  // namespace ovex::db
