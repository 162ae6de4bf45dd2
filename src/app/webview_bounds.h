#pragma once

#include "core/json.h"
#include "core/result.h"
#include "ipc/arg_reader.h"

namespace ovex::app {

// Where a card window stands on the screen and how large its content is, in
// logical pixels.
struct WebviewBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WebviewBounds&) const = default;
};

// The bounds the page gives in its own pixels, as the screen has them when
// the page is zoomed by `zoom` (WebKit's zoom level): the page's pixels grow
// about the main window's origin (`origin_x`, `origin_y`), where the page
// starts.
WebviewBounds zoomed_bounds(const WebviewBounds& bounds, double origin_x, double origin_y,
                            double zoom);

}  // namespace ovex::app

template <>
struct ovex::ipc::ArgReader<ovex::app::WebviewBounds> {
  static constexpr std::string_view type_name = "WebviewBounds";
  static Result<ovex::app::WebviewBounds> read(const Json* value);
};
