#pragma once

#include "core/result.h"
#include "shell/app.h"

namespace ovex::app {

// The setup hook: picks the data directory, creates and registers every
// long-lived service in its fixed order, and starts the background tasks.
Result<void> setup(shell::App& app);

// Tells the shell of the database server it may start beside the program
// (the logical sidecar name "pocketbase"), and gives the server and the
// application's pages this run's access token. Before the application runs.
void add_database_server(shell::App& app);

// Starts the database server beside the program as a child process, keeps it
// running for the program's life, and prints and tells the main page how that
// goes. GTK thread only.
void launch_database_server(shell::App& app);

}  // namespace ovex::app
