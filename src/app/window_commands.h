#pragma once

#include "ipc/router.h"

namespace ovex::app {

// close_window, maximize_window and minimize_window act on the window whose
// page sent them.
void register_window_commands(ipc::CommandRouter& router);

}  // namespace ovex::app
