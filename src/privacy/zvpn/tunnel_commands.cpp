/*
 * Connects the tunnel_ commands of the page to the TunnelManager. Each handler awaits a read lock
 * on the shared manager, calls one method and turns the outcome into JSON or an empty success.
 * Read access is enough even for commands that change something, because the manager's methods are
 * const and write behind the locks of their own cells.
 */
#include "privacy/zvpn/tunnel_commands.h"

#include "core/async_rw_lock.h"
#include "privacy/zvpn/tunnel_manager.h"

namespace ovex::privacy {

namespace {

using Manager = std::shared_ptr<AsyncRwLock<TunnelManager>>;
using boost::asio::awaitable;

}  // namespace

void register_tunnel_commands(ipc::CommandRouter& router) {
  router.add_async("tunnel_connect", [](Manager manager) -> awaitable<Result<void>> {
    auto tunnel = co_await manager->read();
    // Connecting reports no failure, so the command answers with success once it returns.
    co_await tunnel->connect();
    co_return Result<void>{};
  });
  router.add_async("tunnel_disconnect", [](Manager manager) -> awaitable<Result<void>> {
    auto tunnel = co_await manager->read();
    co_await tunnel->disconnect();
    co_return Result<void>{};
  });
  router.add_async("tunnel_get_status", [](Manager manager) -> awaitable<Result<Json>> {
    auto tunnel = co_await manager->read();
    co_return to_json(co_await tunnel->get_status());
  });
  router.add_async("tunnel_get_stats", [](Manager manager) -> awaitable<Result<Json>> {
    auto tunnel = co_await manager->read();
    co_return to_json(co_await tunnel->get_stats());
  });
  router.add_async("tunnel_rotate_keys", [](Manager manager) -> awaitable<Result<void>> {
    auto tunnel = co_await manager->read();
    co_return co_await tunnel->rotate_keys();
  });
  // The outer read lock is held across the network wait; no writer of it exists.
  router.add_async("tunnel_check_leak", [](Manager manager) -> awaitable<Result<Json>> {
    auto tunnel = co_await manager->read();
    auto result = co_await tunnel->check_leak();
    // The error has to be wrapped again, as a Result of LeakCheckResult is not the Result of Json
    // that this handler returns.
    if (!result) co_return fail(result.error());
    co_return to_json(*result);
  });
}

}  // namespace ovex::privacy
