/*
 * Reads a card window's bounds from JSON, refusing them unless all four numbers are there, and
 * scales bounds from page pixels to screen pixels.
 */
#include "app/webview_bounds.h"

#include <array>

namespace ovex::ipc {

Result<app::WebviewBounds> ArgReader<app::WebviewBounds>::read(const Json* value) {
  static constexpr std::array<std::string_view, 4> kFields{"x", "y", "width", "height"};
  RecordReader record(value, "WebviewBounds", kFields);
  if (record.shape_error()) return fail(*record.shape_error());
  std::array<double, 4> out{};
  std::array<bool, 4> seen{};
  for (auto [index, member] : record.present_in_order()) {
    auto number = ArgReader<double>::read(member);
    if (!number) return fail(number.error());
    out[index] = *number;
    seen[index] = true;
  }
  // Runs after the given members were read, so a bad number is reported before a missing field.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return fail(missing_field(kFields[i]));
  return app::WebviewBounds{out[0], out[1], out[2], out[3]};
}

}  // namespace ovex::ipc

namespace ovex::app {

// With origin 100, x 150 and zoom 2, x becomes 100 + 50 * 2 = 200; a width of 300 becomes 600.
WebviewBounds zoomed_bounds(const WebviewBounds& bounds, double origin_x, double origin_y,
                            double zoom) {
  return {origin_x + (bounds.x - origin_x) * zoom, origin_y + (bounds.y - origin_y) * zoom,
          bounds.width * zoom, bounds.height * zoom};
}

}  // namespace ovex::app
