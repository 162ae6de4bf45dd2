#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/async_rw_lock.h"
#include "ipc/router.h"
#include "privacy/secure_dns.h"

namespace ovex::privacy {

// The form in which the setup hook registers the service: one lock guards it all.
using SecureDnsService = std::shared_ptr<AsyncRwLock<SecureDns>>;

// The start-up task: takes the write lock, builds the resolver, and logs a
// failure; there is no retry. Lookups that got the lock first are refused as
// not initialised.
boost::asio::awaitable<void> initialise_secure_dns(SecureDnsService dns);

// dns_resolve, dns_get_config, dns_set_provider, dns_get_stats, dns_clear_cache
// and dns_leak_test, on the `SecureDnsService` of the shared state.
void register_secure_dns_commands(ipc::CommandRouter& router);

}  // namespace ovex::privacy
