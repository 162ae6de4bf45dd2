#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/webview_bounds.h"
#include "core/result.h"
#include "ipc/router.h"
#include "ipc/shared_state.h"

namespace ovex::shell {
class App;
class Window;
}  // namespace ovex::shell

namespace ovex::app {

inline constexpr const char* kNormalUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/121.0.0.0 Safari/537.36";
inline constexpr const char* kStealthUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

// Sent to the pages whenever a card window's page changes its address or
// title or ends loading: {"card_id", "url", "title", "loading"}.
inline constexpr const char* kCardPageEvent = "card-webview-changed";

// Sent to the pages when a key that belongs to the canvas is pressed in a
// card window: {"card_id", "key"}, the key "Escape" (which the card's page
// gets too) or "F6" (which takes the keyboard back to the main window).
inline constexpr const char* kCardKeyEvent = "card-webview-key";

// The proxy a stealth card should use, or none for a direct connection. By
// default it asks the registered ZVPN manager; it runs on the GTK thread and
// may block it until the manager answers.
using StealthProxyQuery = std::function<std::optional<std::string>(ipc::SharedState&)>;
std::optional<std::string> zvpn_stealth_proxy(ipc::SharedState& state);

// The register of card windows: card id to the label of its top-level window.
// An entry stays when the user closes the window by its frame; operations on
// it then do nothing (get_url reports the window missing).
class EmbeddedWebviewManager : public std::enable_shared_from_this<EmbeddedWebviewManager> {
 public:
  explicit EmbeddedWebviewManager(StealthProxyQuery proxy_query = zvpn_stealth_proxy)
      : proxy_query_(std::move(proxy_query)) {}

  // Everything below runs on the GTK thread.
  Result<std::string> create_webview(shell::App& app, const std::string& card_id,
                                     const std::string& url, const WebviewBounds& bounds,
                                     bool stealth);
  Result<void> update_webview(shell::App& app, const std::string& card_id,
                              const WebviewBounds& bounds);
  // A shown window takes the keyboard only with `focus`: the page shows a
  // card's window again whenever what covered it goes, and the keyboard
  // stays with the page then.
  Result<void> set_visibility(shell::App& app, const std::string& card_id, bool visible,
                              bool focus);
  Result<void> go_back(shell::App& app, const std::string& card_id);
  Result<void> go_forward(shell::App& app, const std::string& card_id);
  Result<void> reload(shell::App& app, const std::string& card_id);
  Result<std::string> get_url(shell::App& app, const std::string& card_id);
  Result<void> close_webview(shell::App& app, const std::string& card_id);
  // Closes every card window, as when the page that opened them starts over.
  void close_all(shell::App& app);

 private:
  // The card windows stand over the main window's canvas: they go along when
  // it moves, and out of sight while it is minimised.
  void follow_main_window(shell::App& app, shell::Window& main);
  void main_window_moved(shell::App& app, int x, int y);
  void main_window_minimised(shell::App& app, bool minimised);
  // The page's bounds on the screen, the main page's zoom applied.
  WebviewBounds on_screen(shell::App& app, const WebviewBounds& bounds) const;
  // The one place that puts a card window on screen or takes it off: it is
  // shown while the page wants it shown and the main window is not
  // minimised, and hidden otherwise. Under the lock.
  void apply_visibility(shell::Window& window, bool focus);

  // Under the lock: the card's window, or none when it is gone; the error when
  // the card has no entry at all.
  Result<shell::Window*> find_card_window(shell::App& app, const std::string& card_id) const;
  Result<void> navigate(shell::App& app, const std::string& card_id, const char* script,
                        const char* printed);

  StealthProxyQuery proxy_query_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> webviews_;
  // The labels of the card windows the page has hidden.
  std::unordered_set<std::string> hidden_by_page_;
  // GTK thread only: where the main window's content stood at the last look,
  // and whether it is minimised.
  bool following_main_ = false;
  std::optional<std::pair<int, int>> main_origin_;
  bool main_minimised_ = false;
};

// The eight card window commands.
void register_card_webview_commands(ipc::CommandRouter& router);

}  // namespace ovex::app
