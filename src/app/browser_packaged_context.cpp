#include "app/browser_packaged_context.h"

#include <algorithm>
#include <cmath>

#include "web/embedded_assets.h"

namespace ovex::app {

using shell::Asset;
using shell::PackagedContext;
using shell::WindowConfig;

namespace {

const char* const kContentSecurityPolicy =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: https: http: blob: plinkor: "
    "plinkor-asset: oxmir: synaptra: dunmarsh:; frame-src 'self' https: http:; img-src 'self' "
    "data: https: http:; media-src 'self' https: http: atom: stream:; style-src 'self' "
    "'unsafe-inline' https: http: plinkor-asset:; script-src 'self' 'unsafe-inline' "
    "'unsafe-eval' https: http: plinkor-asset:; font-src 'self' data: https: http: "
    "plinkor-asset:;";

// The window icon: a ring in the brand's violet-to-cyan gradient, drawn once
// at start so the program carries no image decoder for it.
std::vector<std::uint8_t> draw_icon(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size * 4), 0);
  const double centre = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double d = std::hypot(x - centre, y - centre);
      double ring = 1.0 - std::min(1.0, std::abs(d - size * 0.34) / (size * 0.1));
      double t = static_cast<double>(x + y) / (2.0 * (size - 1));
      auto* p = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
      p[0] = static_cast<std::uint8_t>(124 * (1 - t) + 34 * t);
      p[1] = static_cast<std::uint8_t>(58 * (1 - t) + 211 * t);
      p[2] = static_cast<std::uint8_t>(237 * (1 - t) + 238 * t);
      p[3] = static_cast<std::uint8_t>(255 * std::clamp(ring * 1.6, 0.0, 1.0));
    }
  }
  return pixels;
}

std::span<const Asset> asset_table() {
  // The generated table and ours share their layout; copy it once into our type
  // so the shell does not depend on the generator's header elsewhere.
  static const std::vector<Asset> table = [] {
    std::vector<Asset> out;
    for (const auto& entry : ovex::web::embedded_assets())
      out.push_back({entry.key, entry.brotli, entry.plain_size});
    return out;
  }();
  return table;
}

}  // namespace

PackagedContext build_packaged_context() {
  PackagedContext context;
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Ovex Browser";
  main.width = 1200;
  main.height = 800;
  main.decorations = false;
  context.windows.push_back(main);
  context.content_security_policy = kContentSecurityPolicy;
  context.capability_name = "main-capability";
  context.capability_windows = {"main"};
  // opener.open_path is the downloads panel's "Open": it shows a file of the
  // download folder in the file manager and nothing else (App::reveal_path).
  context.granted_operations = {
      "window.start_dragging", "window.minimize", "window.maximize", "window.unmaximize",
      "window.is_maximized",   "window.close",    "window.show",     "window.hide",
      "window.set_position",   "window.set_size", "event.listen",    "event.unlisten",
      "opener.open_path",
  };
  context.icon_rgba = draw_icon(context.icon_size);
  context.assets = asset_table();
  context.global_api_script = ovex::web::global_api_script();
  return context;
}

}  // namespace ovex::app
