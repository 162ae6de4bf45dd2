#pragma once

#include "ipc/router.h"

namespace ovex::privacy {

// The six tunnel_ commands. They take the TunnelManager registered behind a
// lock, `std::shared_ptr<AsyncRwLock<TunnelManager>>`, and only ever read it.
void register_tunnel_commands(ipc::CommandRouter& router);

}  // namespace ovex::privacy
