#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "ipc/router.h"

namespace ovex::shell {
class App;
class Window;
}  // namespace ovex::shell

namespace ovex::app {

// One tab window as the page last described it.
struct TabInfo {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> favicon;
};

Json to_json(const TabInfo& tab);

// The register of tab windows. A record mirrors what the page reports and
// goes when its window does, however the window is closed. The map has its
// own mutex because the manager is shared state; it is held only around map
// access.
class WindowManager : public std::enable_shared_from_this<WindowManager> {
 public:
  WindowManager() = default;

  // Everything below runs on the GTK thread.
  Result<std::string> create_tab(shell::App& app, const std::string& url);
  void update_tab(const std::string& id, std::optional<std::string> title,
                  std::optional<std::string> url, std::optional<std::string> favicon);
  std::vector<TabInfo> get_all_tabs() const;
  Result<void> focus_tab(shell::App& app, const std::string& id);
  Result<void> close_tab(shell::App& app, const std::string& id);

  // The new windows that the page in `window` asks for (window.open, a link
  // with target=_blank) open as tab windows, related to it, so the page gets
  // its window object and the opened page its opener.
  void open_new_windows_as_tabs(shell::App& app, shell::Window& window);
  // The tab window for one such page, at `url`; refused for a page of the
  // program's own origin that a web page asks for.
  Result<shell::Window*> open_new_window(shell::App& app, shell::Window& opener,
                                         const std::string& url);

 private:
  // Registers the tab window that was just made.
  void add_tab(shell::App& app, shell::Window& window, const std::string& id,
               const std::string& url);
  // Keeps the tab's record on the address and title its page has.
  void follow_tab_page(shell::Window& window, const std::string& id);
  // Drops the tab's record when its window goes.
  void forget_tab_with_window(shell::Window& window, const std::string& id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, TabInfo> tabs_;
};

// create_tab_window, update_tab_info, get_all_tabs, focus_tab_window and
// close_tab_window.
void register_tab_commands(ipc::CommandRouter& router);

}  // namespace ovex::app
