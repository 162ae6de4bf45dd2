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
#include <string>

#include "shell/window.h"

namespace ovex::shell {

namespace {

// The body of an async function run in the page's main world, where its
// scripts set the hook; a page without one closes at once.
constexpr const char* kAskPage =
    "const save = window.__OVEX_BEFORE_CLOSE__;"
    "if (typeof save === 'function') await save();"
    "return true;";

// The guarded window as long as it exists. The program has one main window
// and ends with it, so the guard lives for the rest of the run.
struct CloseGuard {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::chrono::milliseconds limit{};
  bool asking = false;
  bool released = false;
  guint timeout = 0;
};

CloseGuard* guard = nullptr;

void release_window() {
  if (!guard->window || guard->released) return;
  guard->released = true;
  if (guard->timeout) g_source_remove(guard->timeout);
  guard->timeout = 0;
  gtk_widget_destroy(guard->window);
}

void on_page_answered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // The page's own failure to save has been said by the page; the window
    // closes all the same.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::cerr << "[Wexa Engine] The page could not finish saving before its window closed: "
                << error->message << "\n";
    g_error_free(error);
  }
  if (guard) release_window();
}

gboolean on_wait_over(gpointer) {
  guard->timeout = 0;
  std::cerr << "[Wexa Engine] The page did not finish saving within " << guard->limit.count()
            << " ms; closing its window\n";
  release_window();
  return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (guard->released) return FALSE;
  if (guard->asking) {
    release_window();
    return TRUE;
  }
  guard->asking = true;
  guard->timeout = g_timeout_add(static_cast<guint>(guard->limit.count()), on_wait_over, nullptr);
  webkit_web_view_call_async_javascript_function(guard->view, kAskPage, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_page_answered, nullptr);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  guard->window = nullptr;
  guard->view = nullptr;
  if (guard->timeout) g_source_remove(guard->timeout);
  guard->timeout = 0;
}

// An end asked for from outside closes the window as a user would; the
// window's end ends the program. Once the window has gone the program is on
// its way out already.
gboolean on_signal(gpointer) {
  if (guard->window)
    gtk_window_close(GTK_WINDOW(guard->window));
  else if (gtk_main_level() > 0)
    gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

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

void guard_close(Window& window, std::chrono::milliseconds limit) {
  if (guard) return;
  guard = new CloseGuard{window.gtk_window(), window.web_view(), limit};
  g_signal_connect(window.gtk_window(), "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(on_destroy), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
}

}  // namespace ovex::shell
