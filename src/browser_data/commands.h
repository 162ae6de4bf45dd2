#pragma once

#include "ipc/router.h"

namespace ovex::browser_data {

// Registers the settings commands and the bookmark import request (synchronous,
// on the calling thread), the history and bookmark commands (tasks whose SQLite
// work runs on the stores' own thread) and the Chrome import commands (tasks on
// the router's executor, their work on the import's workers).
void register_browser_data_commands(ipc::CommandRouter& router);

}  // namespace ovex::browser_data
