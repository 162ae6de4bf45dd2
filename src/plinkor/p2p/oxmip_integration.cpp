#include "plinkor/p2p/oxmip_integration.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <optional>

#include "core/close_on_exec.h"
#include "core/interval.h"
#include "core/log.h"
#include "core/runtime.h"

namespace ovex::plinkor {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "ovex_browser_lib::plinkor::oxmip_integration";
}

PeerAddress to_peer_address(const oxmip::Endpoint& endpoint) {
  return PeerAddress{endpoint.address(), endpoint.port()};
}

std::string session_stats_text(const oxmip::SessionStats& stats, PeerCounts counts) {
  const auto& data = stats.delivery;
  const bool measured = stats.probes_answered > 0 || data.data_acked > 0;
  const std::string rtt = measured ? fmt::format("{}ms", stats.rtt_ms) : "not measured";
  // Each Data packet sent again stands for one lost on the way (or late).
  const std::uint64_t lost = stats.packets_lost + data.data_resent;
  const std::uint64_t tried =
      stats.probes_answered + stats.packets_lost + data.data_sent + data.data_resent;
  const std::string loss =
      tried == 0
          ? "not measured"
          : fmt::format("{:.1f}%", static_cast<double>(lost) / static_cast<double>(tried) * 100.0);
  std::string text =
      fmt::format("RTT: {}, Loss: {}, Sent: {}, Recv: {}, Acked: {}, Resent: {}, Given up: {}", rtt,
                  loss, stats.packets_sent, stats.packets_received, data.data_acked,
                  data.data_resent, data.messages_given_up);
  if (counts.refused > 0) text += fmt::format(", Refused: {}", counts.refused);
  if (counts.not_its_name > 0) text += fmt::format(", Not its name: {}", counts.not_its_name);
  if (counts.past_bounds > 0) text += fmt::format(", Past its bounds: {}", counts.past_bounds);
  if (counts.incomplete > 0) text += fmt::format(", Incomplete: {}", counts.incomplete);
  if (counts.not_delivered > 0) text += fmt::format(", Not delivered: {}", counts.not_delivered);
  return text;
}

OxmIPNode::OxmIPNode(oxmip::Endpoint local_addr, std::shared_ptr<oxmip::OxmIPClient> client,
                     std::shared_ptr<DeliveryLedger> ledger, NodeOptions options)
    : local_addr_(local_addr),
      client_(std::move(client)),
      ledger_(std::move(ledger)),
      options_(std::move(options)),
      peers_(oxmip::LivenessRule{options_.clock, options_.silence_limit}) {}

Result<std::shared_ptr<OxmIPNode>> OxmIPNode::create(std::uint16_t port, NodeOptions options) {
  const oxmip::Endpoint local(options.bind_address, port);
  log::info(kTarget, "[OxmIP] Creating Plinkor node on {}", oxmip::endpoint_text(local));
  if (!options.executor) options.executor = Runtime::global().executor();
  if (!options.clock) options.clock = oxmip::system_clock();
  oxmip::ClientOptions client_options{options.executor, options.clock};
  client_options.signing_seed = options.signing_seed;
  client_options.transport = options.transport;
  auto ledger = std::make_shared<DeliveryLedger>(options.clock);
  client_options.transport.on_given_up = [ledger](const oxmip::GivenUpData& data) {
    const std::string label = ledger->given_up(data);
    log::warn(kTarget, "[OxmIP] Could not deliver {} to {}: no answer; given up", label,
              oxmip::endpoint_text(data.address));
  };
  auto client = oxmip::OxmIPClient::create(local, std::move(client_options));
  return std::shared_ptr<OxmIPNode>(
      new OxmIPNode(local, std::move(client), std::move(ledger), std::move(options)));
}

boost::asio::awaitable<Result<void>> OxmIPNode::start() {
  log::info(kTarget, "[OxmIP] Starting Plinkor node...");
  if (started_.exchange(true)) co_return fail("Failed to get mutable client reference");
  auto started = co_await client_->start();
  if (!started) {
    started_.store(false);
    co_return fail(started.error());
  }
  asio::co_spawn(options_.executor,
                 supervise_loop(weak_from_this(), options_.executor, options_.probe_period),
                 asio::detached);
  log::info(kTarget, "[OxmIP] Plinkor node started on {}", oxmip::endpoint_text(local_addr_));
  co_return Result<void>{};
}

boost::asio::awaitable<void> OxmIPNode::stop() {
  stopped_.store(true);
  co_await client_->stop();
}

boost::asio::awaitable<Result<Uuid>> OxmIPNode::connect_to_peer(oxmip::Endpoint address) {
  bool newly_kept = false;
  {
    auto list = co_await peer_list_.write();
    if (std::find(list->begin(), list->end(), address) == list->end()) {
      if (list->size() >= MAX_KEPT_PEERS)
        co_return fail(fmt::format("This node keeps {} peers already", MAX_KEPT_PEERS));
      list->push_back(address);
      newly_kept = true;
      log::info(kTarget, "[OxmIP] Added peer: {}", oxmip::endpoint_text(address));
    }
  }
  // Marked as dialling, so that supervision does not dial the same address
  // beside this call.
  bool marked = false;
  {
    std::lock_guard lock(dial_mutex_);
    marked = dialing_.insert(address).second;
    forgotten_.erase(address);
  }
  auto session = co_await dial(address);
  {
    std::lock_guard lock(dial_mutex_);
    if (marked) dialing_.erase(address);
    // Added by the user: kept however long it is gone.
    if (session) callers_.erase(address);
  }
  if (!session && newly_kept) {
    // The caller is told it failed; a peer that never answered is not kept
    // behind their back to be dialled for ever.
    auto list = co_await peer_list_.write();
    std::erase(*list, address);
  }
  co_return session;
}

boost::asio::awaitable<bool> OxmIPNode::keep_peer(oxmip::Endpoint address, std::size_t limit) {
  auto list = co_await peer_list_.write();
  if (std::find(list->begin(), list->end(), address) != list->end()) {
    std::lock_guard lock(dial_mutex_);
    callers_.erase(address);
    co_return true;
  }
  if (list->size() >= std::min(limit, MAX_KEPT_PEERS)) co_return false;
  list->push_back(address);
  log::info(kTarget, "[OxmIP] Added peer: {}", oxmip::endpoint_text(address));
  co_return true;
}

boost::asio::awaitable<bool> OxmIPNode::keep_caller(oxmip::Endpoint address) {
  // Callers fill at most half the table, so that whoever connects here
  // cannot leave the user no room for the peers they add.
  {
    auto list = co_await peer_list_.write();
    if (std::find(list->begin(), list->end(), address) == list->end()) {
      if (list->size() >= MAX_KEPT_PEERS / 2) co_return false;
      list->push_back(address);
      std::lock_guard lock(dial_mutex_);
      callers_[address] = options_.clock->now();
      log::info(kTarget, "[OxmIP] Added peer: {}", oxmip::endpoint_text(address));
      co_return true;
    }
  }
  std::lock_guard lock(dial_mutex_);
  if (auto it = callers_.find(address); it != callers_.end()) it->second = options_.clock->now();
  co_return true;
}

void OxmIPNode::count_refused(const oxmip::Endpoint& address, Refusal why, std::uint64_t count) {
  std::lock_guard lock(refused_mutex_);
  auto it = refused_.find(address);
  if (it == refused_.end()) {
    // Senders that come and go must not grow the table: the address with
    // the fewest refusals makes room.
    if (refused_.size() >= MAX_COUNTED_ADDRESSES) {
      auto fewest = std::min_element(
          refused_.begin(), refused_.end(),
          [](const auto& a, const auto& b) { return a.second.total < b.second.total; });
      refused_.erase(fewest);
    }
    it = refused_.emplace(address, RefusedCounts{}).first;
  }
  it->second.total += count;
  if (why == Refusal::NotItsName) it->second.not_its_name += count;
  if (why == Refusal::PastBounds) it->second.past_bounds += count;
}

std::uint64_t OxmIPNode::refused_from(const oxmip::Endpoint& address) const {
  return refusals_from(address).total;
}

RefusedCounts OxmIPNode::refusals_from(const oxmip::Endpoint& address) const {
  std::lock_guard lock(refused_mutex_);
  auto it = refused_.find(address);
  return it == refused_.end() ? RefusedCounts{} : it->second;
}

boost::asio::awaitable<std::vector<oxmip::Endpoint>> OxmIPNode::kept_peers() {
  auto list = co_await peer_list_.read();
  co_return *list;
}

boost::asio::awaitable<Result<Uuid>> OxmIPNode::dial(oxmip::Endpoint address) {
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
  if (!channel) {
    (void)co_await client_->disconnect(*session);
    co_return fail(channel.error());
  }
  std::optional<Uuid> replaced;
  {
    auto peers = co_await peers_.write();
    auto& entry = (*peers)[address];
    if (!entry.session_id.is_nil() && entry.session_id != *session) replaced = entry.session_id;
    entry = {address, address, *session, *channel};
  }
  if (replaced) {
    // The newer session carries the traffic; the older one would only linger.
    (void)co_await client_->disconnect(*replaced);
    co_await client_->session_manager()->remove(*replaced);
  }
  // The first probe goes at once, so that the round trip is known as soon as
  // the peer is shown.
  (void)co_await client_->probe(*session);
  log::info(kTarget, "[OxmIP] Connected to {} (session: {}, channel: {})",
            oxmip::endpoint_text(address), session->to_string(), *channel);
  co_return *session;
}

boost::asio::awaitable<void> OxmIPNode::supervise_loop(std::weak_ptr<OxmIPNode> node,
                                                       asio::any_io_executor executor,
                                                       std::chrono::steady_clock::duration period) {
  Interval interval(executor, period);
  while (true) {
    co_await interval.tick();
    auto self = node.lock();
    if (!self || self->stopped_.load()) break;
    co_await self->supervise_once();
  }
}

boost::asio::awaitable<void> OxmIPNode::supervise_once() {
  if (stopped_.load()) co_return;
  co_await drop_silent_peers();
  co_await take_in_callers();
  co_await forget_gone_callers();
  co_await start_due_dials();
}

boost::asio::awaitable<void> OxmIPNode::drop_silent_peers() {
  auto liveness = co_await peers_.check_liveness(client_);
  for (const auto& [address, error] : liveness.unprobed)
    log::debug(kTarget, "[OxmIP] Could not probe {}: {}", oxmip::endpoint_text(address), error);
  for (const auto& peer : liveness.dropped)
    log::info(kTarget, "[OxmIP] Peer {} stopped answering; dialling it again",
              oxmip::endpoint_text(peer.address));
}

boost::asio::awaitable<void> OxmIPNode::take_in_callers() {
  // A peer that opened a session here and proved its address can be written
  // to at that address; it is dialled back so that this node's broadcasts
  // reach it. Sessions of callers that have been silent past the point where
  // the transport's own heartbeats would have been answered are closed.
  for (const auto& summary : co_await client_->sessions()) {
    if (summary.local) continue;
    auto session = co_await client_->session_manager()->get_session(summary.session_id);
    if (!session) continue;
    bool usable = false;
    bool lost = false;
    {
      auto guard = co_await session->read();
      usable = guard->address_proved && guard->keys && !peers_.rule().silent(*guard);
      lost = guard->is_connection_lost(*options_.clock);
    }
    if (lost) {
      (void)co_await client_->disconnect(summary.session_id);
      co_await client_->session_manager()->remove(summary.session_id);
      continue;
    }
    if (!usable || summary.channels.empty()) continue;
    bool forgotten = false;
    {
      std::lock_guard lock(dial_mutex_);
      forgotten = forgotten_.contains(summary.address);
    }
    if (forgotten) {
      (void)co_await client_->disconnect(summary.session_id);
      co_await client_->session_manager()->remove(summary.session_id);
      continue;
    }
    (void)co_await keep_caller(summary.address);
  }
}

boost::asio::awaitable<bool> OxmIPNode::forget_peer(oxmip::Endpoint address) {
  bool known = false;
  {
    auto list = co_await peer_list_.write();
    known = std::erase(*list, address) > 0;
  }
  {
    std::lock_guard lock(dial_mutex_);
    callers_.erase(address);
    next_dial_.erase(address);
    forgotten_.insert(address);
  }
  std::optional<Uuid> ours;
  {
    auto peers = co_await peers_.write();
    if (auto it = peers->find(address); it != peers->end()) {
      ours = it->second.session_id;
      peers->erase(it);
    }
  }
  // The peer's own sessions towards this node end too, or its messages would
  // go on arriving through them.
  for (const auto& summary : co_await client_->sessions()) {
    if (summary.address != address) continue;
    known = true;
    (void)co_await client_->disconnect(summary.session_id);
    co_await client_->session_manager()->remove(summary.session_id);
  }
  known = known || ours.has_value();
  if (known) log::info(kTarget, "[OxmIP] Forgot peer {}", oxmip::endpoint_text(address));
  co_return known;
}

bool OxmIPNode::is_own_address(const oxmip::Endpoint& address) const {
  const oxmip::Endpoint bound = bound_address();
  if (address.port() != bound.port()) return false;
  const auto ip = address.address();
  if (ip.is_unspecified()) return true;
  if (!bound.address().is_unspecified()) return ip == bound.address();
  // The kernel delivers to this machine exactly the addresses a socket can be
  // bound to. Whether a loopback-range address is one of them depends on the
  // routes (a host can reach another on 127.0.1.2), so the kernel is asked.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket probe(io);
  boost::system::error_code error;
  error = open_close_on_exec(probe,
                             ip.is_v4() ? boost::asio::ip::udp::v4() : boost::asio::ip::udp::v6());
  if (error) return false;
  probe.bind(boost::asio::ip::udp::endpoint(ip, 0), error);
  return !error;
}

boost::asio::awaitable<void> OxmIPNode::forget_gone_callers() {
  std::vector<oxmip::Endpoint> gone;
  {
    auto peers = co_await peers_.read();
    const auto now = options_.clock->now();
    std::lock_guard lock(dial_mutex_);
    for (auto it = callers_.begin(); it != callers_.end();) {
      if (peers->contains(it->first)) {
        it->second = now;
      } else if (now - it->second > options_.caller_kept_for) {
        gone.push_back(it->first);
        next_dial_.erase(it->first);
        it = callers_.erase(it);
        continue;
      }
      ++it;
    }
  }
  if (gone.empty()) co_return;
  auto list = co_await peer_list_.write();
  for (const auto& address : gone) {
    std::erase(*list, address);
    log::info(kTarget, "[OxmIP] Peer {} has not answered for a while; no longer dialled",
              oxmip::endpoint_text(address));
  }
}

boost::asio::awaitable<void> OxmIPNode::start_due_dials() {
  std::vector<oxmip::Endpoint> due;
  {
    auto list = co_await peer_list_.read();
    auto peers = co_await peers_.read();
    const auto now = options_.clock->now();
    std::lock_guard lock(dial_mutex_);
    for (const auto& address : *list) {
      if (peers->contains(address) || dialing_.contains(address)) continue;
      auto next = next_dial_.find(address);
      if (next != next_dial_.end() && next->second > now) continue;
      dialing_.insert(address);
      due.push_back(address);
    }
  }
  // Each dial waits for its answer on its own, so that one dead peer holds up
  // neither the probes nor the other dials.
  for (const auto& address : due)
    asio::co_spawn(options_.executor, redial(shared_from_this(), address), asio::detached);
}

boost::asio::awaitable<void> OxmIPNode::redial(std::shared_ptr<OxmIPNode> self,
                                               oxmip::Endpoint address) {
  auto session = co_await self->dial(address);
  if (!session)
    log::debug(kTarget, "[OxmIP] Peer {} did not answer: {}", oxmip::endpoint_text(address),
               session.error());
  bool kept = false;
  {
    auto list = co_await self->peer_list_.read();
    kept = std::find(list->begin(), list->end(), address) != list->end();
  }
  std::lock_guard lock(self->dial_mutex_);
  self->dialing_.erase(address);
  // A peer forgotten while it was dialled is not dialled again.
  if (kept) self->next_dial_[address] = self->options_.clock->now() + self->options_.redial_period;
}

boost::asio::awaitable<Result<std::size_t>> OxmIPNode::broadcast(SyncMessage message) {
  log::debug(kTarget, "[OxmIP] Broadcasting message: {}", debug_text(message));
  auto encoded = encode_sync_message(message);
  if (!encoded) co_return fail("Failed to serialize message: " + encoded.error());
  // No peer would take it, so the broadcast fails instead of reporting success.
  if (auto fits = oxmip::check_message_size(encoded->size()); !fits)
    co_return fail("Failed to send message: " + fits.error());
  const oxmip::Bytes bytes(encoded->begin(), encoded->end());
  const std::string label = record_label(message);
  // A copy: a send may wait for room in a peer's window, and nobody else
  // must wait for the peer set meanwhile.
  auto peers = co_await peers_.snapshot();
  std::size_t reached = 0;
  std::string last_error;
  for (const auto& peer : peers) {
    const oxmip::Endpoint& address = peer.key;
    auto sent = co_await client_->send_message(peer.session_id, peer.channel_id, bytes);
    if (!sent) {
      last_error = sent.error();
      log::warn(kTarget, "[OxmIP] Failed to send {} to {}: {}", label,
                oxmip::endpoint_text(address), sent.error());
      continue;
    }
    ledger_->sent(*sent, address, label);
    ++reached;
    log::debug(kTarget, "[OxmIP] Sent to {}", oxmip::endpoint_text(address));
  }
  if (reached == 0 && !peers.empty()) co_return fail("Failed to send message: " + last_error);
  co_return reached;
}

boost::asio::awaitable<std::optional<ReceivedSyncMessage>> OxmIPNode::receive() {
  // A peer can only send on a session it opened itself, so what peers say
  // arrives on the sessions they opened towards this node as well as on ours.
  auto sessions = co_await client_->sessions();
  if (sessions.empty()) co_return std::nullopt;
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
        break;  // the next peer's queue
      }
      auto session = co_await client_->session_manager()->get_session(summary.session_id);
      if (!session) break;
      oxmip::VerifyingKey key{};
      {
        auto guard = co_await session->read();
        // Data is only delivered on sessions whose handshake was verified.
        if (!guard->keys) break;
        key = guard->keys->peer_verifying_key;
      }
      log::debug(kTarget, "[OxmIP] Received from {}: {}", oxmip::endpoint_text(summary.address),
                 debug_text(*message));
      co_return ReceivedSyncMessage{std::move(*message), summary.address, summary.session_id, key};
    }
  }
  co_return std::nullopt;
}

boost::asio::awaitable<Result<void>> OxmIPNode::broadcast_post_created(const Post& post) {
  SyncMessage message(PostCreated{post, post.author_id});
  auto sent = co_await broadcast(std::move(message));
  if (!sent) co_return fail(sent.error());
  co_return Result<void>{};
}

boost::asio::awaitable<std::size_t> OxmIPNode::connected_peer_count() {
  auto peers = co_await peers_.read();
  co_return peers->size();
}

boost::asio::awaitable<std::vector<PeerAddress>> OxmIPNode::get_peers() {
  // Only peers that answer: an address that never answered or fell silent is
  // no connected peer, whatever it was asked to be.
  std::vector<oxmip::Endpoint> kept;
  {
    auto list = co_await peer_list_.read();
    kept = *list;
  }
  auto peers = co_await peers_.read();
  std::vector<PeerAddress> out;
  for (const auto& address : kept)
    if (peers->contains(address)) out.push_back(to_peer_address(address));
  for (const auto& [address, _] : *peers)
    if (std::find(kept.begin(), kept.end(), address) == kept.end())
      out.push_back(to_peer_address(address));
  co_return out;
}

boost::asio::awaitable<std::vector<std::pair<PeerAddress, std::string>>> OxmIPNode::get_stats() {
  // Messages the transport could not take in, on every session from the
  // peer's address (its messages come on the session it opened here).
  std::map<oxmip::Endpoint, std::uint64_t> incomplete;
  for (const auto& summary : co_await client_->sessions()) {
    auto stats = co_await client_->session_manager()->get_stats(summary.session_id);
    if (stats) incomplete[summary.address] += stats->messages_dropped;
  }
  auto peers = co_await peers_.snapshot();
  std::vector<std::pair<PeerAddress, std::string>> out;
  for (const auto& peer : peers) {
    const oxmip::Endpoint& address = peer.key;
    auto stats = co_await client_->session_manager()->get_stats(peer.session_id);
    if (!stats) continue;
    const auto refused = refusals_from(address);
    const PeerCounts counts{refused.total, incomplete[address], ledger_->not_delivered_to(address),
                            refused.not_its_name, refused.past_bounds};
    out.emplace_back(to_peer_address(address), session_stats_text(*stats, counts));
  }
  // A peer this node does not reach stays in view with what it was not
  // given, and with what it sent that was refused: a caller that floods may
  // never answer the dial back, and the user still sees what it did.
  std::map<oxmip::Endpoint, PeerCounts> unreached;
  for (const auto& [address, count] : ledger_->not_delivered())
    unreached[address].not_delivered = count;
  {
    std::lock_guard lock(refused_mutex_);
    for (const auto& [address, refused] : refused_) {
      auto& counts = unreached[address];
      counts.refused = refused.total;
      counts.not_its_name = refused.not_its_name;
      counts.past_bounds = refused.past_bounds;
    }
  }
  for (const auto& [address, counts] : unreached) {
    const bool shown = std::any_of(peers.begin(), peers.end(),
                                   [&](const auto& peer) { return peer.key == address; });
    if (shown) continue;
    std::string text = "Not connected";
    if (counts.refused > 0) text += fmt::format(", Refused: {}", counts.refused);
    if (counts.not_its_name > 0) text += fmt::format(", Not its name: {}", counts.not_its_name);
    if (counts.past_bounds > 0) text += fmt::format(", Past its bounds: {}", counts.past_bounds);
    if (counts.not_delivered > 0) text += fmt::format(", Not delivered: {}", counts.not_delivered);
    out.emplace_back(to_peer_address(address), std::move(text));
  }
  co_return out;
}

}  // namespace ovex::plinkor
