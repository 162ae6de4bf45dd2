/*
 * Keeps a table of peers over one OxmIP client and sends JSON envelopes to one peer or to a random
 * few. A join starts and stores the client, connects the bootstrap nodes and spawns two timed
 * tasks on one strand; a leave ends the tasks, disconnects the peers and stops the client.
 * Operations and tasks share one state object through a shared pointer, so a task can outlive the
 * network object, and a generation number tells it that its join is over. Adding a peer or sending
 * needs a stored client and fails without one.
 */
#include "oxmip_mesh/mesh.h"

#include <sodium.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_set>

#include "core/async_rw_lock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "oxmip/client.h"
#include "oxmip/peer_set.h"
#include "oxmip_mesh/socket_address.h"

namespace ovex::oxmip_mesh {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr std::string_view kTarget = "oxmip_mesh";

// What the mesh keeps about a peer beside its session and channel.
struct PeerFields {
  std::optional<std::uint64_t> latency_ms;
  // Unix seconds. It starts at the moment the peer is added, and a discovery round only ever moves
  // it forward.
  std::int64_t last_seen = 0;
  std::vector<std::string> capabilities;
};

// Peers by the id the mesh drew for each.
using PeerTable = oxmip::PeerSet<std::string, PeerFields>;

std::int64_t unix_seconds(const oxmip::Clock& clock) {
  return static_cast<std::int64_t>(clock.unix_millis() / 1000);
}

std::uint64_t whole_seconds(std::chrono::steady_clock::duration elapsed) {
  // A negative span would wrap to a huge unsigned number, so it reads as zero. Fractions are
  // dropped: 2.9 seconds give 2.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// The ids of the messages this mesh sent, oldest first.
struct MessageCache {
  // Both containers hold the same ids: the queue knows their age, the set finds duplicates. Change
  // them together.
  std::deque<std::string> order;
  std::unordered_set<std::string> ids;

  void insert(std::string id) {
    // A repeated id keeps its old place in the queue and so its old age.
    if (!ids.insert(id).second) return;
    order.push_back(std::move(id));
    while (order.size() > MESSAGE_CACHE_CAPACITY) {
      // The set entry goes first, since the key is a reference to the queue's front, which the pop
      // destroys. With 1024 ids held, the next new one pushes out the oldest.
      ids.erase(order.front());
      order.pop_front();
    }
  }
};

std::mt19937_64& shuffle_generator() {
  // One generator for each thread, seeded at its first use there, so no lock is needed. The
  // reference must not be kept across a co_await, after which the coroutine may run on another
  // thread.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

// Everything the network object, its running operations and its two tasks share. Whoever holds the
// shared pointer keeps it alive, which is why the tasks take this and not the network object.
struct MeshNetwork::State {
  State(MeshConfig c, MeshOptions o)
      : local_peer_id(Uuid::new_v4().to_string()),
        config(std::move(c)),
        executor(o.executor ? o.executor : Runtime::global().executor()),
        clock(o.clock ? o.clock : oxmip::system_clock()),
        discovery_interval(o.discovery_interval
                               ? *o.discovery_interval
                               : std::chrono::seconds(config.discovery_interval_secs)),
        probe_period(o.probe_period),
        // The mesh leaves a dropped peer's session to the session manager's
        // own expiry.
        peers(oxmip::LivenessRule{
            .clock = clock, .silence_limit = o.silence_limit, .remove_dropped_sessions = false}),
        stats(MeshStats{.local_peer_id = local_peer_id}) {}

  // Members are initialised in the order they are declared, and later ones read earlier ones: the
  // interval reads config, peers takes clock, stats copies local_peer_id. Keep that order when
  // moving fields.
  const std::string local_peer_id;
  const MeshConfig config;
  const asio::any_io_executor executor;
  const std::shared_ptr<const oxmip::Clock> clock;
  const std::chrono::steady_clock::duration discovery_interval;
  const std::chrono::steady_clock::duration probe_period;

  PeerTable peers;
  // Empty while not joined. Operations that use the client keep the read lock until they finish,
  // so a leave, which needs the write lock to take the client out, waits for them.
  AsyncRwLock<std::shared_ptr<oxmip::OxmIPClient>> client;
  AsyncRwLock<MessageCache> message_cache;
  AsyncRwLock<MeshStats> stats;
  std::atomic<bool> running{false};
  // Set by a join and emptied by a leave; while it is empty the uptime is not refreshed.
  AsyncRwLock<std::optional<oxmip::Clock::time_point>> start_time;

  // Joins and leaves take this for their whole run, so that at most one client
  // is bound and stored at a time.
  AsyncRwLock<bool> membership{false};
  // Each join's discovery task carries the generation it was started with and
  // ends once that is no longer current.
  std::atomic<std::uint64_t> generation{0};
  // Guards only the two timer pointers below. It is a plain blocking mutex, so it must not be held
  // across a co_await.
  std::mutex timer_mutex;
  std::shared_ptr<asio::steady_timer> discovery_timer;
  std::shared_ptr<asio::steady_timer> liveness_timer;

  // The running flag alone is not enough: after a leave and a quick new join it is true again, and
  // a task of the old join would carry on beside the new one.
  bool current(std::uint64_t join_generation) const {
    return running.load() && generation.load() == join_generation;
  }

  void cancel_discovery() {
    std::shared_ptr<asio::steady_timer> timers[2];
    {
      std::lock_guard lock(timer_mutex);
      // Moving the pointers out leaves the fields empty, so a second call finds nothing to cancel.
      // Each posted handler holds its own copy, which keeps the timer alive until it runs.
      timers[0] = std::move(discovery_timer);
      timers[1] = std::move(liveness_timer);
    }
    // The timers belong to the tasks' strand; cancelling from there cannot race
    // the tasks arming them.
    for (auto& timer : timers)
      if (timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }

  // Takes the table's read lock itself, so a caller must have released its write lock on the
  // table, or it would wait on itself.
  awaitable<std::size_t> peer_count() {
    auto table = co_await peers.read();
    co_return table->size();
  }
};

namespace {

// Peers are refreshed from their session's traffic before the stale test, so a
// peer that keeps answering (heartbeats, acknowledgements, data) stays; one that
// fell silent is dropped and its session closed, since nothing would use it. A
// peer whose session the client has closed (its Handshake was never answered)
// is dropped at once: nothing could reach it any more.
awaitable<void> discovery_round(std::shared_ptr<MeshNetwork::State> s) {
  // Counted before the drops further down, so the stored figure is the one from the start of the
  // round; get_stats counts afresh.
  const std::size_t n = co_await s->peer_count();
  std::optional<std::uint64_t> elapsed;
  {
    auto start = co_await s->start_time.read();
    if (*start) elapsed = whole_seconds(s->clock->now() - **start);
  }
  {
    auto stats = co_await s->stats.write();
    stats->peer_count = n;
    stats->discovery_rounds += 1;
    if (elapsed) stats->uptime_seconds = *elapsed;
  }

  const std::int64_t now = unix_seconds(*s->clock);
  std::unordered_set<std::string> closed;
  // Held to the end of the round, so that a leave cannot take the client out and stop it while its
  // sessions are being read.
  auto client_guard = co_await s->client.read();
  const std::shared_ptr<oxmip::OxmIPClient> client = *client_guard;
  if (client) {
    // Ids and sessions are copied out so that the table is not locked while the session manager is
    // awaited.
    std::vector<std::pair<std::string, Uuid>> sessions;
    {
      auto table = co_await s->peers.read();
      for (const auto& [id, peer] : *table) sessions.emplace_back(id, peer.session_id);
    }
    for (const auto& [id, session_id] : sessions) {
      auto session = co_await client->session_manager()->get_session(session_id);
      if (!session) {
        closed.insert(id);
        continue;
      }
      oxmip::Clock::time_point last_received;
      {
        auto guard = co_await session->read();
        last_received = guard->last_received;
      }
      const auto silent = static_cast<std::int64_t>(whole_seconds(s->clock->now() - last_received));
      // The session knows only a steady-clock time, so the silence is subtracted from the Unix
      // time: at second 1000, a peer quiet for 40 seconds was heard at 960.
      const std::int64_t heard = now - silent;
      auto table = co_await s->peers.write();
      // The table was unlocked in between, so the peer may be gone. A lookup with [] would put an
      // empty entry back.
      if (auto it = table->find(id); it != table->end())
        it->second.fields.last_seen = std::max(it->second.fields.last_seen, heard);
    }
  }

  // At second 1000 the cutoff is 700: a peer last seen at 700 stays, one at 699 goes.
  const std::int64_t cutoff = now - STALE_PEER_AFTER_SECS;
  // Collected first and erased afterwards, since erasing needs the write lock and would disturb
  // the walk over the table. Without a client nothing is in closed, and age alone decides.
  std::vector<std::pair<std::string, Uuid>> stale;
  {
    auto table = co_await s->peers.read();
    for (const auto& [id, peer] : *table)
      if (peer.fields.last_seen < cutoff || closed.contains(id))
        stale.emplace_back(id, peer.session_id);
  }
  for (const auto& [id, session_id] : stale) {
    {
      auto table = co_await s->peers.write();
      table->erase(id);
    }
    log::info(kTarget, "[Mesh] Removed stale peer: {}", id);
    // The table lock is released by now. The result is ignored because the session may already be
    // gone, as it is for the peers in closed.
    if (client) (void)co_await client->disconnect(session_id);
  }
}

// A peer that answers (heartbeats, acknowledgements, data) is probed again;
// one silent past the limit, or whose session the client closed, is dropped
// with its session, so that neither the table nor the peer count shows a peer
// that is gone.
awaitable<void> liveness_round(std::shared_ptr<MeshNetwork::State> s) {
  auto client_guard = co_await s->client.read();
  const std::shared_ptr<oxmip::OxmIPClient> client = *client_guard;
  if (!client) co_return;
  // The peer set does the probing and dropping; what is left here is to log the drops and, if
  // there were some, to store the new count.
  auto liveness = co_await s->peers.check_liveness(client);
  for (const auto& peer : liveness.dropped)
    log::info(kTarget, "[Mesh] Removed stale peer: {}", peer.key);
  if (liveness.dropped.empty()) co_return;
  const std::size_t n = co_await s->peer_count();
  auto stats = co_await s->stats.write();
  stats->peer_count = n;
}

// Runs `round` every `period` until the join that started it is over.
awaitable<void> every(std::shared_ptr<MeshNetwork::State> s,
                      std::shared_ptr<asio::steady_timer> timer, std::uint64_t join_generation,
                      std::chrono::steady_clock::duration period,
                      awaitable<void> (*round)(std::shared_ptr<MeshNetwork::State>)) {
  while (s->current(join_generation)) {
    // The full period passes before the first round too. With as_tuple a cancelled wait returns
    // its error instead of throwing, and the test after it decides whether to go on.
    timer->expires_after(period);
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    // The join may have ended during the sleep. A cancel that comes while a round is running finds
    // no wait to end; the loop condition stops the task then.
    if (!s->current(join_generation)) break;
    // The next wait begins only after the round returns, so one task's rounds never overlap and
    // their spacing is the period plus the round's own time.
    co_await round(s);
  }
}

awaitable<void> discovery_loop(std::shared_ptr<MeshNetwork::State> s,
                               std::shared_ptr<asio::steady_timer> timer,
                               std::uint64_t join_generation) {
  co_await every(s, std::move(timer), join_generation, s->discovery_interval, discovery_round);
  log::info(kTarget, "[Mesh] Discovery loop stopped");
}

}  // namespace

Json to_json(const MeshStats& stats) {
  Json out = Json::object();
  out["peer_count"] = stats.peer_count;
  out["bytes_sent"] = stats.bytes_sent;
  out["bytes_received"] = stats.bytes_received;
  out["messages_relayed"] = stats.messages_relayed;
  out["uptime_seconds"] = stats.uptime_seconds;
  out["discovery_rounds"] = stats.discovery_rounds;
  out["local_peer_id"] = stats.local_peer_id;
  out["listening"] = stats.listening;
  return out;
}

// Empty optional fields are written as null instead of being left out, so each peer has the same
// keys.
Json to_json(const MeshPeer& peer) {
  Json out = Json::object();
  out["peer_id"] = peer.peer_id;
  out["address"] = oxmip::endpoint_text(peer.address);
  out["session_id"] = peer.session_id ? Json(peer.session_id->to_string()) : Json(nullptr);
  out["channel_id"] = peer.channel_id ? Json(*peer.channel_id) : Json(nullptr);
  out["latency_ms"] = peer.latency_ms ? Json(*peer.latency_ms) : Json(nullptr);
  out["last_seen"] = peer.last_seen;
  out["capabilities"] = peer.capabilities;
  return out;
}

Json to_json(const MeshMessage& message) {
  Json out = Json::object();
  out["id"] = message.id;
  out["from"] = message.from;
  // Null marks a broadcast; otherwise this is the id the sender's own table has for the receiver.
  out["to"] = message.to ? Json(*message.to) : Json(nullptr);
  out["payload"] = message.payload;
  out["ttl"] = message.ttl;
  out["timestamp"] = message.timestamp;
  return out;
}

std::string encode(const MeshMessage& message) {
  // Every text in the envelope is a UUID, a peer id the mesh drew itself or
  // Base64, so the writer cannot meet invalid UTF-8.
  return to_json(message).dump();
}

std::string base64_standard(std::span<const std::uint8_t> bytes) {
  // The length includes a terminating NUL: 4 bytes give 8 characters and a size of 9. Empty input
  // gives 1, which the resize below turns into an empty string.
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

// Ten peers give a root of 3.16 and so 4 receivers; three peers give 2, one peer gives 1.
std::size_t broadcast_fan_out(std::size_t peer_count) {
  if (peer_count == 0) return 0;
  const double root = std::ceil(std::sqrt(static_cast<double>(peer_count)));
  // Converting a double that does not fit the integer type is undefined, so the comparison comes
  // before the cast.
  std::size_t k = root >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                      ? std::numeric_limits<std::size_t>::max()
                      : static_cast<std::size_t>(root);
  // The result never exceeds the peer count, which send_message needs when it cuts its list down
  // to this size.
  return std::clamp<std::size_t>(k, 1, peer_count);
}

MeshNetwork::MeshNetwork(MeshConfig config, MeshOptions options)
    : state_(std::make_shared<State>(std::move(config), std::move(options))) {}

MeshNetwork::~MeshNetwork() {
  // The discovery task holds the state, not this object; end it with us.
  state_->running.store(false);
  // The flag and the generation change before the timers are cancelled, so that a task woken by
  // the cancel already sees its join as over. Disconnecting the peers needs awaiting and is done
  // by leave().
  state_->generation.fetch_add(1);
  state_->cancel_discovery();
}

const std::string& MeshNetwork::local_peer_id() const {
  return state_->local_peer_id;
}

const MeshConfig& MeshNetwork::config() const {
  return state_->config;
}

awaitable<Result<void>> MeshNetwork::join(std::uint16_t listen_port) const {
  auto s = state_;
  // Held until the join returns, bootstrap nodes included; a leave called meanwhile waits. Testing
  // the flag under this lock keeps two joins from both passing.
  auto membership = co_await s->membership.write();
  if (s->running.load()) co_return fail("Already joined mesh network");

  const oxmip::Endpoint listen(asio::ip::address_v4::any(), listen_port);
  log::info(kTarget, "[Mesh] Joining network as peer {} on port {}", s->local_peer_id, listen_port);
  // The mesh reads nothing that peers send; its client drops their Data at
  // once (and counts it) instead of holding it for a reader that never comes.
  auto client = oxmip::OxmIPClient::create(
      listen, {s->executor, s->clock, oxmip::TransportOptions{.keep_received_data = false}});
  // Nothing has been stored yet, so a failed start leaves the mesh unjoined and join can be called
  // again.
  if (auto started = co_await client->start(); !started)
    co_return fail("Failed to start OxmIP client: " + started.error());

  {
    // Stored before the bootstrap loop, because add_peer_internal looks for the client here. The
    // block must close first: that call takes the read lock on the same slot.
    auto slot = co_await s->client.write();
    *slot = client;
  }
  s->running.store(true);
  // fetch_add returns the old value, hence the added one. The first join gets 1, its leave moves
  // the number to 2, and the next join gets 3.
  const std::uint64_t join_generation = s->generation.fetch_add(1) + 1;
  {
    auto start = co_await s->start_time.write();
    *start = s->clock->now();
  }
  {
    auto stats = co_await s->stats.write();
    stats->listening = true;
  }

  // Nodes are tried one after another, each until it answers or fails, so the join takes as long
  // as all of them together. A node that fails is logged and does not fail the join.
  for (const auto& entry : s->config.bootstrap_nodes) {
    auto address = parse_socket_address(entry);
    if (!address) continue;
    auto added = co_await add_peer_internal(*address);
    if (!added)
      log::warn(kTarget, "[Mesh] Failed to connect to bootstrap node {}: {}",
                oxmip::endpoint_text(*address), added.error());
  }

  // A timer must not be used from two threads at once. One strand for both tasks and for the
  // posted cancels keeps their handlers from running at the same time.
  auto strand = asio::make_strand(s->executor);
  auto timer = std::make_shared<asio::steady_timer>(strand);
  auto liveness = std::make_shared<asio::steady_timer>(strand);
  {
    // The timers are stored before the tasks are spawned, so that cancel_discovery can reach them
    // from the start.
    std::lock_guard lock(s->timer_mutex);
    s->discovery_timer = timer;
    s->liveness_timer = liveness;
  }
  asio::co_spawn(strand, discovery_loop(s, timer, join_generation), asio::detached);
  asio::co_spawn(strand, every(s, liveness, join_generation, s->probe_period, liveness_round),
                 asio::detached);

  log::info(kTarget, "[Mesh] Joined network with {} bootstrap nodes",
            s->config.bootstrap_nodes.size());
  co_return Result<void>{};
}

awaitable<void> MeshNetwork::leave() const {
  auto s = state_;
  auto membership = co_await s->membership.write();
  if (!s->running.load()) co_return;
  log::info(kTarget, "[Mesh] Leaving network...");
  // The tasks are told to end before anything is taken down. A round already under way holds the
  // client's read lock, and the write lock further down waits for it.
  s->running.store(false);
  s->generation.fetch_add(1);
  s->cancel_discovery();

  // Copied out so that the table stays unlocked while each disconnect is awaited.
  std::vector<Uuid> sessions;
  {
    auto table = co_await s->peers.read();
    for (const auto& [_, peer] : *table) sessions.push_back(peer.session_id);
  }
  {
    auto client = co_await s->client.read();
    if (*client)
      for (const Uuid& id : sessions) (void)co_await (*client)->disconnect(id);
  }
  {
    auto table = co_await s->peers.write();
    table->clear();
  }
  std::shared_ptr<oxmip::OxmIPClient> old;
  {
    auto slot = co_await s->client.write();
    // The move leaves the slot empty, so operations starting from here on report that the mesh is
    // not joined, and the client is stopped without the slot being locked.
    old = std::move(*slot);
  }
  // Stopping frees the port, so that a later join may bind it again.
  if (old) co_await old->stop();
  {
    auto start = co_await s->start_time.write();
    start->reset();
  }
  {
    auto stats = co_await s->stats.write();
    // Only these two fields go back. The byte totals, the round count and the last stored uptime
    // carry over into a later join.
    stats->peer_count = 0;
    stats->listening = false;
  }
  log::info(kTarget, "[Mesh] Left network");
}

awaitable<Result<std::string>> MeshNetwork::add_peer(std::string address) const {
  auto parsed = parse_socket_address(address);
  if (!parsed) co_return fail("Invalid address '" + address + "': " + parsed.error());
  co_return co_await add_peer_internal(*parsed);
}

awaitable<Result<std::string>> MeshNetwork::add_peer_internal(oxmip::Endpoint address) const {
  auto s = state_;
  // Kept through the connect and the wait for an answer, so the client cannot be taken out
  // halfway; a leave waits for as long as that lasts.
  auto client_guard = co_await s->client.read();
  const auto& client = *client_guard;
  if (!client) co_return fail("Mesh not joined - call join() first");
  // With the default limit of 64, a table of 63 peers lets one more in and a table of 64 refuses.
  if (co_await s->peer_count() >= s->config.max_peers) co_return fail("Max peer limit reached");

  auto session = co_await client->connect(address);
  if (!session) co_return fail(session.error());
  // A peer is added only once it has answered: an address where nothing
  // listens is an error here, not a table entry that every broadcast would
  // then wait on.
  if (auto answered = co_await client->wait_established(*session); !answered) {
    (void)co_await client->disconnect(*session);
    co_return fail(answered.error());
  }
  // Like the failed wait above, a failure here disconnects the session before returning, so that
  // no session is left without a table entry.
  auto channel = co_await client->open_channel(*session);
  if (!channel) {
    (void)co_await client->disconnect(*session);
    co_return fail(channel.error());
  }

  // The id is drawn here and not learned from the other side, so it is not the peer's own
  // local_peer_id and has meaning only in this mesh. The table is not searched for the address.
  std::string peer_id = Uuid::new_v4().to_string();
  const std::int64_t now = unix_seconds(*s->clock);
  {
    // Starting last_seen at the present second gives a new peer the full stale limit. The block
    // ends before the count below, which locks the table again.
    auto table = co_await s->peers.write();
    (*table)[peer_id] =
        PeerTable::Peer{peer_id, address, *session, *channel, {std::nullopt, now, {}}};
  }
  const std::size_t n = co_await s->peer_count();
  {
    auto stats = co_await s->stats.write();
    stats->peer_count = n;
  }
  log::info(kTarget, "[Mesh] Added peer {} at {}", peer_id, oxmip::endpoint_text(address));
  co_return peer_id;
}

awaitable<Result<void>> MeshNetwork::send_message(std::optional<std::string> to,
                                                  std::vector<std::uint8_t> payload) const {
  auto s = state_;
  // The reference below points into the locked slot, so the guard has to live as long as the
  // client is used.
  auto client_guard = co_await s->client.read();
  const auto& client = *client_guard;
  if (!client) co_return fail("Mesh not joined");

  MeshMessage message;
  message.id = Uuid::new_v4().to_string();
  {
    // Recorded before the checks below, so the id of a message that is refused afterwards is held
    // as well.
    auto cache = co_await s->message_cache.write();
    cache->insert(message.id);
  }
  message.from = s->local_peer_id;
  message.to = to;
  message.payload = base64_standard(payload);
  message.ttl = MESH_MESSAGE_TTL;
  message.timestamp = unix_seconds(*s->clock);
  const std::string text = encode(message);
  const oxmip::Bytes bytes(text.begin(), text.end());
  // Counts the whole envelope, not the payload: 300 payload bytes are already 400 Base64
  // characters before the other fields. The size test and bytes_sent both use this measure.
  const std::uint64_t length = bytes.size();
  // Refused here rather than by every peer, and a broadcast must not report success.
  if (auto fits = oxmip::check_message_size(bytes.size()); !fits) co_return fits;

  // Held until the last send is done. The broadcast list keeps pointers into the table, which a
  // removal in between would leave dangling.
  auto table = co_await s->peers.read();
  if (to) {
    auto it = table->find(*to);
    if (it == table->end()) co_return fail("Peer " + *to + " not found");
    auto sent = co_await client->send(it->second.session_id, it->second.channel_id, bytes);
    if (!sent) co_return fail(sent.error());
    // Reached only after a successful send. A direct message adds to bytes_sent but not to
    // messages_relayed, which counts broadcast sends.
    auto stats = co_await s->stats.write();
    stats->bytes_sent += length;
    co_return Result<void>{};
  }

  std::vector<const PeerTable::Peer*> chosen;
  chosen.reserve(table->size());
  for (const auto& [_, peer] : *table) chosen.push_back(&peer);
  const std::size_t k = broadcast_fan_out(chosen.size());
  // Shuffling and then cutting the list gives a random choice without repeats: of ten peers, four
  // are sent to. With an empty table the list stays empty and the call succeeds.
  std::shuffle(chosen.begin(), chosen.end(), shuffle_generator());
  chosen.resize(k);
  for (const PeerTable::Peer* peer : chosen) {
    auto sent = co_await client->send(peer->session_id, peer->channel_id, bytes);
    if (!sent) {
      // One peer's failure does not stop the others and does not change the result, which stays a
      // success.
      log::warn(kTarget, "[Mesh] Failed to send to peer {}: {}", peer->key, sent.error());
      continue;
    }
    {
      auto stats = co_await s->stats.write();
      stats->bytes_sent += length;
    }
    {
      auto stats = co_await s->stats.write();
      stats->messages_relayed += 1;
    }
  }
  co_return Result<void>{};
}

// Contacts no one and drops no one: it counts the table and raises the same round counter as the
// discovery task.
awaitable<std::uint64_t> MeshNetwork::discover_peers() const {
  auto s = state_;
  const std::size_t n = co_await s->peer_count();
  log::info(kTarget, "[Mesh] Discovery round - currently {} peers connected", n);
  {
    auto stats = co_await s->stats.write();
    stats->discovery_rounds += 1;
  }
  co_return n;
}

awaitable<MeshStats> MeshNetwork::get_stats() const {
  auto s = state_;
  MeshStats copy;
  {
    auto stats = co_await s->stats.read();
    copy = *stats;
  }
  // The stored count and uptime are only as fresh as the last update, so both are worked out again
  // on the copy. The locks are taken one after another, so the fields can come from slightly
  // different moments.
  copy.peer_count = co_await s->peer_count();
  {
    auto start = co_await s->start_time.read();
    // While not joined there is no start time, and the uptime stays at the last stored value.
    if (*start) copy.uptime_seconds = whole_seconds(s->clock->now() - **start);
  }
  co_return copy;
}

awaitable<std::vector<MeshPeer>> MeshNetwork::get_peers() const {
  // The caller gets copies, so the list stays valid after the lock is released but does not follow
  // later changes.
  auto table = co_await state_->peers.read();
  std::vector<MeshPeer> out;
  out.reserve(table->size());
  for (const auto& [_, peer] : *table)
    out.push_back({peer.key, peer.address, peer.session_id, peer.channel_id, peer.fields.latency_ms,
                   peer.fields.last_seen, peer.fields.capabilities});
  co_return out;
}

awaitable<std::optional<oxmip::Endpoint>> MeshNetwork::local_address() const {
  auto client = co_await state_->client.read();
  if (!*client) co_return std::nullopt;
  co_return (*client)->local_address();
}

awaitable<std::shared_ptr<oxmip::OxmIPClient>> MeshNetwork::client() const {
  auto client = co_await state_->client.read();
  // The returned pointer keeps the client object alive past a leave, but by then it has been
  // stopped.
  co_return *client;
}

awaitable<void> MeshNetwork::run_liveness_round() const {
  co_await liveness_round(state_);
}

// Does not need a join: without a client the round is still counted, and peers are judged by age
// alone.
awaitable<void> MeshNetwork::run_discovery_round() const {
  co_await discovery_round(state_);
}

awaitable<std::size_t> MeshNetwork::cached_message_ids() const {
  auto cache = co_await state_->message_cache.read();
  // The set and the queue hold the same ids, so either size would do; it stays at or below
  // MESSAGE_CACHE_CAPACITY.
  co_return cache->ids.size();
}

}  // namespace ovex::oxmip_mesh
