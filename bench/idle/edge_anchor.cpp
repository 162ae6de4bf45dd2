// The idle benchmark's anchor: a bare WebKitGTK window, with the program's own
// acceleration policy, showing the page given on standard input (the four
// window-edge strips) with the main page's style sheet from the asset table.
// It runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <iterator>
#include <string>

#include "app/browser_packaged_context.h"
#include "shell/render_policy.h"
#include "support/packaged_asset_scheme.h"

namespace {

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::cerr << "waiting for the first paint failed: " << error->message << std::endl;
    g_error_free(error);
    gtk_main_quit();
    return;
  }
  std::cout << "ready" << std::endl;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
      nullptr, nullptr, nullptr, nullptr, on_painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string page{std::istreambuf_iterator<char>(std::cin), {}};
  static ovex::shell::PackagedContext context = ovex::app::build_packaged_context();
  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web, "ovex", ovex::bench::serve_packaged_asset, &context,
                                         nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, nullptr));
  ovex::shell::apply_acceleration_policy(view, false);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // "ready" once the page has loaded and drawn, so the benchmark's wait
  // starts from the same state as its wait for the program's page.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(view, page.c_str(), "ovex://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
