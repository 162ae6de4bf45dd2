#include "app/window_manager.h"

#include <iostream>

#include "app/url_check.h"
#include "core/uuid.h"
#include "shell/app.h"
#include "shell/window.h"

namespace ovex::app {

namespace {

void print_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

shell::App& shell_of(ipc::AppHandle& app) {
  return dynamic_cast<shell::App&>(app);
}

}  // namespace

Json to_json(const TabInfo& tab) {
  Json out = Json::object();
  out["id"] = tab.id;
  out["url"] = tab.url;
  out["title"] = tab.title;
  out["favicon"] = tab.favicon ? Json(*tab.favicon) : Json(nullptr);
  return out;
}

Result<std::string> WindowManager::create_tab(shell::App& app, const std::string& url) {
  const std::string id = Uuid::new_v4().to_string();
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail(parsed.error());

  shell::WindowConfig config;
  config.label = id;
  config.url = parsed->href();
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
  auto window = app.create_window(config);
  if (!window) return fail("Failed to create window: " + window.error());

  {
    std::lock_guard lock(mutex_);
    tabs_[id] = TabInfo{id, url, "New Tab", std::nullopt};
  }
  print_line("[Wexa Engine] Created tab: " + id);
  return id;
}

void WindowManager::update_tab(const std::string& id, std::optional<std::string> title,
                               std::optional<std::string> url, std::optional<std::string> favicon) {
  std::lock_guard lock(mutex_);
  auto it = tabs_.find(id);
  if (it == tabs_.end()) return;
  if (title) it->second.title = std::move(*title);
  if (url) it->second.url = std::move(*url);
  if (favicon) it->second.favicon = std::move(*favicon);
}

std::vector<TabInfo> WindowManager::get_all_tabs() const {
  std::lock_guard lock(mutex_);
  std::vector<TabInfo> out;
  out.reserve(tabs_.size());
  for (const auto& [_, tab] : tabs_) out.push_back(tab);
  return out;
}

Result<void> WindowManager::focus_tab(shell::App& app, const std::string& id) {
  shell::Window* window = app.find_window(id);
  if (!window) return fail("Tab not found: " + id);
  window->focus();
  print_line("[Wexa Engine] Focused tab: " + id);
  return {};
}

Result<void> WindowManager::close_tab(shell::App& app, const std::string& id) {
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
