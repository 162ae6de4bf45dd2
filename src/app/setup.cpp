#include "app/setup.h"

#include <iostream>

#include "core/async_rw_lock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "plinkor/zulip/zulip_commands.h"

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

void launch_database_server(shell::App& app) {
  print_out("[OvexAdmin] Starting backend server...");
  auto command = app.sidecar_command("pocketbase");
  if (!command) {
    print_err("[OvexAdmin] ❌ Failed to create sidecar command: " + command.error());
    print_err("[OvexAdmin] Browser will continue without database backend");
    return;
  }
  auto pid = app.spawn_sidecar(*command, {"serve", "--http=127.0.0.1:8090", "--dir=../pb_data"});
  if (!pid) {
    print_err("[OvexAdmin] ❌ Failed to spawn sidecar: " + pid.error());
    print_err("[OvexAdmin] Browser will continue without database backend");
    return;
  }
  print_out("[OvexAdmin] ✅ Backend started (PID: " + std::to_string(*pid) + ")");
  print_out("[OvexAdmin] Data directory: ../pb_data");
}

Result<void> setup(shell::App& app) {
  auto data_dir_or = app.app_data_dir();
  const std::filesystem::path data_dir = data_dir_or ? *data_dir_or : "./data";
  (void)data_dir;
  auto& state = app.state();

  state.manage(std::make_shared<AsyncRwLock<plinkor::zulip::ZulipState>>());

  auto shared_app = std::static_pointer_cast<shell::App>(app.shared_from_this());
  Runtime::global().spawn([shared_app]() -> boost::asio::awaitable<void> {
    launch_database_server(*shared_app);
    co_return;
  });

  log::info(kLogTarget, "[OvexAdmin] Services registered");
  print_out("[OvexAdmin] Setup complete");
  return {};
}

}  // namespace ovex::app
