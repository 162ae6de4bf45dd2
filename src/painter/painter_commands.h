#pragma once

#include "ipc/router.h"

namespace ovex::painter {

inline constexpr const char* kPainterWindowLabel = "wexa-native-surface";

// Registers spawn_wexa_window. The command needs the WexaRuntime in shared
// state (behind its lock) and an application handle that is the GTK shell.
void register_painter_commands(ipc::CommandRouter& router);

}  // namespace ovex::painter
