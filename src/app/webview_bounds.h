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

}  // namespace ovex::app

template <>
struct ovex::ipc::ArgReader<ovex::app::WebviewBounds> {
  static constexpr std::string_view type_name = "WebviewBounds";
  static Result<ovex::app::WebviewBounds> read(const Json* value);
};
