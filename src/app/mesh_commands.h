#pragma once

#include "ipc/router.h"
#include "oxmip_mesh/mesh.h"

namespace ovex::app {

// The seven mesh_ commands. They find the network under the service
// std::shared_ptr<AsyncRwLock<MeshNetwork>> and read it only to find the mesh,
// never across a wait on the network.
void register_mesh_commands(ovex::ipc::CommandRouter& router);

}  // namespace ovex::app
