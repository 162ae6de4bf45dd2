// The application: its event loop and lifetime, the facilities it is built
// with, its windows by label, automation, and the events it sends to pages.
#include "shell/app.h"

#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <iostream>

#include "core/private_files.h"
#include "shell/app_internal.h"
#include "shell/close_guard.h"
#include "shell/main_thread.h"
#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::shell {

std::string random_key() {
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

namespace {

// How long the main window waits for its page to save before it closes, and
// the program for WebKit's processes to end once its windows have gone.
constexpr std::chrono::milliseconds kCloseWait{5000};
constexpr std::chrono::milliseconds kWebProcessesEndWait{5000};

WebKitWebView* on_automation_create_web_view(App& app, WebKitAutomationSession*) {
  Window* main = app.find_window("main");
  return main ? main->web_view() : nullptr;
}

void on_automation_started(App& app, WebKitWebContext*, WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.context().identity.product_name.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect_signal<WebKitWebView*(WebKitAutomationSession*)>(
      session, "create-web-view", app.weak_from_this(), on_automation_create_web_view);
}

}  // namespace

App::App(AppOptions options) : options_(options), invoke_key_(random_key()) {
  mark_main_thread();
}

App::~App() {
  close_views();
  sidecars_.clear();
  if (application_) g_object_unref(application_);
  if (profile_lock_ >= 0) ::close(profile_lock_);
}

// Without views and context WebKit ends its web and network processes, which
// write what they hold (the pages' local storage) as they end. The windows are
// no longer listed while they go, so their signals no longer reach them.
void App::close_views() {
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) gtk_widget_destroy(window->gtk_window());
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
}

void App::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
}

void App::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}

void App::add_sidecar_facility(std::map<std::string, std::string> executables) {
  sidecar_enabled_ = true;
  sidecar_executables_ = std::move(executables);
}

void App::add_page_value(std::string name, PageValue value) {
  page_values_.emplace_back(std::move(name), std::move(value));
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

void App::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  connect_signal<void(WebKitWebContext*, WebKitAutomationSession*)>(
      web_context_, "automation-started", weak_from_this(), on_automation_started);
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

namespace {

std::string delivery_script(std::string_view event, const Json& payload) {
  return fmt::format("window.__OVEX_DELIVER__&&window.__OVEX_DELIVER__({},{});",
                     dump(Json(std::string(event))), dump(payload));
}

}  // namespace

void App::emit(std::string_view event, const Json& payload) {
  std::string script = delivery_script(event, payload);
  std::string name(event);
  post_to_main([this, name, script] { deliver(name, script); });
}

void App::emit_lasting(std::string_view event, const Json& payload) {
  std::string script = delivery_script(event, payload);
  std::string name(event);
  post_to_main([this, name, script] {
    lasting_events_[name] = script;
    deliver(name, script);
  });
}

void App::deliver(const std::string& event, const std::string& script) {
  for (auto& [label, window] : windows_) {
    if (window->listened_events().contains(event) && is_application_origin(window->url()))
      window->eval(script);
  }
}

void App::replay_lasting(Window& window, const std::string& event) {
  auto last = lasting_events_.find(event);
  if (last != lasting_events_.end() && is_application_origin(window.url()))
    window.eval(last->second);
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
  // WebKit keeps the pages' local storage and its caches in folders named
  // after the program; they are the user's alone, as the profile is.
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    if (!base || !*base || !g_get_prgname()) continue;
    if (auto made = make_private_directory(std::filesystem::path(base) / g_get_prgname()); !made)
      std::cerr << "[Wexa Engine] ⚠️ A folder of the web engine is not private: "
                << made.error() << "\n";
  }
  web_context_ = webkit_web_context_new();
  register_schemes_with_webkit();
  connect_downloads(*this, web_context_);
  if (options_.automation) enable_automation();

  for (const auto& config : context_.windows) {
    auto window = create_window(config);
    if (!window) return fail(window.error());
  }
  if (Window* main = find_window("main")) close_guard_ = guard_close(*main, kCloseWait);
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

}  // namespace ovex::shell
