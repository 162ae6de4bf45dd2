/*
 * Runs the community's peer node on top of one OxmIP client. Connecting records a session for the
 * address and a channel for the session, broadcasting sends one encoded message along these
 * records, and receiving polls the client's own session list instead. A node is created, then
 * started, then used. The records sit behind separate asynchronous locks, and the list of
 * requested addresses is kept apart from the sessions, so it can name peers that never answered.
 */
#include "plinkor/oxmip_integration.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"

namespace ovex::plinkor {

namespace {
constexpr std::string_view kTarget = "ovex_browser_lib::plinkor::oxmip_integration";
}

PeerAddress to_peer_address(const oxmip::Endpoint& endpoint) {
  return PeerAddress{endpoint.address(), endpoint.port()};
}

std::string session_stats_text(const oxmip::SessionStats& stats) {
  // With nothing sent the loss is reported as 0.0%, where 0/0 would print as not-a-number. The
  // casts keep the fraction that integer division would drop.
  const double loss = stats.packets_sent == 0 ? 0.0
                                              : static_cast<double>(stats.packets_lost) /
                                                    static_cast<double>(stats.packets_sent) * 100.0;
  return fmt::format("RTT: {}ms, Loss: {:.1f}%, Sent: {}, Recv: {}", stats.rtt_ms, loss,
                     stats.packets_sent, stats.packets_received);
}

OxmIPNode::OxmIPNode(oxmip::Endpoint local_addr, std::shared_ptr<oxmip::OxmIPClient> client)
    : local_addr_(local_addr), client_(std::move(client)) {}

Result<std::shared_ptr<OxmIPNode>> OxmIPNode::create(std::uint16_t port, NodeOptions options) {
  const oxmip::Endpoint local(options.bind_address, port);
  log::info(kTarget, "[OxmIP] Creating Plinkor node on {}", oxmip::endpoint_text(local));
  auto client = oxmip::OxmIPClient::create(local, {options.executor, options.clock});
  // Uses new because the constructor is private and std::make_shared could not reach it.
  return std::shared_ptr<OxmIPNode>(new OxmIPNode(local, std::move(client)));
}

boost::asio::awaitable<Result<void>> OxmIPNode::start() {
  log::info(kTarget, "[OxmIP] Starting Plinkor node...");
  // The exchange tests and claims in one atomic step, so of two overlapping calls only one goes on
  // to the client. A failed start gives the claim back and may be tried again.
  if (started_.exchange(true)) co_return fail("Failed to get mutable client reference");
  auto started = co_await client_->start();
  if (!started) {
    started_.store(false);
    co_return fail(started.error());
  }
  log::info(kTarget, "[OxmIP] Plinkor node started on {}", oxmip::endpoint_text(local_addr_));
  co_return Result<void>{};
}

// Leaves started_ set, so a node that was started and then stopped refuses another start; its
// owner creates a new one.
boost::asio::awaitable<void> OxmIPNode::stop() {
  co_await client_->stop();
}

// The address is listed before the attempt, and only once however often it is asked for, so
// get_peers also shows peers whose connect failed.
boost::asio::awaitable<Result<Uuid>> OxmIPNode::connect_to_peer(oxmip::Endpoint address) {
  {
    // The inner block releases the lock before the network waits below, so a slow peer does not
    // block those who use the list.
    auto list = co_await peer_list_.write();
    if (std::find(list->begin(), list->end(), address) == list->end()) {
      list->push_back(address);
      log::info(kTarget, "[OxmIP] Added peer: {}", oxmip::endpoint_text(address));
    }
  }
  log::info(kTarget, "[OxmIP] Connecting to peer: {}", oxmip::endpoint_text(address));
  auto session = co_await client_->connect(address);
  if (!session) co_return fail(session.error());
  // "Connected" is said, and the peer counted, only once the peer has
  // answered and the channel is open, so a failed connect leaves no session
  // behind (an unanswered one is closed by the client) and keeps the address's
  // earlier session, if any.
  auto answered = co_await client_->wait_established(*session);
  if (!answered) co_return fail(answered.error());
  auto channel = co_await client_->open_channel(*session);
  // The session is already established here, so it has to be closed explicitly or it would stay
  // open without being recorded.
  if (!channel) {
    (void)co_await client_->disconnect(*session);
    co_return fail(channel.error());
  }
  {
    // The channel is stored before the session, so a broadcast that finds the new session also
    // finds its channel. Each lock is released before the next is taken, so no lock order arises
    // with broadcast, which holds both.
    auto channels = co_await peer_channels_.write();
    (*channels)[*session] = *channel;
  }
  {
    auto sessions = co_await peer_sessions_.write();
    (*sessions)[address] = *session;
  }
  log::info(kTarget, "[OxmIP] Connected to {} (session: {}, channel: {})",
            oxmip::endpoint_text(address), session->to_string(), *channel);
  co_return *session;
}

// The message is encoded once and the same bytes go to each peer. Success means it could be sent
// at all, not that anyone got it: a failed send is only logged, and with no peers the result is
// still success.
boost::asio::awaitable<Result<void>> OxmIPNode::broadcast(SyncMessage message) {
  log::debug(kTarget, "[OxmIP] Broadcasting message: {}", debug_text(message));
  auto encoded = encode_sync_message(message);
  if (!encoded) co_return fail("Failed to serialize message: " + encoded.error());
  // No peer would take it, so the broadcast fails instead of reporting success.
  if (auto fits = oxmip::check_message_size(encoded->size()); !fits)
    co_return fail("Failed to send message: " + fits.error());
  const oxmip::Bytes bytes(encoded->begin(), encoded->end());
  // Both read locks last until the final send, so the maps cannot change during the loop; a
  // connect that wants to record its peer waits that long.
  auto sessions = co_await peer_sessions_.read();
  auto channels = co_await peer_channels_.read();
  for (const auto& [address, session] : *sessions) {
    auto channel = channels->find(session);
    if (channel == channels->end()) continue;
    auto sent = co_await client_->send(session, channel->second, bytes);
    if (sent)
      log::debug(kTarget, "[OxmIP] Sent to {}", oxmip::endpoint_text(address));
    else
      log::warn(kTarget, "[OxmIP] Failed to send to {}: {}", oxmip::endpoint_text(address),
                sent.error());
  }
  co_return Result<void>{};
}

boost::asio::awaitable<std::optional<ReceivedSyncMessage>> OxmIPNode::receive() {
  // A peer can only send on a session it opened itself, so what peers say
  // arrives on the sessions they opened towards this node as well as on ours.
  auto sessions = co_await client_->sessions();
  if (sessions.empty()) co_return std::nullopt;
  // The starting point moves on by one with each call. With three sessions and a counter of 4 the
  // start is 1 and the order is 1, 2, 0.
  const std::size_t start = next_session_.fetch_add(1) % sessions.size();
  for (std::size_t k = 0; k < sessions.size(); ++k) {
    const auto& summary = sessions[(start + k) % sessions.size()];
    for (std::uint8_t channel : summary.channels) {
      auto bytes = co_await client_->try_recv(summary.session_id, channel);
      if (!bytes) continue;
      auto message = decode_sync_message(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!message) {
        log::warn(kTarget, "[OxmIP] Failed to deserialize message: {}", message.error());
        // The remaining channels of this session wait for a later call, so a peer sending
        // undecodable data cannot hold up the others.
        break;  // the next peer's queue
      }
      // The session may have ended since the list was taken, as each await lets other tasks run.
      // Without it there is no key to name the sender by, and the message is dropped.
      auto session = co_await client_->session_manager()->get_session(summary.session_id);
      if (!session) break;
      oxmip::VerifyingKey key{};
      {
        auto guard = co_await session->read();
        // Data is only delivered on sessions whose handshake was verified.
        if (!guard->keys) break;
        // Copied while the read lock is held, so the result does not point into a session that may
        // go away.
        key = guard->keys->peer_verifying_key;
      }
      log::debug(kTarget, "[OxmIP] Received from {}: {}", oxmip::endpoint_text(summary.address),
                 debug_text(*message));
      co_return ReceivedSyncMessage{std::move(*message), summary.address, summary.session_id, key};
    }
  }
  co_return std::nullopt;
}

// `post` is a reference that is read only when the awaitable runs, so it must stay alive until
// then.
boost::asio::awaitable<Result<void>> OxmIPNode::broadcast_post_created(const Post& post) {
  SyncMessage message(PostCreated{post, post.author_id});
  auto sent = co_await broadcast(std::move(message));
  co_return sent;
}

boost::asio::awaitable<std::size_t> OxmIPNode::connected_peer_count() {
  auto sessions = co_await peer_sessions_.read();
  co_return sessions->size();
}

boost::asio::awaitable<std::vector<PeerAddress>> OxmIPNode::get_peers() {
  auto list = co_await peer_list_.read();
  std::vector<PeerAddress> out;
  for (const auto& address : *list) out.push_back(to_peer_address(address));
  co_return out;
}

// A session the client no longer knows is left out, so the list can be shorter than
// connected_peer_count, which counts the recorded entries without asking the client.
boost::asio::awaitable<std::vector<std::pair<PeerAddress, std::string>>> OxmIPNode::get_stats() {
  std::vector<std::pair<PeerAddress, std::string>> out;
  auto sessions = co_await peer_sessions_.read();
  for (const auto& [address, session] : *sessions) {
    auto stats = co_await client_->session_manager()->get_stats(session);
    if (!stats) continue;
    out.emplace_back(to_peer_address(address), session_stats_text(*stats));
  }
  co_return out;
}

}  // namespace ovex::plinkor
