#pragma once

#include <memory>

#include "app/database_server.h"
#include "core/result.h"
#include "shell/app.h"

namespace ovex::app {

// The setup hook: picks the data directory, creates and registers every
// long-lived service in its fixed order, and starts the background tasks
// (among them `database`'s launch).
Result<void> setup(shell::App& app, const std::shared_ptr<DatabaseServer>& database);

}  // namespace ovex::app
