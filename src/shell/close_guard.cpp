#include "shell/close_guard.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::shell {

namespace {

// The body of an async function run in the page's main world, where its
// scripts set the hook; a page without one closes at once.
constexpr const char* kAskPage =
    "const save = window.__OVEX_BEFORE_CLOSE__;"
    "if (typeof save === 'function') await save();"
    "return true;";

}  // namespace

// The guarded window as long as it exists, and the sources that it set up.
// Its owner keeps it for the rest of the run; its signals reach it through a
// weak owner, and the page's answer, which cannot be called off, too.
class CloseGuard {
 public:
  CloseGuard(GtkWidget* window, WebKitWebView* view, std::chrono::milliseconds limit)
      : window_(window), view_(view), limit_(limit) {}
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  ~CloseGuard() {
    stop_waiting();
    for (guint source : signal_sources_) g_source_remove(source);
  }

  void watch(std::weak_ptr<CloseGuard> self) {
    self_ = self;
    connect_signal<gboolean(GtkWidget*, GdkEvent*)>(
        window_, "delete-event", self,
        [](CloseGuard& guard, GtkWidget*, GdkEvent*) { return guard.on_delete(); });
    connect_signal<void(GtkWidget*)>(window_, "destroy", self,
                                     [](CloseGuard& guard, GtkWidget*) { guard.on_destroy(); });
    for (int signal : {SIGTERM, SIGINT})
      signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
  }

 private:
  void release_window() {
    if (!window_ || released_) return;
    released_ = true;
    stop_waiting();
    gtk_widget_destroy(window_);
  }

  void stop_waiting() {
    if (timeout_) g_source_remove(timeout_);
    timeout_ = 0;
  }

  gboolean on_delete() {
    if (released_) return FALSE;
    if (asking_) {
      release_window();
      return TRUE;
    }
    asking_ = true;
    timeout_ = g_timeout_add(static_cast<guint>(limit_.count()), on_wait_over, this);
    webkit_web_view_call_async_javascript_function(view_, kAskPage, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_page_answered,
                                                   new std::weak_ptr<CloseGuard>(self_));
    return TRUE;
  }

  void on_destroy() {
    window_ = nullptr;
    view_ = nullptr;
    stop_waiting();
  }

  static void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<CloseGuard>> weak(static_cast<std::weak_ptr<CloseGuard>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value) g_object_unref(value);
    if (error) {
      // The page's own failure to save has been said by the page; the window
      // closes all the same.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        std::cerr << "[Wexa Engine] The page could not finish saving before its window closed: "
                  << error->message << "\n";
      g_error_free(error);
    }
    if (auto guard = weak->lock()) guard->release_window();
  }

  static gboolean on_wait_over(gpointer data) {
    auto* guard = static_cast<CloseGuard*>(data);
    guard->timeout_ = 0;
    std::cerr << "[Wexa Engine] The page did not finish saving within " << guard->limit_.count()
              << " ms; closing its window\n";
    guard->release_window();
    return G_SOURCE_REMOVE;
  }

  // An end asked for from outside closes the window as a user would; the
  // window's end ends the program. Once the window has gone the program is on
  // its way out already.
  static gboolean on_signal(gpointer data) {
    auto* guard = static_cast<CloseGuard*>(data);
    if (guard->window_)
      gtk_window_close(GTK_WINDOW(guard->window_));
    else if (gtk_main_level() > 0)
      gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  GtkWidget* window_;
  WebKitWebView* view_;
  std::chrono::milliseconds limit_;
  std::weak_ptr<CloseGuard> self_;
  bool asking_ = false;
  bool released_ = false;
  // The sources below are this guard's own and go with it, so they may point
  // at it.
  guint timeout_ = 0;
  std::vector<guint> signal_sources_;
};

namespace {

// Whether a process that this one started and whose name begins "WebKit"
// still runs (a zombie has ended).
bool web_process_left() {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // The name in parentheses may itself hold blanks and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (parent == self && state != 'Z' && comm.starts_with("WebKit")) return true;
  }
  return false;
}

}  // namespace

void wait_for_web_processes(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (web_process_left()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "[Wexa Engine] WebKit's processes did not end within " << limit.count()
                << " ms of the windows closing\n";
      return;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

std::shared_ptr<CloseGuard> guard_close(Window& window, std::chrono::milliseconds limit) {
  auto guard = std::make_shared<CloseGuard>(window.gtk_window(), window.web_view(), limit);
  guard->watch(guard);
  return guard;
}

}  // namespace ovex::shell
