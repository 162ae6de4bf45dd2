#include "app/embedded_webview.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>

#include "app/preview.h"
#include "app/stealth_proxy.h"
#include "app/window_manager.h"
#include "core/url_parser.h"
#include "privacy/zvpn/zvpn_manager.h"
#include "shell/app.h"
#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::app {

namespace {

void print_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

shell::App& shell_of(ipc::AppHandle& app) {
  return dynamic_cast<shell::App&>(app);
}

// Logical pixels arrive as floats; windows take whole pixels.
int pixels(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), double(INT_MIN), double(INT_MAX)));
}

// Tells the pages what the card window shows. A load changes the address and
// the title one after the other; they go out together once the view is idle.
struct CardPage {
  std::weak_ptr<shell::App> app;
  std::string card_id;
  WebKitWebView* view;
  guint pending = 0;
  // From the start of a load to its end: the page's address is known before
  // its title is.
  bool loading = true;

  ~CardPage() {
    if (pending) g_source_remove(pending);
  }

  void changed() {
    name_window();
    if (pending) return;
    pending = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* page = static_cast<CardPage*>(data);
          page->pending = 0;
          page->send();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The window says what it shows, as a browser's window does: the page's
  // title, else its address. The window switcher and screen readers announce
  // this name, and a card's id means nothing to the person who hears it.
  void name_window() {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(top)) return;
    const char* title = webkit_web_view_get_title(view);
    const char* uri = webkit_web_view_get_uri(view);
    const char* name = title && *title ? title : uri;
    if (name && *name) gtk_window_set_title(GTK_WINDOW(top), name);
  }

  void send() {
    auto shell = app.lock();
    const char* uri = webkit_web_view_get_uri(view);
    if (!shell || !uri || !*uri) return;
    const char* title = webkit_web_view_get_title(view);
    Json payload = Json::object();
    payload["card_id"] = card_id;
    payload["url"] = uri;
    payload["title"] = title ? title : "";
    payload["loading"] = loading;
    shell->emit(kCardPageEvent, payload);
  }
};

// The keys of a card window that are the canvas's: Escape leaves the
// fullscreen overlay of the card (the page decides, and the card's page
// gets the key too), and F6 takes the keyboard back to the main window's
// canvas, as F6 moves between a browser's page and its own controls.
void hand_back_canvas_keys(shell::App& app, shell::Window& window, const std::string& card_id) {
  struct CardKeys {
    std::string card_id;
  };
  auto keys =
      shell::keep_with(window.gtk_window(), "ovex-card-keys", std::make_shared<CardKeys>(card_id));
  auto pressed = [](CardKeys& keys, shell::App& app, GtkWidget*, GdkEventKey* event) -> gboolean {
    constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    if (event->state & kModifiers) return FALSE;
    const bool escape = event->keyval == GDK_KEY_Escape;
    const bool f6 = event->keyval == GDK_KEY_F6;
    if (!escape && !f6) return FALSE;
    Json payload = Json::object();
    payload["card_id"] = keys.card_id;
    payload["key"] = escape ? "Escape" : "F6";
    // With the key's own time, so that the window manager takes it as the
    // user's wish and not as a window stealing the focus.
    if (f6)
      if (shell::Window* main = app.find_window("main"))
        gtk_window_present_with_time(GTK_WINDOW(main->gtk_window()), event->time);
    app.emit(kCardKeyEvent, payload);
    return f6 ? TRUE : FALSE;
  };
  shell::connect_signal<gboolean(GtkWidget*, GdkEventKey*)>(
      window.gtk_window(), "key-press-event", std::tuple(keys, app.weak_from_this()), pressed);
}

// The main page's zoom level, by which its pixels are the screen's.
double main_zoom(shell::App& app) {
  shell::Window* main = app.find_window("main");
  if (!main || !main->web_view()) return 1.0;
  const double zoom = webkit_web_view_get_zoom_level(main->web_view());
  return std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
}

void report_card_page(shell::App& app, shell::Window& window, const std::string& card_id) {
  // The record lives as long as the card's view.
  auto page = shell::keep_with(
      window.web_view(), "ovex-card-page",
      std::make_shared<CardPage>(app.weak_from_this(), card_id, window.web_view()));
  auto changed = [](CardPage& page, GObject*, GParamSpec*) { page.changed(); };
  auto loaded = [](CardPage& page, WebKitWebView*, WebKitLoadEvent event) {
    page.loading = event != WEBKIT_LOAD_FINISHED;
    page.changed();
  };
  shell::connect_signal<void(GObject*, GParamSpec*)>(window.web_view(), "notify::uri", page,
                                                     changed);
  shell::connect_signal<void(GObject*, GParamSpec*)>(window.web_view(), "notify::title", page,
                                                     changed);
  shell::connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(window.web_view(), "load-changed",
                                                               page, loaded);
}

}  // namespace

std::optional<std::string> zvpn_stealth_proxy(ipc::SharedState& state) {
  auto manager = state.try_get<std::shared_ptr<privacy::ZvpnManager>>();
  if (!manager || !*manager) return std::nullopt;
  return (*manager)->get_proxy_config_blocking();
}

Result<std::string> EmbeddedWebviewManager::create_webview(shell::App& app,
                                                           const std::string& card_id,
                                                           const std::string& url,
                                                           const WebviewBounds& asked,
                                                           bool stealth) {
  const std::string label = card_window_label(card_id);
  shell::Window* main = app.find_window("main");
  if (!main) return fail("Main window not found");
  follow_main_window(app, *main);
  const WebviewBounds bounds = on_screen(app, asked);
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail(parsed.error());

  shell::WindowConfig config;
  config.label = label;
  config.url = parsed->href();
  config.user_agent = stealth ? kStealthUserAgent : kNormalUserAgent;
  // Named by its address until its page gives a title (see CardPage); the
  // label, which tells the card, goes to the window's role.
  config.title = config.url;
  config.width = std::max(1, pixels(bounds.width));
  config.height = std::max(1, pixels(bounds.height));
  config.x = pixels(bounds.x);
  config.y = pixels(bounds.y);
  // The page gives the place the card window may take over its card; the
  // window, its frame included, stays within it.
  config.size_includes_frame = true;
  config.resizable = true;
  config.decorations = true;
  config.short_lived = true;
  // Drawn over its card in the main window, the card window must stay in
  // front of it: a plain top-level window went behind the main window at
  // the first press on the canvas, and clicks on the card then reached the
  // main page instead of the card's.
  config.transient_for = "main";
  // A card the page opens while the main window is minimised comes on
  // screen with it.
  config.visible = !main_minimised_;

  if (stealth) {
    if (auto proxy = proxy_query_(app.state()); proxy && parse_url(*proxy)) {
      // The card's requests go only to the user's own proxy: not to another
      // user's program that holds the address, and not silently direct.
      if (auto own = check_own_stealth_proxy(*proxy, ::geteuid()); !own) return fail(own.error());
      config.proxy = *proxy;
      print_line("[Embedded Webview] 🛡️ Routing through ZVPN: " + *proxy);
    }
  }

  auto window = app.create_window(config);
  if (!window) return fail("Failed to create fully fledged card window: " + window.error());
  report_card_page(app, **window, card_id);
  hand_back_canvas_keys(app, **window, card_id);
  if (auto tabs = app.state().try_get<std::shared_ptr<WindowManager>>(); tabs && *tabs)
    (*tabs)->open_new_windows_as_tabs(app, **window);
  {
    std::lock_guard lock(mutex_);
    webviews_[card_id] = label;
    hidden_by_page_.erase(label);
  }
  print_line(stealth ? "[Embedded Webview] 🛡️ Created STEALTH window for card: " + card_id
                     : "[Embedded Webview] Created fully fledged window for card: " + card_id);
  return label;
}

void EmbeddedWebviewManager::follow_main_window(shell::App& app, shell::Window& main) {
  if (following_main_) return;
  following_main_ = true;
  if (GdkWindow* window = gtk_widget_get_window(main.gtk_window())) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    main_origin_ = {x, y};
    main_minimised_ = gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED;
  }
  const auto owners = std::tuple(weak_from_this(), app.weak_from_this());
  auto moved = [](EmbeddedWebviewManager& manager, shell::App& app, GtkWidget* widget,
                  GdkEvent*) -> gboolean {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return FALSE;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    manager.main_window_moved(app, x, y);
    return FALSE;
  };
  auto state = [](EmbeddedWebviewManager& manager, shell::App& app, GtkWidget*,
                  GdkEventWindowState* event) -> gboolean {
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
      manager.main_window_minimised(app, event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
    return FALSE;
  };
  shell::connect_signal<gboolean(GtkWidget*, GdkEvent*)>(main.gtk_window(), "configure-event",
                                                         owners, moved);
  shell::connect_signal<gboolean(GtkWidget*, GdkEventWindowState*)>(
      main.gtk_window(), "window-state-event", owners, state);
}

WebviewBounds EmbeddedWebviewManager::on_screen(shell::App& app,
                                                const WebviewBounds& bounds) const {
  const double zoom = main_zoom(app);
  if (zoom == 1.0 || !main_origin_) return bounds;
  return zoomed_bounds(bounds, main_origin_->first, main_origin_->second, zoom);
}

void EmbeddedWebviewManager::main_window_moved(shell::App& app, int x, int y) {
  const auto before = std::exchange(main_origin_, std::pair{x, y});
  if (!before || *before == *main_origin_) return;
  const int dx = x - before->first;
  const int dy = y - before->second;
  std::lock_guard lock(mutex_);
  for (const auto& [card_id, label] : webviews_) {
    shell::Window* window = app.find_window(label);
    if (!window) continue;
    if (auto at = window->requested_position())
      window->set_position(at->first + dx, at->second + dy);
  }
}

void EmbeddedWebviewManager::main_window_minimised(shell::App& app, bool minimised) {
  std::lock_guard lock(mutex_);
  main_minimised_ = minimised;
  for (const auto& [card_id, label] : webviews_)
    if (shell::Window* window = app.find_window(label)) apply_visibility(*window, false);
}

void EmbeddedWebviewManager::apply_visibility(shell::Window& window, bool focus) {
  const bool shown = !main_minimised_ && !hidden_by_page_.contains(window.label());
  if (!shown) {
    if (window.is_visible()) window.hide();
    return;
  }
  if (!focus) return window.show_without_focus();
  window.show();
  window.focus();
}

Result<shell::Window*> EmbeddedWebviewManager::find_card_window(shell::App& app,
                                                                const std::string& card_id) const {
  auto it = webviews_.find(card_id);
  if (it == webviews_.end()) return fail("Webview not found for card: " + card_id);
  return app.find_window(it->second);
}

Result<void> EmbeddedWebviewManager::update_webview(shell::App& app, const std::string& card_id,
                                                    const WebviewBounds& asked) {
  std::lock_guard lock(mutex_);
  const WebviewBounds bounds = on_screen(app, asked);
  auto window = find_card_window(app, card_id);
  if (!window) return fail(window.error());
  if (!*window) return {};
  (*window)->set_position(pixels(bounds.x), pixels(bounds.y));
  (*window)->set_size(std::max(1, pixels(bounds.width)), std::max(1, pixels(bounds.height)));
  print_line("[Embedded Webview] Updated window for card: " + card_id);
  return {};
}

Result<void> EmbeddedWebviewManager::set_visibility(shell::App& app, const std::string& card_id,
                                                    bool visible, bool focus) {
  std::lock_guard lock(mutex_);
  auto window = find_card_window(app, card_id);
  if (!window) return fail(window.error());
  if (!*window) return {};
  if (visible)
    hidden_by_page_.erase((*window)->label());
  else
    hidden_by_page_.insert((*window)->label());
  apply_visibility(**window, visible && focus);
  return {};
}

Result<void> EmbeddedWebviewManager::navigate(shell::App& app, const std::string& card_id,
                                              const char* script, const char* printed) {
  std::lock_guard lock(mutex_);
  auto window = find_card_window(app, card_id);
  if (!window) return fail(window.error());
  if (!*window) return {};
  (*window)->eval(script);
  print_line(printed + card_id);
  return {};
}

Result<void> EmbeddedWebviewManager::go_back(shell::App& app, const std::string& card_id) {
  return navigate(app, card_id, "window.history.back();",
                  "[Embedded Webview] Navigated back for card: ");
}

Result<void> EmbeddedWebviewManager::go_forward(shell::App& app, const std::string& card_id) {
  return navigate(app, card_id, "window.history.forward();",
                  "[Embedded Webview] Navigated forward for card: ");
}

Result<void> EmbeddedWebviewManager::reload(shell::App& app, const std::string& card_id) {
  return navigate(app, card_id, "window.location.reload();", "[Embedded Webview] Reloaded card: ");
}

Result<std::string> EmbeddedWebviewManager::get_url(shell::App& app, const std::string& card_id) {
  std::lock_guard lock(mutex_);
  auto window = find_card_window(app, card_id);
  if (!window) return fail(window.error());
  if (!*window) return fail("Webview not found");
  return (*window)->url();
}

Result<void> EmbeddedWebviewManager::close_webview(shell::App& app, const std::string& card_id) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(card_id);
  if (it == webviews_.end()) return {};
  const std::string label = it->second;
  webviews_.erase(it);
  hidden_by_page_.erase(label);
  if (shell::Window* window = app.find_window(label)) {
    window->close();
    print_line("[Embedded Webview] Closed window for card: " + card_id);
  }
  return {};
}

void EmbeddedWebviewManager::close_all(shell::App& app) {
  std::vector<std::string> cards;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [card_id, label] : webviews_) cards.push_back(card_id);
  }
  for (const auto& card_id : cards) {
    if (auto closed = close_webview(app, card_id); !closed)
      print_line("[Embedded Webview] Could not close the window for card " + card_id + ": " +
                 closed.error());
  }
}

void register_card_webview_commands(ipc::CommandRouter& router) {
  using Manager = std::shared_ptr<EmbeddedWebviewManager>;
  router.add_sync("create_card_webview",
                  [](std::string card_id, std::string url, WebviewBounds bounds, bool stealth,
                     Manager manager, ipc::AppHandle& app) -> Result<Json> {
                    auto label =
                        manager->create_webview(shell_of(app), card_id, url, bounds, stealth);
                    if (!label) return fail(label.error());
                    return Json(*label);
                  });
  router.add_sync("update_card_webview",
                  [](std::string card_id, WebviewBounds bounds, Manager manager,
                     ipc::AppHandle& app) -> Result<void> {
                    return manager->update_webview(shell_of(app), card_id, bounds);
                  });
  router.add_sync("set_card_webview_visibility",
                  [](std::string card_id, bool visible, std::optional<bool> focus, Manager manager,
                     ipc::AppHandle& app) -> Result<void> {
                    // Without the key, a shown window takes the keyboard as it always has.
                    return manager->set_visibility(shell_of(app), card_id, visible,
                                                   focus.value_or(true));
                  });
  router.add_sync("close_card_webview",
                  [](std::string card_id, Manager manager, ipc::AppHandle& app) -> Result<void> {
                    return manager->close_webview(shell_of(app), card_id);
                  });
  router.add_sync("webview_go_back",
                  [](std::string id, Manager manager, ipc::AppHandle& app) -> Result<void> {
                    return manager->go_back(shell_of(app), id);
                  });
  router.add_sync("webview_go_forward",
                  [](std::string id, Manager manager, ipc::AppHandle& app) -> Result<void> {
                    return manager->go_forward(shell_of(app), id);
                  });
  router.add_sync("webview_reload",
                  [](std::string id, Manager manager, ipc::AppHandle& app) -> Result<void> {
                    return manager->reload(shell_of(app), id);
                  });
  router.add_sync("webview_get_url",
                  [](std::string id, Manager manager, ipc::AppHandle& app) -> Result<Json> {
                    auto url = manager->get_url(shell_of(app), id);
                    if (!url) return fail(url.error());
                    return Json(*url);
                  });
}

}  // namespace ovex::app
