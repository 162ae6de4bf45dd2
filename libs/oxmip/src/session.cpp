/*
 * Holds the state of each session with a peer and the table through which the transport finds it.
 * A Session counts traffic, keeps unanswered Data until it is acknowledged, times probes and moves
 * to a new address only after a challenge is answered; it takes no lock itself, so callers reach
 * it through the AsyncRwLock that wraps it. SessionManager guards the table with its own async
 * lock and the lists of unproved and proved peers with peers_mutex_. Where both are needed, the
 * table comes first. A peer's session starts unproved, becomes proved through mark_proved, and may
 * be ended to keep the limits.
 */
#include "oxmip/session.h"

#include <fmt/format.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include <algorithm>

#include "core/log.h"
#include "lock_now.h"

namespace ovex::oxmip {

namespace {
constexpr std::string_view kTarget = "oxmip::session";
}

std::string endpoint_text(const Endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

void HandshakeOutcome::succeed() {
  settle(Result<void>{});
}

void HandshakeOutcome::fail(std::string error) {
  settle(ovex::fail(std::move(error)));
}

// The first outcome stands; a later succeed() or fail() changes nothing and wakes nobody. The
// waiters are taken out under the mutex but called after its release, so none of them runs with it
// held.
void HandshakeOutcome::settle(Result<void> outcome) {
  std::deque<std::move_only_function<void(Result<void>)>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return;
    outcome_ = outcome;
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter(outcome);
}

boost::asio::awaitable<Result<void>> HandshakeOutcome::wait() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<void>)>(
      [this](auto handler) {
        // Resume the sender through its own executor, never inside settle().
        auto resume = [h = std::move(handler)](Result<void> outcome) mutable {
          // Fetched before the handler is moved into the posted lambda; afterwards h would be
          // empty and its executor lost.
          auto executor = boost::asio::get_associated_executor(h);
          boost::asio::post(executor, [h = std::move(h), o = std::move(outcome)]() mutable {
            std::move(h)(std::move(o));
          });
        };
        // One lock covers both the check and the push_back. Were it released in between, settle()
        // could run there and this waiter would never be called.
        std::unique_lock lock(mutex_);
        if (outcome_) {
          auto known = *outcome_;
          lock.unlock();
          resume(std::move(known));
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      boost::asio::use_awaitable);
}

Session::Session(Endpoint address, const Clock& clock, std::shared_ptr<ByteBudget> held)
    : Session(Uuid::new_v4(), address, clock, std::move(held)) {}

// A session that has heard nothing yet ages from its creation, as last_received starts there.
// Members are initialised in the order of their declaration, so created_at must be declared before
// last_received, and held before reassembly. The parameter hides the member and may have been
// moved from, hence this->held for the reassembly, which must share the session's budget.
Session::Session(Uuid id, Endpoint address, const Clock& clock, std::shared_ptr<ByteBudget> held)
    : id(id),
      address(address),
      created_at(clock.now()),
      last_received(created_at),
      kx(KxKeyPair::generate()),
      held(held ? std::move(held) : std::make_shared<ByteBudget>(SESSION_HELD_LIMIT)),
      reassembly({}, this->held) {}

// The role must be set before this call, since the derivation uses it. If it fails, the earlier
// keys stay. New keys go into a new object rather than over the old one, so a sender or receiver
// that copied the pointer and let go of the session's lock keeps a consistent set.
Result<void> Session::adopt_peer_keys(const KxPublicKey& peer_kx, const VerifyingKey& peer_key) {
  auto derived = SessionKeys::derive(role, kx, peer_kx, peer_key);
  if (!derived) return fail(derived.error());
  keys = std::make_shared<const SessionKeys>(std::move(*derived));
  peer_kx_public = peer_kx;
  return {};
}

void Session::record_sent(const OxmIPPacket& packet, const Clock& clock) {
  counters.packets_sent += 1;
  counters.bytes_sent += PACKET_SIZE;
  // Only Data is kept for sending again. Transport::send_data does not come through here: it
  // enters its packet in unacked itself, together with taking the sequence number.
  if (packet.packet_type != PacketType::Data) return;
  const auto now = clock.now();
  auto it = unacked.find(packet.sequence);
  if (it == unacked.end()) {
    unacked.emplace(packet.sequence, UnackedPacket{packet, now, now});
    return;
  }
  // The same sequence again: the latest copy is the one to send again.
  it->second.packet = packet;
  // first_sent_at stays as it was, because the resend pass measures the delivery time-out from the
  // first copy.
  it->second.sent_at = now;
}

// The first sequence that may not be sent yet. It hangs on the oldest unanswered packet, not on
// how many are waiting: with 5 and 8 unanswered the end is 5 + DATA_WINDOW, and acknowledging 8
// does not move it, while acknowledging 5 moves it to 8 + DATA_WINDOW.
std::uint64_t Session::window_end() const {
  const std::uint64_t oldest = unacked.empty() ? next_sequence : unacked.begin()->first;
  return oldest + DATA_WINDOW;
}

std::uint64_t random_nonzero_id() {
  ensure_sodium();
  std::uint64_t id = 0;
  while (id == 0) randombytes_buf(&id, sizeof id);
  return id;
}

namespace {

// Probes older than their time-out count as lost.
void settle_late_probes(std::map<std::uint64_t, Clock::time_point>& waiting, SessionStats& counters,
                        Clock::time_point now) {
  std::erase_if(waiting, [&](const auto& entry) {
    // A probe exactly PROBE_ANSWER_TIMEOUT old still waits; only an older one is lost.
    if (now - entry.second <= PROBE_ANSWER_TIMEOUT) return false;
    counters.packets_lost += 1;
    return true;
  });
}

}  // namespace

void Session::start_probe(std::uint64_t id, const Clock& clock) {
  const auto now = clock.now();
  // Late probes go first, so that a probe still in time is pushed out only when the map is full
  // without them.
  settle_late_probes(probes_waiting, counters, now);
  if (probes_waiting.size() >= MAX_PROBES_WAITING) {
    // The map is ordered by id, not by time, so the oldest probe has to be searched for.
    auto oldest =
        std::min_element(probes_waiting.begin(), probes_waiting.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    probes_waiting.erase(oldest);
    counters.packets_lost += 1;
  }
  // An id already waiting keeps its first start time and is not counted as sent again.
  if (!probes_waiting.try_emplace(id, now).second) return;
  counters.probes_sent += 1;
}

void Session::record_received(const OxmIPPacket& packet, const Clock& clock) {
  counters.packets_received += 1;
  counters.bytes_received += PACKET_SIZE;
  // This time decides when the connection counts as lost, when the session expires, and which
  // session end_idlest picks, so packets of every type must refresh it.
  last_received = clock.now();
  if (packet.sequence > highest_sequence_received) highest_sequence_received = packet.sequence;
  if (packet.packet_type == PacketType::DataAck) {
    record_data_ack(packet.sequence, last_received);
    return;
  }
  if (packet.packet_type != PacketType::HeartbeatAck) return;
  // Must come before the lookup: an answer past its time-out then finds no probe, and the same
  // probe is not counted both as lost and as answered.
  settle_late_probes(probes_waiting, counters, last_received);
  auto probe = probes_waiting.find(packet.message_id);
  // An answer to no waiting probe (one already counted as lost, or a
  // challenge's) measures nothing.
  if (probe == probes_waiting.end()) return;
  const auto waited = last_received - probe->second;
  probes_waiting.erase(probe);
  counters.probes_answered += 1;
  // Until Data has been answered, the probes tell how long to wait before sending again.
  if (!data_rtt.measured()) data_rtt.add_sample(waited);
  // The latest round trip, not an average, cut to whole milliseconds: 1.9 ms is stored as 1, and
  // 0.8 ms as 0.
  counters.rtt_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
}

void Session::record_data_ack(std::uint64_t sequence, Clock::time_point now) {
  auto it = unacked.find(sequence);
  // A second acknowledgement, or one for a packet already given up, finds nothing here and changes
  // nothing.
  if (it == unacked.end()) return;
  // Only a packet sent once tells its round trip: the answer to a resent one
  // may answer either copy.
  if (it->second.sends == 1) data_rtt.add_sample(now - it->second.sent_at);
  // The resend pass treats packets sent before this time as overtaken. Acknowledgements may come
  // out of order, so the value must never go back.
  newest_answered_send = std::max(newest_answered_send, it->second.sent_at);
  unacked.erase(it);
  delivery.data_acked += 1;
  // Wakes senders waiting in send_data. The window may not have moved, if an older packet is still
  // unanswered; they check it again and wait on if so.
  window_room->wake_all();
}

// Returns the id of a challenge the caller must send to the sender's address, or nothing if none
// is to be sent. The session moves only when a HeartbeatAck with that id comes from the challenged
// address within PATH_CHALLENGE_TIMEOUT. A later answer finds the challenge dropped and, like any
// frame from a foreign address, starts a new one.
std::optional<std::uint64_t> Session::observe_path(const Endpoint& sender,
                                                   const OxmIPPacket& packet, const Clock& clock) {
  if (sender == address) return std::nullopt;
  const auto now = clock.now();
  if (path_challenge && now - path_challenge->sent_at > PATH_CHALLENGE_TIMEOUT)
    path_challenge.reset();
  if (path_challenge) {
    if (packet.packet_type == PacketType::HeartbeatAck && sender == path_challenge->address &&
        packet.message_id == path_challenge->id) {
      path_challenge.reset();
      update_address(sender);
    }
    // One challenge at a time: while it waits, frames from a third address neither replace it nor
    // start another.
    return std::nullopt;
  }
  const std::uint64_t id = random_nonzero_id();
  path_challenge = PathChallenge{sender, id, now};
  return id;
}

void Session::update_address(const Endpoint& new_address) {
  if (new_address == address) return;
  log::info(kTarget, "Session {}: IP changed from {} to {}", id.to_string(), endpoint_text(address),
            endpoint_text(new_address));
  address_history.push_back(address);
  address = new_address;
  counters.address_changes += 1;
}

bool Session::is_connection_lost(const Clock& clock) const {
  return clock.now() - last_received > CONNECTION_LOST_AFTER;
}

bool Session::is_expired(const Clock& clock) const {
  return clock.now() - last_received > SESSION_EXPIRES_AFTER;
}

bool Session::is_older_than(std::chrono::steady_clock::duration age, const Clock& clock) const {
  return clock.now() - created_at > age;
}

SessionStats Session::stats() const {
  // The expired count is added to a copy. Added to counters, it would be counted again at every
  // call.
  SessionStats out = counters;
  // A message given up unfinished (a fragment lost on the way) is as lost
  // as one that found no room, and its sender's peers must be able to see it.
  out.messages_dropped += reassembly.expired();
  out.delivery = delivery;
  return out;
}

SessionManager::SessionManager(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

// The caller must hold peers_mutex_. Budgets nest: the session's lies inside one shared by all
// live sessions of the IP address, and that one inside held_bytes_. The map does not keep the
// address budget alive, so once its last holder is gone the next session starts a new one.
std::shared_ptr<ByteBudget> SessionManager::session_budget(const boost::asio::ip::address& ip) {
  auto& slot = address_budgets_[ip];
  auto address = slot.lock();
  if (!address) {
    address = ByteBudget::inside(held_bytes_, ADDRESS_HELD_LIMIT);
    slot = address;
    // Addresses whose sessions are all gone are forgotten now and then, so
    // that the map grows with the live sessions and not with every sender.
    if (address_budgets_.size() > prune_budgets_at_) {
      std::erase_if(address_budgets_, [](const auto& entry) { return entry.second.expired(); });
      // The next pruning waits until the map has about doubled, which spreads its cost over many
      // insertions: with 10 entries left, it comes when the map exceeds 84. The entry just made
      // survives, as the local pointer holds its budget.
      prune_budgets_at_ = 2 * address_budgets_.size() + 64;
    }
  }
  return ByteBudget::inside(std::move(address), SESSION_HELD_LIMIT);
}

// Sessions made here enter neither the unproved nor the proved list, so the limits on peers'
// sessions never pick them to be ended.
boost::asio::awaitable<Uuid> SessionManager::create_session(Endpoint address) {
  std::shared_ptr<ByteBudget> budget;
  {
    // Released again before the wait for the table. Holding this mutex while waiting would reverse
    // the order used elsewhere, table first, and could deadlock.
    std::lock_guard lock(peers_mutex_);
    budget = session_budget(address.address());
  }
  auto session = std::make_shared<AsyncRwLock<Session>>(address, *clock_, std::move(budget));
  Uuid id = session->blocking_read()->id;
  {
    auto table = co_await detail::write_now(sessions_);
    table->insert_or_assign(id, session);
  }
  log::info(kTarget, "Created session {} with peer {}", id.to_string(), endpoint_text(address));
  co_return id;
}

// Replaces whatever session has this id. Tasks that hold the old object keep it, and the resend
// pass sees from the changed pointer that it has ended.
boost::asio::awaitable<void> SessionManager::update_session(Session session) {
  Uuid id = session.id;
  auto shared = std::make_shared<AsyncRwLock<Session>>(std::move(session));
  auto table = co_await detail::write_now(sessions_);
  table->insert_or_assign(id, std::move(shared));
}

// Returns the session with this id if there is one, whatever its key; the caller compares keys.
// Otherwise it makes room and adds an unproved one. The result is null only when the table is full
// and no unproved session is left to push out. The caller must drop the channels of the ids added
// to removed.
boost::asio::awaitable<SharedSession> SessionManager::admit_peer_session(
    Uuid id, Endpoint sender, const VerifyingKey& key, std::vector<Uuid>& removed) {
  auto table = co_await detail::write_now(sessions_);
  if (auto it = table->find(id); it != table->end()) co_return it->second;
  // Taken after the last co_await: a std::mutex must be unlocked by the thread that locked it, and
  // a coroutine may resume on another.
  std::lock_guard lock(peers_mutex_);
  drop_expired_unproved(*table, removed);
  const auto ip = sender.address();
  std::size_t from_ip = 0;
  std::size_t oldest_from_ip = 0;
  // New entries are appended, so a lower index is older. Walking backwards leaves oldest_from_ip
  // at the address's oldest entry.
  for (std::size_t i = unproved_.size(); i-- > 0;)
    if (unproved_[i].ip == ip) {
      ++from_ip;
      oldest_from_ip = i;
    }
  if (from_ip >= MAX_UNPROVED_PER_ADDRESS) drop_unproved(*table, oldest_from_ip, removed);
  if (unproved_.size() >= MAX_UNPROVED_SESSIONS) drop_unproved(*table, 0, removed);
  if (table->size() >= MAX_SESSIONS) {
    if (unproved_.empty()) co_return nullptr;
    drop_unproved(*table, 0, removed);
  }
  auto fresh = std::make_shared<AsyncRwLock<Session>>(id, sender, *clock_, session_budget(ip));
  // Set before the session enters the table, since handle_clear refuses a Handshake for a session
  // with another role. Nobody else has the object yet, so the blocking lock does not wait.
  fresh->blocking_write()->role = KxRole::Responder;
  table->emplace(id, fresh);
  unproved_.push_back({id, ip, key, clock_->now()});
  co_return fresh;
}

// The caller holds the table's write lock and peers_mutex_. The id is copied first, because
// erasing the entry would leave a reference to it pointing elsewhere.
void SessionManager::drop_unproved(Table& table, std::size_t index, std::vector<Uuid>& removed) {
  const Uuid id = unproved_[index].id;
  unproved_.erase(unproved_.begin() + static_cast<std::ptrdiff_t>(index));
  table.erase(id);
  removed.push_back(id);
  log::debug(kTarget, "Dropped unproved session {}", id.to_string());
}

void SessionManager::drop_expired_unproved(Table& table, std::vector<Uuid>& removed) {
  const auto now = clock_->now();
  // The oldest entry is in front, so the loop can stop at the first one still young enough.
  while (!unproved_.empty() && now - unproved_.front().created > UNPROVED_SESSION_LIFETIME)
    drop_unproved(table, 0, removed);
}

// Moves a session from unproved to proved, then ends at most one other for each limit exceeded:
// per key, per address, and overall. Returns the ended ids, whose channels the caller must drop.
// An id not on the unproved list, such as one proved before or opened here, changes nothing.
boost::asio::awaitable<std::vector<Uuid>> SessionManager::mark_proved(Uuid id) {
  std::vector<Uuid> removed;
  auto table = co_await detail::write_now(sessions_);
  std::lock_guard lock(peers_mutex_);
  auto it = std::find_if(unproved_.begin(), unproved_.end(),
                         [&](const Unproved& entry) { return entry.id == id; });
  if (it == unproved_.end()) co_return removed;
  const Unproved entry = *it;
  unproved_.erase(it);
  // A session pushed out while its proof was on the way stays gone.
  if (!table->contains(id)) co_return removed;
  proved_.emplace(id, Proved{entry.ip, entry.key});
  proved_by_address_[entry.ip].push_back(id);
  proved_by_key_[entry.key].push_back(id);

  // The lists are copied: ending a session changes them.
  if (auto with_key = proved_by_key_[entry.key]; with_key.size() > MAX_PROVED_PER_KEY)
    end_idlest(*table, with_key, id, removed);
  // Read only after the key's limit was applied, as that may already have ended a session from
  // this address.
  if (auto from_ip = proved_by_address_[entry.ip]; from_ip.size() > MAX_PROVED_PER_ADDRESS)
    end_idlest(*table, from_ip, id, removed);
  if (proved_.size() > MAX_PROVED_SESSIONS) {
    // The sessions of the addresses that hold most, leaving the new one out.
    auto others = [&](const std::vector<Uuid>& ids) {
      return ids.size() - static_cast<std::size_t>(std::ranges::count(ids, id));
    };
    // If the new session is the fourth of address B while A has three, both count three others, so
    // the idlest is sought among the sessions of both.
    std::size_t most = 0;
    for (const auto& [_, ids] : proved_by_address_) most = std::max(most, others(ids));
    std::vector<Uuid> candidates;
    for (const auto& [_, ids] : proved_by_address_)
      if (others(ids) == most) candidates.insert(candidates.end(), ids.begin(), ids.end());
    end_idlest(*table, candidates, id, removed);
  }
  co_return removed;
}

// Ends the candidate heard from longest ago, never keep. The caller holds the table's write lock
// and peers_mutex_.
void SessionManager::end_idlest(Table& table, const std::vector<Uuid>& candidates, Uuid keep,
                                std::vector<Uuid>& removed) {
  std::optional<Uuid> first;
  std::optional<Uuid> idlest;
  Clock::time_point idlest_heard{};
  for (const Uuid& candidate : candidates) {
    if (candidate == keep) continue;
    auto it = table.find(candidate);
    if (it == table.end()) continue;
    if (!first) first = candidate;
    // A session whose lock is taken is being used this moment, so it is not
    // the idlest; nothing here waits for it.
    auto session = it->second->try_read();
    if (!session) continue;
    if (!idlest || (*session)->last_received < idlest_heard) {
      idlest = candidate;
      idlest_heard = (*session)->last_received;
    }
  }
  // With every candidate locked, the first one in the table is ended all the same, or the limit
  // would stay exceeded.
  const std::optional<Uuid> chosen = idlest ? idlest : first;
  if (!chosen) return;
  table.erase(*chosen);
  forget_peer(*chosen);
  removed.push_back(*chosen);
  log::info(kTarget, "Ended idle session {} to make room for a new one", chosen->to_string());
}

// The caller holds peers_mutex_. An id on no list is ignored, so this also serves sessions opened
// here.
void SessionManager::forget_peer(Uuid id) {
  auto unproved = std::find_if(unproved_.begin(), unproved_.end(),
                               [&](const Unproved& entry) { return entry.id == id; });
  if (unproved != unproved_.end()) unproved_.erase(unproved);
  auto it = proved_.find(id);
  if (it == proved_.end()) return;
  auto drop_from = [&](auto& index, const auto& key) {
    auto list = index.find(key);
    if (list == index.end()) return;
    std::erase(list->second, id);
    // Empty lists go too, or the indexes would grow with every address and key ever proved.
    if (list->second.empty()) index.erase(list);
  };
  drop_from(proved_by_address_, it->second.ip);
  drop_from(proved_by_key_, it->second.key);
  // Erased last, because the two lines above still read the address and key from this entry.
  proved_.erase(it);
}

// Lets unproved sessions end on time even when no new Handshake arrives to trigger the same check.
boost::asio::awaitable<std::vector<Uuid>> SessionManager::expire_unproved() {
  std::vector<Uuid> removed;
  auto table = co_await detail::write_now(sessions_);
  std::lock_guard lock(peers_mutex_);
  drop_expired_unproved(*table, removed);
  co_return removed;
}

std::size_t SessionManager::unproved_count() const {
  std::lock_guard lock(peers_mutex_);
  return unproved_.size();
}

std::size_t SessionManager::proved_count() const {
  std::lock_guard lock(peers_mutex_);
  return proved_.size();
}

std::size_t SessionManager::proved_from(const boost::asio::ip::address& ip) const {
  std::lock_guard lock(peers_mutex_);
  auto it = proved_by_address_.find(ip);
  return it == proved_by_address_.end() ? 0 : it->second.size();
}

std::size_t SessionManager::proved_with(const VerifyingKey& key) const {
  std::lock_guard lock(peers_mutex_);
  auto it = proved_by_key_.find(key);
  return it == proved_by_key_.end() ? 0 : it->second.size();
}

boost::asio::awaitable<void> SessionManager::remove(Uuid id) {
  auto table = co_await detail::write_now(sessions_);
  table->erase(id);
  std::lock_guard lock(peers_mutex_);
  forget_peer(id);
}

// Returns the session that ends up in the table: the given one, or the one already there under its
// id, which is not replaced.
boost::asio::awaitable<SharedSession> SessionManager::insert_if_absent(SharedSession session) {
  Uuid id;
  {
    // This lock is released before the table is asked for. cleanup_expired waits for sessions
    // while holding the table, so the reverse order here could deadlock.
    auto guard = co_await detail::read_now(*session);
    id = guard->id;
  }
  auto table = co_await detail::write_now(sessions_);
  auto [it, inserted] = table->try_emplace(id, session);
  co_return it->second;
}

// The pointer keeps the session alive after its removal from the table, so a caller may still be
// working on one that has ended.
boost::asio::awaitable<SharedSession> SessionManager::get_session(Uuid id) const {
  auto table = co_await detail::read_now(sessions_);
  auto it = table->find(id);
  co_return it == table->end() ? nullptr : it->second;
}

boost::asio::awaitable<std::optional<SessionStats>> SessionManager::get_stats(Uuid id) const {
  auto session = co_await get_session(id);
  if (!session) co_return std::nullopt;
  auto s = co_await detail::read_now(*session);
  co_return s->stats();
}

// A snapshot: sessions may go before the caller gets to them, so each id has to be looked up
// again.
boost::asio::awaitable<std::vector<Uuid>> SessionManager::session_ids() const {
  auto table = co_await detail::read_now(sessions_);
  std::vector<Uuid> ids;
  ids.reserve(table->size());
  for (const auto& [id, _] : *table) ids.push_back(id);
  co_return ids;
}

boost::asio::awaitable<std::size_t> SessionManager::size() const {
  auto table = co_await detail::read_now(sessions_);
  co_return table->size();
}

boost::asio::awaitable<void> SessionManager::clear() {
  Table old;
  {
    auto table = co_await detail::write_now(sessions_);
    // The sessions are moved out so that the waits for their locks below happen without holding
    // the table.
    old.swap(*table);
    std::lock_guard lock(peers_mutex_);
    unproved_.clear();
    proved_.clear();
    proved_by_address_.clear();
    proved_by_key_.clear();
  }
  for (const auto& [_, session] : old) {
    auto s = co_await detail::read_now(*session);
    // Releases sends and wait_established() calls still waiting for the keys. A handshake already
    // settled keeps its outcome.
    s->handshake->fail("Client stopped");
  }
}

boost::asio::awaitable<void> SessionManager::maintain_sessions() const {
  auto table = co_await detail::read_now(sessions_);
  for (const auto& [id, shared] : *table) {
    auto s = co_await detail::read_now(*shared);
    if (s->is_older_than(HEARTBEAT_MIN_AGE, *clock_))
      log::debug(kTarget, "Session {}: Sending heartbeat", id.to_string());
    if (s->is_connection_lost(*clock_) && s->state == SessionState::Established)
      log::warn(kTarget, "Session {}: Connection lost, will reconnect", id.to_string());
  }
}

boost::asio::awaitable<void> SessionManager::expire_partial_messages() {
  // Works from the list of ids, so the table is not locked while this waits for each session in
  // turn.
  auto ids = co_await session_ids();
  for (const Uuid& id : ids) {
    auto session = co_await get_session(id);
    if (!session) continue;
    auto s = co_await detail::write_now(*session);
    s->reassembly.expire(clock_->now());
  }
}

// Expired ids are collected first and erased afterwards, since erasing inside the loop would
// invalidate its iterator and destroy a session still locked by s. The table stays locked for
// writing throughout, so the ids remain valid between the two steps.
boost::asio::awaitable<std::vector<Uuid>> SessionManager::cleanup_expired() {
  std::vector<Uuid> removed;
  auto table = co_await detail::write_now(sessions_);
  for (const auto& [id, shared] : *table) {
    auto s = co_await detail::read_now(*shared);
    if (s->is_expired(*clock_)) removed.push_back(id);
  }
  std::lock_guard lock(peers_mutex_);
  for (const auto& id : removed) {
    table->erase(id);
    forget_peer(id);
    log::info(kTarget, "Removed expired session {}", id.to_string());
  }
  co_return removed;
}

}  // namespace ovex::oxmip
