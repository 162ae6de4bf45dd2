// What the files of the application share and no caller outside the shell
// sees: the application's own scheme, and how a window's signals find it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/window.h"

namespace ovex::shell {

inline constexpr const char* kAppScheme = "ovex";
inline constexpr const char* kAppHost = "localhost";

// Where a view's IPC messages go. The window is looked up by label for every
// message: a page can still post while its window is being torn down, and a
// later window may reuse the label with a view of its own.
struct MessageRoute {
  std::weak_ptr<App> app;
  std::string label;
  WebKitWebView* view;
};

inline Window* routed_window(const MessageRoute& route) {
  auto app = route.app.lock();
  Window* window = app ? app->find_window(route.label) : nullptr;
  return window && window->web_view() == route.view ? window : nullptr;
}

// Connects `handler` to a signal of a window's view, routed by label as the
// view's IPC messages are.
template <class Handler>
void connect_routed(App& app, const std::string& label, WebKitWebView* view, gpointer instance,
                    const char* signal, Handler handler) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(handler), new MessageRoute{app.weak_from_this(), label, view},
      +[](gpointer route, GClosure*) { delete static_cast<MessageRoute*>(route); },
      GConnectFlags(0));
}

// Answers one message of a page's bridge; connected to every window's view.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data);
// Hands a download that WebKit starts in one of the application's contexts
// to the application.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

}  // namespace ovex::shell
