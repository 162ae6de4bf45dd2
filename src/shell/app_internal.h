// What the files of the application share and no caller outside the shell
// sees: the application's own scheme and the handlers of a window's signals
// that live beside what they serve.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/window.h"

namespace ovex::shell {

inline constexpr const char* kAppScheme = "ovex";
inline constexpr const char* kAppHost = "localhost";

// Answers one message of a page's bridge from `window`, whose view sent it.
gboolean on_script_message(App& app, Window& window, WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply);
// Refuses a message whose window has gone or is closing.
gboolean refuse_script_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply);
// Hands the downloads that WebKit starts in `context`, one of the
// application's, to the application.
void connect_downloads(App& app, WebKitWebContext* context);

}  // namespace ovex::shell
