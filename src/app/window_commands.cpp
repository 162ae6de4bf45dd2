/*
 * Registers three commands that call straight into the window they came from and then return
 * success.
 */
#include "app/window_commands.h"

namespace ovex::app {

void register_window_commands(ipc::CommandRouter& router) {
  router.add_sync("close_window", [](ipc::CallingWindow& window) -> Result<void> {
    window.close();
    return {};
  });
  router.add_sync("maximize_window", [](ipc::CallingWindow& window) -> Result<void> {
    // A toggle: the same command restores a window that is maximized.
    if (window.is_maximized())
      window.unmaximize();
    else
      window.maximize();
    return {};
  });
  router.add_sync("minimize_window", [](ipc::CallingWindow& window) -> Result<void> {
    window.minimize();
    return {};
  });
}

}  // namespace ovex::app
