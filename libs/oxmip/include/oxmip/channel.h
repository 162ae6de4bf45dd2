#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/byte_budget.h"
#include "core/result.h"
#include "core/uuid.h"
#include "oxmip/held_limits.h"
#include "oxmip/packet.h"

namespace ovex::oxmip {

inline constexpr std::size_t MAX_CHANNELS = 256;
// Whole messages kept per channel for a reader that has not come yet; past
// this, new messages are dropped so an unread channel cannot grow without end.
// The channel's bytes (CHANNEL_HELD_LIMIT) are the real bound; this one only
// keeps tiny messages from costing more than their bytes, and leaves room for
// a burst of a few thousand small ones (a peer's posts made at once).
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 4096;
// Channels a peer may open on a session it opened towards this host.
inline constexpr std::size_t MAX_PEER_CHANNELS = 8;

// One channel of a session: whole received messages in arrival order. The
// queued bytes are held on the channel's budget, inside its session's.
class Channel {
 public:
  Channel(std::uint8_t id, Uuid session_id, std::shared_ptr<ByteBudget> session_budget = nullptr)
      : id_(id),
        session_id_(session_id),
        budget_(ByteBudget::inside(std::move(session_budget), CHANNEL_HELD_LIMIT)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::uint8_t id() const { return id_; }
  const Uuid& session_id() const { return session_id_; }

  // False when the queue or a budget is full or the channel is closed; the
  // message is then left to the caller, untouched.
  bool deliver(Bytes&& message);
  std::optional<Bytes> try_recv();
  // Waits for the next message; none once the channel is closed.
  boost::asio::awaitable<std::optional<Bytes>> recv();
  // Wakes every waiting reader with none; later messages are refused.
  void close();
  std::size_t queued() const;
  std::size_t queued_bytes() const { return budget_->held(); }

 private:
  using Waiter = std::move_only_function<void(std::optional<Bytes>)>;
  void start_wait(Waiter waiter);
  // Takes the front message; the caller holds the mutex.
  Bytes pop_front();

  const std::uint8_t id_;
  const Uuid session_id_;
  const std::shared_ptr<ByteBudget> budget_;
  mutable std::mutex mutex_;
  std::deque<Bytes> queue_;
  std::deque<Waiter> waiters_;
  bool closed_ = false;
};

class ChannelManager {
 public:
  explicit ChannelManager(Uuid session_id, std::shared_ptr<ByteBudget> session_budget = nullptr)
      : session_id_(session_id), session_budget_(std::move(session_budget)) {}

  const Uuid& session_id() const { return session_id_; }

  // Ids go 1, 2, ..., 255, then 0; the 257th open fails.
  boost::asio::awaitable<Result<std::uint8_t>> open_channel();
  // The channel with this id, opened now if the peer opened it first; none
  // when it is new and the session already has `limit` channels.
  boost::asio::awaitable<std::shared_ptr<Channel>> accept_channel(std::uint8_t id,
                                                                  std::size_t limit = MAX_CHANNELS);
  boost::asio::awaitable<std::shared_ptr<Channel>> get_channel(std::uint8_t id) const;
  boost::asio::awaitable<std::vector<std::uint8_t>> channel_ids() const;

  // None at once for an unknown channel; otherwise waits for a message.
  boost::asio::awaitable<std::optional<Bytes>> recv(std::uint8_t id) const;
  boost::asio::awaitable<std::optional<Bytes>> try_recv(std::uint8_t id) const;
  boost::asio::awaitable<void> close_all();

 private:
  const Uuid session_id_;
  const std::shared_ptr<ByteBudget> session_budget_;
  AsyncRwLock<std::map<std::uint8_t, std::shared_ptr<Channel>>> channels_;
  AsyncRwLock<std::uint8_t> next_channel_id_{std::uint8_t{1}};
};

}  // namespace ovex::oxmip

namespace ovex::oxmip {

// The channel managers of a client's sessions, shared with its transport so
// that received messages reach them. A session that this host connected is
// "local"; one opened by a peer's Handshake is not, and only its messages can
// be read (nothing is sent on it through the client).
class ChannelRegistry {
 public:
  struct Entry {
    std::shared_ptr<ChannelManager> manager;
    bool local = false;
  };

  boost::asio::awaitable<std::shared_ptr<ChannelManager>> find(Uuid session_id) const;
  boost::asio::awaitable<std::optional<Entry>> entry(Uuid session_id) const;
  // Channels hold their messages on the session's budget.
  boost::asio::awaitable<void> insert_local(Uuid session_id,
                                            std::shared_ptr<ByteBudget> budget = nullptr);
  // The manager of a peer-opened session, made on its first Handshake.
  boost::asio::awaitable<std::shared_ptr<ChannelManager>> ensure_peer(
      Uuid session_id, std::shared_ptr<ByteBudget> budget = nullptr);
  // Closes the session's channels (waking readers) and forgets them.
  boost::asio::awaitable<void> remove(Uuid session_id);
  boost::asio::awaitable<void> clear();
  boost::asio::awaitable<std::vector<std::pair<Uuid, Entry>>> entries() const;

  // The lock itself, for callers that hold it across a whole operation.
  AsyncRwLock<std::unordered_map<Uuid, Entry>>& table() { return table_; }

 private:
  AsyncRwLock<std::unordered_map<Uuid, Entry>> table_;
};

}  // namespace ovex::oxmip
