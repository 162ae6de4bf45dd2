#include "plinkor/p2p/p2p_commands.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "oxmip_mesh/socket_address.h"
#include "plinkor/app_state.h"
#include "plinkor/local_identity.h"

namespace ovex::plinkor {

namespace {

using boost::asio::awaitable;
using State = std::shared_ptr<AppState>;

constexpr std::string_view kTarget = "ovex_browser_lib::plinkor::commands";

awaitable<std::shared_ptr<PeerBook>> peer_book(const AppState& state) {
  auto slot = co_await state.peer_book.read();
  co_return *slot;
}

// The peers kept from earlier runs become the node's, and are dialled now.
awaitable<void> dial_kept_peers(const AppState& state, std::shared_ptr<OxmIPNode> node) {
  auto book = co_await peer_book(state);
  if (!book) co_return;
  auto kept = book->addresses();
  if (!kept) {
    log::warn(kTarget, "[OxmIP] Could not read the kept peers: {}", kept.error());
    co_return;
  }
  for (const auto& text : *kept) {
    auto address = oxmip_mesh::parse_socket_address(text);
    if (!address) continue;
    (void)co_await node->keep_peer(*address);
  }
  co_await node->supervise_once();
}

// The answer for a node with its engine that already runs on `port`.
awaitable<std::optional<std::string>> running_node_text(const AppState& state, std::uint16_t port) {
  if (port == 0) co_return std::nullopt;
  std::shared_ptr<OxmIPNode> running;
  {
    auto slot = co_await state.p2p_node.read();
    running = std::dynamic_pointer_cast<OxmIPNode>(*slot);
  }
  bool with_engine = false;
  {
    auto slot = co_await state.sync_engine.read();
    with_engine = *slot != nullptr;
  }
  if (!running || !with_engine || running->local_address().port() != port) co_return std::nullopt;
  co_return "OxmIP node and sync engine started on " +
      oxmip::endpoint_text(running->local_address());
}

AsyncRwLock<bool>& start_gate() {
  static AsyncRwLock<bool> gate{false};
  return gate;
}

awaitable<std::shared_ptr<LocalIdentity>> profile_identity(const AppState& state) {
  auto slot = co_await state.identity.read();
  co_return std::dynamic_pointer_cast<LocalIdentity>(*slot);
}

// The node's key, derived from the profile's identity when it is known, so
// that peers know this copy again after a restart.
std::optional<oxmip::SecretBytes<32>> node_seed(const std::shared_ptr<LocalIdentity>& identity) {
  if (!identity) {
    log::warn(kTarget,
              "[OxmIP] No local identity yet: the node has a key of this run only, and the "
              "posts made here go unsigned, so peers refuse them");
    return std::nullopt;
  }
  oxmip::SecretBytes<32> seed;
  identity->derive_seed("ovex community node key", seed.bytes);
  return seed;
}

awaitable<Result<Json>> init_p2p_network(std::uint16_t port, State state, P2pOptions options) {
  auto started = co_await start_p2p_network(std::move(state), port, std::move(options));
  if (!started) co_return fail(started.error());
  co_return Json(*started);
}

awaitable<Result<Json>> connect_to_peer(std::string peer_address, State state) {
  log::info(kTarget, "[OxmIP] Connecting to peer: {}", peer_address);
  auto address = oxmip_mesh::parse_socket_address(peer_address);
  if (!address) co_return fail("Invalid peer address: " + address.error());
  // The slot is read and let go before the handshake: a peer that does not
  // answer for its 15 s must not hold up the node's other users.
  auto started = co_await started_p2p_node(*state);
  auto node = std::dynamic_pointer_cast<OxmIPNode>(started);
  if (!node) co_return fail("P2P network not initialized. Call init_p2p_network first.");
  // This copy would only wait for its own answer until the handshake gives up.
  if (node->is_own_address(*address))
    co_return fail(fmt::format("{} is this copy's own address: add the address of another copy",
                               oxmip::endpoint_text(*address)));
  auto session = co_await node->connect_to_peer(*address);
  if (!session) co_return fail(session.error());
  const std::string text = fmt::format("Connected to {} (session: {})",
                                       oxmip::endpoint_text(*address), session->to_string());
  // Kept before the answer, so that a restart right after it dials the peer.
  if (auto book = co_await peer_book(*state)) {
    if (auto kept = book->keep(oxmip::endpoint_text(*address)); !kept)
      log::warn(kTarget, "[OxmIP] Could not keep peer {}: {}", oxmip::endpoint_text(*address),
                kept.error());
  }
  log::info(kTarget, "[OxmIP] {}", text);
  co_return Json(text);
}

// Ends the connection to one peer and forgets it: the node no longer dials
// it, and the next start does not either.
awaitable<Result<Json>> disconnect_peer(std::string peer_address, State state) {
  auto address = oxmip_mesh::parse_socket_address(peer_address);
  if (!address) co_return fail("Invalid peer address: " + address.error());
  auto started = co_await started_p2p_node(*state);
  auto node = std::dynamic_pointer_cast<OxmIPNode>(started);
  if (!node) co_return fail("P2P network not initialized. Call init_p2p_network first.");
  const std::string text = oxmip::endpoint_text(*address);
  const bool known = co_await node->forget_peer(*address);
  if (auto book = co_await peer_book(*state)) {
    if (auto forgotten = book->forget(text); !forgotten)
      co_return fail("Could not forget peer " + text + ": " + forgotten.error());
  }
  if (!known) co_return fail("Not a peer of this copy: " + text);
  log::info(kTarget, "[OxmIP] Disconnected from {}", text);
  co_return Json("Disconnected from " + text);
}

}  // namespace

namespace {

// Makes, starts and puts in their slots a node and its engine, stopping what
// they replace; with the start gate held.
awaitable<Result<std::string>> start_with_gate_held(std::shared_ptr<AppState> state,
                                                    std::uint16_t port, P2pOptions options) {
  auto identity = co_await profile_identity(*state);
  if (!options.node.signing_seed) options.node.signing_seed = node_seed(identity);
  if (!options.engine.identity) options.engine.identity = identity;
  auto node = OxmIPNode::create(port, options.node);
  if (!node) co_return fail(node.error());
  if (auto started = co_await (*node)->start(); !started) co_return fail(started.error());
  const std::string address = oxmip::endpoint_text((*node)->local_address());
  std::shared_ptr<PlinkorOxmIPNode> replaced_node;
  {
    auto slot = co_await state->p2p_node.write();
    replaced_node = std::exchange(*slot, *node);
  }
  log::info(kTarget, "[OxmIP] Initializing sync engine...");
  std::shared_ptr<Database> db;
  {
    auto slot = co_await state->db.read();
    db = *slot;
  }
  std::shared_ptr<OxmIPSyncEngine> engine;
  if (db) {
    engine = std::make_shared<OxmIPSyncEngine>(*node, std::move(db), options.engine);
    engine->start();
  }
  std::shared_ptr<SyncEngine> replaced_engine;
  {
    auto slot = co_await state->sync_engine.write();
    // An engine of the replaced node would read from a node that is gone.
    if (engine || replaced_node) replaced_engine = std::exchange(*slot, engine);
  }
  // What this start replaced stops here, so that no earlier node keeps its
  // port, its peers and its tasks for the rest of the run.
  if (auto old = std::dynamic_pointer_cast<OxmIPSyncEngine>(replaced_engine)) old->stop();
  if (auto old = std::dynamic_pointer_cast<OxmIPNode>(replaced_node)) co_await old->stop();
  if (!engine) co_return fail("Database not initialized");
  co_await dial_kept_peers(*state, *node);
  log::info(kTarget, "[OxmIP] ✅ P2P network and sync engine initialized on {}", address);
  co_return "OxmIP node and sync engine started on " + address;
}

}  // namespace

awaitable<Result<std::string>> start_p2p_network(std::shared_ptr<AppState> state,
                                                 std::uint16_t port, P2pOptions options) {
  log::info(kTarget, "[OxmIP] Initializing P2P network on port {}", port);
  // One start at a time: two at once would both make a node, and the one
  // left out of the slots would run on unseen.
  auto gate = co_await start_gate().write();
  // The node started with the program is the one the page asks for: a second
  // node on its port could only fail to bind.
  if (auto running = co_await running_node_text(*state, port)) co_return *running;
  co_return co_await start_with_gate_held(std::move(state), port, std::move(options));
}

awaitable<Result<std::string>> restart_p2p_network(std::shared_ptr<AppState> state,
                                                   std::uint16_t port, P2pOptions options) {
  auto gate = co_await start_gate().write();
  // The running node holds the port: it goes first, with its engine.
  std::shared_ptr<PlinkorOxmIPNode> old_node;
  {
    auto slot = co_await state->p2p_node.write();
    old_node = std::exchange(*slot, nullptr);
  }
  std::shared_ptr<SyncEngine> old_engine;
  {
    auto slot = co_await state->sync_engine.write();
    old_engine = std::exchange(*slot, nullptr);
  }
  if (auto old = std::dynamic_pointer_cast<OxmIPSyncEngine>(old_engine)) old->stop();
  if (auto old = std::dynamic_pointer_cast<OxmIPNode>(old_node)) co_await old->stop();
  co_return co_await start_with_gate_held(std::move(state), port, std::move(options));
}

void register_p2p_commands(ovex::ipc::CommandRouter& router, P2pOptions options) {
  router.add_async("init_p2p_network", [options](std::uint16_t port, State state) {
    return init_p2p_network(port, std::move(state), options);
  });
  router.add_async("connect_to_peer", connect_to_peer);
  router.add_async("disconnect_peer", disconnect_peer);
}

}  // namespace ovex::plinkor
