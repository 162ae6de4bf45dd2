// Measurements of the shell, each against plain WebKitGTK in the same run:
//  - the IPC round trip of a trivial command from the page, through the invoke
//    key and origin checks, the router and the runtime, against a raw WebKit
//    script message with reply that native code echoes straight back, sent
//    from the same main page, from that page showing only its moving window
//    edges, and from a static page: a page that keeps drawing makes every
//    reply wait for its next frame, so the main page at rest has to answer as
//    fast as a page that draws nothing;
//  - the time from start to the first paint of the main page, against a bare
//    WebKitGTK window loading the same page from the same asset table.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/browser_packaged_context.h"
#include "core/async_rw_lock.h"
#include "core/runtime.h"
#include "ipc/router.h"
#include "plinkor/zulip/zulip_commands.h"
#include "shell/app.h"
#include "shell/render_policy.h"
#include "shell/window.h"
#include "support/packaged_asset_scheme.h"

namespace {

constexpr int kRounds = 5;
constexpr int kCalls = 1000;

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Probe {
  double start = 0;
  double first_paint = 0;
  double per_call_ms = 0;
  // Set when a script or the shell itself failed: the figures then mean nothing.
  bool failed = false;
  const char* loop_script = nullptr;
  std::function<void()> finish;
};

void on_loop_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    std::fprintf(stderr, "benchmark script failed: %s\n", error->message);
    g_error_free(error);
    probe->failed = true;
  } else {
    probe->per_call_ms = jsc_value_to_double(value);
    g_object_unref(value);
  }
  probe->finish();
}

void on_painted(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "waiting for the first paint failed: %s\n", error->message);
    g_error_free(error);
    probe->failed = true;
  }
  probe->first_paint = now_ms() - probe->start;
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), probe->loop_script, -1,
                                                 nullptr, nullptr, nullptr, nullptr, on_loop_done,
                                                 probe);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Two animation frames after load: the page has been painted at least once.
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
      nullptr, nullptr, nullptr, nullptr, on_painted, data);
}

// The calls start once the page's own start-up has run and the page has
// drawn after it: with the shell's commands answering, the main page does
// more at start than it does in the bare window, which would otherwise weigh
// on the shell's figure. A start-up that never ends fails the probe. The
// first call is answered before the clock starts.
std::string loop(const char* call) {
  return std::string(
             "const started = window.ovexPage?.started; if (started) await Promise.race([started,"
             " new Promise((_, no) => setTimeout(() => no(new Error('the page did not start')),"
             " 60000))]);"
             " await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
             " const n = ") +
         std::to_string(kCalls) + "; await " + call +
         "; const t = performance.now();"
         " for (let i = 0; i < n; i++) await " +
         call +
         ";"
         " return (performance.now() - t) / n;";
}

// With `answer_on_main` the command is answered where the message arrives, on
// the main thread, instead of by its body on the runtime: the difference is
// what the two thread crossings of a command cost.
Probe measure_shell(bool answer_on_main) {
  static const std::string script = loop("window.__OVEX__.core.invoke('zulip_is_connected')");
  Probe probe;
  probe.loop_script = script.c_str();
  probe.start = now_ms();
  auto app = std::make_shared<ovex::shell::App>(ovex::shell::AppOptions{});
  auto router = std::make_shared<ovex::ipc::CommandRouter>(ovex::Runtime::global().executor());
  ovex::plinkor::zulip::register_zulip_commands(*router);
  app->set_command_handler([router, answer_on_main](ovex::ipc::Request r) {
    if (!answer_on_main) return router->route(std::move(r));
    r.reply(ovex::Json(false));
    return true;
  });
  app->set_setup_hook([&probe](ovex::shell::App& a) -> ovex::Result<void> {
    a.state().manage(std::make_shared<ovex::AsyncRwLock<ovex::plinkor::zulip::ZulipState>>());
    g_signal_connect(a.find_window("main")->web_view(), "load-changed", G_CALLBACK(on_load_changed),
                     &probe);
    return {};
  });
  // The probe must not keep the program: its window would go on drawing, and
  // its web process running, while the references are measured.
  probe.finish = [shell = app.get()] { shell->quit(); };
  auto ran = app->run(ovex::app::build_packaged_context());
  if (!ran) {
    std::fprintf(stderr, "shell failed: %s\n", ran.error().c_str());
    probe.failed = true;
  }
  probe.finish = nullptr;
  return probe;
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
              gpointer) {
  char* text = jsc_value_to_json(value, 0);
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

// What the page of a raw-message probe shows.
enum class BarePage {
  kMainPage,
  // The main page with everything but its four moving window edges hidden:
  // the least that the main page at rest draws.
  kEdgesOnly,
  // A static page without script.
  kStatic,
};

// The raw message, from a page in a bare WebKitGTK window.
Probe measure_bare(BarePage shown) {
  static const std::string script = loop(
      "window.webkit.messageHandlers.rawEcho.postMessage({kind: 'invoke', cmd: "
      "'zulip_is_connected', args: {}})");
  static ovex::shell::PackagedContext context = ovex::app::build_packaged_context();
  Probe probe;
  probe.loop_script = script.c_str();
  probe.start = now_ms();
  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web, "ovex", ovex::bench::serve_packaged_asset, &context,
                                         nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "rawEcho",
                                                                         nullptr);
  if (shown == BarePage::kEdgesOnly) {
    WebKitUserStyleSheet* edges_only = webkit_user_style_sheet_new(
        "body > :not(.window-edge) { display: none !important; }",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, edges_only);
    webkit_user_style_sheet_unref(edges_only);
  }
  g_signal_connect(content, "script-message-with-reply-received::rawEcho", G_CALLBACK(echo),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                            "user-content-manager", content, nullptr));
  // Drawn the way the shell draws its own windows.
  ovex::shell::apply_acceleration_policy(view, false);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &probe);
  probe.finish = [window] {
    gtk_widget_destroy(window);
    gtk_main_quit();
  };
  if (shown == BarePage::kStatic)
    webkit_web_view_load_html(view, "<!doctype html><title>static</title><p>A static page.</p>",
                              "ovex://localhost/");
  else
    webkit_web_view_load_uri(view, "ovex://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(web);
  return probe;
}

}  // namespace

int main() {
  std::vector<double> shell_ipc, main_thread_ipc, bare_ipc, edges_ipc, static_ipc, shell_paint,
      bare_paint;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts with another of the five windows, so that whatever
    // one window leaves behind for the next weighs on all of them alike.
    Probe ours, on_main, bare, edges, still;
    for (int step = 0; step < 5; ++step) {
      switch ((round + step) % 5) {
        case 0:
          ours = measure_shell(false);
          break;
        case 1:
          on_main = measure_shell(true);
          break;
        case 2:
          bare = measure_bare(BarePage::kMainPage);
          break;
        case 3:
          edges = measure_bare(BarePage::kEdgesOnly);
          break;
        default:
          still = measure_bare(BarePage::kStatic);
      }
    }
    auto failed = [](const Probe& p) { return p.failed || p.per_call_ms <= 0; };
    if (failed(ours) || failed(on_main) || failed(bare) || failed(edges) || failed(still)) {
      std::fprintf(stderr, "%s did not run: no ratio\n",
                   failed(ours) || failed(on_main) ? "the shell" : "the bare WebKitGTK reference");
      return 1;
    }
    shell_ipc.push_back(ours.per_call_ms);
    main_thread_ipc.push_back(on_main.per_call_ms);
    bare_ipc.push_back(bare.per_call_ms);
    edges_ipc.push_back(edges.per_call_ms);
    static_ipc.push_back(still.per_call_ms);
    shell_paint.push_back(ours.first_paint);
    bare_paint.push_back(bare.first_paint);
  }
  double ipc_ours = median(shell_ipc), ipc_bare = median(bare_ipc), ipc_static = median(static_ipc);
  double paint_ours = median(shell_paint), paint_bare = median(bare_paint);
  double ipc_on_main = median(main_thread_ipc), ipc_edges = median(edges_ipc);
  std::printf(
      "IPC round trip: shell %.3f ms, raw script message %.3f ms, ratio %.2f (goal <= 1.5)\n",
      ipc_ours, ipc_bare, ipc_ours / ipc_bare);
  std::printf(
      "IPC round trip from the main page at rest: shell %.3f ms, raw script message from a static "
      "page %.3f ms, ratio %.2f (goal <= 1.5)\n",
      ipc_ours, ipc_static, ipc_ours / ipc_static);
  std::printf(
      "Where it goes: the shell answering on the main thread %.3f ms (ratio %.2f to the static "
      "page); the body on the runtime adds %.3f ms\n",
      ipc_on_main, ipc_on_main / ipc_static, ipc_ours - ipc_on_main);
  std::printf(
      "    and the page: a raw script message from the bare main page %.3f ms (ratio %.2f), "
      "from the same page showing only its moving window edges %.3f ms (ratio %.2f)\n",
      ipc_bare, ipc_bare / ipc_static, ipc_edges, ipc_edges / ipc_static);
  std::printf("First paint: shell %.1f ms, bare WebKitGTK %.1f ms, ratio %.2f (goal <= 1.3)\n",
              paint_ours, paint_bare, paint_ours / paint_bare);
  return 0;
}
