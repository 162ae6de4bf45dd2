#include "app/setup.h"

#include <fmt/format.h>

#include <iostream>

#include "app/community_start.h"
#include "app/database_folder.h"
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

// Tells the main page how its database server is doing: "running",
// "restarting" or "unavailable".
constexpr const char* kDatabaseStatusEvent = "database-status";

void tell_page(shell::App& app, const char* state) {
  app.emit(kDatabaseStatusEvent, Json{{"state", state}});
}

void continue_without_database(shell::App& app) {
  print_err("[OvexAdmin] Browser will continue without database backend");
  // The pages' requests are refused at once from now on, by the program that
  // keeps the address, rather than left waiting or answered by someone else.
  if (shell::DatabaseListener* listener = app.database_listener()) listener->turn_away();
  tell_page(app, "unavailable");
}

std::string describe_end(const shell::SidecarEnd& end) {
  std::string line;
  if (end.pid == 0)
    line = "[OvexAdmin] ❌ Backend " + end.how;
  else if (end.was_ready)
    line = fmt::format("[OvexAdmin] ⚠️ Backend stopped (PID: {}, {})", end.pid, end.how);
  else
    line = fmt::format("[OvexAdmin] ❌ Backend exited at start (PID: {}, {})", end.pid, end.how);
  if (!end.last_error_line.empty()) line += ": " + end.last_error_line;
  if (end.restart_in)
    line += fmt::format("; starting it again in {:g} s",
                        static_cast<double>(end.restart_in->count()) / 1000.0);
  return line;
}

}  // namespace

void add_database_server(shell::App& app) {
  // The database server only answers requests that carry this run's token,
  // which the application's own pages get and no other page or program does.
  // Every run of it gets the same token, so the pages keep working across a
  // restart, and serves the address the program holds for it.
  const std::string token = shell::random_key() + shell::random_key();
  app.add_sidecar_facility({{"pocketbase",
                             {.executable = "ovex-db",
                              .environment = {{"OVEX_DB_TOKEN", token}},
                              .listener_fd_variable = "OVEX_DB_LISTEN_FD"}}});
  app.add_page_value("dbToken", token);
}

void launch_database_server(shell::App& app) {
  print_out("[OvexAdmin] Starting backend server...");
  auto command = app.sidecar_command("pocketbase");
  if (!command) {
    print_err("[OvexAdmin] ❌ Failed to create sidecar command: " + command.error());
    continue_without_database(app);
    return;
  }
  shell::DatabaseListener* listener = app.database_listener();
  if (!listener) {
    continue_without_database(app);
    return;
  }
  const std::filesystem::path directory = app.database_directory();
  // A database folder that earlier runs kept beside the working directory
  // comes into the profile, so that the same history and cards are there
  // wherever the browser is started.
  std::error_code ec;
  if (const auto working_directory = std::filesystem::current_path(ec); !ec)
    bring_in_legacy_database_folder(working_directory, directory);
  // The server says it has started only once it listens; one that ends is
  // started again on the same address, data directory and token, until it
  // has ended too often.
  shell::App* shell = &app;
  shell::Sidecar::Callbacks callbacks;
  callbacks.ready = [shell, directory](int pid) {
    print_out("[OvexAdmin] ✅ Backend started (PID: " + std::to_string(pid) + ")");
    print_out("[OvexAdmin] Data directory: " + directory.string());
    tell_page(*shell, "running");
  };
  callbacks.ended = [shell](const shell::SidecarEnd& end) {
    print_err(describe_end(end));
    if (end.restart_in) {
      tell_page(*shell, "restarting");
      return;
    }
    print_err(fmt::format("[OvexAdmin] ❌ Backend failed {} times within a minute; giving up",
                          shell::RestartPolicy::Limits{}.ends_to_give_up));
    continue_without_database(*shell);
  };
  auto pid = app.start_sidecar(
      *command, {"serve", "--http=" + listener->address(), "--dir=" + directory.string()},
      std::move(callbacks));
  if (!pid) {
    print_err("[OvexAdmin] ❌ Failed to spawn sidecar: " + pid.error());
    continue_without_database(app);
  }
}

Result<void> setup(shell::App& app) {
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
  shell::post_to_main([shared_app] { launch_database_server(*shared_app); });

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
