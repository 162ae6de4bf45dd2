#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::shell {

struct Identity {
  std::string product_name = "ovex-browser";
  std::string version = "1.0.0";
  std::string identifier = "com.vendrix.ovex-browser";
  std::string description = "Ovex Browser - Vendrix Native Web Browser with Lattice Protocols";
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the front end ("index.html") or an external URL
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  bool visible = true;
  bool focus = true;
  // Top-left corner on the screen; the window manager's placement when unset.
  std::optional<int> x, y;
  // Whether width and height (and every later size) hold the whole window,
  // the window manager's frame included, so that the window stands wholly
  // within the place it is given; (x, y) is where its frame begins.
  bool size_includes_frame = false;
  bool closable = true;
  // The label of a window this one stays in front of (a card window's main
  // window): a press on that window brings it forward, but never over this.
  std::optional<std::string> transient_for;
  // The web view's user agent; WebKit's own when unset.
  std::optional<std::string> user_agent;
  // An HTTP proxy for every request of this window's web view. A window with a
  // proxy gets a network session of its own that lives and ends with it.
  std::optional<std::string> proxy;
  // A window that comes and goes with the user's browsing (a card or tab
  // window) rather than one the program keeps open: it draws as WebKit
  // chooses, whatever the machine's renderer (see render_policy.h).
  bool short_lived = false;
};

// A front-end file as the program carries it: Brotli-compressed bytes.
struct Asset {
  std::string_view key;
  std::span<const unsigned char> brotli;
  std::size_t plain_size;
};

// Everything the program carries about itself: identity, the main window, the
// policy its pages run under, the operations they may use, the window icon and
// the front-end files.
struct PackagedContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string capability_name;
  std::vector<std::string> capability_windows;
  std::vector<std::string> granted_operations;
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32
  int icon_size = 32;
  std::span<const Asset> assets;
  std::string_view global_api_script;
};

}  // namespace ovex::shell
