#include "shell/app.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>

#include "ipc/router.h"
#include "shell/asset_server.h"
#include "shell/close_guard.h"
#include "shell/credential_store.h"
#include "shell/ipc_bridge_script.h"
#include "shell/main_thread.h"
#include "shell/page_text.h"
#include "shell/render_policy.h"
#include "shell/scheme_state.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

constexpr const char* kAppScheme = "ovex";
constexpr const char* kAppHost = "localhost";
// The script world of the IPC handler and its bridge: no page script runs in
// it, so only the bridge, which only application pages get, can post.
constexpr const char* kIpcWorld = "ovex-ipc";
// A page chooses the names it sends; a log line shows no more than this of one.
constexpr std::size_t kMaxLoggedName = 64;
// A page's message is read under the limits of the program's other outside
// readers: the depth and size of the database server's request bodies, which
// carry the same pages' data, and no member given twice, as the community's
// sync messages, since a member given twice would leave its meaning to the
// reader. No command's arguments come near that depth or size.
constexpr JsonLimits kMessageLimits{.max_depth = 64, .refuse_duplicate_keys = true};
constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;
// The events a page may subscribe its window to: the program sends one kind,
// so these leave room and still bound what a page can make the window keep.
constexpr std::size_t kMaxEventName = 128;
constexpr std::size_t kMaxListenedEvents = 64;
constexpr const char* kMalformedMessage = "malformed IPC message";
constexpr const char* kKeylessCall = "IPC call dropped: missing or wrong invoke key";
constexpr const char* kClosingWindowCall = "IPC call dropped: its window is closing";
constexpr const char* kUnansweredCall = "IPC call ended without an answer";
// How long the main window waits for its page to save before it closes, and
// the program for WebKit's processes to end once its windows have gone.
constexpr std::chrono::milliseconds kCloseWait{5000};
constexpr std::chrono::milliseconds kWebProcessesEndWait{5000};

// A message member read as text; pages may send any shape, so a missing
// member or one of another type reads as empty rather than throwing.
std::string text_member(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A string member of a script object, as UTF-8 bytes of its full length.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.emplace(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(member);
  return text;
}

// Beside the program, each logical sidecar name has the executable that serves it.
std::string sidecar_executable_name(const std::string& name) {
  if (name == "pocketbase") return "ovex-db";
  return name;
}

std::string random_key() {
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string uri_scheme(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  return scheme ? scheme : "";
}

struct SchemeBinding {
  App* app;
  SchemeHandler* handler;
  std::string scheme;
};

// The origins a request's headers name as the one asking: a page can leave
// them out, but one that names itself is believed.
std::vector<std::string> origins_named_by(WebKitURISchemeRequest* request) {
  std::vector<std::string> named;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return named;
  for (const char* name : {"Origin", "Referer"}) {
    if (const char* value = soup_message_headers_get_one(headers, name)) named.emplace_back(value);
  }
  return named;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest out;
  out.uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SchemeResponder responder(std::make_shared<SchemeResponder::State>(request));
  // Refused before anything else is done for it, so that a page that asks
  // without end costs the program no more than the answer.
  if (binding->app->is_own_pages_scheme(binding->scheme) &&
      !binding->app->is_own_page_request(view, out.uri, origins_named_by(request))) {
    responder.respond({403,
                       {{"Content-Type", "text/plain; charset=utf-8"}},
                       binding->scheme + ":// answers only the program's own pages"});
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  if (view) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label"));
    if (label) out.webview_label = label;
  }
  // As with messages, an exception must not leave the GLib callback; the page
  // gets the failure as its answer, unless the handler gave one first.
  try {
    (*binding->handler)(std::move(out), responder);
  } catch (...) {
    const std::string cause = ipc::exception_cause(std::current_exception());
    std::cerr << "[Protocol] a scheme handler failed: " << cause << "\n";
    responder.respond(
        {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "scheme handler failed: " + cause});
  }
}

}  // namespace

// One call of a page waiting for its answer. The answer crosses as JSON text,
// which the page parses: a value built here would reach the page with its
// object keys in another order than written. A call refused at the door gets
// no answer of the shell's: its message is rejected with the reason, which
// the bridge hands to the page. A call that goes out of use unanswered (a
// task that ended without replying, a handler that threw) is answered all the
// same, so that no page waits for ever and no reference outlives the call.
class PendingCall {
 public:
  PendingCall(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { answer(fail(kUnansweredCall)); }

  // The first answer or refusal goes to the page; later ones are dropped. Safe
  // from any thread.
  void answer(Result<Json> result) {
    Json payload = result ? Json{{"ok", true}, {"value", *result}}
                          : Json{{"ok", false}, {"error", result.error()}};
    finish(dump(payload), false);
  }
  void refuse(std::string reason) { finish(std::move(reason), true); }

 private:
  void finish(std::string text, bool refused) {
    if (answered_.exchange(true)) return;
    post_to_main([reply = reply_, context = context_, text = std::move(text), refused] {
      if (refused) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      } else {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

namespace {

// Where a view's IPC messages go. The window is looked up by label for every
// message: a page can still post while its window is being torn down, and a
// later window may reuse the label with a view of its own.
struct MessageRoute {
  std::weak_ptr<App> app;
  std::string label;
  WebKitWebView* view;
};

Window* routed_window(const MessageRoute& route) {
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

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* route = static_cast<MessageRoute*>(data);
  auto call = std::make_shared<PendingCall>(reply, jsc_value_get_context(value));
  Window* window = routed_window(*route);
  if (!window) {
    call->refuse(kClosingWindowCall);
    return TRUE;
  }
  auto app = route->app.lock();
  // Nothing may leave a GLib signal handler as an exception: that would end
  // the program for one message of one page.
  try {
    app->handle_message(*window, value, call);
  } catch (...) {
    const std::string cause = ipc::exception_cause(std::current_exception());
    std::cerr << "[IPC] a message could not be handled: " << cause << "\n";
    call->answer(fail("IPC message could not be handled: " + cause));
  }
  return TRUE;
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

// A response the view cannot show (a .zip or .bin sent as
// application/octet-stream, with no attachment header) would otherwise be
// dropped by WebKit without a word: the user clicked and nothing happened.
// Like an attachment, it becomes a download, which the program's download
// path then admits or refuses, in the main frame and in subframes alike.
gboolean decide_response(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_mime_type_supported(decision)) return FALSE;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* app = static_cast<App*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !app->is_application_origin(uri)) return FALSE;
  // A page of another origin may not take its view to a scheme that answers
  // only the program's pages: the answer would stand in the view as a page
  // of the program's origin, whose requests are then the program's.
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label"));
  Window* window = label ? app->find_window(label) : nullptr;
  const bool own_view = window && (window->program_load_pending() ||
                                   app->is_application_origin(window->committed_url()));
  const char* scheme = g_uri_peek_scheme(uri);
  if (scheme && app->is_own_pages_scheme(scheme) && !own_view) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto rooted = with_root_path(uri);
  if (!rooted) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (window && window->web_view() == view)
    window->navigate(*rooted);
  else
    webkit_web_view_load_uri(view, rooted->c_str());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  static_cast<App*>(data)->download_started(download);
}

// Whether `path` names an entry inside `directory`, both already resolved.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
  auto [end, _] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return end == directory.end() && path != directory;
}

// A file manager that does not answer within this long is taken as absent.
constexpr int kRevealTimeoutMs = 10000;

// One opener.open_path under way: whom to answer, and the folder to open when
// no file manager shows the file.
struct RevealRequest {
  std::function<void(Result<void>)> done;
  std::string folder_uri;

  // Answers and ends the request.
  void open_folder() {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error)) {
      done({});
    } else {
      done(fail(std::string("cannot show the file: ") + (error ? error->message : "no opener")));
      g_clear_error(&error);
    }
    delete this;
  }
};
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

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (Window* window = routed_window(*static_cast<MessageRoute*>(data)))
    window->web_process_ended(termination_text(reason));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Window* window = routed_window(*static_cast<MessageRoute*>(data));
  if (!window) return;
  if (event == WEBKIT_LOAD_STARTED) window->load_started();
  if (event == WEBKIT_LOAD_COMMITTED) window->load_committed();
  if (event == WEBKIT_LOAD_FINISHED) window->load_finished();
}

// A press of a button or key in a view is the user's, as no page can make one.
gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
  if (Window* window = routed_window(*static_cast<MessageRoute*>(data))) window->user_input();
  return FALSE;
}

// Another start of the program on this profile asks this one to show itself.
void on_activate(GApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  std::cout << "[Wexa Engine] A second start handed over to this program; showing its window\n"
            << std::flush;
  if (Window* main = app->find_window("main")) main->focus();
}

void on_window_destroy(GtkWidget* widget, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "ovex-label"));
  if (label) app->window_destroyed(label);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<App*>(data);
  Window* main = app->find_window("main");
  return main ? main->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), app);
}

}  // namespace

App::App(AppOptions options)
    : options_(options), invoke_key_(random_key()), db_token_(random_key() + random_key()) {
  mark_main_thread();
}

App::~App() {
  close_views();
  sidecars_.clear();
  if (application_) {
    g_signal_handlers_disconnect_by_data(application_, this);
    g_object_unref(application_);
  }
  if (profile_lock_ >= 0) ::close(profile_lock_);
}

// The windows' signals point back at this object, so none may outlive it.
// Without views and context WebKit ends its web and network processes, which
// write what they hold (the pages' local storage) as they end.
void App::close_views() {
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_, this);
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) {
    g_signal_handlers_disconnect_by_data(window->gtk_window(), this);
    gtk_widget_destroy(window->gtk_window());
  }
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
}

void App::register_scheme(std::string name, SchemeHandler handler, SchemeCallers callers) {
  if (schemes_.contains(name)) return;
  if (callers == SchemeCallers::OwnPages) own_pages_schemes_.insert(name);
  scheme_order_.push_back(name);
  schemes_.emplace(std::move(name), std::move(handler));
}

void App::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
}

void App::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}

void App::add_sidecar_facility() {
  sidecar_enabled_ = true;
}

void App::add_opener_facility() {
  opener_enabled_ = true;
}

void App::set_revealable_directory(std::filesystem::path directory) {
  revealable_directory_ = std::move(directory);
}

void App::set_download_handler(DownloadHandler handler) {
  download_handler_ = std::move(handler);
}

void App::download_started(WebKitDownload* download) {
  if (download_handler_) download_handler_(download);
}

Result<std::filesystem::path> App::app_data_dir() const {
  const char* data_home = g_get_user_data_dir();
  if (!data_home || !*data_home) return fail("no user data directory");
  return std::filesystem::path(data_home) / context_.identity.identifier;
}

bool App::is_application_origin(const std::string& uri) const {
  const std::string scheme = uri_scheme(uri);
  if (scheme.empty()) return false;
  if (scheme == kAppScheme) return true;
  return schemes_.contains(scheme);
}

bool App::is_own_pages_scheme(const std::string& scheme) const {
  return own_pages_schemes_.contains(scheme);
}

bool App::is_own_page_request(WebKitWebView* view, const std::string& uri,
                              const std::vector<std::string>& named_origins) const {
  const char* label =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ovex-label")) : nullptr;
  Window* window = label ? find_window(label) : nullptr;
  if (!window || window->web_view() != view) return false;
  for (const auto& origin : named_origins) {
    if (!is_application_origin(origin)) return false;
  }
  if (is_application_origin(window->committed_url())) return true;
  // Before the view has a page of the program's, only the load that the
  // program itself asked for is the program's.
  return window->program_load_pending() && uri == window->url();
}

std::string App::page_url(const std::string& path) const {
  if (g_uri_peek_scheme(path.c_str())) return path;
  std::string relative = path;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return fmt::format("{}://{}/{}", kAppScheme, kAppHost, relative);
}

void App::serve_app_asset(SchemeRequest request, SchemeResponder responder) {
  GUri* uri = g_uri_parse(request.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  auto asset = serve_asset(context_.assets, path);
  if (!asset) {
    responder.respond({500, {{"Content-Type", "text/plain"}}, asset.error()});
    return;
  }
  responder.respond({200,
                     {{"Content-Type", asset->content_type},
                      {"Content-Security-Policy", context_.content_security_policy}},
                     std::move(asset->body)});
}

void App::register_schemes_with_webkit() {
  app_assets_ = [this](SchemeRequest request, SchemeResponder responder) {
    serve_app_asset(std::move(request), std::move(responder));
  };
  register_schemes_on(web_context_);
}

void App::register_schemes_on(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  auto bind = [&](const std::string& name, SchemeHandler* handler) {
    auto* binding = new SchemeBinding{this, handler, name};
    webkit_web_context_register_uri_scheme(
        context, name.c_str(), on_scheme_request, binding,
        [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  bind(kAppScheme, &app_assets_);
  for (const auto& name : scheme_order_) bind(name, &schemes_.at(name));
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
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  return context;
}

void App::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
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

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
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
  if (!context_.icon_rgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, context_.icon_size, context_.icon_size,
                                               context_.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(gtk_window), icon);
    g_object_unref(icon);
  }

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
  add_script(
      fmt::format(
          "Object.defineProperty(window,'__OVEX_INTERNALS__',{{value:Object.freeze({{key:'{}',"
          "dbToken:'{}',compositing:{}}}),enumerable:false}});",
          invoke_key_, db_token_, draws_with_compositing(config.short_lived)),
      nullptr);
  add_script(std::string(context_.global_api_script), nullptr);
  add_script(std::string(ipc_bridge_script()), kIpcWorld);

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
  g_object_unref(content);
  if (config.user_agent)
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), config.user_agent->c_str());
  apply_acceleration_policy(view, config.short_lived);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

  auto window = std::make_unique<Window>(*this, config, view, gtk_window);
  Window* raw = window.get();
  windows_.emplace(config.label, std::move(window));

  char* label_copy = g_strdup(config.label.c_str());
  g_object_set_data_full(G_OBJECT(gtk_window), "ovex-label", label_copy, g_free);
  g_object_set_data_full(G_OBJECT(view), "ovex-label", g_strdup(config.label.c_str()), g_free);
  connect_routed(*this, config.label, view, content, "script-message-with-reply-received::ovexIpc",
                 on_script_message);
  // A page whose web process ends (a crash, the kernel's out-of-memory killer)
  // is loaded again rather than left as a dead picture.
  connect_routed(*this, config.label, view, view, "web-process-terminated",
                 on_web_process_terminated);
  connect_routed(*this, config.label, view, view, "load-changed", on_load_changed);
  connect_routed(*this, config.label, view, view, "button-press-event", on_user_input);
  connect_routed(*this, config.label, view, view, "key-press-event", on_user_input);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // WebKit asks to close a view when its page or an automation session ends
  // it; the window goes with its only view.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   gtk_window);

  if (!related) raw->navigate(page_url(config.url));
  if (config.visible) gtk_widget_show_all(gtk_window);
  if (config.focus && config.visible) gtk_window_present(GTK_WINDOW(gtk_window));
  return raw;
}

Window* App::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void App::window_destroyed(const std::string& label) {
  windows_.erase(label);
  // Closing the main window ends the program, even while tab, card or painter
  // windows are still open.
  if (label == "main" || windows_.empty()) quit();
}

void App::page_restarted(const std::string& label) {
  if (page_restart_hook_) page_restart_hook_(label);
}

void App::quit() {
  gtk_main_quit();
}

void App::emit(std::string_view event, const Json& payload) {
  std::string script = fmt::format("window.__OVEX_DELIVER__&&window.__OVEX_DELIVER__({},{});",
                                   dump(Json(std::string(event))), dump(payload));
  std::string name(event);
  post_to_main([this, name, script] {
    for (auto& [label, window] : windows_) {
      if (window->listened_events().contains(name) && is_application_origin(window->url()))
        window->eval(script);
    }
  });
}

void App::handle_message(Window& window, void* message_value, std::shared_ptr<PendingCall> call) {
  auto* value = static_cast<JSCValue*>(message_value);

  // The bridge wraps each message of the page as {frame, message}: the
  // address of the frame that sent it, and the JSON text the page wrote.
  const auto frame = string_property(value, "frame");
  Result<Json> message = Json();
  if (frame) {
    auto text = bounded_string_property(value, "message", kMaxMessageBytes);
    if (!text)
      message = fail(text.error());
    else if (*text)
      message = parse_json((*text)->view(), kMessageLimits);
  }
  if (!message || !message->is_object()) {
    std::cerr << "[IPC] dropped a malformed message\n";
    call->answer(fail(message ? kMalformedMessage
                              : fmt::format("{}: {}", kMalformedMessage, message.error())));
    return;
  }
  const Json& m = *message;
  const std::string kind = text_member(m, "kind");
  const bool operation = kind == "shell" || kind == "credentials";
  const std::string name = kind == "credentials" ? "credentials." + text_member(m, "op")
                                                 : text_member(m, operation ? "op" : "cmd");

  // The origin is that of the frame that sent the message, as the bridge read
  // it in the shell's own script world, never what the page says.
  if (!is_application_origin(*frame)) {
    call->answer(fail(operation ? operation_refused_text(name) : ipc::not_allowed_text(name)));
    return;
  }
  const auto key = m.find("key");
  if (key == m.end() || !key->is_string() || key->get<std::string>() != invoke_key_) {
    std::cerr << fmt::format("[IPC] dropped `{}`: missing or wrong invoke key\n",
                             name.substr(0, kMaxLoggedName));
    call->refuse(kKeylessCall);
    return;
  }

  auto respond = [call](Result<Json> result) { call->answer(std::move(result)); };
  if (kind == "shell") {
    handle_shell_operation(window, name, m.value("args", Json::object()), respond);
    return;
  }
  if (kind == "credentials") {
    handle_credential_operation(text_member(m, "op"), m.value("args", Json::object()), respond);
    return;
  }
  if (kind != "invoke") {
    respond(fail("unknown IPC message kind"));
    return;
  }

  ipc::Request request;
  request.command = name;
  if (!m.contains("bytes")) request.arguments = m.value("args", Json::object());
  request.app = shared_from_this();
  // The calling window may close while an asynchronous command runs; the
  // request keeps only what it needs to act on it, by label.
  struct WindowRef : ipc::CallingWindow {
    App* app;
    std::string window_label;
    Window* get() const { return app->find_window(window_label); }
    std::string label() const override { return window_label; }
    void close() override {
      if (auto* w = get()) w->close();
    }
    bool is_maximized() const override {
      auto* w = get();
      return w && w->is_maximized();
    }
    void maximize() override {
      if (auto* w = get()) w->maximize();
    }
    void unmaximize() override {
      if (auto* w = get()) w->unmaximize();
    }
    void minimize() override {
      if (auto* w = get()) w->minimize();
    }
  };
  auto caller = std::make_shared<WindowRef>();
  caller->app = this;
  caller->window_label = window.label();
  request.window = caller;
  request.reply = respond;

  if (!command_handler_ || !command_handler_(std::move(request)))
    respond(fail(ipc::unknown_command_text(name)));
}

// The secrets the application's pages keep in the desktop's credential store.
// Only pages of the application's origin with the invoke key get here.
void App::handle_credential_operation(const std::string& op, const Json& args,
                                      std::function<void(Result<Json>)> reply) {
  const auto name_field = args.find("name");
  if (name_field == args.end() || !name_field->is_string() ||
      !is_credential_name(name_field->get<std::string>()))
    return reply(fail("credentials." + op + " needs a name of letters, digits, _, - or ."));
  const std::string name = name_field->get<std::string>();
  auto done = [reply](Result<void> result) {
    reply(result ? Result<Json>(Json(nullptr)) : Result<Json>(fail(result.error())));
  };
  if (op == "get") {
    return CredentialStore::get(name, [reply](Result<std::optional<std::string>> found) {
      if (!found) return reply(fail(found.error()));
      reply(*found ? Json(**found) : Json(nullptr));
    });
  }
  if (op == "set") {
    const auto secret = args.find("secret");
    if (secret == args.end() || !secret->is_string() ||
        secret->get_ref<const std::string&>().empty())
      return reply(fail("credentials.set needs a secret text"));
    return CredentialStore::set(name, secret->get<std::string>(), done);
  }
  if (op == "delete") return CredentialStore::remove(name, done);
  reply(fail(operation_refused_text("credentials." + op)));
}

void App::handle_shell_operation(Window& window, const std::string& op, const Json& args,
                                 std::function<void(Result<Json>)> reply) {
  if (auto allowed = capabilities_.check(window.label(), op); !allowed) {
    reply(fail(allowed.error()));
    return;
  }
  auto number = [&](const char* key) -> std::optional<int> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    // Past the range of int the conversion has no defined result.
    const double value = it->get<double>();
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
      return std::nullopt;
    return static_cast<int>(value);
  };
  if (op == "window.start_dragging") {
    window.start_dragging();
  } else if (op == "window.minimize") {
    window.minimize();
  } else if (op == "window.maximize") {
    window.maximize();
  } else if (op == "window.unmaximize") {
    window.unmaximize();
  } else if (op == "window.is_maximized") {
    return reply(Json(window.is_maximized()));
  } else if (op == "window.close") {
    window.close();
  } else if (op == "window.show") {
    window.show();
  } else if (op == "window.hide") {
    window.hide();
  } else if (op == "window.set_position") {
    auto x = number("x"), y = number("y");
    if (!x || !y) return reply(fail("window.set_position needs numbers x and y"));
    window.set_position(*x, *y);
  } else if (op == "window.set_size") {
    auto w = number("width"), h = number("height");
    if (!w || !h || *w <= 0 || *h <= 0)
      return reply(fail("window.set_size needs positive numbers width and height"));
    window.set_size(*w, *h);
  } else if (op == "event.listen") {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > kMaxEventName)
      return reply(
          fail(fmt::format("event.listen needs an event name of 1 to {} bytes", kMaxEventName)));
    auto& listened = window.listened_events();
    if (listened.size() >= kMaxListenedEvents && !listened.contains(it->get<std::string>()))
      return reply(fail(fmt::format("event.listen refused: the window already listens to {} events",
                                    kMaxListenedEvents)));
    listened.insert(it->get<std::string>());
  } else if (op == "event.unlisten") {
    // The page keeps its own listener table; the window stays subscribed.
  } else if (op == "opener.open_path") {
    auto it = args.find("path");
    if (it == args.end() || !it->is_string()) return reply(fail("opener.open_path needs a path"));
    return reveal_path(it->get<std::string>(), [reply](Result<void> shown) {
      reply(shown ? Result<Json>(Json(nullptr)) : Result<Json>(fail(shown.error())));
    });
  } else {
    return reply(fail(operation_refused_text(op)));
  }
  reply(Json(nullptr));
}

Result<std::filesystem::path> App::sidecar_command(const std::string& name) const {
  if (!sidecar_enabled_) return fail("the sidecar facility is not enabled");
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot locate the program's own directory: " + ec.message());
  auto executable = self.parent_path() / sidecar_executable_name(name);
  if (!std::filesystem::is_regular_file(executable, ec))
    return fail(fmt::format("sidecar `{}` not found at {}", name, executable.string()));
  return executable;
}

Result<int> App::start_sidecar(const std::filesystem::path& executable,
                               std::vector<std::string> args, Sidecar::Callbacks callbacks) {
  std::vector<std::pair<std::string, std::string>> environment;
  // The database server only answers requests that carry this run's token,
  // which the application's own pages get and no other page or program does.
  // Every run of it gets the same token, so the pages keep working across a
  // restart.
  if (executable.filename() == "ovex-db") environment.emplace_back("OVEX_DB_TOKEN", db_token_);
  auto sidecar = std::make_unique<Sidecar>(executable, std::move(args), std::move(environment),
                                           RestartPolicy(), std::move(callbacks));
  auto pid = sidecar->start();
  if (!pid) return fail(pid.error());
  sidecars_.push_back(std::move(sidecar));
  return *pid;
}

Result<void> App::open_url(const std::string& url) {
  if (!opener_enabled_) return fail("the opener facility is not enabled");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

void App::reveal_path(const std::string& path, std::function<void(Result<void>)> done) {
  if (!opener_enabled_) return done(fail("the opener facility is not enabled"));
  // The page names the file; only a file that is really inside the directory
  // (links resolved) is shown, so no page can reach anything else with it.
  std::error_code ec;
  const auto file = std::filesystem::canonical(path, ec);
  if (ec) return done(fail(fmt::format("cannot show {}: {}", path, ec.message())));
  const auto directory = revealable_directory_.empty()
                             ? std::filesystem::path()
                             : std::filesystem::canonical(revealable_directory_, ec);
  if (ec || directory.empty() || !is_inside(file, directory) ||
      !std::filesystem::is_regular_file(file, ec))
    return done(
        fail(fmt::format("cannot show {}: only files in the download folder can be shown", path)));

  // The desktop's file manager shows the file selected in its folder; where
  // none answers, the folder itself opens. The file is never opened.
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  char* folder = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
  auto* request = new RevealRequest{std::move(done), folder};
  g_free(folder);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    g_free(uri);
    return request->open_folder();
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  g_free(uri);
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<RevealRequest*>(data);
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!answer) return request->open_folder();
        g_variant_unref(answer);
        request->done({});
        delete request;
      },
      request);
  g_object_unref(bus);
}

Result<void> App::run(PackagedContext context) {
  context_ = std::move(context);
  capabilities_ = CapabilityList(context_.capability_name, context_.capability_windows,
                                 context_.granted_operations);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(fmt::format("failed to initialise GTK: cannot open display {}",
                            display ? display : "(DISPLAY is not set)"));
  }
  mark_main_thread();
  if (options_.single_instance) {
    auto primary = claim_single_instance();
    if (!primary) return fail(primary.error());
    if (!*primary) {
      handed_over_ = true;
      return {};
    }
  }
  web_context_ = webkit_web_context_new();
  register_schemes_with_webkit();
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);
  if (options_.automation) enable_automation();

  for (const auto& config : context_.windows) {
    auto window = create_window(config);
    if (!window) return fail(window.error());
  }
  if (Window* main = find_window("main")) guard_close(*main, kCloseWait);
  if (setup_hook_) {
    if (auto done = setup_hook_(*this); !done) return fail(done.error());
  }
  gtk_main();
  // The helpers end with the program rather than outlive it.
  for (auto& sidecar : sidecars_) sidecar->stop();
  // A start on this profile right after this one must find the pages' local
  // storage written: the program ends once WebKit's processes have.
  close_views();
  wait_for_web_processes(kWebProcessesEndWait);
  return {};
}

// The name under which the copy of the program that runs on this profile is
// known on the session bus: the identifier and a digest of the profile's
// directory, so that copies on other profiles (a test's, say) stay apart.
std::string App::instance_name() const {
  auto dir = app_data_dir();
  std::string profile = "./data";
  if (dir) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(*dir, ec);
    profile = (ec ? *dir : canonical).string();
  }
  unsigned char digest[8];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(profile.data()),
                     profile.size(), nullptr, 0);
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return fmt::format("{}.profile_{}", context_.identity.identifier, hex);
}

// Registers the application on the session bus under the profile's name. When
// a copy already runs there, it is asked to show itself and this start ends.
// The bus does not reach every copy (there may be no bus, or the other copy
// is on another session), so the profile's lock decides then.
Result<bool> App::claim_single_instance() {
  const std::string name = instance_name();
  if (!g_application_id_is_valid(name.c_str()))
    return fail("the application identifier is not a valid application id: " + name);
  application_ = gtk_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::cerr << "[Wexa Engine] Cannot register on the session bus: "
              << (error ? error->message : "unknown error") << "\n";
    if (error) g_error_free(error);
  } else if (g_application_get_is_remote(G_APPLICATION(application_))) {
    g_application_activate(G_APPLICATION(application_));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return false;
  }
  if (auto locked = lock_profile(); !locked) return fail(locked.error());
  return true;
}

// Holds the profile's lock file for as long as the program runs. A profile
// that cannot hold one (a read-only data directory) goes unguarded.
Result<void> App::lock_profile() {
  auto dir = app_data_dir();
  if (!dir) return {};
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return {};
  int fd = ::open((*dir / "ovex-browser.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (!held) return {};
    return fail(fmt::format(
        "Ovex Browser is already running with this profile ({}), and that copy could not be "
        "reached over the session bus to show it",
        dir->string()));
  }
  profile_lock_ = fd;
  return {};
}

}  // namespace ovex::shell
