#pragma once

#include "ipc/router.h"
#include "plinkor/oxmip_integration.h"
#include "plinkor/sync_engine.h"

namespace ovex::plinkor {

struct P2pOptions {
  NodeOptions node;
  SyncEngineOptions engine;
};

// init_p2p_network and connect_to_peer, on the bare std::shared_ptr<AppState>.
void register_p2p_commands(ovex::ipc::CommandRouter& router, P2pOptions options = {});

}  // namespace ovex::plinkor
