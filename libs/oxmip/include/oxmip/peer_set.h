#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/uuid.h"
#include "oxmip/client.h"
#include "oxmip/clock.h"
#include "oxmip/endpoint.h"
#include "oxmip/session.h"

namespace ovex::oxmip {

// When a peer counts as gone: its session is closed, or nothing came from it
// for longer than the silence limit. Every layer that keeps peers on a client
// decides by this one rule.
struct LivenessRule {
  std::shared_ptr<const Clock> clock = system_clock();
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(15);
  // Whether a dropped peer's session also leaves the session manager at once,
  // or stays there, without channels, until the manager's own expiry ends it.
  bool remove_dropped_sessions = true;

  bool silent(const Session& session) const;
  // Gone when the client no longer knows the session or it is silent.
  boost::asio::awaitable<bool> gone(OxmIPClient& client, Uuid session_id) const;
  // Ends the session of a dropped peer: a Terminate, its channels, and its
  // entry when the rule says so.
  boost::asio::awaitable<void> close(OxmIPClient& client, Uuid session_id) const;
};

// Nothing kept beside a peer's session and channel.
struct NoPeerFields {};

// Peers of one client, each tied to one session and one channel, under one
// lock, and the liveness pass that keeps only those that answer. `Key` is how
// the owner names a peer (an address, an id of its own); `Fields` is what
// else it keeps about each.
template <class Key, class Fields = NoPeerFields>
class PeerSet {
 public:
  struct Peer {
    Key key{};
    Endpoint address;
    Uuid session_id;
    std::uint8_t channel_id = 0;
    Fields fields{};
  };
  using Table = std::map<Key, Peer>;

  // What one liveness pass did.
  struct Liveness {
    // The peers it took out of the set, each once, with their sessions closed.
    std::vector<Peer> dropped;
    // Answering peers whose probe could not go, and why; they stay.
    std::vector<std::pair<Key, std::string>> unprobed;
  };

  explicit PeerSet(LivenessRule rule) : rule_(std::move(rule)) {}

  const LivenessRule& rule() const { return rule_; }

  boost::asio::awaitable<typename AsyncRwLock<Table>::ReadGuard> read() const {
    return table_.read();
  }
  boost::asio::awaitable<typename AsyncRwLock<Table>::WriteGuard> write() { return table_.write(); }
  // A copy of every peer, for work that waits (sends): no lock is held meanwhile.
  boost::asio::awaitable<std::vector<Peer>> snapshot() const {
    std::vector<Peer> out;
    auto table = co_await table_.read();
    for (const auto& [key, peer] : *table) out.push_back(peer);
    co_return out;
  }

  // Probes every peer that answers and drops every one that is gone. A peer
  // is dropped only while its entry still holds the session found gone, so a
  // newer session that replaced it meanwhile stays.
  boost::asio::awaitable<Liveness> check_liveness(std::shared_ptr<OxmIPClient> client) {
    std::vector<std::pair<Key, Uuid>> sessions;
    {
      auto table = co_await table_.read();
      for (const auto& [key, peer] : *table) sessions.emplace_back(key, peer.session_id);
    }
    Liveness out;
    for (auto& [key, session_id] : sessions) {
      const bool gone = co_await rule_.gone(*client, session_id);
      if (!gone) {
        auto probed = co_await client->probe(session_id);
        if (!probed) out.unprobed.emplace_back(std::move(key), probed.error());
        continue;
      }
      std::optional<Peer> dropped;
      {
        auto table = co_await table_.write();
        auto it = table->find(key);
        if (it != table->end() && it->second.session_id == session_id) {
          dropped = std::move(it->second);
          table->erase(it);
        }
      }
      if (!dropped) continue;
      co_await rule_.close(*client, session_id);
      out.dropped.push_back(std::move(*dropped));
    }
    co_return out;
  }

 private:
  const LivenessRule rule_;
  AsyncRwLock<Table> table_;
};

}  // namespace ovex::oxmip
