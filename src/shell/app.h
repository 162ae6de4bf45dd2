#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "ipc/app_handle.h"
#include "ipc/router.h"
#include "shell/capability.h"
#include "shell/packaged_context_types.h"
#include "shell/scheme.h"
#include "shell/sidecar.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ovex::shell {

class Window;
class PendingCall;
class CloseGuard;

// Letters, digits, "-", "/", ":" and "_": what a window label may hold.
bool is_valid_window_label(const std::string& label);

// A fresh random key of 128 bits, in hex.
std::string random_key();

struct AppOptions {
  bool automation = false;
  // One copy per profile: a second start hands over to the running one
  // through the session bus, or says why it cannot start.
  bool single_instance = false;
};

// The desktop application: GTK event loop, the web context with its schemes,
// windows by label, the IPC transport and the shared-state registry. Created
// and driven on the main thread.
class App : public ipc::AppHandle, public std::enable_shared_from_this<App> {
 public:
  using SetupHook = std::function<Result<void>(App&)>;
  using CommandHandler = std::function<bool(ipc::Request)>;
  // Told the label of a window whose page starts over: its web process
  // ended, or a new document took the place of the one it showed (a reload
  // by any path).
  using PageRestartHook = std::function<void(const std::string& label)>;

  explicit App(AppOptions options);
  ~App() override;

  // Building the application, before run().
  void register_scheme(std::string name, SchemeHandler handler,
                       SchemeCallers callers = SchemeCallers::Anyone);
  void set_setup_hook(SetupHook hook);
  void set_command_handler(CommandHandler handler);
  // The helper programs the application may start: logical name to the
  // executable's file name in the program's own directory. A name not listed
  // is the file name itself.
  void add_sidecar_facility(std::map<std::string, std::string> executables);
  // A text the application's own pages are told, under `name` beside the
  // invoke key (in window.__OVEX_INTERNALS__). `value` is asked each time a
  // window's page scripts are made, the first time when the first window is
  // built (before the setup hook runs); GTK thread. Before run().
  using PageValue = std::function<std::string()>;
  void add_page_value(std::string name, PageValue value);
  void add_opener_facility();
  // The one directory whose files the page's opener.open_path may show; the
  // operation shows a file in its folder and never runs or opens the file.
  void set_revealable_directory(std::filesystem::path directory);
  // Downloads that WebKit starts in any of the program's web views go to
  // `handler` (on the GTK thread); WebKit's own handling applies while none
  // is set.
  using DownloadHandler = std::function<void(WebKitDownload*)>;
  void set_download_handler(DownloadHandler handler);

  // Starts the event loop with the packaged context: creates the windows of
  // the configuration, calls the setup hook, and returns when the loop ends.
  // The error is the shell's text when the loop cannot run.
  Result<void> run(PackagedContext context);
  void quit();
  // run() returned because another copy of the program runs on this profile
  // and was asked to show itself.
  bool handed_over() const { return handed_over_; }

  // ipc::AppHandle
  ipc::SharedState& state() override { return state_; }
  Result<std::filesystem::path> app_data_dir() const override;
  void emit(std::string_view event, const Json& payload) override;
  // As emit, and kept: a window that begins to listen to the event later
  // hears the last one at once. For a state that a page must know however
  // late it loads, such as that of a helper program the application runs.
  void emit_lasting(std::string_view event, const Json& payload);
  // Gives a window that has just begun to listen to `event` its last lasting
  // value, if there is one (GTK thread only).
  void replay_lasting(Window& window, const std::string& event);

  // Windows (GTK thread only).
  Result<Window*> create_window(const WindowConfig& config);
  // A window for a page that `opener`'s page opens (window.open, a link with
  // a target): its view shares the opener's web process and network session,
  // as WebKit requires, and WebKit loads the page into it.
  Result<Window*> create_related_window(const WindowConfig& config, WebKitWebView* opener);
  Window* find_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;

  // Facilities.
  // The sidecar executable beside the program for a logical name.
  Result<std::filesystem::path> sidecar_command(const std::string& name) const;
  // Starts it and keeps it running until the application ends (see
  // Sidecar): the first run's process id, or why it could not be started.
  // GTK thread only.
  Result<int> start_sidecar(ChildProgram program, Sidecar::Callbacks callbacks);
  Result<void> open_url(const std::string& url);
  // Shows a file of the revealable directory in the desktop's file manager,
  // or opens its folder where no file manager answers.
  void reveal_path(const std::string& path, std::function<void(Result<void>)> done);

  const PackagedContext& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  bool is_application_origin(const std::string& uri) const;
  // Whether a scheme answers only the program's own pages.
  bool is_own_pages_scheme(const std::string& scheme) const;
  // Whether a page of the program's own asks for `uri` from `view`: the view
  // is one of the program's windows, its document is of the application's
  // origin (or, before it has one, the program itself is loading `uri` into
  // it), and the request names no other origin as the one asking.
  bool is_own_page_request(WebKitWebView* view, const std::string& uri,
                           const std::vector<std::string>& named_origins) const;
  std::string page_url(const std::string& path) const;
  const std::vector<std::string>& scheme_names() const { return scheme_order_; }

  void on_page_restart(PageRestartHook hook) { page_restart_hook_ = std::move(hook); }

  // Used by windows.
  void window_destroyed(const std::string& label);
  void download_started(WebKitDownload* download);
  void page_restarted(const std::string& label);
  // One message of a page's bridge, answered through `call` in every case.
  void handle_message(Window& window, void* message_value, std::shared_ptr<PendingCall> call);
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return options_.automation; }

 private:
  Result<Window*> build_window(const WindowConfig& config, WebKitWebView* related);
  // The scripts a window's pages get: the internals, the script API and the
  // bridge, all for the application's own pages only.
  WebKitUserContentManager* page_scripts(const WindowConfig& config);
  // The window's view, which takes over `content`.
  WebKitWebView* new_view(const WindowConfig& config, WebKitWebView* related,
                          WebKitUserContentManager* content);
  // What the view and its frame tell the window, routed by its label.
  void connect_view(const std::string& label, GtkWidget* gtk_window, WebKitWebView* view,
                    WebKitUserContentManager* content);
  void close_views();
  void register_schemes_with_webkit();
  void register_schemes_on(WebKitWebContext* context);
  WebKitWebContext* proxied_context(const std::string& proxy);
  void serve_app_asset(SchemeRequest request, SchemeResponder responder);
  // Whether a message may call `name`: it comes from a frame of the
  // application's origin and carries the invoke key. A call refused is
  // answered here.
  bool admits_call(const std::string& frame, const Json& message, const std::string& kind,
                   const std::string& name, PendingCall& call) const;
  // Hands an admitted call to the shell's operations, the credential store or
  // the command handler by its kind.
  void dispatch_call(Window& window, const std::string& kind, const std::string& name,
                     const Json& message, std::function<void(Result<Json>)> respond);
  // Hands a command's call to the command handler with the calling window.
  void invoke_command(Window& window, const std::string& name, const Json& message,
                      std::function<void(Result<Json>)> respond);
  void handle_credential_operation(const std::string& op, const Json& args,
                                   std::function<void(Result<Json>)> reply);
  void handle_shell_operation(Window& window, const std::string& op, const Json& args,
                              std::function<void(Result<Json>)> reply);
  void enable_automation();
  std::string instance_name() const;
  Result<bool> claim_single_instance();
  Result<void> lock_profile();

  AppOptions options_;
  PackagedContext context_;
  CapabilityList capabilities_;
  ipc::SharedState state_;
  SetupHook setup_hook_;
  CommandHandler command_handler_;
  PageRestartHook page_restart_hook_;
  bool sidecar_enabled_ = false;
  std::map<std::string, std::string> sidecar_executables_;
  std::vector<std::pair<std::string, PageValue>> page_values_;
  bool opener_enabled_ = false;
  std::filesystem::path revealable_directory_;
  DownloadHandler download_handler_;
  std::vector<std::string> scheme_order_;
  std::map<std::string, SchemeHandler> schemes_;
  std::set<std::string> own_pages_schemes_;
  SchemeHandler app_assets_;
  std::string invoke_key_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  // Runs an event's delivery script in every window that listens to it.
  void deliver(const std::string& event, const std::string& script);
  // The delivery script of each lasting event's last value (GTK thread only).
  std::map<std::string, std::string> lasting_events_;
  std::vector<std::unique_ptr<Sidecar>> sidecars_;
  // The main window's, from the start of the event loop on.
  std::shared_ptr<CloseGuard> close_guard_;
  GtkApplication* application_ = nullptr;
  int profile_lock_ = -1;
  bool handed_over_ = false;
};

}  // namespace ovex::shell
