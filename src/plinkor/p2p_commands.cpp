/*
 * Registers two asynchronous commands over one shared AppState: one starts the community node and
 * its sync engine, the other uses that node to reach a peer. Starting goes in a fixed order:
 * create and start the node, publish it in its slot, take the database, then build, start and
 * publish the engine. Connecting reads the published node, so it fails until that step has run.
 * Failures come back as error texts, successes as a JSON string.
 */
#include "plinkor/p2p_commands.h"

#include <fmt/format.h>

#include "core/log.h"
#include "oxmip_mesh/socket_address.h"
#include "plinkor/app_state.h"

namespace ovex::plinkor {

namespace {

using boost::asio::awaitable;
using State = std::shared_ptr<AppState>;

constexpr std::string_view kTarget = "ovex_browser_lib::plinkor::commands";

awaitable<Result<Json>> init_p2p_network(std::uint16_t port, State state, P2pOptions options) {
  log::info(kTarget, "[OxmIP] Initializing P2P network on port {}", port);
  auto node = OxmIPNode::create(port, options.node);
  if (!node) co_return fail(node.error());
  if (auto started = co_await (*node)->start(); !started) co_return fail(started.error());
  const std::string address = oxmip::endpoint_text((*node)->local_address());
  {
    // The guard lives only in this block, so the slot is released before the next wait.
    auto slot = co_await state->p2p_node.write();
    *slot = *node;
  }
  log::info(kTarget, "[OxmIP] Initializing sync engine...");
  std::shared_ptr<Database> db;
  {
    // The pointer is copied out so that the read guard is not held while the engine is built.
    auto slot = co_await state->db.read();
    db = *slot;
  }
  if (!db) co_return fail("Database not initialized");
  auto engine = std::make_shared<OxmIPSyncEngine>(*node, std::move(db), options.engine);
  engine->start();
  {
    auto slot = co_await state->sync_engine.write();
    *slot = engine;
  }
  log::info(kTarget, "[OxmIP] ✅ P2P network and sync engine initialized on {}", address);
  co_return Json("OxmIP node and sync engine started on " + address);
}

awaitable<Result<Json>> connect_to_peer(std::string peer_address, State state) {
  log::info(kTarget, "[OxmIP] Connecting to peer: {}", peer_address);
  auto address = oxmip_mesh::parse_socket_address(peer_address);
  if (!address) co_return fail("Invalid peer address: " + address.error());
  auto slot = co_await state->p2p_node.read();
  // An empty slot and a node of another type both cast to null and get the same message.
  auto node = std::dynamic_pointer_cast<OxmIPNode>(*slot);
  if (!node) co_return fail("P2P network not initialized. Call init_p2p_network first.");
  auto session = co_await node->connect_to_peer(*address);
  if (!session) co_return fail(session.error());
  const std::string text = fmt::format("Connected to {} (session: {})",
                                       oxmip::endpoint_text(*address), session->to_string());
  log::info(kTarget, "[OxmIP] {}", text);
  co_return Json(text);
}

}  // namespace

void register_p2p_commands(ovex::ipc::CommandRouter& router, P2pOptions options) {
  // The handler keeps its own copy of the options, because it runs after this call has returned.
  router.add_async("init_p2p_network", [options](std::uint16_t port, State state) {
    return init_p2p_network(port, std::move(state), options);
  });
  router.add_async("connect_to_peer", connect_to_peer);
}

}  // namespace ovex::plinkor
