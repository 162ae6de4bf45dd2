#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell/app.h"

namespace ovex::app {

// Built-in URL schemes are registered around the other start-up steps in a
// fixed order; each stage registers the names it owns whose handler exists.
enum class SchemeStage { BeforeSetupHook, AfterSetupHook, Last };

using SchemeHandlers = std::map<std::string, shell::SchemeHandler>;

void register_schemes(shell::App& app, SchemeStage stage, const SchemeHandlers& handlers);

}  // namespace ovex::app
