// The helper programs beside the program, found by their logical names and
// started to run as long as the application does.
#include <fmt/format.h>

#include <filesystem>

#include "shell/app.h"

namespace ovex::shell {

Result<std::filesystem::path> App::sidecar_command(const std::string& name) const {
  if (!sidecar_enabled_) return fail("the sidecar facility is not enabled");
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot locate the program's own directory: " + ec.message());
  auto listed = sidecar_executables_.find(name);
  auto executable =
      self.parent_path() / (listed == sidecar_executables_.end() ? name : listed->second);
  if (!std::filesystem::is_regular_file(executable, ec))
    return fail(fmt::format("sidecar `{}` not found at {}", name, executable.string()));
  return executable;
}

Result<int> App::start_sidecar(ChildProgram program, Sidecar::Callbacks callbacks) {
  auto sidecar =
      std::make_unique<Sidecar>(std::move(program), RestartPolicy(), std::move(callbacks));
  auto pid = sidecar->start();
  if (!pid) return fail(pid.error());
  sidecars_.push_back(std::move(sidecar));
  return *pid;
}

}  // namespace ovex::shell
