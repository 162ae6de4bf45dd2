#pragma once
// The program's own database server (ovex-db, the logical sidecar
// "pocketbase"): the address the program holds for it, the folder it keeps
// its files in, the token its requests must carry, and its start-up beside
// the program.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/database_listener.h"
#include "shell/app.h"

namespace ovex::app {

class DatabaseServer : public std::enable_shared_from_this<DatabaseServer> {
 public:
  DatabaseServer();
  DatabaseServer(const DatabaseServer&) = delete;
  DatabaseServer& operator=(const DatabaseServer&) = delete;

  // Tells the shell of the server it may start beside the program, and gives
  // the application's pages this run's token, the server's address and its
  // folder. Before the application runs.
  void add_to(shell::App& app);

  // Starts the server as a child process, keeps it running for the program's
  // life, and prints and tells the main page how that goes. GTK thread only.
  void launch(shell::App& app);

 private:
  // The address, held by the program from the first call on; none when no
  // loopback port could be had. GTK thread.
  DatabaseListener* listener();
  // The folder "pb_data" in the profile's data folder, whatever the working
  // directory.
  static std::filesystem::path directory(const shell::App& app);
  // `reason` is why the server ended, when that is known ("disk-full").
  void continue_without(shell::App& app, const char* reason = nullptr);

  // The server only answers requests that carry this run's token, which the
  // application's own pages get and no other page or program does. Every run
  // of it gets the same token, so the pages keep working across a restart.
  const std::string token_;
  std::optional<DatabaseListener> listener_;
  bool listener_tried_ = false;
};

}  // namespace ovex::app
