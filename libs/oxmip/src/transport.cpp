#include "oxmip/transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>

#include "core/close_on_exec.h"
#include "core/log.h"
#include "lock_now.h"

namespace ovex::oxmip {

// Fragments acknowledged to a sender must wait for the rest as long as it may send them.
static_assert(REASSEMBLY_TIMEOUT > DELIVERY_TIMEOUT);

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr std::string_view kTarget = "oxmip::transport";

bool travels_in_clear(PacketType type) {
  return type == PacketType::Handshake || type == PacketType::HandshakeAck;
}

Endpoint as_udp(const tcp::endpoint& endpoint) {
  return Endpoint(endpoint.address(), endpoint.port());
}

void log_handler_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::error(kTarget, "Failed to handle packet: {}", e.what());
  } catch (...) {
    log::error(kTarget, "Failed to handle packet: unknown exception");
  }
}

std::optional<std::size_t> soft_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::size_t>(files.rlim_cur);
}

// Closes a connection on its own strand, where its reads run.
void close_on_its_strand(const std::shared_ptr<tcp::socket>& connection) {
  asio::post(connection->get_executor(), [connection] {
    boost::system::error_code ignored;
    connection->close(ignored);
  });
}

// Reads exactly the buffer's bytes unless the deadline passes first.
awaitable<boost::system::error_code> read_until_deadline(
    tcp::socket& connection, asio::mutable_buffer buffer,
    std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(connection.get_executor());
  timer.expires_at(deadline);
  auto read = co_await (asio::async_read(connection, buffer, asio::as_tuple(use_awaitable)) ||
                        timer.async_wait(asio::as_tuple(use_awaitable)));
  if (read.index() == 1) co_return asio::error::timed_out;
  auto [error, _] = std::get<0>(read);
  co_return error;
}

}  // namespace

// Counts a running task so that stop() can wait until none is left, and keeps
// the transport alive while it runs, whoever else lets go of it.
class Transport::TaskGuard {
 public:
  explicit TaskGuard(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {
    transport_->active_tasks_.fetch_add(1);
  }
  ~TaskGuard() { transport_->active_tasks_.fetch_sub(1); }
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;

 private:
  std::shared_ptr<Transport> transport_;
};

Transport::Transport(Endpoint local_address, std::shared_ptr<SessionManager> sessions,
                     std::shared_ptr<const EncryptionStack> stack,
                     std::shared_ptr<ChannelRegistry> channels, asio::any_io_executor executor,
                     TransportOptions options)
    : requested_address_(local_address),
      sessions_(std::move(sessions)),
      stack_(std::move(stack)),
      channels_(std::move(channels)),
      executor_(executor),
      options_(std::move(options)),
      strand_(asio::make_strand(executor)),
      tcp_cap_(tcp_connection_cap(soft_file_limit())) {}

Transport::~Transport() = default;

std::size_t tcp_connection_cap(std::optional<std::size_t> soft_file_limit) {
  if (!soft_file_limit) return MAX_TCP_CONNECTIONS;
  return std::clamp<std::size_t>(*soft_file_limit / 8, 1, MAX_TCP_CONNECTIONS);
}

std::size_t Transport::tcp_connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

Result<void> Transport::start() {
  std::lock_guard lock(mutex_);
  if (udp_) return fail("Transport already started");
  // With port 0 the UDP socket picks the port and the listener must follow it;
  // should that TCP port be taken, try another pair.
  const int attempts = requested_address_.port() == 0 ? 16 : 1;
  boost::system::error_code ec;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto udp_socket = std::make_shared<udp::socket>(strand_);
    ec = open_close_on_exec(*udp_socket, requested_address_.protocol());
    if (!ec) udp_socket->bind(requested_address_, ec);
    if (!ec) udp_socket->non_blocking(true, ec);
    if (ec) return fail("Failed to bind UDP socket: " + ec.message());
    // A peer's burst (posts made at once) comes faster than datagrams are
    // taken off the socket now and then; what the kernel's buffer cannot
    // hold is lost without a trace, so it gets as much room as the system
    // allows (it caps the request at its own limit).
    boost::system::error_code ignored;
    udp_socket->set_option(asio::socket_base::receive_buffer_size(UDP_RECEIVE_BUFFER), ignored);
    Endpoint bound = udp_socket->local_endpoint(ec);
    if (ec) return fail("Failed to bind UDP socket: " + ec.message());

    auto acceptor = std::make_shared<tcp::acceptor>(strand_);
    tcp::endpoint tcp_address(bound.address(), bound.port());
    ec = open_close_on_exec(*acceptor, tcp_address.protocol());
    // Lets a restarted client take its port back while old connections linger.
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(tcp_address, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      if (attempt + 1 < attempts && ec == asio::error::address_in_use) continue;
      return fail("Failed to bind TCP listener: " + ec.message());
    }
    udp_ = std::move(udp_socket);
    tcp_ = std::move(acceptor);
    bound_address_ = bound;
    stopping_ = false;
    log::info(kTarget, "OxmIP transport started on {}", endpoint_text(bound));
    return {};
  }
  return fail("Failed to bind TCP listener: " + ec.message());
}

bool Transport::is_started() const {
  std::lock_guard lock(mutex_);
  return udp_ != nullptr;
}

Endpoint Transport::local_address() const {
  std::lock_guard lock(mutex_);
  return udp_ ? bound_address_ : requested_address_;
}

std::shared_ptr<udp::socket> Transport::udp_socket() const {
  std::lock_guard lock(mutex_);
  return udp_;
}

awaitable<void> Transport::close_all() {
  std::lock_guard send_lock(send_mutex_);
  std::lock_guard lock(mutex_);
  stopping_ = true;
  boost::system::error_code ignored;
  if (udp_) udp_->close(ignored);
  if (tcp_) tcp_->close(ignored);
  for (auto* timer : timers_) timer->cancel();
  for (const auto& [connection, _] : connections_) close_on_its_strand(connection);
  co_return;
}

awaitable<void> Transport::stop() {
  // Sockets and timers belong to the strand; close them there.
  auto closing = close_all();
  co_await asio::co_spawn(strand_, std::move(closing), use_awaitable);

  asio::steady_timer wait(co_await asio::this_coro::executor);
  while (active_tasks_.load() > 0) {
    wait.expires_after(std::chrono::milliseconds(1));
    co_await wait.async_wait(use_awaitable);
  }
  std::lock_guard lock(mutex_);
  udp_.reset();
  tcp_.reset();
  connections_.clear();
  sending_.clear();
}

void Transport::spawn(awaitable<void> task) {
  auto guard = std::make_shared<TaskGuard>(shared_from_this());
  asio::co_spawn(strand_, std::move(task), [guard](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        log::error(kTarget, "Transport task failed: {}", e.what());
      }
    }
  });
}

awaitable<bool> Transport::sleep_unless_stopped(std::chrono::steady_clock::duration period) {
  // Runs on the strand, like stop(), so the timer set is only touched there.
  co_await asio::post(strand_, use_awaitable);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) co_return false;
  }
  asio::steady_timer timer(strand_);
  timer.expires_after(period);
  {
    std::lock_guard lock(mutex_);
    timers_.insert(&timer);
  }
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  std::lock_guard lock(mutex_);
  timers_.erase(&timer);
  co_return !stopping_;
}

awaitable<Result<void>> Transport::send_frame(Bytes frame, Endpoint destination) {
  std::shared_ptr<udp::socket> socket;
  {
    // The socket is in non-blocking mode from the start, so a direct send never
    // waits; holding the send lock keeps stop() from closing it underneath.
    std::lock_guard lock(send_mutex_);
    socket = udp_socket();
    if (!socket) co_return fail("UDP socket not initialized");
    boost::system::error_code ec;
    socket->send_to(asio::buffer(frame), destination, 0, ec);
    if (!ec) co_return Result<void>{};
    if (ec != asio::error::would_block)
      co_return fail("Failed to send UDP packet: " + ec.message());
  }
  // The send buffer is full: wait for room on the strand.
  auto operation = send_datagram(socket, std::move(frame), destination);
  auto sent = co_await asio::co_spawn(strand_, std::move(operation), use_awaitable);
  co_return sent;
}

awaitable<Result<void>> Transport::send_datagram(std::shared_ptr<udp::socket> socket, Bytes frame,
                                                 Endpoint destination) {
  auto [ec, sent] = co_await socket->async_send_to(asio::buffer(frame), destination,
                                                   asio::as_tuple(use_awaitable));
  if (ec) co_return fail("Failed to send UDP packet: " + ec.message());
  co_return Result<void>{};
}

OxmIPPacket Transport::handshake_packet(Uuid session_id, const KxPublicKey& kx_public) const {
  auto handshake = OxmIPPacket::create(PacketType::Handshake, session_id, sessions_->clock());
  handshake.sequence = 1;
  handshake.set_payload(stack_->handshake_payload(kx_public));
  return handshake;
}

awaitable<Result<void>> Transport::open_session(Uuid session_id, Endpoint peer) {
  SharedSession session = co_await sessions_->get_session(session_id);
  if (!session) co_return fail("Session not found");
  KxPublicKey kx_public;
  {
    auto guard = co_await detail::read_now(*session);
    kx_public = guard->kx.public_key;
  }
  auto sent = co_await send_packet(handshake_packet(session_id, kx_public), peer);
  if (!sent) co_return sent;
  spawn(resend_handshake(session_id, peer));
  co_return Result<void>{};
}

awaitable<void> Transport::resend_handshake(Uuid session_id, Endpoint peer) {
  const Clock& clock = sessions_->clock();
  std::chrono::steady_clock::duration wait = HANDSHAKE_FIRST_RESEND;
  for (int attempt = 0;; ++attempt) {
    const bool go_on = co_await sleep_unless_stopped(wait);
    if (!go_on) co_return;
    SharedSession session = co_await sessions_->get_session(session_id);
    if (!session) co_return;
    KxPublicKey kx_public;
    bool timed_out = false;
    {
      auto s = co_await detail::read_now(*session);
      if (s->keys) co_return;
      kx_public = s->kx.public_key;
      timed_out = s->is_older_than(HANDSHAKE_TIMEOUT, clock);
    }
    if (timed_out || attempt >= HANDSHAKE_RESENDS) {
      co_await fail_handshake(session_id, peer);
      co_return;
    }
    log::debug(kTarget, "Session {}: no answer yet, sending the handshake again",
               session_id.to_string());
    auto sent = co_await send_packet(handshake_packet(session_id, kx_public), peer);
    if (!sent)
      log::warn(kTarget, "Session {}: failed to resend the handshake: {}", session_id.to_string(),
                sent.error());
    wait *= 2;
  }
}

awaitable<void> Transport::fail_handshake(Uuid session_id, Endpoint peer) {
  SharedSession session = co_await sessions_->get_session(session_id);
  if (!session) co_return;
  std::shared_ptr<HandshakeOutcome> outcome;
  {
    auto s = co_await detail::read_now(*session);
    outcome = s->handshake;
  }
  const std::string error = "No answer to the handshake from " + endpoint_text(peer);
  log::warn(kTarget, "Session {}: {}; session closed", session_id.to_string(), error);
  co_await sessions_->remove(session_id);
  co_await channels_->remove(session_id);
  outcome->fail(error);
}

awaitable<Result<void>> Transport::wait_established(Uuid session_id) {
  SharedSession session = co_await sessions_->get_session(session_id);
  if (!session) co_return fail("Session not found");
  std::shared_ptr<HandshakeOutcome> outcome;
  {
    auto s = co_await detail::read_now(*session);
    if (s->keys) co_return Result<void>{};
    outcome = s->handshake;
  }
  auto answered = co_await outcome->wait();
  co_return answered;
}

awaitable<Result<void>> Transport::transmit(const OxmIPPacket& packet, Endpoint destination,
                                            SharedSession session, bool* refused_by_socket) {
  Bytes frame;
  if (travels_in_clear(packet.packet_type)) {
    auto sealed = stack_->seal_handshake(packet);
    if (!sealed) co_return fail(sealed.error());
    frame = std::move(*sealed);
  } else {
    if (!session) co_return fail("Session not found");
    std::shared_ptr<const SessionKeys> keys;
    std::shared_ptr<HandshakeOutcome> outcome;
    {
      auto s = co_await detail::read_now(*session);
      keys = s->keys;
      outcome = s->handshake;
    }
    if (!keys) {
      if (!udp_socket()) co_return fail("UDP socket not initialized");
      // Nothing can be sealed before the answer; the caller learns whether it came.
      auto answered = co_await outcome->wait();
      if (!answered) co_return answered;
      auto s = co_await detail::read_now(*session);
      keys = s->keys;
      if (!keys) co_return fail("Session not established");
    }
    auto sealed = stack_->encrypt_packet(packet, *keys);
    if (!sealed) co_return fail(sealed.error());
    frame = std::move(*sealed);
  }

  const bool lost = options_.drop_outgoing && options_.drop_outgoing(packet);
  if (lost) co_return Result<void>{};
  auto went = co_await send_frame(std::move(frame), destination);
  if (!went && refused_by_socket) *refused_by_socket = udp_socket() != nullptr;
  co_return went;
}

awaitable<Result<void>> Transport::send_packet(OxmIPPacket packet, Endpoint destination) {
  SharedSession session = co_await sessions_->get_session(packet.session_id);
  auto sent = co_await transmit(packet, destination, session);
  if (!sent) co_return sent;
  if (session) {
    auto s = co_await detail::write_now(*session);
    s->record_sent(packet, sessions_->clock());
  }
  co_return Result<void>{};
}

awaitable<Result<void>> Transport::send_data(OxmIPPacket packet) {
  const Clock& clock = sessions_->clock();
  SharedSession session;
  Endpoint destination;
  while (true) {
    session = co_await sessions_->get_session(packet.session_id);
    if (!session) co_return fail("Session not found");
    std::shared_ptr<WakeSignal> room;
    std::uint64_t seen = 0;
    {
      auto s = co_await detail::write_now(*session);
      if (s->next_sequence < s->window_end()) {
        packet.sequence = s->next_sequence++;
        const auto now = clock.now();
        s->unacked.emplace(packet.sequence, UnackedPacket{packet, now, now});
        s->delivery.data_sent += 1;
        destination = s->address;
      } else {
        room = s->window_room;
        seen = room->generation();
      }
    }
    if (!room) break;
    // The window is full: the peer has not taken what went before. Wait for
    // an acknowledgement or a give-up (the resend pass wakes waiters too).
    co_await room->next_wake(seen);
    if (!is_started()) co_return fail("UDP socket not initialized");
  }
  {
    std::lock_guard lock(mutex_);
    sending_.emplace(packet.session_id, session);
  }
  bool refused_by_socket = false;
  auto sent = co_await transmit(packet, destination, session, &refused_by_socket);
  auto s = co_await detail::write_now(*session);
  if (!sent && refused_by_socket) {
    // The system would not send it now (a full queue, a firewall's drop):
    // as good as lost on the way, so it goes again as a lost packet does.
    log::debug(kTarget, "Session {}: Data {} not sent, to be sent again: {}",
               packet.session_id.to_string(), packet.sequence, sent.error());
    co_return Result<void>{};
  }
  if (!sent) {
    // The caller hears of it; nothing is left to send again.
    s->unacked.erase(packet.sequence);
    s->delivery.data_sent -= 1;
    s->window_room->wake_all();
    co_return sent;
  }
  s->counters.packets_sent += 1;
  s->counters.bytes_sent += PACKET_SIZE;
  if (auto it = s->unacked.find(packet.sequence); it != s->unacked.end())
    it->second.sent_at = clock.now();
  co_return Result<void>{};
}

awaitable<Result<void>> Transport::send_data_ack(const OxmIPPacket& data, Endpoint destination) {
  auto ack = OxmIPPacket::create(PacketType::DataAck, data.session_id, sessions_->clock());
  ack.sequence = data.sequence;
  ack.channel_id = data.channel_id;
  ack.message_id = data.message_id;
  co_return co_await send_packet(std::move(ack), destination);
}

awaitable<void> Transport::resend_loop() {
  bool waiting = false;
  while (true) {
    // Often while Data waits, seldom otherwise: the shortest time-out is
    // MIN_RESEND_TIMEOUT, and a packet overtaken goes again at the next pass.
    const auto period = waiting ? std::chrono::milliseconds(10) : std::chrono::milliseconds(100);
    const bool go_on = co_await sleep_unless_stopped(period);
    if (!go_on) break;
    waiting = false;
    try {
      co_await resend_due();
      std::lock_guard lock(mutex_);
      waiting = !sending_.empty();
    } catch (const std::exception& e) {
      log::error(kTarget, "Resend pass failed: {}", e.what());
    }
  }
}

awaitable<void> Transport::resend_due() {
  const Clock& clock = sessions_->clock();
  std::vector<std::pair<Uuid, SharedSession>> senders;
  {
    std::lock_guard lock(mutex_);
    senders.assign(sending_.begin(), sending_.end());
  }
  for (auto& [id, session] : senders) {
    SharedSession current = co_await sessions_->get_session(id);
    // A session that ended (disconnected, expired, replaced) delivers nothing more.
    const bool ended = current != session;
    std::vector<OxmIPPacket> due;
    std::vector<OxmIPPacket> given_up;
    Endpoint address;
    bool idle = false;
    {
      auto s = co_await detail::write_now(*session);
      const auto now = clock.now();
      address = s->address;
      const bool keyed = s->keys != nullptr;
      for (auto it = s->unacked.begin(); it != s->unacked.end();) {
        UnackedPacket& waiting = it->second;
        if (ended || now - waiting.first_sent_at > DELIVERY_TIMEOUT) {
          given_up.push_back(waiting.packet);
          it = s->unacked.erase(it);
          continue;
        }
        const bool timed_out =
            now - waiting.sent_at >= s->data_rtt.resend_timeout(waiting.timeouts);
        const bool overtaken = waiting.sent_at < s->newest_answered_send &&
                               now - waiting.sent_at >= s->data_rtt.reorder_wait();
        if (keyed && (timed_out || overtaken)) {
          if (!overtaken) waiting.timeouts += 1;
          waiting.sends += 1;
          waiting.sent_at = now;
          // A new date for the new frame: the receiver's replay check keeps
          // only so many frames, and refuses what is dated before them.
          waiting.packet.timestamp_ms = clock.unix_millis();
          due.push_back(waiting.packet);
        }
        ++it;
      }
      s->delivery.data_resent += due.size();
      s->delivery.data_given_up += given_up.size();
      std::set<std::uint64_t> messages;
      for (const auto& packet : given_up) messages.insert(packet.message_id);
      s->delivery.messages_given_up += messages.size();
      idle = s->unacked.empty();
      if (!given_up.empty() || ended) s->window_room->wake_all();
    }
    if (idle && ended) {
      std::lock_guard lock(mutex_);
      sending_.erase(id);
    }
    give_up(id, address, given_up);
    for (const auto& packet : due) {
      auto sent = co_await transmit(packet, address, session);
      if (!sent) {
        log::debug(kTarget, "Session {}: could not send Data {} again: {}", id.to_string(),
                   packet.sequence, sent.error());
        continue;
      }
      auto s = co_await detail::write_now(*session);
      s->counters.packets_sent += 1;
      s->counters.bytes_sent += PACKET_SIZE;
    }
  }
}

void Transport::give_up(Uuid session_id, const Endpoint& address,
                        const std::vector<OxmIPPacket>& packets) {
  std::set<std::uint64_t> told;
  for (const auto& packet : packets) {
    if (!told.insert(packet.message_id).second) continue;
    log::warn(kTarget, "Session {}: message {} on channel {} not delivered to {}: given up",
              session_id.to_string(), packet.message_id, packet.channel_id, endpoint_text(address));
    if (options_.on_given_up)
      options_.on_given_up(GivenUpData{session_id, address, packet.channel_id, packet.message_id});
  }
}

awaitable<Result<void>> Transport::handle_received_packet(Bytes bytes, Endpoint sender, Via via) {
  if (bytes.size() == CLEAR_FRAME_SIZE)
    co_return co_await handle_clear(std::move(bytes), sender, via);
  if (bytes.size() == SEALED_FRAME_SIZE)
    co_return co_await handle_sealed(std::move(bytes), sender, via);
  co_return fail("Invalid packet size after decryption");
}

awaitable<Result<void>> Transport::handle_clear(Bytes bytes, Endpoint sender, Via via) {
  auto offer = EncryptionStack::open_handshake(bytes);
  if (!offer) co_return fail(offer.error());
  const OxmIPPacket& packet = offer->packet;
  if (auto valid = packet.validate(sessions_->clock()); !valid) co_return fail(valid.error());
  const Uuid id = packet.session_id;
  const std::string id_text = id.to_string();
  const Clock& clock = sessions_->clock();

  if (packet.packet_type == PacketType::Handshake) {
    std::vector<Uuid> pushed_out;
    SharedSession session =
        co_await sessions_->admit_peer_session(id, sender, offer->verifying_key, pushed_out);
    for (const Uuid& old : pushed_out) co_await channels_->remove(old);
    if (!session) co_return fail("Too many sessions; handshake dropped");
    OxmIPPacket ack;
    Endpoint destination;
    std::shared_ptr<ByteBudget> budget;
    {
      auto s = co_await detail::write_now(*session);
      if (s->role != KxRole::Responder)
        co_return fail(fmt::format("Handshake for session {}, which this host initiated", id_text));
      if (s->keys && s->keys->peer_verifying_key != offer->verifying_key)
        co_return fail(fmt::format("Handshake for session {} with a different key", id_text));
      if (!s->keys || s->peer_kx_public != offer->kx_public) {
        // A repeated Handshake under the pinned key may bring a new exchange key.
        if (auto adopted = s->adopt_peer_keys(offer->kx_public, offer->verifying_key); !adopted)
          co_return fail(adopted.error());
      }
      s->record_received(packet, clock);
      s->state = SessionState::Established;
      ack = OxmIPPacket::create(PacketType::HandshakeAck, id, clock);
      ack.sequence = s->next_sequence++;
      ack.set_payload(stack_->handshake_payload(s->kx.public_key));
      destination = s->address;
      budget = s->held;
    }
    log::info(kTarget, "Received handshake from session {}", id_text);
    co_await channels_->ensure_peer(id, budget);
    co_return co_await send_packet(std::move(ack), destination);
  }

  // HandshakeAck: only for a session we opened and are still waiting on.
  SharedSession session = co_await sessions_->get_session(id);
  if (!session) co_return fail("Session not found");
  std::shared_ptr<HandshakeOutcome> outcome;
  {
    auto s = co_await detail::write_now(*session);
    if (s->role != KxRole::Initiator)
      co_return fail(
          fmt::format("HandshakeAck for session {}, which this host did not open", id_text));
    if (s->keys) {
      if (s->keys->peer_verifying_key != offer->verifying_key)
        co_return fail(fmt::format("HandshakeAck for session {} with a different key", id_text));
      s->record_received(packet, clock);
      co_return Result<void>{};
    }
    if (auto adopted = s->adopt_peer_keys(offer->kx_public, offer->verifying_key); !adopted)
      co_return fail(adopted.error());
    // A peer bound to every interface may answer from another of its
    // addresses than the one we wrote to; the signed answer that pins the key
    // also tells where the peer is.
    if (via == Via::Udp) s->update_address(sender);
    s->record_received(packet, clock);
    s->state = SessionState::Established;
    s->address_proved = true;
    outcome = s->handshake;
  }
  // Sends that waited for the keys go on now.
  outcome->succeed();
  co_return Result<void>{};
}

awaitable<Result<void>> Transport::handle_sealed(Bytes bytes, Endpoint sender, Via via) {
  const Uuid id = EncryptionStack::sealed_session_id(bytes);
  const std::string id_text = id.to_string();
  const Clock& clock = sessions_->clock();
  SharedSession session = co_await sessions_->get_session(id);
  if (!session) co_return fail("Session not found");
  std::shared_ptr<const SessionKeys> keys;
  {
    auto guard = co_await detail::read_now(*session);
    keys = guard->keys;
  }
  if (!keys) co_return fail("Session not established");

  auto opened = EncryptionStack::decrypt_packet(bytes, *keys);
  if (!opened) co_return fail(opened.error());
  const OxmIPPacket& packet = *opened;
  if (auto valid = packet.validate(clock); !valid) co_return fail(valid.error());
  if (travels_in_clear(packet.packet_type))
    co_return fail(fmt::format("Sealed {} refused", packet_type_name(packet.packet_type)));

  std::shared_ptr<Channel> channel;
  if (packet.packet_type == PacketType::Data) {
    auto found = co_await data_channel(id, packet.channel_id);
    channel = std::move(found);
  }

  ReplayGuard::Nonce nonce{};
  std::copy_n(bytes.begin() + SESSION_ID_SIZE, nonce.size(), nonce.begin());
  DataOutcome data;
  bool newly_proved = false;
  std::optional<OxmIPPacket> challenge;
  Endpoint answer_to;
  {
    auto s = co_await detail::write_now(*session);
    auto fresh = s->replays.check_and_record(nonce, packet.timestamp_ms, clock.unix_millis());
    if (!fresh) co_return fail(fresh.error());
    // Frames over TCP come from a connection's own port, which is not where
    // the peer receives datagrams, so only UDP moves the session, and only to
    // an address that has answered a challenge: a frame that decrypts proves
    // who sealed it, not where it came from, and a peer could otherwise aim
    // this host's answers at any address by forging the source of its own frames.
    if (via == Via::Udp) {
      if (auto challenge_id = s->observe_path(sender, packet, clock)) {
        challenge = OxmIPPacket::create(PacketType::Heartbeat, id, clock);
        challenge->message_id = *challenge_id;
        challenge->sequence = s->next_sequence;
      }
    }
    s->record_received(packet, clock);
    // The sealed frame could only be made with the keys of our HandshakeAck,
    // which went to the session's address: that address is the peer's.
    newly_proved = !s->address_proved;
    s->address_proved = true;
    answer_to = s->address;
    if (packet.packet_type == PacketType::Data) data = take_data(*s, packet, channel.get(), clock);
  }
  if (newly_proved) {
    auto ended = co_await sessions_->mark_proved(id);
    for (const Uuid& old : ended) co_await channels_->remove(old);
  }
  if (challenge) {
    log::info(kTarget, "Session {}: frames from {}; asking that address to answer", id_text,
              endpoint_text(sender));
    auto sent = co_await send_packet(std::move(*challenge), sender);
    if (!sent)
      log::warn(kTarget, "Session {}: could not send the challenge to {}: {}", id_text,
                endpoint_text(sender), sent.error());
  }

  switch (packet.packet_type) {
    case PacketType::Data: {
      if (data.acknowledge) {
        auto acked = co_await send_data_ack(packet, answer_to);
        if (!acked)
          log::debug(kTarget, "Session {}: could not acknowledge Data {}: {}", id_text,
                     packet.sequence, acked.error());
      }
      if (data.dropped) dropped_data_.fetch_add(1);
      if (data.deferred) deferred_data_.fetch_add(1);
      if (data.error) co_return fail(*data.error);
      break;
    }
    case PacketType::Heartbeat:
      co_return co_await send_heartbeat_ack_safe(id, packet.message_id);
    case PacketType::AddressUpdate:
      log::info(kTarget, "Session {}: Peer notified address change to {}", id_text,
                endpoint_text(sender));
      break;
    case PacketType::ChannelOpen: {
      log::debug(kTarget, "Received packet type: {}", packet_type_name(packet.packet_type));
      // Only a peer that opened the session opens channels on it, and only a few.
      auto entry = co_await channels_->entry(id);
      if (entry && !entry->local)
        co_await entry->manager->accept_channel(packet.channel_id, MAX_PEER_CHANNELS);
      break;
    }
    default:
      log::debug(kTarget, "Received packet type: {}", packet_type_name(packet.packet_type));
      break;
  }
  co_return Result<void>{};
}

Transport::DataOutcome Transport::take_data(Session& s, const OxmIPPacket& packet, Channel* channel,
                                            const Clock& clock) {
  DataOutcome out;
  const std::string id_text = s.id.to_string();
  // A sender of an earlier build numbers nothing and waits for no answer.
  const bool numbered = packet.sequence != 0;
  if (numbered && s.received_data.contains(packet.sequence)) {
    // Taken before; the answer was lost or is late. Answered again, not delivered twice.
    out.acknowledge = true;
    return out;
  }
  if (!channel) {
    // Nobody reads that channel here, now or later: the sender need not try again.
    out.acknowledge = numbered;
    out.dropped = true;
    out.error = fmt::format("Session {}: channel {} is not read here", id_text, packet.channel_id);
    if (numbered) s.received_data.take(packet.sequence);
    return out;
  }
  auto message = s.reassembly.add(packet, clock.now());
  if (!message) {
    // Malformed, or no room for the fragment: not answered, so an honest
    // sender sends it again once there is room.
    out.error = message.error();
    out.deferred = numbered && s.reassembly.refused_for_room();
    if (!out.deferred) {
      out.dropped = true;
      s.counters.messages_dropped += 1;
    }
    return out;
  }
  if (*message) {
    // Delivered while the session is held, so that a channel without room
    // gets the message back into reassembly and the last fragment goes
    // unanswered: it comes again, and nothing the peer was told was taken is lost.
    ReceivedMessage& whole = **message;
    if (!channel->deliver(std::move(whole.bytes))) {
      out.error =
          fmt::format("Session {}: channel {} is full; message dropped", id_text, channel->id());
      out.deferred = numbered && (packet.fragment_count == 1 ||
                                  s.reassembly.put_back(whole, packet.fragment_count,
                                                        packet.fragment_index, clock.now()));
      if (!out.deferred) {
        s.counters.messages_dropped += 1;
        out.dropped = true;
      } else {
        out.error = fmt::format("Session {}: channel {} is full; message not taken yet", id_text,
                                channel->id());
      }
      return out;
    }
  }
  if (numbered) s.received_data.take(packet.sequence);
  out.acknowledge = numbered;
  return out;
}

awaitable<std::shared_ptr<Channel>> Transport::data_channel(Uuid session_id,
                                                            std::uint8_t channel_id) {
  if (!options_.keep_received_data) co_return nullptr;
  auto entry = co_await channels_->entry(session_id);
  if (!entry) co_return nullptr;
  // On a session this host opened, the peer may only write to channels opened
  // here. On one the peer opened, its Data may overtake the ChannelOpen (datagrams
  // are handled concurrently) and opens the channel, within the peer's few.
  if (entry->local) co_return co_await entry->manager->get_channel(channel_id);
  co_return co_await entry->manager->accept_channel(channel_id, MAX_PEER_CHANNELS);
}

awaitable<Result<void>> Transport::send_heartbeat_ack_safe(Uuid session_id,
                                                           std::uint64_t answering) {
  SharedSession session = co_await sessions_->get_session(session_id);
  if (!session) co_return fail("Session not found");
  Endpoint destination;
  std::uint64_t sequence = 0;
  {
    auto s = co_await detail::read_now(*session);
    // The session's address, wherever the Heartbeat came from: an address
    // the peer has not shown to be its own gets no answer.
    destination = s->address;
    sequence = s->next_sequence;
  }
  auto ack = OxmIPPacket::create(PacketType::HeartbeatAck, session_id, sessions_->clock());
  ack.sequence = sequence;
  // The Heartbeat's id goes back, so that its sender can tell which probe or
  // challenge this answers.
  ack.message_id = answering;
  co_return co_await send_packet(std::move(ack), destination);
}

void Transport::spawn_handler(Bytes bytes, Endpoint sender) {
  auto guard = std::make_shared<TaskGuard>(shared_from_this());
  datagram_handlers_.fetch_add(1);
  asio::co_spawn(executor_, handle_datagram(shared_from_this(), std::move(bytes), sender),
                 [guard, self = shared_from_this()](std::exception_ptr error) {
                   self->datagram_handlers_.fetch_sub(1);
                   if (error) log_handler_exception(error);
                 });
}

awaitable<void> Transport::handle_datagram(std::shared_ptr<Transport> self, Bytes bytes,
                                           Endpoint sender) {
  auto handled = co_await self->handle_received_packet(std::move(bytes), sender);
  if (!handled)
    log::error(kTarget, "Failed to handle packet from {}: {}", endpoint_text(sender),
               handled.error());
}

awaitable<void> Transport::recv_udp_loop() {
  auto socket = udp_socket();
  if (!socket) co_return;
  std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> buffer{};
  while (true) {
    Endpoint sender;
    auto [ec, received] = co_await socket->async_receive_from(asio::buffer(buffer), sender,
                                                              asio::as_tuple(use_awaitable));
    if (ec) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || !socket->is_open()) co_return;
      }
      log::error(kTarget, "Failed to receive UDP packet: {}", ec.message());
      continue;
    }
    Bytes datagram(buffer.begin(), buffer.begin() + received);
    if (datagram_handlers_.load() >= MAX_DATAGRAM_HANDLERS) {
      // Handlers that wait (for a session's lock, for a full channel) must
      // not let a flood pile up without end: this one holds up the loop.
      datagram_handlers_.fetch_add(1);
      // One bad datagram must not end the loop: the host would hear no more.
      try {
        co_await handle_datagram(shared_from_this(), std::move(datagram), sender);
      } catch (...) {
        log_handler_exception(std::current_exception());
      }
      datagram_handlers_.fetch_sub(1);
      continue;
    }
    spawn_handler(std::move(datagram), sender);
  }
}

awaitable<void> Transport::recv_tcp_loop() {
  std::shared_ptr<tcp::acceptor> acceptor;
  {
    std::lock_guard lock(mutex_);
    acceptor = tcp_;
  }
  if (!acceptor) co_return;
  while (true) {
    auto connection = std::make_shared<tcp::socket>(asio::make_strand(executor_));
    auto [ec] = co_await acceptor->async_accept(*connection, asio::as_tuple(use_awaitable));
    if (!ec) ec = set_close_on_exec(connection->native_handle());
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !acceptor->is_open()) co_return;
    }
    if (ec) {
      log::error(kTarget, "Failed to accept TCP connection: {}", ec.message());
      // Out of descriptors and the like: do not spin while it lasts.
      const bool go_on = co_await sleep_unless_stopped(std::chrono::milliseconds(50));
      if (!go_on) co_return;
      continue;
    }
    boost::system::error_code gone;
    const auto remote = connection->remote_endpoint(gone);
    // A connection whose peer reset it at once is closed with the socket.
    if (gone) continue;
    admit_connection(connection, remote.address());
    auto guard = std::make_shared<TaskGuard>(shared_from_this());
    asio::co_spawn(connection->get_executor(), serve_connection(shared_from_this(), connection),
                   [guard](std::exception_ptr) {});
  }
}

void Transport::admit_connection(const std::shared_ptr<tcp::socket>& connection,
                                 const asio::ip::address& from) {
  std::vector<std::shared_ptr<tcp::socket>> closing;
  {
    std::lock_guard lock(mutex_);
    connections_[connection] = HeldConnection{from, ++accepted_};
    std::map<asio::ip::address, std::size_t> counts;
    for (const auto& [_, held] : connections_) ++counts[held.from];
    // Closes the oldest connection of an address the test picks.
    auto close_oldest = [&](const auto& picked) {
      auto oldest = connections_.end();
      for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (picked(it->second.from) &&
            (oldest == connections_.end() || it->second.order < oldest->second.order))
          oldest = it;
      --counts[oldest->second.from];
      closing.push_back(oldest->first);
      connections_.erase(oldest);
    };
    if (counts[from] > MAX_TCP_PER_ADDRESS)
      close_oldest([&](const asio::ip::address& address) { return address == from; });
    if (connections_.size() > tcp_cap_) {
      std::size_t most = 0;
      for (const auto& [_, count] : counts) most = std::max(most, count);
      // Among all the addresses that hold most, so that a newcomer from an
      // address that holds few never closes itself.
      close_oldest([&](const asio::ip::address& address) { return counts[address] == most; });
    }
  }
  for (const auto& connection_closed : closing) {
    log::debug(kTarget, "TCP connection closed to make room");
    close_on_its_strand(connection_closed);
  }
}

awaitable<void> Transport::serve_connection(std::shared_ptr<Transport> self,
                                            std::shared_ptr<tcp::socket> connection) {
  co_await self->handle_tcp_connection(connection);
  std::lock_guard lock(self->mutex_);
  self->connections_.erase(connection);
}

awaitable<void> Transport::handle_tcp_connection(std::shared_ptr<tcp::socket> connection) {
  boost::system::error_code ec;
  const auto remote = connection->remote_endpoint(ec);
  if (ec) co_return;
  const Endpoint peer = as_udp(remote);
  std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> buffer{};
  bool first_record = true;
  while (true) {
    // The first byte of a record may be waited for as long as the connection
    // may idle (for the first record, as long as a record may take); from then
    // on the rest of the record must come within the record's own deadline.
    std::array<std::uint8_t, 2> prefix{};
    const auto began = std::chrono::steady_clock::now();
    const auto first_byte_deadline =
        began + (first_record ? options_.tcp_frame_timeout : options_.tcp_idle_timeout);
    auto first_byte = co_await read_until_deadline(*connection, asio::buffer(prefix.data(), 1),
                                                   first_byte_deadline);
    const auto rest_deadline = first_record
                                   ? first_byte_deadline
                                   : std::chrono::steady_clock::now() + options_.tcp_frame_timeout;
    if (!first_byte) {
      auto second_byte = co_await read_until_deadline(
          *connection, asio::buffer(prefix.data() + 1, 1), rest_deadline);
      first_byte = second_byte;
    }
    if (first_byte == asio::error::timed_out) {
      log::debug(kTarget, "TCP connection timed out");
      break;
    }
    // Closed here to make room for a newer connection, which says so itself.
    if (!connection->is_open()) break;
    if (first_byte) {
      log::error(kTarget, "Failed to read TCP length: {}", first_byte.message());
      break;
    }
    first_record = false;
    const std::size_t length = (std::size_t{prefix[0]} << 8) | prefix[1];
    const bool too_large = length > RECEIVE_BUFFER_SIZE;
    if (too_large) log::error(kTarget, "Packet too large: {} bytes", length);
    // An oversized record is read in pieces and dropped whole.
    boost::system::error_code body_error;
    std::size_t left = length;
    while (left > 0 && !body_error) {
      const std::size_t chunk = std::min(left, buffer.size());
      auto piece = co_await read_until_deadline(*connection, asio::buffer(buffer.data(), chunk),
                                                rest_deadline);
      body_error = piece;
      left -= chunk;
    }
    if (body_error == asio::error::timed_out) {
      log::debug(kTarget, "TCP connection timed out");
      break;
    }
    if (!connection->is_open()) break;
    if (body_error) {
      log::error(kTarget, "Failed to read TCP packet: {}", body_error.message());
      break;
    }
    if (too_large) continue;
    Bytes frame(buffer.begin(), buffer.begin() + length);
    auto handled = co_await handle_received_packet(std::move(frame), peer, Via::Tcp);
    if (!handled) {
      log::error(kTarget, "Failed to handle TCP connection from {}: {}", endpoint_text(peer),
                 handled.error());
      break;
    }
  }
  connection->close(ec);
}

awaitable<void> Transport::heartbeat_loop() {
  while (true) {
    co_await send_heartbeats();
    const bool go_on = co_await sleep_unless_stopped(HEARTBEAT_PERIOD);
    if (!go_on) break;
  }
}

awaitable<void> Transport::send_heartbeats() {
  const Clock& clock = sessions_->clock();
  auto ids = co_await sessions_->session_ids();
  for (const Uuid& id : ids) {
    SharedSession session = co_await sessions_->get_session(id);
    if (!session) continue;
    bool due = false;
    {
      auto s = co_await detail::read_now(*session);
      // Only to peers that answered from their address: the host must not
      // beat at whatever address a Handshake claimed.
      due = s->state == SessionState::Established && s->address_proved &&
            s->is_older_than(HEARTBEAT_MIN_AGE, clock);
    }
    if (!due) continue;
    auto sent = co_await send_heartbeat(id);
    if (!sent)
      log::error(kTarget, "Failed to send heartbeat for session {}: {}", id.to_string(),
                 sent.error());
  }
}

awaitable<Result<void>> Transport::send_heartbeat(Uuid session_id) {
  SharedSession session = co_await sessions_->get_session(session_id);
  if (!session) co_return fail("Session not found");
  std::optional<OxmIPPacket> heartbeat;
  Endpoint destination;
  {
    auto s = co_await detail::write_now(*session);
    if (s->state != SessionState::Established || !s->address_proved)
      co_return fail("Session not established");
    heartbeat = OxmIPPacket::create(PacketType::Heartbeat, session_id, sessions_->clock());
    heartbeat->sequence = s->next_sequence;
    heartbeat->message_id = random_nonzero_id();
    s->start_probe(heartbeat->message_id, sessions_->clock());
    destination = s->address;
  }
  co_return co_await send_packet(std::move(*heartbeat), destination);
}

}  // namespace ovex::oxmip
