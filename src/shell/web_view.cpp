// Each window's GTK frame and web view: the scripts and the web context the
// view gets, the navigation policy of its pages, and the signals that tell
// its Window what the page does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/text.h"
#include "shell/app.h"
#include "shell/app_internal.h"
#include "shell/ipc_bridge_script.h"
#include "shell/render_policy.h"
#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

// The script world of the IPC handler and its bridge: no page script runs in
// it, so only the bridge, which only application pages get, can post.
constexpr const char* kIpcWorld = "ovex-ipc";

// Connects `handler` to a signal of a window's view, routed by label. The
// window is looked up for every signal: a page can still post while its
// window is being torn down, and a later window may reuse the label with a
// view of its own. The handler is called with the application and the window
// while both are there and the window still shows this view; `unrouted`
// answers otherwise.
template <class Signature, class Handler,
          class Unrouted = signal_route_detail::EmptyAnswer<
              typename signal_route_detail::Answer<Signature>::type>>
void connect_routed(App& app, const std::string& label, WebKitWebView* view, gpointer instance,
                    const char* signal, Handler handler, Unrouted unrouted = {}) {
  connect_signal<Signature>(
      instance, signal, app.weak_from_this(),
      [label, view, handler, unrouted](App& app, auto... args) {
        Window* window = app.find_window(label);
        if (!window || window->web_view() != view) return unrouted(args...);
        return handler(app, *window, args...);
      },
      unrouted);
}

// "plinkor://home" names the same page as "plinkor://home/", but pages are
// matched for the invoke key by "scheme://host/path" patterns, which need a
// path: without it the page would get no key and its calls no answer.
std::optional<std::string> with_root_path(std::string_view uri) {
  auto separator = uri.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  auto authority_end = uri.find_first_of("/?#", separator + 3);
  if (authority_end != std::string_view::npos && uri[authority_end] == '/') return std::nullopt;
  std::string rooted(uri);
  rooted.insert(authority_end == std::string_view::npos ? rooted.size() : authority_end, "/");
  return rooted;
}

constexpr const char* kErrorAnswerPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{0}</title></head>
<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
background:#1a1a1a;color:#e0e0e0;font:15px system-ui,sans-serif">
<div style="text-align:center;max-width:480px;overflow-wrap:anywhere">
<h1 style="font-size:20px">This page could not be shown</h1>
<p>The request for {1} was answered with {0}.</p>
<button type="button" onclick="location.reload()" style="font:inherit;padding:6px 18px">Reload</button>
</div></body></html>)html";

// Shown once WebKit has settled the decision, at the answer's own address, so
// that reloading the page asks again.
void show_error_answer(WebKitWebView* view, unsigned status, std::string uri) {
  struct Pending {
    WebKitWebView* view;
    std::string html;
    std::string uri;
  };
  auto* pending = new Pending{
      WEBKIT_WEB_VIEW(g_object_ref(view)),
      fmt::format(kErrorAnswerPage, escape_html(status_line_text(status)), escape_html(uri)),
      std::move(uri)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        webkit_web_view_load_alternate_html(pending->view, pending->html.c_str(),
                                            pending->uri.c_str(), pending->uri.c_str());
        g_object_unref(pending->view);
        delete pending;
        return G_SOURCE_REMOVE;
      },
      pending);
}

// A response the view cannot show (a .zip or .bin sent as
// application/octet-stream, with no attachment header) would otherwise be
// dropped by WebKit without a word: the user clicked and nothing happened.
// Like an attachment, it becomes a download, which the program's download
// path then admits or refuses, in the main frame and in subframes alike.
// An error answer is no file, though: downloaded it would keep the error as
// one (named after nothing when a proxy could not reach an https site, as
// WebKit then has no type or name for it). As browsers do, the page shows
// what the answer was instead, and a frame stays empty.
gboolean decide_response(App& app, WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = webkit_uri_response_get_uri(response);
  const bool page = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  // Only here does WebKit tell a frame from its view. A page of the
  // program's in a frame would be of one origin with the page around it,
  // which may have let a foreign frame in: it is shown only as a view's page.
  if (!page && uri && app.is_application_origin(uri)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  if (webkit_response_policy_decision_is_mime_type_supported(decision)) return FALSE;
  const unsigned status = webkit_uri_response_get_status_code(response);
  if (status < 400) {
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  if (page && uri) show_error_answer(view, status, uri);
  return TRUE;
}

// Whether `uri`, asked for in `window`'s view, is the program's own asking:
// the view shows a page of the program's, or the load is one that the
// program (or, with --automation, its driver) started at that very address.
// Such a load names its address as the view's at once, before the page is
// asked anything, while a page's own navigation leaves the view at the page
// that asks. A redirect is a server's word, never the program's.
bool own_navigation(App& app, Window* window, WebKitWebView* view, WebKitNavigationAction* action,
                    const std::string& uri) {
  if (!window || window->web_view() != view) return false;
  if (app.is_application_origin(window->committed_url())) return true;
  if (webkit_navigation_action_is_redirect(action)) return false;
  if (window->program_load_pending() && uri == window->program_load_url()) return true;
  return uri == window->url();
}

// Decided for every view, whether its window is still there or not.
gboolean on_decide_policy(App& app_ref, WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decide_response(app_ref, view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  App* app = &app_ref;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !app->is_application_origin(uri)) return FALSE;
  // A page of another origin may not take its view, a frame or a window it
  // opened to a page of the program's, whatever the way (a link, a script, a
  // form, a redirect): the answer would stand as a page of the program's
  // origin, with its commands, in a view the web chose.
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label"));
  Window* window = label ? app->find_window(label) : nullptr;
  if (!own_navigation(*app, window, view, action, uri)) {
    webkit_policy_decision_ignore(decision);
    // Said once for each page of a window, so that a page that tries
    // without end does not fill the log.
    if (window && window->web_view() == view && window->first_refusal())
      std::cerr << "[Wexa Engine] A navigation of window \"" << window->label() << "\" to "
                << std::string_view(uri).substr(0, 200)
                << " was not taken: only the program's own pages open its pages\n";
    return TRUE;
  }
  auto rooted = with_root_path(uri);
  if (!rooted) return FALSE;
  webkit_policy_decision_ignore(decision);
  window->navigate(*rooted);
  return TRUE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

void on_web_process_terminated(App&, Window& window, WebKitWebView*,
                               WebKitWebProcessTerminationReason reason) {
  window.web_process_ended(termination_text(reason));
}

void on_load_changed(App&, Window& window, WebKitWebView*, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) window.load_started();
  if (event == WEBKIT_LOAD_COMMITTED) window.load_committed();
  if (event == WEBKIT_LOAD_FINISHED) window.load_finished();
}

// The program's own pages draw every menu they have. WebKit's own (Back,
// Forward, Reload) would load the interface again under the windows it has
// opened, so it is kept only where it edits text: a field's Cut, Copy and
// Paste.
gboolean on_context_menu(App& app, Window& window, WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                         WebKitHitTestResult* hit) {
  if (!app.is_application_origin(window.committed_url())) return FALSE;
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

// A press of a button or key in a view is the user's, as no page can make one.
gboolean on_user_input(App&, Window& window, GtkWidget*, GdkEvent*) {
  window.user_input();
  return FALSE;
}

// The steps of the page zoom, those of the common browsers.
constexpr std::array kZoomLevels{0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                 1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// Ctrl with plus or minus zooms the page of any window a step, and Ctrl with
// 0 gives it its own size; WebKit scales the text and the layout together,
// so that a user who needs larger text gets it in the program's own pages
// and in the web's.
gboolean on_zoom_key(App&, Window& window, GtkWidget*, GdkEvent* event) {
  const GdkEventKey& key = event->key;
  if (!(key.state & GDK_CONTROL_MASK) || (key.state & (GDK_MOD1_MASK | GDK_SUPER_MASK)))
    return FALSE;
  WebKitWebView* view = window.web_view();
  const double now = webkit_web_view_get_zoom_level(view);
  double next = now;
  switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: {
      auto up = std::ranges::find_if(kZoomLevels, [&](double level) { return level > now + 1e-3; });
      next = up == kZoomLevels.end() ? kZoomLevels.back() : *up;
      break;
    }
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: {
      auto down = std::ranges::find_if(kZoomLevels | std::views::reverse,
                                       [&](double level) { return level < now - 1e-3; });
      next =
          down == std::ranges::end(kZoomLevels | std::views::reverse) ? kZoomLevels.front() : *down;
      break;
    }
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      next = 1.0;
      break;
    default:
      return FALSE;
  }
  if (next != now) webkit_web_view_set_zoom_level(view, next);
  return TRUE;
}

// The application forgets a window that has gone; one it no longer lists
// (all of them, while it closes its views) is not looked up again.
void on_window_destroy(App& app, Window& window, GtkWidget*) {
  app.window_destroyed(window.label());
}

// WebKit asks to close a view when its page or an automation session ends
// it; the window goes with its only view.
void on_view_close(App&, Window& window, WebKitWebView*) {
  gtk_widget_destroy(window.gtk_window());
}

// The window's frame: title, size, place, decorations and icon.
GtkWidget* new_frame(const WindowConfig& config, GtkWidget* parent,
                     const PackagedContext& context) {
  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
  // The label, which the program knows the window by, is its role for the
  // window manager: a title is what the user reads and may change with the
  // page, the role stays, so whoever looks at the desktop can tell windows
  // apart by it.
  gtk_window_set_role(GTK_WINDOW(gtk_window), config.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_deletable(GTK_WINDOW(gtk_window), config.closable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(GTK_WINDOW(gtk_window), *config.x, *config.y);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(gtk_window), GTK_WINDOW(parent));
  if (!context.icon_rgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, context.icon_size, context.icon_size,
                                               context.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(gtk_window), icon);
    g_object_unref(icon);
  }
  return gtk_window;
}

}  // namespace

void connect_downloads(App& app, WebKitWebContext* context) {
  connect_signal<void(WebKitWebContext*, WebKitDownload*)>(
      context, "download-started", app.weak_from_this(),
      [](App& app, WebKitWebContext*, WebKitDownload* download) {
        app.download_started(download);
      });
}

WebKitWebContext* App::proxied_context(const std::string& proxy) {
  // Its own ephemeral data manager: cookies and caches of a proxied window
  // never mix with the direct ones and end with the window.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_schemes_on(context);
  connect_downloads(*this, context);
  return context;
}

bool is_valid_window_label(const std::string& label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<Window*> App::create_window(const WindowConfig& config) {
  return build_window(config, nullptr);
}

Result<Window*> App::create_related_window(const WindowConfig& config, WebKitWebView* opener) {
  return build_window(config, opener);
}

Result<Window*> App::build_window(const WindowConfig& config, WebKitWebView* related) {
  if (!is_valid_window_label(config.label))
    return fail(fmt::format(
        "window label `{}` is not allowed: labels hold only letters, digits, `-`, `/`, `:` and `_`",
        config.label));
  if (windows_.contains(config.label))
    return fail(fmt::format("a window with label `{}` already exists", config.label));

  GtkWidget* parent = nullptr;
  if (config.transient_for) {
    if (auto found = windows_.find(*config.transient_for); found != windows_.end())
      parent = found->second->gtk_window();
  }
  GtkWidget* gtk_window = new_frame(config, parent, context_);
  WebKitUserContentManager* content = page_scripts(config);
  WebKitWebView* view = new_view(config, related, content);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

  auto window = std::make_unique<Window>(*this, config, view, gtk_window);
  Window* raw = window.get();
  windows_.emplace(config.label, std::move(window));
  g_object_set_data_full(G_OBJECT(view), "ovex-label", g_strdup(config.label.c_str()), g_free);
  connect_view(config.label, gtk_window, view, content);

  if (!related) raw->navigate(page_url(config.url));
  if (config.visible) gtk_widget_show_all(gtk_window);
  if (config.focus && config.visible) gtk_window_present(GTK_WINDOW(gtk_window));
  return raw;
}

WebKitUserContentManager* App::page_scripts(const WindowConfig& config) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ovexIpc",
                                                                         kIpcWorld);
  // The invoke key, the script API and the bridge to the handler go only into
  // the top frame of pages of the application's own origin.
  std::vector<std::string> patterns;
  patterns.push_back(fmt::format("{}://*/*", kAppScheme));
  for (const auto& name : scheme_order_) patterns.push_back(fmt::format("{}://*/*", name));
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  auto add_script = [&](const std::string& source, const char* world) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, allow.data(),
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), frames, time, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  std::string values;
  for (const auto& [name, value] : page_values_)
    values += fmt::format(",{}:{}", dump(Json(name)), dump(Json(value())));
  add_script(
      fmt::format("Object.defineProperty(window,'__OVEX_INTERNALS__',{{value:Object.freeze({{"
                  "key:'{}'{},compositing:{}}}),enumerable:false}});",
                  invoke_key_, values, draws_with_compositing(config.short_lived)),
      nullptr);
  add_script(std::string(context_.global_api_script), nullptr);
  add_script(std::string(ipc_bridge_script()), kIpcWorld);
  return content;
}

WebKitWebView* App::new_view(const WindowConfig& config, WebKitWebView* related,
                             WebKitUserContentManager* content) {
  const bool automated = options_.automation && config.label == "main";
  WebKitWebView* view = nullptr;
  if (related) {
    // The context (and with it a proxy) is the opener's.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, nullptr));
  } else {
    WebKitWebContext* context = config.proxy ? proxied_context(*config.proxy) : web_context_;
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation", automated, nullptr));
    // The view holds its context; a window's own context goes when the view does.
    if (context != web_context_)
      g_object_set_data_full(G_OBJECT(view), "ovex-context", context, g_object_unref);
  }
  // The view holds the content manager from here on.
  g_object_unref(content);
  if (config.user_agent)
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), config.user_agent->c_str());
  apply_acceleration_policy(view, config.short_lived);
  return view;
}

void App::connect_view(const std::string& label, GtkWidget* gtk_window, WebKitWebView* view,
                       WebKitUserContentManager* content) {
  connect_routed<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      *this, label, view, content, "script-message-with-reply-received::ovexIpc", on_script_message,
      refuse_script_message);
  // A page whose web process ends (a crash, the kernel's out-of-memory killer)
  // is loaded again rather than left as a dead picture.
  connect_routed<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      *this, label, view, view, "web-process-terminated", on_web_process_terminated);
  connect_routed<void(WebKitWebView*, WebKitLoadEvent)>(*this, label, view, view, "load-changed",
                                                        on_load_changed);
  connect_routed<gboolean(GtkWidget*, GdkEvent*)>(*this, label, view, view, "button-press-event",
                                                  on_user_input);
  connect_routed<gboolean(GtkWidget*, GdkEvent*)>(*this, label, view, view, "key-press-event",
                                                  on_user_input);
  connect_routed<gboolean(GtkWidget*, GdkEvent*)>(*this, label, view, view, "key-press-event",
                                                  on_zoom_key);
  connect_routed<gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*)>(
      *this, label, view, view, "context-menu", on_context_menu);
  connect_routed<void(GtkWidget*)>(*this, label, view, gtk_window, "destroy", on_window_destroy);
  connect_routed<void(WebKitWebView*)>(*this, label, view, view, "close", on_view_close);
  connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      view, "decide-policy", weak_from_this(), on_decide_policy);
}

}  // namespace ovex::shell
