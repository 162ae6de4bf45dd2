/*
 * Fills one command router by passing it to each subsystem's registration function in turn. No
 * command body lives here; a new group of commands becomes reachable through this router by adding
 * its registration call to the list. The content command is the one that needs more than the
 * router: it also gets the environment built here.
 */
#include "app/commands.h"

#include "app/content_command.h"
#include "app/download_command.h"
#include "app/embedded_webview.h"
#include "app/mesh_commands.h"
#include "app/preview_command.h"
#include "app/status_commands.h"
#include "app/window_commands.h"
#include "app/window_manager.h"
#include "app/z3_manifest.h"
#include "browser_data/commands.h"
#include "latticefs/lattice_fs.h"
#include "painter/painter_commands.h"
#include "plinkor/commands.h"
#include "plinkor/p2p/p2p_commands.h"
#include "plinkor/zulip/zulip_commands.h"
#include "privacy/secure_dns_commands.h"
#include "privacy/zvpn/tunnel_commands.h"
#include "privacy/zvpn/zvpn_commands.h"

namespace ovex::app {

void register_all_commands(ipc::CommandRouter& router) {
  register_window_commands(router);
  register_tab_commands(router);
  register_card_webview_commands(router);
  register_preview_command(router);
  register_download_command(router);
  register_status_commands(router);
  // The resource folder is set before the environment is handed over, because the content command
  // takes it as const. Its handler keeps a shared pointer, so the environment outlives this
  // function.
  auto environment = std::make_shared<protocol::Environment>();
  environment->resource_dir = protocol::default_resource_dir();
  register_content_command(router, environment);
  register_z3_manifest_command<latticefs::LatticeFS>(router);
  browser_data::register_browser_data_commands(router);
  plinkor::register_community_commands(router);
  plinkor::register_p2p_commands(router);
  register_mesh_commands(router);
  plinkor::zulip::register_zulip_commands(router);
  privacy::register_zvpn_commands(router);
  privacy::register_tunnel_commands(router);
  privacy::register_secure_dns_commands(router);
  painter::register_painter_commands(router);
}

}  // namespace ovex::app
