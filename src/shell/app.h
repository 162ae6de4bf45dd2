#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "ipc/app_handle.h"
#include "ipc/router.h"
#include "shell/capability.h"
#include "shell/packaged_context.h"
#include "shell/scheme.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ovex::shell {

class Window;
class PendingCall;

// Letters, digits, "-", "/", ":" and "_": what a window label may hold.
bool is_valid_window_label(const std::string& label);

struct AppOptions {
  bool automation = false;
};

// The desktop application: GTK event loop, the web context with its schemes,
// windows by label, the IPC transport and the shared-state registry. Created
// and driven on the main thread.
class App : public ipc::AppHandle, public std::enable_shared_from_this<App> {
 public:
  using SetupHook = std::function<Result<void>(App&)>;
  using CommandHandler = std::function<bool(ipc::Request)>;

  explicit App(AppOptions options);
  ~App() override;

  // Building the application, before run().
  void register_scheme(std::string name, SchemeHandler handler);
  void set_setup_hook(SetupHook hook);
  void set_command_handler(CommandHandler handler);
  void add_sidecar_facility();
  void add_opener_facility();

  // Starts the event loop with the packaged context: creates the windows of
  // the configuration, calls the setup hook, and returns when the loop ends.
  // The error is the shell's text when the loop cannot run.
  Result<void> run(PackagedContext context);
  void quit();

  // ipc::AppHandle
  ipc::SharedState& state() override { return state_; }
  Result<std::filesystem::path> app_data_dir() const override;
  void emit(std::string_view event, const Json& payload) override;

  // Windows (GTK thread only).
  Result<Window*> create_window(const WindowConfig& config);
  Window* find_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;

  // Facilities.
  // The sidecar executable beside the program for a logical name.
  Result<std::filesystem::path> sidecar_command(const std::string& name) const;
  // Starts it detached: no input, output thrown away, reaped when it ends.
  Result<int> spawn_sidecar(const std::filesystem::path& executable,
                            const std::vector<std::string>& args);
  Result<void> open_url(const std::string& url);

  const PackagedContext& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  bool is_application_origin(const std::string& uri) const;
  std::string page_url(const std::string& path) const;
  const std::vector<std::string>& scheme_names() const { return scheme_order_; }

  // Used by windows.
  void window_destroyed(const std::string& label);
  // One message of a page's bridge, answered through `call` in every case.
  void handle_message(Window& window, void* message_value, std::shared_ptr<PendingCall> call);
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return options_.automation; }

 private:
  void register_schemes_with_webkit();
  void register_schemes_on(WebKitWebContext* context);
  WebKitWebContext* proxied_context(const std::string& proxy);
  void serve_app_asset(SchemeRequest request, SchemeResponder responder);
  void handle_credential_operation(const std::string& op, const Json& args,
                                   std::function<void(Result<Json>)> reply);
  void handle_shell_operation(Window& window, const std::string& op, const Json& args,
                              std::function<void(Result<Json>)> reply);
  void enable_automation();

  AppOptions options_;
  PackagedContext context_;
  CapabilityList capabilities_;
  ipc::SharedState state_;
  SetupHook setup_hook_;
  CommandHandler command_handler_;
  bool sidecar_enabled_ = false;
  bool opener_enabled_ = false;
  std::vector<std::string> scheme_order_;
  std::map<std::string, SchemeHandler> schemes_;
  SchemeHandler app_assets_;
  std::string invoke_key_;
  std::string db_token_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace ovex::shell
