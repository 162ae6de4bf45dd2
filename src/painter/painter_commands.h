#pragma once

#include "ipc/router.h"

namespace ovex::painter {

inline constexpr const char* kPainterWindowLabel = "wexa-native-surface";
// Sent to the pages when a painter that started has stopped drawing:
// {"reason"}, in words.
inline constexpr const char* kPainterEndedEvent = "wexa-painter-ended";

// Registers spawn_wexa_window, which answers once the painter draws, or
// fails with the reason it could not start. The command needs the WexaRuntime in shared
// state (behind its lock) and an application handle that is the GTK shell.
void register_painter_commands(ipc::CommandRouter& router);

}  // namespace ovex::painter
