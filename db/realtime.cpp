/*
 * Keeps the connected streams in a map under one mutex and fans record changes out to them as
 * server-sent event frames. connect enters a stream under a random id, subscribe gives that id its
 * topics, and publish matches a change against the topics and hands frames to the client's sink.
 * Until subscribe has found it, a stream has no topics and may be dropped by a later connect.
 */
#include "db/realtime.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovex::db {

std::string sse_frame(std::string_view id, std::string_view event, std::string_view data) {
  // The data is compact JSON, which never holds a raw line break.
  return fmt::format("id:{}\nevent:{}\ndata:{}\n\n", id, event, data);
}

RealtimeHub::RealtimeHub(std::size_t max_clients) : max_clients_(max_clients) {}

std::optional<std::string> RealtimeHub::connect(Sink sink, Closer close) {
  std::lock_guard lock(mutex_);
  if (clients_.size() >= max_clients_) {
    auto oldest = clients_.end();
    // With a limit of 3 and orders 0 (claimed), 1 and 2 (both unclaimed), the stream with order 1
    // goes.
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (!it->second.claimed &&
          (oldest == clients_.end() || it->second.order < oldest->second.order))
        oldest = it;
    }
    if (oldest == clients_.end()) return std::nullopt;
    // The closer lives in the map entry, so it must run before the erase destroys it.
    oldest->second.close();
    clients_.erase(oldest);
  }
  std::string id;
  do {
    id = random_id(40);
  } while (clients_.contains(id));
  clients_.emplace(id, Client{std::move(sink), std::move(close), next_order_++});
  return id;
}

void RealtimeHub::disconnect(const std::string& client_id) {
  std::lock_guard lock(mutex_);
  clients_.erase(client_id);
}

std::optional<std::vector<std::size_t>> RealtimeHub::subscribe(const std::string& client_id,
                                                               std::vector<std::string> topics,
                                                               std::vector<std::size_t> refused) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(client_id);
  if (it == clients_.end()) return std::nullopt;
  std::vector<std::size_t> news;
  // Compared before the old list is replaced below: old {5} and refused {5, 8} give news {8}.
  for (std::size_t topic : refused) {
    const auto& before = it->second.refused;
    if (std::find(before.begin(), before.end(), topic) == before.end()) news.push_back(topic);
  }
  it->second.topics = std::move(topics);
  it->second.refused = std::move(refused);
  it->second.claimed = true;
  return news;
}

bool RealtimeHub::claimed(const std::string& client_id) const {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(client_id);
  return it != clients_.end() && it->second.claimed;
}

void RealtimeHub::publish(const Collection& collection, std::string_view action,
                          const Json& record) {
  std::string data;
  const std::string record_id = record.value("id", "");
  std::lock_guard lock(mutex_);
  for (auto& [id, client] : clients_) {
    for (const auto& topic : client.topics) {
      std::string_view base = topic;
      base = base.substr(0, base.find('?'));
      auto slash = base.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view target = base.substr(0, slash);
      std::string_view which = base.substr(slash + 1);
      if (target != collection.name && target != collection.id) continue;
      if (which != "*" && which != record_id) continue;
      // The record is dumped at the first match and the text reused, so a change nobody follows
      // costs no dump. A client with two matching topics gets two frames.
      if (data.empty()) data = dump(Json{{"action", action}, {"record", record}});
      client.sink(sse_frame(id, topic, data));
    }
  }
}

std::size_t RealtimeHub::client_count() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace ovex::db
