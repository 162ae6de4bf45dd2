#include "app/setup.h"

#include <iostream>

#include "app/community_start.h"
#include "app/embedded_webview.h"
#include "app/window_manager.h"
#include "browser_data/settings.h"
#include "core/async_rw_lock.h"
#include "core/log.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "latticefs/lattice_fs.h"
#include "oxmip_mesh/mesh.h"
#include "plinkor/app_state.h"
#include "plinkor/zulip/zulip_commands.h"
#include "privacy/secure_dns_commands.h"
#include "privacy/zvpn/tunnel_manager.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "shell/main_thread.h"
#include "wexa/runtime.h"

namespace ovex::app {

namespace {

constexpr const char* kLogTarget = "ovex_browser";

void print_out(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}
void print_err(const std::string& line) {
  std::cerr << line << '\n' << std::flush;
}

}  // namespace

Result<void> setup(shell::App& app, const std::shared_ptr<DatabaseServer>& database) {
  auto data_dir_or = app.app_data_dir();
  const std::filesystem::path data_dir = data_dir_or ? *data_dir_or : "./data";
  // The profile's data folder is the user's alone, as other browsers keep
  // theirs.
  if (auto made = make_private_directory(data_dir); !made)
    print_err("[OvexAdmin] ⚠️ The profile's data folder is not private: " + made.error());
  auto& state = app.state();

  state.manage(std::make_shared<WindowManager>());
  state.manage(std::make_shared<EmbeddedWebviewManager>());
  state.manage(std::make_shared<plinkor::AppState>());
  // The community store and engines are in their slots from here on, before
  // anything that would hand the store to the peer-to-peer side.
  start_community_services(app, data_dir);
  state.manage(std::make_shared<AsyncRwLock<plinkor::zulip::ZulipState>>());

  // The store is optional: without it the commands that need it say so, and
  // the script runtime falls back to a store of its own.
  if (auto store = latticefs::LatticeFS::create(data_dir / "latticefs"))
    state.manage(std::make_shared<AsyncRwLock<latticefs::LatticeFS>>(std::move(*store)));

  state.manage(std::make_shared<privacy::ZvpnManager>());
  log::info(kLogTarget, "[ZVPN] Manager initialized");
  state.manage(std::make_shared<AsyncRwLock<privacy::TunnelManager>>());
  log::info(kLogTarget, "[Tunnel] Manager initialized");
  state.manage(std::make_shared<AsyncRwLock<oxmip_mesh::MeshNetwork>>(
      oxmip_mesh::MeshConfig{.bootstrap_nodes = {},
                             .max_peers = 64,
                             .connection_timeout_secs = 30,
                             .discovery_interval_secs = 60}));
  log::info(kLogTarget, "[Mesh] Network initialized");

  // The resolver is built in a task that holds the write lock until it is
  // ready, so lookups wait for it instead of failing.
  auto dns_settings = privacy::SecureDnsSettings::from_environment();
  if (!dns_settings)
    print_err("[OvexAdmin] " + dns_settings.error() + "; the built-in DNS servers stay");
  // The provider chosen in Settings holds across restarts.
  auto dns = std::make_shared<AsyncRwLock<privacy::SecureDns>>(
      browser_data::settings::saved_dns_provider(data_dir).value_or("cloudflare"),
      dns_settings.value_or(privacy::SecureDnsSettings{}));
  Runtime::global().spawn(privacy::initialise_secure_dns(dns));
  state.manage(dns);
  log::info(kLogTarget, "[SecureDNS] Initializing...");

  // A task of its own on the main loop, where sidecars are started and
  // watched; no runtime thread waits for it.
  auto shared_app = app.shared_from_this();
  shell::post_to_main([shared_app, database] { database->launch(*shared_app); });

  auto registered_store = state.try_get<std::shared_ptr<AsyncRwLock<latticefs::LatticeFS>>>();
  auto runtime = wexa::create_wexa_runtime(registered_store ? *registered_store : nullptr);
  if (!runtime) {
    // Neither store could be made: the script runtime cannot exist without one.
    print_err("[OvexAdmin] Cannot start: no LatticeFS store could be created: " + runtime.error());
    std::exit(101);
  }
  state.manage(*runtime);
  log::info(kLogTarget, "[Wexa] Native Runtime initialized");

  // A main page that starts over knows nothing of the card windows it had
  // opened; they are closed, and it opens them again as its cards need them.
  app.on_page_restart([&app](const std::string& label) {
    if (label != "main") return;
    if (auto manager = app.state().try_get<std::shared_ptr<EmbeddedWebviewManager>>())
      (*manager)->close_all(app);
  });

  print_out("[OvexAdmin] Setup complete");
  return {};
}

}  // namespace ovex::app
