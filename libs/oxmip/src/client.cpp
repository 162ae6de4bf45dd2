/*
 * Offers sessions, channels and whole messages on top of the transport, with which it shares the
 * session and channel tables. connect() creates a session, registers its channels as local and
 * sends the Handshake; opening channels, sending and probing are refused for sessions not marked
 * local. A message is cut into fragments that go out one after another as reliable Data packets,
 * while receiving reads from the channel table. start() must bind the sockets before the loops
 * run, and stop() ends those loops before it clears the tables.
 */
#include "oxmip/client.h"

#include <fmt/format.h>
#include <sodium.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "core/runtime.h"
#include "lock_now.h"
#include "oxmip/compression.h"

namespace ovex::oxmip {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
constexpr std::string_view kTarget = "oxmip";
}

// The bound is inclusive: a message of exactly MAX_MESSAGE_SIZE bytes passes.
Result<void> check_message_size(std::size_t size) {
  if (size <= MAX_MESSAGE_SIZE) return {};
  return fail(
      fmt::format("Message too large: {} bytes, at most {} can be sent", size, MAX_MESSAGE_SIZE));
}

std::shared_ptr<OxmIPClient> OxmIPClient::create(Endpoint local_address, ClientOptions options) {
  return std::shared_ptr<OxmIPClient>(new OxmIPClient(local_address, std::move(options)));
}

// Members are initialised in the order the class declares them, so clock_ has to be declared
// before sessions_, and the session manager, stack and channels before transport_, which is built
// from them. A missing clock or executor falls back to the system clock and the global runtime.
OxmIPClient::OxmIPClient(Endpoint local_address, ClientOptions options)
    : local_address_(local_address),
      clock_(options.clock ? options.clock : system_clock()),
      sessions_(std::make_shared<SessionManager>(clock_)),
      stack_(options.signing_seed ? std::make_shared<const EncryptionStack>(*options.signing_seed)
                                  : std::make_shared<const EncryptionStack>()),
      channels_(std::make_shared<ChannelRegistry>()),
      transport_(std::make_shared<Transport>(
          local_address, sessions_, stack_, channels_,
          options.executor ? options.executor : Runtime::global().executor(),
          std::move(options.transport))) {}

OxmIPClient::~OxmIPClient() = default;

awaitable<Result<void>> OxmIPClient::start() {
  {
    // The flag is set before binding, so that of two concurrent calls one fails here instead of
    // both binding. The lock is never held across a co_await.
    std::lock_guard lock(start_mutex_);
    if (started_) co_return fail("Failed to get mutable transport");
    started_ = true;
  }
  if (auto bound = transport_->start(); !bound) {
    // Taking the flag back lets the caller try start() again, for example after the port has
    // become free.
    std::lock_guard lock(start_mutex_);
    started_ = false;
    co_return fail(bound.error());
  }
  // The loops go through spawn() so that the transport's stop() waits for them, the maintenance
  // loop included.
  transport_->spawn(transport_->recv_udp_loop());
  transport_->spawn(transport_->recv_tcp_loop());
  transport_->spawn(transport_->heartbeat_loop());
  transport_->spawn(transport_->resend_loop());
  transport_->spawn(maintenance_loop(sessions_, channels_, transport_));
  log::info(kTarget, "OxmIP client started on {}", endpoint_text(transport_->local_address()));
  co_return Result<void>{};
}

awaitable<void> OxmIPClient::stop() {
  {
    std::lock_guard lock(start_mutex_);
    if (!started_) co_return;
  }
  // The transport goes first: once its tasks have ended, none of them can use the tables while
  // they are emptied. Clearing the channels wakes readers still waiting, with no value. started_
  // falls last, so start() is refused until all of this is done.
  co_await transport_->stop();
  co_await channels_->clear();
  co_await sessions_->clear();
  std::lock_guard lock(start_mutex_);
  started_ = false;
}

awaitable<void> OxmIPClient::maintenance_loop(std::shared_ptr<SessionManager> sessions,
                                              std::shared_ptr<ChannelRegistry> channels,
                                              std::shared_ptr<Transport> transport) {
  // Holds what it uses itself: the task may outlive the client object.
  while (true) {
    // False means the transport is stopping; leaving the loop then is what lets stop() finish.
    const bool go_on = co_await transport->sleep_unless_stopped(MAINTENANCE_PERIOD);
    if (!go_on) break;
    co_await sessions->maintain_sessions();
    co_await sessions->expire_partial_messages();
    // Channels live in a table of their own, so for the ids returned by this call and by
    // cleanup_expired() they are removed separately, which also ends their waiting readers.
    auto unproved = co_await sessions->expire_unproved();
    for (const Uuid& id : unproved) co_await channels->remove(id);
    auto expired = co_await sessions->cleanup_expired();
    for (const Uuid& id : expired) co_await channels->remove(id);
  }
}

// No value when the session is unknown. The address is copied under the session's read lock, so
// the result stays valid after the lock is gone.
awaitable<std::optional<Endpoint>> OxmIPClient::session_address(Uuid session_id) {
  auto session = co_await sessions_->get_session(session_id);
  if (!session) co_return std::nullopt;
  auto guard = co_await detail::read_now(*session);
  co_return guard->address;
}

// Returns once the Handshake is sent, without waiting for the answer; wait_established() does
// that. The channels are registered before the Handshake goes out, so the session already has its
// local entry when the peer answers.
awaitable<Result<Uuid>> OxmIPClient::connect(Endpoint peer) {
  Uuid id = co_await sessions_->create_session(peer);
  auto session = co_await sessions_->get_session(id);
  std::shared_ptr<ByteBudget> budget;
  {
    // Copied in a block of its own so that the session is not locked while the Handshake is being
    // sent. The channels are built on this budget of the session.
    auto guard = co_await detail::read_now(*session);
    budget = guard->held;
  }
  co_await channels_->insert_local(id, budget);
  auto sent = co_await transport_->open_session(id, peer);
  if (!sent) {
    // The caller gets no id and no resend task was started, so nothing else
    // would ever end the session.
    co_await channels_->remove(id);
    co_await sessions_->remove(id);
    co_return fail(sent.error());
  }
  log::info(kTarget, "Initiated connection to {} (session {})", endpoint_text(peer),
            id.to_string());
  co_return id;
}

awaitable<Result<void>> OxmIPClient::wait_established(Uuid session_id) {
  co_return co_await transport_->wait_established(session_id);
}

awaitable<Result<std::uint8_t>> OxmIPClient::open_channel(Uuid session_id) {
  std::shared_ptr<ChannelManager> manager;
  {
    // The manager pointer is copied out so that the table lock is released before a channel is
    // opened and the peer is told.
    auto table = co_await detail::read_now(channels_->table());
    auto it = table->find(session_id);
    if (it == table->end() || !it->second.local) co_return fail("Session not found");
    manager = it->second.manager;
  }
  auto channel_id = co_await manager->open_channel();
  if (!channel_id) co_return fail(channel_id.error());

  auto session = co_await sessions_->get_session(session_id);
  if (!session) co_return *channel_id;
  Endpoint address;
  bool keyed = false;
  {
    // Address and key state are read under one lock, so they belong together; the lock ends before
    // anything is sent.
    auto guard = co_await detail::read_now(*session);
    address = guard->address;
    keyed = guard->keys != nullptr;
  }
  auto open = OxmIPPacket::create(PacketType::ChannelOpen, session_id, *clock_);
  open.channel_id = *channel_id;
  if (!keyed && transport_->is_started()) {
    // Callers such as the mesh's add_peer answer before the peer does; sends
    // on the channel wait for the answer themselves and report what came of it.
    auto executor = co_await asio::this_coro::executor;
    // The task is detached and may outlive this client, so it is handed a shared transport and its
    // own packet.
    asio::co_spawn(executor, send_when_established(transport_, std::move(open), address),
                   asio::detached);
    co_return *channel_id;
  }
  auto sent = co_await transport_->send_packet(std::move(open), address);
  if (!sent) co_return fail(sent.error());
  co_return *channel_id;
}

// The caller already has its channel id by the time this ends, so a failure can only be logged.
awaitable<void> OxmIPClient::send_when_established(std::shared_ptr<Transport> transport,
                                                   OxmIPPacket packet, Endpoint destination) {
  // The packet is copied, not moved, because the log line below still reads its ids.
  auto sent = co_await transport->send_packet(packet, destination);
  if (!sent)
    log::debug(kTarget, "Session {}: channel {} announced to nobody: {}",
               packet.session_id.to_string(), packet.channel_id, sent.error());
}

awaitable<Result<void>> OxmIPClient::send(Uuid session_id, std::uint8_t channel_id, Bytes message) {
  auto sent = co_await send_message(session_id, channel_id, std::move(message));
  if (!sent) co_return fail(sent.error());
  co_return Result<void>{};
}

// Returns the id shared by the message's fragments, the same one on_given_up names if the peer
// never acknowledges one. Success means that the fragments were sent, not that they arrived. An
// error part way through leaves earlier fragments already sent.
awaitable<Result<std::uint64_t>> OxmIPClient::send_message(Uuid session_id, std::uint8_t channel_id,
                                                           Bytes message) {
  // Every receiver would refuse it, so it is refused here.
  if (auto fits = check_message_size(message.size()); !fits) co_return fail(fits.error());
  // Waiting for the Handshake's answer happens before the table lock is
  // taken, so that connects and disconnects meanwhile do not wait on it.
  {
    auto entry = co_await channels_->entry(session_id);
    if (!entry || !entry->local) co_return fail("Session not found");
  }
  auto established = co_await transport_->wait_established(session_id);
  if (!established) co_return fail(established.error());
  // No lock is held while the message goes: a full window makes the send
  // wait for the peer, and nothing else must wait with it. A session that
  // ends meanwhile fails the fragments still to go.

  std::uint64_t message_id = 0;
  // Drawn at random, so no counter has to be shared between concurrent sends.
  randombytes_buf(&message_id, sizeof message_id);
  // Division rounded up: a message one byte longer than two full fragments gives 3, and the last
  // one carries that single byte because its end is cut to the message size.
  const std::size_t count = (message.size() + FRAGMENT_SIZE - 1) / FRAGMENT_SIZE;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * FRAGMENT_SIZE;
    const std::size_t end = std::min(begin + FRAGMENT_SIZE, message.size());
    std::span<const std::uint8_t> fragment(message.data() + begin, end - begin);
    Bytes payload(fragment.begin(), fragment.end());
    if (fragment.size() >= COMPRESSION_THRESHOLD) {
      // Fragments are compressed one by one, so that none needs another to be unpacked. Those
      // below the threshold go out as they are.
      auto compressed = Compression::compress(fragment);
      if (!compressed) co_return fail(compressed.error());
      payload = std::move(*compressed);
    }

    auto packet = OxmIPPacket::create(PacketType::Data, session_id, *clock_);
    packet.channel_id = channel_id;
    packet.message_id = message_id;
    packet.fragment_index = static_cast<std::uint32_t>(i);
    packet.fragment_count = static_cast<std::uint32_t>(count);
    if (payload.size() != fragment.size()) packet.flags |= FLAG_COMPRESSED;
    // A message that fits one packet carries neither flag. With three fragments, indexes 0 and 1
    // are marked as fragmented and index 2 also as the last.
    if (count > 1) {
      packet.flags |= FLAG_FRAGMENTED;
      if (i == count - 1) packet.flags |= FLAG_LAST_FRAGMENT;
    }
    packet.set_payload(payload);

    // An expired session must not swallow the rest of the message silently.
    auto sent = co_await transport_->send_data(std::move(packet));
    if (!sent) co_return fail(sent.error());
  }
  co_return message_id;
}

// No value can mean an unknown session, an unknown channel or one closed during the wait. The
// manager pointer is held while waiting, so removing the session does not destroy the channel
// under its reader.
awaitable<std::optional<Bytes>> OxmIPClient::recv(Uuid session_id, std::uint8_t channel_id) {
  auto manager = co_await channels_->find(session_id);
  if (!manager) co_return std::nullopt;
  co_return co_await manager->recv(channel_id);
}

awaitable<std::optional<Bytes>> OxmIPClient::try_recv(Uuid session_id, std::uint8_t channel_id) {
  auto manager = co_await channels_->find(session_id);
  if (!manager) co_return std::nullopt;
  co_return co_await manager->try_recv(channel_id);
}

// Takes the first message found, going through a copy of the table, sessions opened by peers
// included. The session order is that of a hash table, so it says nothing about which message came
// first.
awaitable<std::optional<IncomingMessage>> OxmIPClient::try_recv_any() {
  auto entries = co_await channels_->entries();
  for (auto& [id, entry] : entries) {
    auto channel_ids = co_await entry.manager->channel_ids();
    for (std::uint8_t channel_id : channel_ids) {
      auto bytes = co_await entry.manager->try_recv(channel_id);
      if (bytes) co_return IncomingMessage{id, channel_id, std::move(*bytes)};
    }
  }
  co_return std::nullopt;
}

// Success means the Heartbeat was sent, not that it was answered; the round trip is measured when
// the HeartbeatAck comes.
awaitable<Result<void>> OxmIPClient::probe(Uuid session_id) {
  auto entry = co_await channels_->entry(session_id);
  if (!entry || !entry->local) co_return fail("Session not found");
  co_return co_await transport_->send_heartbeat(session_id);
}

// With keys in place the peer is told by a Terminate packet. Without them the pending handshake is
// failed instead, which wait_established() reports as an error.
awaitable<Result<void>> OxmIPClient::disconnect(Uuid session_id) {
  auto address = co_await session_address(session_id);
  auto session = co_await sessions_->get_session(session_id);
  bool keyed = false;
  if (session) {
    auto guard = co_await detail::read_now(*session);
    keyed = guard->keys != nullptr;
    // A session still waiting for its answer is given up: nothing to seal with.
    if (!keyed) guard->handshake->fail("Session disconnected");
  }
  if (address && keyed) {
    auto terminate = OxmIPPacket::create(PacketType::Terminate, session_id, *clock_);
    auto sent = co_await transport_->send_packet(std::move(terminate), *address);
    if (!sent) co_return fail(sent.error());
  }
  // From here on sends find no local entry and fail, and readers waiting on the session's channels
  // get no value.
  co_await channels_->remove(session_id);
  log::info(kTarget, "Disconnected session {}", session_id.to_string());
  co_return Result<void>{};
}

awaitable<std::vector<SessionSummary>> OxmIPClient::sessions() {
  std::vector<SessionSummary> out;
  auto entries = co_await channels_->entries();
  for (auto& [id, entry] : entries) {
    auto address = co_await session_address(id);
    // The session may have ended after the entries were copied; it is then left out rather than
    // listed without an address.
    if (!address) continue;
    auto channel_ids = co_await entry.manager->channel_ids();
    out.push_back({id, *address, entry.local, std::move(channel_ids)});
  }
  co_return out;
}

}  // namespace ovex::oxmip
