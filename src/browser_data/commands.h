#pragma once

#include "ipc/router.h"

namespace ovex::browser_data {

// Registers the settings, history and bookmark commands (synchronous, on the
// calling thread) and the Chrome import commands (tasks on the router's executor).
void register_browser_data_commands(ipc::CommandRouter& router);

}  // namespace ovex::browser_data
