/*
 * Opens browser tabs as separate windows and keeps a record of each one's address, title and icon.
 * A tab starts either from a command, through create_tab, or from a page asking for a window,
 * through on_create and open_new_window; both paths end in add_tab, which stores the record and
 * connects the signals that update and remove it. The tab's id is also its window's label, which
 * ties a record to its window. The signal handlers hold the manager weakly, and the mutex guards
 * the map alone, never a call into a window.
 */
#include "app/window_manager.h"

#include <webkit2/webkit2.h>

#include <iostream>

#include "core/url_parser.h"
#include "core/uuid.h"
#include "shell/app.h"
#include "shell/signal_route.h"
#include "shell/window.h"

namespace ovex::app {

namespace {

void print_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

// The cast to a reference throws std::bad_cast when the handle is not a shell::App.
shell::App& shell_of(ipc::AppHandle& app) {
  return dynamic_cast<shell::App&>(app);
}

shell::WindowConfig tab_window_config(const std::string& id, const std::string& url) {
  shell::WindowConfig config;
  config.label = id;
  config.url = url;
  config.title = "Ovex Browser - Tab";
  config.width = 1400;
  config.height = 900;
  config.min_width = 800;
  config.min_height = 600;
  config.resizable = true;
  config.closable = true;
  config.decorations = true;
  config.visible = true;
  config.center = true;
  config.short_lived = true;
  return config;
}

// WebKit returns null for an address or title it does not have, and a std::string must not be
// built from null.
std::string text_of(const char* text) {
  return text ? text : "";
}

GtkWidget* on_create(shell::App& app, WindowManager& manager, const std::string& opener_label,
                     WebKitNavigationAction* action);

}  // namespace

Json to_json(const TabInfo& tab) {
  Json out = Json::object();
  out["id"] = tab.id;
  out["url"] = tab.url;
  out["title"] = tab.title;
  out["favicon"] = tab.favicon ? Json(*tab.favicon) : Json(nullptr);
  return out;
}

// The address is parsed before a window is made, so a bad one leaves nothing behind. The window
// loads the parser's form of the address, while the record starts with the text as given and takes
// the page's address once WebKit reports it.
Result<std::string> WindowManager::create_tab(shell::App& app, const std::string& url) {
  const std::string id = Uuid::new_v4().to_string();
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail(parsed.error());

  auto window = app.create_window(tab_window_config(id, parsed->href()));
  if (!window) return fail("Failed to create window: " + window.error());

  add_tab(app, **window, id, url);
  return id;
}

void WindowManager::add_tab(shell::App& app, shell::Window& window, const std::string& id,
                            const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    // The record goes in before the signals are connected, because update_tab ignores an id it
    // does not know and an early change would be lost. The lock ends with this block, as the mutex
    // is not recursive and the handlers take it themselves.
    tabs_[id] = TabInfo{id, url, "New Tab", std::nullopt};
  }
  follow_tab_page(window, id);
  forget_tab_with_window(window, id);
  open_new_windows_as_tabs(app, window);
  print_line("[Wexa Engine] Created tab: " + id);
}

void WindowManager::forget_tab_with_window(shell::Window& window, const std::string& id) {
  shell::connect_signal<void(GtkWidget*)>(window.gtk_window(), "destroy", weak_from_this(),
                                          [id](WindowManager& manager, GtkWidget*) {
                                            std::lock_guard lock(manager.mutex_);
                                            // Erasing an id that is already gone does nothing, so
                                            // this may run after close_tab has removed the record.
                                            manager.tabs_.erase(id);
                                          });
}

void WindowManager::follow_tab_page(shell::Window& window, const std::string& id) {
  auto on_change = [id](WindowManager& manager, WebKitWebView* view, GParamSpec* property) {
    const bool uri = g_str_equal(property->name, "uri");
    const std::string value =
        text_of(uri ? webkit_web_view_get_uri(view) : webkit_web_view_get_title(view));
    // An empty address or title, as a page may have while it loads, leaves the last known one in
    // the record.
    if (value.empty()) return;
    if (uri)
      manager.update_tab(id, std::nullopt, value, std::nullopt);
    else
      manager.update_tab(id, value, std::nullopt, std::nullopt);
  };
  using Change = void(WebKitWebView*, GParamSpec*);
  shell::connect_signal<Change>(window.web_view(), "notify::uri", weak_from_this(), on_change);
  shell::connect_signal<Change>(window.web_view(), "notify::title", weak_from_this(), on_change);
}

void WindowManager::open_new_windows_as_tabs(shell::App& app, shell::Window& window) {
  // Both may be gone by the time a page asks for a window.
  shell::connect_signal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      window.web_view(), "create", std::tuple(app.weak_from_this(), weak_from_this()),
      [opener_label = window.label()](shell::App& app, WindowManager& manager, WebKitWebView*,
                                      WebKitNavigationAction* action) {
        return on_create(app, manager, opener_label, action);
      });
}

Result<shell::Window*> WindowManager::open_new_window(shell::App& app, shell::Window& opener,
                                                      const std::string& url) {
  // A web page may open web pages; one of the program's own pages, which
  // reach its commands, opens only from another of them.
  if (app.is_application_origin(url) && !app.is_application_origin(opener.url()))
    return fail("a web page may not open the program's own page " + url);
  const std::string id = Uuid::new_v4().to_string();
  shell::WindowConfig config = tab_window_config(id, url);
  // The opened page goes out as the page that opened it did.
  config.user_agent =
      text_of(webkit_settings_get_user_agent(webkit_web_view_get_settings(opener.web_view())));
  auto window = app.create_related_window(config, opener.web_view());
  if (!window) return fail(window.error());
  // Only a page of the program's own gets this far with one of its pages,
  // which it may open as the program would.
  if (app.is_application_origin(url)) (*window)->expect_program_load(url);
  add_tab(app, **window, id, url);
  return *window;
}

namespace {

// Answers WebKit's request for a new window: the returned view is where the opened page goes, and
// null means that no window opens.
GtkWidget* on_create(shell::App& app, WindowManager& manager, const std::string& opener_label,
                     WebKitNavigationAction* action) {
  shell::Window* opener = app.find_window(opener_label);
  if (!opener) return nullptr;
  const std::string url =
      text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  auto window = manager.open_new_window(app, *opener, url);
  if (!window) {
    // The page chooses this address, so the log line takes at most its first 200 bytes.
    std::cerr << "[Wexa Engine] No new window for " << url.substr(0, 200) << ": " << window.error()
              << '\n';
    return nullptr;
  }
  return GTK_WIDGET((*window)->web_view());
}

}  // namespace

// An absent value leaves its field as it was, so the page's address and title signals can each
// change one field alone. An empty string does overwrite, but an icon can't be set back to none
// here.
void WindowManager::update_tab(const std::string& id, std::optional<std::string> title,
                               std::optional<std::string> url, std::optional<std::string> favicon) {
  std::lock_guard lock(mutex_);
  auto it = tabs_.find(id);
  if (it == tabs_.end()) return;
  if (title) it->second.title = std::move(*title);
  if (url) it->second.url = std::move(*url);
  if (favicon) it->second.favicon = std::move(*favicon);
}

// Copies the records under the lock, so the caller can use them without it. Their order is that of
// the hash map, not the order in which the tabs were opened.
std::vector<TabInfo> WindowManager::get_all_tabs() const {
  std::lock_guard lock(mutex_);
  std::vector<TabInfo> out;
  out.reserve(tabs_.size());
  for (const auto& [_, tab] : tabs_) out.push_back(tab);
  return out;
}

Result<void> WindowManager::focus_tab(shell::App& app, const std::string& id) {
  // Looks for the window by its label and does not consult the records.
  shell::Window* window = app.find_window(id);
  if (!window) return fail("Tab not found: " + id);
  window->focus();
  print_line("[Wexa Engine] Focused tab: " + id);
  return {};
}

Result<void> WindowManager::close_tab(shell::App& app, const std::string& id) {
  // The window is closed before the lock is taken: its destroy handler locks the same mutex and
  // would deadlock if it ran inside this call with the lock held. An id without a window is no
  // error; its record, if there is one, is still removed.
  if (shell::Window* window = app.find_window(id)) window->close();
  {
    std::lock_guard lock(mutex_);
    tabs_.erase(id);
  }
  print_line("[Wexa Engine] Closed tab: " + id);
  return {};
}

void register_tab_commands(ipc::CommandRouter& router) {
  router.add_sync("create_tab_window",
                  [](ipc::AppHandle& app, std::shared_ptr<WindowManager> manager,
                     std::string url) -> Result<Json> {
                    auto id = manager->create_tab(shell_of(app), url);
                    if (!id) return fail(id.error());
                    return Json(*id);
                  });
  router.add_sync("update_tab_info",
                  [](std::shared_ptr<WindowManager> manager, std::string tab_id,
                     std::optional<std::string> title, std::optional<std::string> url,
                     std::optional<std::string> favicon) -> Result<void> {
                    // An unknown id changes nothing, and the command still succeeds.
                    manager->update_tab(tab_id, std::move(title), std::move(url),
                                        std::move(favicon));
                    return {};
                  });
  router.add_sync("get_all_tabs", [](std::shared_ptr<WindowManager> manager) -> Result<Json> {
    Json out = Json::array();
    for (const auto& tab : manager->get_all_tabs()) out.push_back(to_json(tab));
    return out;
  });
  router.add_sync(
      "focus_tab_window",
      [](ipc::AppHandle& app, std::shared_ptr<WindowManager> manager,
         std::string tab_id) -> Result<void> { return manager->focus_tab(shell_of(app), tab_id); });
  router.add_sync(
      "close_tab_window",
      [](ipc::AppHandle& app, std::shared_ptr<WindowManager> manager,
         std::string tab_id) -> Result<void> { return manager->close_tab(shell_of(app), tab_id); });
}

}  // namespace ovex::app
