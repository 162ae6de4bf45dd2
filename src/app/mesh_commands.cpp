#include "app/mesh_commands.h"

#include "core/async_rw_lock.h"

namespace ovex::app {

namespace {

using boost::asio::awaitable;
using oxmip_mesh::MeshNetwork;
using Network = std::shared_ptr<AsyncRwLock<MeshNetwork>>;

// The mesh's operations are const and each locks its own state, so the
// service's lock is read only to find the mesh and let go before any wait on
// the network: a peer that takes its 15 s to answer a handshake must not hold
// up the other mesh commands. The command's reference to the service keeps
// the mesh alive while it is used.
awaitable<const MeshNetwork*> find(const Network& network) {
  auto guard = co_await network->read();
  co_return &*guard;
}

awaitable<Result<void>> mesh_join(std::uint16_t listen_port, Network network) {
  const MeshNetwork* mesh = co_await find(network);
  co_return co_await mesh->join(listen_port);
}

awaitable<Result<void>> mesh_leave(Network network) {
  const MeshNetwork* mesh = co_await find(network);
  co_await mesh->leave();
  co_return Result<void>{};
}

awaitable<Result<Json>> mesh_get_peers(Network network) {
  const MeshNetwork* mesh = co_await find(network);
  Json out = Json::array();
  for (const auto& peer : co_await mesh->get_peers()) out.push_back(to_json(peer));
  co_return out;
}

awaitable<Result<Json>> mesh_get_stats(Network network) {
  const MeshNetwork* mesh = co_await find(network);
  co_return to_json(co_await mesh->get_stats());
}

awaitable<Result<void>> mesh_send_message(std::optional<std::string> to, std::string payload,
                                          Network network) {
  const MeshNetwork* mesh = co_await find(network);
  std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
  auto sent = co_await mesh->send_message(std::move(to), std::move(bytes));
  co_return sent;
}

awaitable<Result<Json>> mesh_discover_peers(Network network) {
  const MeshNetwork* mesh = co_await find(network);
  co_return Json(co_await mesh->discover_peers());
}

awaitable<Result<Json>> mesh_add_peer(std::string address, Network network) {
  const MeshNetwork* mesh = co_await find(network);
  auto peer_id = co_await mesh->add_peer(std::move(address));
  if (!peer_id) co_return fail(peer_id.error());
  co_return Json(*peer_id);
}

}  // namespace

void register_mesh_commands(ovex::ipc::CommandRouter& router) {
  router.add_async("mesh_join", mesh_join);
  router.add_async("mesh_leave", mesh_leave);
  router.add_async("mesh_get_peers", mesh_get_peers);
  router.add_async("mesh_get_stats", mesh_get_stats);
  router.add_async("mesh_send_message", mesh_send_message);
  router.add_async("mesh_discover_peers", mesh_discover_peers);
  router.add_async("mesh_add_peer", mesh_add_peer);
}

}  // namespace ovex::app
