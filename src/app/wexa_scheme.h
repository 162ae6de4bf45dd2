#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/scheme.h"

namespace ovex::app {

// wexa:// runs the script its address carries on the shared runtime; requests
// are answered in the order they arrive.
shell::SchemeHandler make_wexa_scheme_handler(std::shared_ptr<shell::App> app);

}  // namespace ovex::app
