#pragma once

#include <memory>

#include "app/scheme_order.h"
#include "shell/app.h"

namespace ovex::app {

// The request handlers of the built-in schemes (all but wexa), keyed by scheme
// name. In-place schemes answer on the GTK thread; the others fetch the
// community state and answer from a task on the runtime.
SchemeHandlers built_in_scheme_handlers(std::shared_ptr<shell::App> app);

}  // namespace ovex::app
