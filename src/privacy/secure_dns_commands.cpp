/*
 * Connects IPC command names to one shared DNS service and runs that service's start-up
 * initialisation. Each coroutine first awaits a read or write guard on the service's lock and then
 * works through that guard, which stays in the coroutine frame until the body ends. Results go
 * back to the router as JSON, as an empty success or as the service's own error.
 */
#include "privacy/secure_dns_commands.h"

#include <string>

#include "core/log.h"

namespace ovex::privacy {

namespace asio = boost::asio;

asio::awaitable<void> initialise_secure_dns(SecureDnsService dns) {
  auto service = co_await dns->write();
  auto initialised = co_await service->init();
  // The coroutine completes normally either way, so its awaiter is not told of a failure.
  if (!initialised) {
    log::error(kSecureDnsLogTarget, "[SecureDNS] Init failed: {}", initialised.error());
  }
}

// Each body holds its lock for the whole operation, network waits included, so
// that commands take effect in the order the lock granted them.
void register_secure_dns_commands(ipc::CommandRouter& router) {
  router.add_async("dns_resolve",
                   [](std::string domain, SecureDnsService dns) -> asio::awaitable<Result<Json>> {
                     auto service = co_await dns->write();
                     auto addresses = co_await service->resolve(std::move(domain));
                     if (!addresses) co_return fail(addresses.error());
                     co_return Json(*addresses);
                   });
  router.add_async("dns_get_config", [](SecureDnsService dns) -> asio::awaitable<Result<Json>> {
    // Readers can share the lock with each other but not with a writer, so this call can wait for
    // as long as a running lookup or leak test takes.
    auto service = co_await dns->read();
    co_return to_json(service->get_config());
  });
  router.add_async("dns_set_provider",
                   [](std::string provider, SecureDnsService dns) -> asio::awaitable<Result<void>> {
                     auto service = co_await dns->write();
                     co_return co_await service->set_provider(std::move(provider));
                   });
  router.add_async("dns_get_stats", [](SecureDnsService dns) -> asio::awaitable<Result<Json>> {
    auto service = co_await dns->read();
    co_return to_json(service->get_stats());
  });
  router.add_async("dns_clear_cache", [](SecureDnsService dns) -> asio::awaitable<Result<void>> {
    auto service = co_await dns->write();
    service->clear_cache();
    co_return Result<void>{};
  });
  router.add_async("dns_leak_test", [](SecureDnsService dns) -> asio::awaitable<Result<Json>> {
    auto service = co_await dns->write();
    co_return to_json(co_await service->leak_test());
  });
}

}  // namespace ovex::privacy
