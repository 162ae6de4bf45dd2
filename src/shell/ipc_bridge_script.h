#pragma once

#include <string_view>

namespace ovex::shell {

// The script that links an application page to the shell's IPC handler
// (js/ipc_bridge.js), run in the shell's own script world.
std::string_view ipc_bridge_script();

}  // namespace ovex::shell
