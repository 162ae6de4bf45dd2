#pragma once

#include "ipc/router.h"

namespace ovex::app {

// Every subsystem's command bodies, registered with one router.
void register_all_commands(ipc::CommandRouter& router);

}  // namespace ovex::app
