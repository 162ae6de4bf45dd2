#pragma once

#include "ipc/router.h"

namespace ovex::app {

// capture_webview_screenshot: the generated thumbnail of a card, as a data URL.
void register_preview_command(ipc::CommandRouter& router);

}  // namespace ovex::app
