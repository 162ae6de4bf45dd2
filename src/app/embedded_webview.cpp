#include "app/embedded_webview.h"

#include <cmath>
#include <iostream>

#include "app/preview.h"
#include "app/url_check.h"
#include "privacy/zvpn/zvpn_manager.h"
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

// Logical pixels arrive as floats; windows take whole pixels.
int pixels(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(value));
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
                                                           const WebviewBounds& bounds,
                                                           bool stealth) {
  const std::string label = card_window_label(card_id);
  if (!app.find_window("main")) return fail("Main window not found");
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail(parsed.error());

  shell::WindowConfig config;
  config.label = label;
  config.url = parsed->href();
  config.user_agent = stealth ? kStealthUserAgent : kNormalUserAgent;
  config.title = "Card: " + card_id;
  config.width = std::max(1, pixels(bounds.width));
  config.height = std::max(1, pixels(bounds.height));
  config.x = pixels(bounds.x);
  config.y = pixels(bounds.y);
  config.resizable = true;
  config.decorations = true;

  if (stealth) {
    if (auto proxy = proxy_query_(app.state()); proxy && parse_url(*proxy)) {
      config.proxy = *proxy;
      print_line("[Embedded Webview] 🛡️ Routing through ZVPN: " + *proxy);
    }
  }

  auto window = app.create_window(config);
  if (!window) return fail("Failed to create fully fledged card window: " + window.error());
  {
    std::lock_guard lock(mutex_);
    webviews_[card_id] = label;
  }
  print_line(stealth ? "[Embedded Webview] 🛡️ Created STEALTH window for card: " + card_id
                     : "[Embedded Webview] Created fully fledged window for card: " + card_id);
  return label;
}

Result<shell::Window*> EmbeddedWebviewManager::find_card_window(shell::App& app,
                                                                const std::string& card_id) const {
  auto it = webviews_.find(card_id);
  if (it == webviews_.end()) return fail("Webview not found for card: " + card_id);
  return app.find_window(it->second);
}

Result<void> EmbeddedWebviewManager::update_webview(shell::App& app, const std::string& card_id,
                                                    const WebviewBounds& bounds) {
  std::lock_guard lock(mutex_);
  auto window = find_card_window(app, card_id);
  if (!window) return fail(window.error());
  if (!*window) return {};
  (*window)->set_position(pixels(bounds.x), pixels(bounds.y));
  (*window)->set_size(std::max(1, pixels(bounds.width)), std::max(1, pixels(bounds.height)));
  print_line("[Embedded Webview] Updated window for card: " + card_id);
  return {};
}

Result<void> EmbeddedWebviewManager::set_visibility(shell::App& app, const std::string& card_id,
                                                    bool visible) {
  std::lock_guard lock(mutex_);
  auto window = find_card_window(app, card_id);
  if (!window) return fail(window.error());
  if (!*window) return {};
  if (visible) {
    (*window)->show();
    (*window)->focus();
  } else {
    (*window)->hide();
  }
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
  for (const auto& card_id : cards) close_webview(app, card_id);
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
  router.add_sync(
      "set_card_webview_visibility",
      [](std::string card_id, bool visible, Manager manager, ipc::AppHandle& app) -> Result<void> {
        return manager->set_visibility(shell_of(app), card_id, visible);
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
