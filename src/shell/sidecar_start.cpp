// The helper programs beside the program (the database server), found by
// their logical names and started to run as long as the application does.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "shell/app.h"

namespace ovex::shell {

Result<std::filesystem::path> App::sidecar_command(const std::string& name) const {
  if (!sidecar_enabled_) return fail("the sidecar facility is not enabled");
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot locate the program's own directory: " + ec.message());
  auto program = sidecar_programs_.find(name);
  auto executable =
      self.parent_path() / (program == sidecar_programs_.end() ? name : program->second.executable);
  if (!std::filesystem::is_regular_file(executable, ec))
    return fail(fmt::format("sidecar `{}` not found at {}", name, executable.string()));
  return executable;
}

Result<int> App::start_sidecar(const std::filesystem::path& executable,
                               std::vector<std::string> args, Sidecar::Callbacks callbacks) {
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<int> handed_fds;
  // Every run gets what the application said the program gets, the same each
  // time, so that a restarted run serves as the last one did.
  for (const auto& [name, program] : sidecar_programs_) {
    if (executable.filename() != program.executable) continue;
    environment = program.environment;
    if (program.listener_fd_variable.empty()) break;
    if (DatabaseListener* listener = database_listener()) {
      environment.emplace_back(program.listener_fd_variable, "3");
      handed_fds.push_back(listener->fd());
    }
    break;
  }
  auto sidecar =
      std::make_unique<Sidecar>(executable, std::move(args), std::move(environment),
                                RestartPolicy(), std::move(callbacks), std::move(handed_fds));
  auto pid = sidecar->start();
  if (!pid) return fail(pid.error());
  sidecars_.push_back(std::move(sidecar));
  return *pid;
}

DatabaseListener* App::database_listener() {
  // Without the sidecar facility there is no server to hold an address for.
  if (!sidecar_enabled_) return nullptr;
  if (!db_listener_tried_) {
    db_listener_tried_ = true;
    auto opened = DatabaseListener::open(kPreferredDatabasePort);
    if (opened)
      db_listener_.emplace(std::move(*opened));
    else
      std::cerr << "[OvexAdmin] ❌ No address for the database server: " << opened.error() << "\n";
  }
  return db_listener_ ? &*db_listener_ : nullptr;
}

std::filesystem::path App::database_directory() const {
  auto dir = app_data_dir();
  std::error_code ec;
  return (dir ? *dir : std::filesystem::absolute("data", ec)) / "pb_data";
}

}  // namespace ovex::shell
