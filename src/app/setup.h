#pragma once

#include "core/result.h"
#include "shell/app.h"

namespace ovex::app {

// The setup hook: picks the data directory, creates and registers every
// long-lived service in its fixed order, and starts the background tasks.
Result<void> setup(shell::App& app);

// Starts the database server beside the program as a child process and lets go
// of it; prints how that went.
void launch_database_server(shell::App& app);

}  // namespace ovex::app
