#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/uuid.h"
#include "oxmip/clock.h"
#include "oxmip/encryption.h"
#include "oxmip/endpoint.h"
#include "oxmip/packet.h"
#include "oxmip/reassembly.h"

namespace ovex::oxmip {

enum class SessionState : std::uint8_t { New = 0, Established = 2 };

inline constexpr std::chrono::seconds CONNECTION_LOST_AFTER{90};
inline constexpr std::chrono::seconds SESSION_EXPIRES_AFTER{259'200};
inline constexpr std::chrono::seconds HEARTBEAT_MIN_AGE{30};
inline constexpr std::chrono::seconds MAINTENANCE_PERIOD{30};
// Sealed packets waiting for the HandshakeAck of their session.
inline constexpr std::size_t MAX_QUEUED_BEFORE_ESTABLISHED = 1024;

struct SessionStats {
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t packets_lost = 0;
  std::uint64_t rtt_ms = 0;
  std::uint32_t address_changes = 0;
  bool operator==(const SessionStats&) const = default;
};

// What one host keeps about one peer. Lives behind its own lock.
struct Session {
  Uuid id;
  Endpoint address;
  std::vector<Endpoint> address_history;
  Clock::time_point created_at;
  Clock::time_point last_received;
  std::map<std::uint64_t, std::pair<OxmIPPacket, Clock::time_point>> unacked;
  // Packet and byte counters and the address change count; packets_lost and
  // rtt_ms are reported as they stand, nothing measures them.
  SessionStats counters;
  std::uint64_t next_sequence = 1;
  std::uint64_t highest_sequence_received = 0;
  SessionState state = SessionState::New;

  // Key exchange: our ephemeral pair, and once the peer's Handshake or
  // HandshakeAck has been verified, the derived keys with the pinned peer key.
  KxRole role = KxRole::Initiator;
  KxKeyPair kx;
  std::optional<KxPublicKey> peer_kx_public;
  std::shared_ptr<const SessionKeys> keys;
  // Sealed packets sent before the keys existed, in order.
  std::deque<OxmIPPacket> queued;
  Reassembler reassembly;
  ReplayGuard replays;

  // A fresh id (UUID v4), created now.
  Session(Endpoint address, const Clock& clock);
  // An id the peer chose, as for a session opened by the peer's Handshake.
  Session(Uuid id, Endpoint address, const Clock& clock);

  // Derives the session keys from the peer's exchange key for our role and
  // pins the peer's verifying key.
  Result<void> adopt_peer_keys(const KxPublicKey& peer_kx, const VerifyingKey& peer_key);
  void record_sent(const OxmIPPacket& packet, const Clock& clock);
  void record_received(const OxmIPPacket& packet, const Clock& clock);
  void update_address(const Endpoint& new_address);
  bool is_connection_lost(const Clock& clock) const;
  bool is_expired(const Clock& clock) const;
  bool is_older_than(std::chrono::steady_clock::duration age, const Clock& clock) const;
  SessionStats stats() const;
};

using SharedSession = std::shared_ptr<AsyncRwLock<Session>>;

class SessionManager {
 public:
  explicit SessionManager(std::shared_ptr<const Clock> clock = system_clock());

  const Clock& clock() const { return *clock_; }
  std::shared_ptr<const Clock> shared_clock() const { return clock_; }

  // A new session we initiate towards the peer.
  boost::asio::awaitable<Uuid> create_session(Endpoint address);
  // Inserts under the session's id, replacing any session with that id.
  boost::asio::awaitable<void> update_session(Session session);
  // Inserts unless a session with that id exists; answers the one in the table.
  boost::asio::awaitable<SharedSession> insert_if_absent(SharedSession session);
  boost::asio::awaitable<SharedSession> get_session(Uuid id) const;
  boost::asio::awaitable<std::optional<SessionStats>> get_stats(Uuid id) const;
  boost::asio::awaitable<std::vector<Uuid>> session_ids() const;
  boost::asio::awaitable<std::size_t> size() const;
  // Forgets every session, as when the client stops.
  boost::asio::awaitable<void> clear();

  // Logs heartbeat due and lost connections; sends nothing.
  boost::asio::awaitable<void> maintain_sessions() const;
  // Removes every expired session and answers their ids.
  boost::asio::awaitable<std::vector<Uuid>> cleanup_expired();

 private:
  std::shared_ptr<const Clock> clock_;
  AsyncRwLock<std::unordered_map<Uuid, SharedSession>> sessions_;
};

}  // namespace ovex::oxmip
