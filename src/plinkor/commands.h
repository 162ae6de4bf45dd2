#pragma once

#include "ipc/router.h"

namespace ovex::plinkor {

// Registers the 33 community commands. Each takes the AppState that the setup
// hook registers bare (std::shared_ptr<AppState>, no outer lock).
void register_community_commands(ovex::ipc::CommandRouter& router);

}  // namespace ovex::plinkor
