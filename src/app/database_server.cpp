#include "app/database_server.h"

#include <fmt/format.h>

#include <iostream>
#include <string_view>

#include "app/database_folder.h"

namespace ovex::app {

namespace {

constexpr const char* kSidecarName = "pocketbase";

// Tells the main page how its database server is doing: "running",
// "restarting" or "unavailable", and why it ended when that is known.
constexpr const char* kDatabaseStatusEvent = "database-status";
// The line ovex-db ends with when the disk has no room for its database,
// which the user can do something about; the page names it.
constexpr std::string_view kDiskFullLine = "ovex-db: The database's disk is full.";
constexpr const char* kDiskFullReason = "disk-full";

void print_out(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}
void print_err(const std::string& line) {
  std::cerr << line << '\n' << std::flush;
}

void tell_page(shell::App& app, const char* state, const char* reason = nullptr) {
  Json status{{"state", state}};
  if (reason) status["reason"] = reason;
  // Lasting: a page that loads after the program gave up on its server
  // still hears that it has, and why.
  app.emit_lasting(kDatabaseStatusEvent, status);
}

const char* end_reason(const shell::SidecarEnd& end) {
  return end.last_error_line == kDiskFullLine ? kDiskFullReason : nullptr;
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

DatabaseServer::DatabaseServer() : token_(shell::random_key() + shell::random_key()) {}

void DatabaseServer::add_to(shell::App& app) {
  app.add_sidecar_facility({{kSidecarName, "ovex-db"}});
  auto self = shared_from_this();
  app.add_page_value("dbToken", [self] { return self->token_; });
  // The address is the one the program holds for its own server (empty when
  // it has none), never a fixed port someone else may hold.
  app.add_page_value("dbUrl", [self] {
    const DatabaseListener* held = self->listener();
    return held ? held->url() : std::string();
  });
  shell::App* shell = &app;
  app.add_page_value("dbDir", [shell] { return directory(*shell).string(); });
}

DatabaseListener* DatabaseServer::listener() {
  if (!listener_tried_) {
    listener_tried_ = true;
    auto opened = DatabaseListener::open(kPreferredDatabasePort);
    if (opened)
      listener_.emplace(std::move(*opened));
    else
      print_err("[OvexAdmin] ❌ No address for the database server: " + opened.error());
  }
  return listener_ ? &*listener_ : nullptr;
}

std::filesystem::path DatabaseServer::directory(const shell::App& app) {
  auto dir = app.app_data_dir();
  std::error_code ec;
  return (dir ? *dir : std::filesystem::absolute("data", ec)) / "pb_data";
}

void DatabaseServer::continue_without(shell::App& app, const char* reason) {
  print_err("[OvexAdmin] Browser will continue without database backend");
  // The pages' requests are refused at once from now on, by the program that
  // keeps the address, rather than left waiting or answered by someone else.
  if (DatabaseListener* held = listener()) held->turn_away();
  tell_page(app, "unavailable", reason);
}

void DatabaseServer::launch(shell::App& app) {
  print_out("[OvexAdmin] Starting backend server...");
  auto command = app.sidecar_command(kSidecarName);
  if (!command) {
    print_err("[OvexAdmin] ❌ Failed to create sidecar command: " + command.error());
    continue_without(app);
    return;
  }
  DatabaseListener* held = listener();
  if (!held) {
    continue_without(app);
    return;
  }
  const std::filesystem::path folder = directory(app);
  // A database folder that earlier runs kept beside the working directory
  // comes into the profile, so that the same history and cards are there
  // wherever the browser is started.
  std::error_code ec;
  if (const auto working_directory = std::filesystem::current_path(ec); !ec)
    bring_in_legacy_database_folder(working_directory, folder);
  // The server says it has started only once it listens; one that ends is
  // started again on the same address (handed to it as descriptor 3), data
  // directory and token, until it has ended too often.
  shell::ChildProgram program{
      .executable = *command,
      .args = {"serve", "--http=" + held->address(), "--dir=" + folder.string()},
      .environment = {{"OVEX_DB_TOKEN", token_}, {"OVEX_DB_LISTEN_FD", "3"}},
      .handed_fds = {held->fd()}};
  shell::App* shell = &app;
  shell::Sidecar::Callbacks callbacks;
  callbacks.ready = [shell, folder](int pid) {
    print_out("[OvexAdmin] ✅ Backend started (PID: " + std::to_string(pid) + ")");
    print_out("[OvexAdmin] Data directory: " + folder.string());
    tell_page(*shell, "running");
  };
  callbacks.ended = [self = shared_from_this(), shell](const shell::SidecarEnd& end) {
    print_err(describe_end(end));
    if (end.restart_in) {
      tell_page(*shell, "restarting", end_reason(end));
      return;
    }
    print_err(fmt::format("[OvexAdmin] ❌ Backend failed {} times within a minute; giving up",
                          shell::RestartPolicy::Limits{}.ends_to_give_up));
    self->continue_without(*shell, end_reason(end));
  };
  auto pid = app.start_sidecar(std::move(program), std::move(callbacks));
  if (!pid) {
    print_err("[OvexAdmin] ❌ Failed to spawn sidecar: " + pid.error());
    continue_without(app);
  }
}

}  // namespace ovex::app
