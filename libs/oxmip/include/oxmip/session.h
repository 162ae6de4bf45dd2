#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/byte_budget.h"
#include "core/uuid.h"
#include "oxmip/clock.h"
#include "oxmip/delivery.h"
#include "oxmip/encryption.h"
#include "oxmip/endpoint.h"
#include "oxmip/held_limits.h"
#include "oxmip/packet.h"
#include "oxmip/reassembly.h"

namespace ovex::oxmip {

enum class SessionState : std::uint8_t { New = 0, Established = 2 };

inline constexpr std::chrono::seconds CONNECTION_LOST_AFTER{90};
inline constexpr std::chrono::seconds SESSION_EXPIRES_AFTER{259'200};
inline constexpr std::chrono::seconds HEARTBEAT_MIN_AGE{30};
inline constexpr std::chrono::seconds MAINTENANCE_PERIOD{30};
// A Heartbeat is a probe: the peer's HeartbeatAck within this time gives the
// round-trip time; none within it counts the probe as lost. Each probe's
// Heartbeat carries an id of its own in message_id, which the HeartbeatAck
// gives back, so an answer is only ever credited to the probe it answers,
// however close together probes go. At most this many wait at once; a newer
// one makes the oldest count as lost.
inline constexpr std::chrono::seconds PROBE_ANSWER_TIMEOUT{5};
inline constexpr std::size_t MAX_PROBES_WAITING = 8;
// A sealed frame from an address other than the session's moves the session
// only once that address has answered a challenge sent there (a Heartbeat
// with an id of its own, which the HeartbeatAck from that address must give
// back). One challenge waits at a time, this long at most, so a frame sent
// again from a forged source makes this host send one frame there, no larger
// than the one that came.
inline constexpr std::chrono::seconds PATH_CHALLENGE_TIMEOUT{5};
// A Handshake unanswered is sent again after 0.5 s, 1 s, 2 s and 4 s; the
// session fails when no answer came within the time-out (on the session clock)
// or 8 s after the last try.
inline constexpr std::chrono::milliseconds HANDSHAKE_FIRST_RESEND{500};
inline constexpr int HANDSHAKE_RESENDS = 4;
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{15};
// Sessions that peers opened and that have not yet sent one authenticated
// packet (so the address they came from is unproved) live this long, at most
// this many from one IP address and in all; a new Handshake pushes out the
// oldest of them, never an established session.
inline constexpr std::chrono::seconds UNPROVED_SESSION_LIFETIME{10};
inline constexpr std::size_t MAX_UNPROVED_PER_ADDRESS = 4;
inline constexpr std::size_t MAX_UNPROVED_SESSIONS = 256;
// Sessions in all; Handshakes past it are dropped when no unproved session can go.
inline constexpr std::size_t MAX_SESSIONS = 4096;
// Proved sessions that peers opened, counted by the IP address each was opened
// from and by the key that signed its Handshake, and in all. They leave room
// for the unproved ones, so a Handshake always finds a place without ending a
// proved session. A session whose proof takes its address, its key or the
// table past a limit ends the idlest other proved session of that address, of
// that key, or of the address that holds most: a new peer always gets in, and
// what one address or key holds is its own to lose.
inline constexpr std::size_t MAX_PROVED_PER_ADDRESS = 64;
inline constexpr std::size_t MAX_PROVED_PER_KEY = 16;
inline constexpr std::size_t MAX_PROVED_SESSIONS = MAX_SESSIONS - MAX_UNPROVED_SESSIONS;

struct SessionStats {
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t packets_lost = 0;
  std::uint64_t rtt_ms = 0;
  std::uint32_t address_changes = 0;
  // Heartbeats sent as probes and the answers that came in time; rtt_ms is the
  // last measured round trip, packets_lost the probes left unanswered.
  std::uint64_t probes_sent = 0;
  std::uint64_t probes_answered = 0;
  // Messages of the peer's that were dropped: whole ones that found no room
  // (their channel full, or a budget spent), and unfinished ones given up.
  std::uint64_t messages_dropped = 0;
  // What became of the Data this host sent on the session.
  DeliveryStats delivery;
  bool operator==(const SessionStats&) const = default;
};

// The answer to a session's Handshake, which sealed sends wait for.
class HandshakeOutcome {
 public:
  void succeed();
  void fail(std::string error);
  // At once when the answer is known, else when it comes.
  boost::asio::awaitable<Result<void>> wait();

 private:
  void settle(Result<void> outcome);

  std::mutex mutex_;
  std::optional<Result<void>> outcome_;
  std::deque<std::move_only_function<void(Result<void>)>> waiters_;
};

// What one host keeps about one peer. Lives behind its own lock.
struct Session {
  Uuid id;
  Endpoint address;
  std::vector<Endpoint> address_history;
  Clock::time_point created_at;
  Clock::time_point last_received;
  // Data packets sent and not yet acknowledged, by sequence number.
  std::map<std::uint64_t, UnackedPacket> unacked;
  // The round trips the acknowledgements of Data measured, the Data sequence
  // numbers taken from the peer, and what became of the Data sent.
  RoundTripEstimate data_rtt;
  ReceivedSequences received_data;
  DeliveryStats delivery;
  // When the newest packet that has been answered was sent: what went before
  // it and is still unanswered after a little longer was lost.
  Clock::time_point newest_answered_send{};
  // Woken when the window has room again (an acknowledgement, a give-up).
  std::shared_ptr<WakeSignal> window_room = std::make_shared<WakeSignal>();
  // Packet and byte counters, the address change count, and what the probes
  // measured (start_probe, and the HeartbeatAck that carries a probe's id).
  SessionStats counters;
  // Probes sent and not yet answered, by id, with the time each went.
  std::map<std::uint64_t, Clock::time_point> probes_waiting;
  // The challenge sent to a new address the peer's frames came from.
  struct PathChallenge {
    Endpoint address;
    std::uint64_t id = 0;
    Clock::time_point sent_at;
  };
  std::optional<PathChallenge> path_challenge;
  std::uint64_t next_sequence = 1;
  std::uint64_t highest_sequence_received = 0;
  SessionState state = SessionState::New;
  // True once the peer answered from its address: our Handshake's signed
  // answer, or an authenticated packet on a session the peer opened. Only such
  // sessions get heartbeats.
  bool address_proved = false;

  // Key exchange: our ephemeral pair, and once the peer's Handshake or
  // HandshakeAck has been verified, the derived keys with the pinned peer key.
  KxRole role = KxRole::Initiator;
  KxKeyPair kx;
  std::optional<KxPublicKey> peer_kx_public;
  std::shared_ptr<const SessionKeys> keys;
  std::shared_ptr<HandshakeOutcome> handshake = std::make_shared<HandshakeOutcome>();
  // Received bytes this session holds: its unfinished messages and its channels' queues.
  std::shared_ptr<ByteBudget> held;
  Reassembler reassembly;
  ReplayGuard replays;

  // A fresh id (UUID v4), created now. Without a budget the session has one
  // of its own.
  Session(Endpoint address, const Clock& clock, std::shared_ptr<ByteBudget> held = nullptr);
  // An id the peer chose, as for a session opened by the peer's Handshake.
  Session(Uuid id, Endpoint address, const Clock& clock,
          std::shared_ptr<ByteBudget> held = nullptr);

  // Derives the session keys from the peer's exchange key for our role and
  // pins the peer's verifying key.
  Result<void> adopt_peer_keys(const KxPublicKey& peer_kx, const VerifyingKey& peer_key);
  void record_sent(const OxmIPPacket& packet, const Clock& clock);
  // The first sequence number the window no longer allows.
  std::uint64_t window_end() const;
  void record_received(const OxmIPPacket& packet, const Clock& clock);
  // The peer took the Data packet with this sequence number.
  void record_data_ack(std::uint64_t sequence, Clock::time_point now);
  // A probe whose Heartbeat carries `id` in its message_id; recorded before
  // the Heartbeat goes, so that even an answer faster than the send's own
  // bookkeeping finds it.
  void start_probe(std::uint64_t id, const Clock& clock);
  // Where an authenticated packet came from. From the session's address,
  // nothing changes. From another, the session moves there when the packet is
  // the HeartbeatAck that gives back the challenge sent to that address;
  // otherwise the answer is the id of a challenge to send there now, unless
  // one still waits for its answer.
  std::optional<std::uint64_t> observe_path(const Endpoint& sender, const OxmIPPacket& packet,
                                            const Clock& clock);
  void update_address(const Endpoint& new_address);
  bool is_connection_lost(const Clock& clock) const;
  bool is_expired(const Clock& clock) const;
  bool is_older_than(std::chrono::steady_clock::duration age, const Clock& clock) const;
  SessionStats stats() const;
};

using SharedSession = std::shared_ptr<AsyncRwLock<Session>>;

// An id for a probe or a challenge: random, so that nobody off the path can
// answer one it did not see, and never 0, which a Heartbeat without one carries.
std::uint64_t random_nonzero_id();

class SessionManager {
 public:
  explicit SessionManager(std::shared_ptr<const Clock> clock = system_clock());

  const Clock& clock() const { return *clock_; }
  std::shared_ptr<const Clock> shared_clock() const { return clock_; }

  // A new session we initiate towards the peer.
  boost::asio::awaitable<Uuid> create_session(Endpoint address);
  // The session a peer's Handshake signed with `key` opens: the one with this
  // id when there is one, else a new unproved one, for which older unproved
  // sessions may have to go (their ids are added to `removed`). None when the
  // table is full.
  boost::asio::awaitable<SharedSession> admit_peer_session(Uuid id, Endpoint sender,
                                                           const VerifyingKey& key,
                                                           std::vector<Uuid>& removed);
  // The peer of a session it opened has sent an authenticated packet. Answers
  // the ids of the sessions ended to keep the proved sessions within their limits.
  boost::asio::awaitable<std::vector<Uuid>> mark_proved(Uuid id);
  // Removes unproved sessions older than their lifetime and answers their ids.
  boost::asio::awaitable<std::vector<Uuid>> expire_unproved();
  std::size_t unproved_count() const;
  // Proved peer-opened sessions in all, from one IP address, and under one key.
  std::size_t proved_count() const;
  std::size_t proved_from(const boost::asio::ip::address& ip) const;
  std::size_t proved_with(const VerifyingKey& key) const;
  boost::asio::awaitable<void> remove(Uuid id);
  // Inserts under the session's id, replacing any session with that id.
  boost::asio::awaitable<void> update_session(Session session);
  // Inserts unless a session with that id exists; answers the one in the table.
  boost::asio::awaitable<SharedSession> insert_if_absent(SharedSession session);
  boost::asio::awaitable<SharedSession> get_session(Uuid id) const;
  boost::asio::awaitable<std::optional<SessionStats>> get_stats(Uuid id) const;
  boost::asio::awaitable<std::vector<Uuid>> session_ids() const;
  boost::asio::awaitable<std::size_t> size() const;
  // Forgets every session, as when the client stops; sends waiting for an
  // answer fail.
  boost::asio::awaitable<void> clear();
  // The client-wide budget that every session's held bytes are part of.
  const std::shared_ptr<ByteBudget>& held_bytes() const { return held_bytes_; }

  // Logs heartbeat due and lost connections; sends nothing.
  boost::asio::awaitable<void> maintain_sessions() const;
  // Gives up the unfinished messages of every session that waited too long.
  boost::asio::awaitable<void> expire_partial_messages();
  // Removes every expired session and answers their ids.
  boost::asio::awaitable<std::vector<Uuid>> cleanup_expired();

 private:
  struct Unproved {
    Uuid id;
    boost::asio::ip::address ip;
    VerifyingKey key;
    Clock::time_point created;
  };
  struct Proved {
    boost::asio::ip::address ip;
    VerifyingKey key;
  };
  using Table = std::unordered_map<Uuid, SharedSession>;
  // With the table's write lock and the peers mutex held.
  void drop_unproved(Table& table, std::size_t index, std::vector<Uuid>& removed);
  void drop_expired_unproved(Table& table, std::vector<Uuid>& removed);
  void end_idlest(Table& table, const std::vector<Uuid>& candidates, Uuid keep,
                  std::vector<Uuid>& removed);
  // With the peers mutex held.
  void forget_peer(Uuid id);
  // The budget of the session's IP address inside the client's; with the peers mutex held.
  std::shared_ptr<ByteBudget> session_budget(const boost::asio::ip::address& ip);

  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<ByteBudget> held_bytes_ =
      ByteBudget::shared_fairly(CLIENT_HELD_LIMIT, CLIENT_HELD_RESERVE);
  AsyncRwLock<Table> sessions_;
  // What peers hold, behind the mutex; the table's write lock is taken first
  // where both are. Unproved sessions oldest first; proved ones by id, by IP
  // address and by key, each list in the order the sessions were proved.
  mutable std::mutex peers_mutex_;
  std::deque<Unproved> unproved_;
  std::unordered_map<Uuid, Proved> proved_;
  std::map<boost::asio::ip::address, std::vector<Uuid>> proved_by_address_;
  std::map<VerifyingKey, std::vector<Uuid>> proved_by_key_;
  // Per IP address, alive while a session's budget holds it.
  std::map<boost::asio::ip::address, std::weak_ptr<ByteBudget>> address_budgets_;
  std::size_t prune_budgets_at_ = 64;
};

}  // namespace ovex::oxmip
