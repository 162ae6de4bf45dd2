#include "app/commands.h"

#include "app/window_commands.h"
#include "browser_data/commands.h"
#include "plinkor/zulip/zulip_commands.h"

namespace ovex::app {

void register_all_commands(ipc::CommandRouter& router) {
  register_window_commands(router);
  browser_data::register_browser_data_commands(router);
  plinkor::zulip::register_zulip_commands(router);
}

}  // namespace ovex::app
