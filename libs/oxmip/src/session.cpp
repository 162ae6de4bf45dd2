#include "oxmip/session.h"

#include <fmt/format.h>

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

Session::Session(Endpoint address, const Clock& clock) : Session(Uuid::new_v4(), address, clock) {}

Session::Session(Uuid id, Endpoint address, const Clock& clock)
    : id(id),
      address(address),
      created_at(clock.now()),
      last_received(created_at),
      kx(KxKeyPair::generate()) {}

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
  if (packet.packet_type == PacketType::Data)
    unacked.insert_or_assign(packet.sequence, std::pair{packet, clock.now()});
}

void Session::record_received(const OxmIPPacket& packet, const Clock& clock) {
  counters.packets_received += 1;
  counters.bytes_received += PACKET_SIZE;
  last_received = clock.now();
  if (packet.sequence > highest_sequence_received) highest_sequence_received = packet.sequence;
  if (packet.packet_type == PacketType::DataAck) unacked.erase(packet.sequence);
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
  return counters;
}

SessionManager::SessionManager(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

boost::asio::awaitable<Uuid> SessionManager::create_session(Endpoint address) {
  auto session = std::make_shared<AsyncRwLock<Session>>(address, *clock_);
  Uuid id = session->blocking_read()->id;
  {
    auto table = co_await detail::write_now(sessions_);
    table->insert_or_assign(id, session);
  }
  log::info(kTarget, "Created session {} with peer {}", id.to_string(), endpoint_text(address));
  co_return id;
}

boost::asio::awaitable<void> SessionManager::update_session(Session session) {
  Uuid id = session.id;
  auto shared = std::make_shared<AsyncRwLock<Session>>(std::move(session));
  auto table = co_await detail::write_now(sessions_);
  table->insert_or_assign(id, std::move(shared));
}

boost::asio::awaitable<SharedSession> SessionManager::insert_if_absent(SharedSession session) {
  Uuid id;
  {
    auto guard = co_await detail::read_now(*session);
    id = guard->id;
  }
  auto table = co_await detail::write_now(sessions_);
  auto [it, inserted] = table->try_emplace(id, session);
  co_return it->second;
}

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
  auto table = co_await detail::write_now(sessions_);
  table->clear();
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

boost::asio::awaitable<std::vector<Uuid>> SessionManager::cleanup_expired() {
  std::vector<Uuid> removed;
  auto table = co_await detail::write_now(sessions_);
  for (const auto& [id, shared] : *table) {
    auto s = co_await detail::read_now(*shared);
    if (s->is_expired(*clock_)) removed.push_back(id);
  }
  for (const auto& id : removed) {
    table->erase(id);
    log::info(kTarget, "Removed expired session {}", id.to_string());
  }
  co_return removed;
}

}  // namespace ovex::oxmip
