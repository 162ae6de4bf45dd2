#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex::zns {

// One answer of the name service.
struct ZnsResolution {
  bool success = false;
  std::string domain;
  std::optional<std::string> cip;
  std::optional<std::string> name;
  std::optional<std::string> owner;
  std::optional<std::string> registered;

  bool operator==(const ZnsResolution&) const = default;
};

// Reads an answer body: an object with "success" and "domain" required and the
// other four keys optional (string or null), unknown keys ignored; or an array
// of exactly the six values in that order. A key given twice anywhere, or a
// value of the wrong type, is an error.
Result<ZnsResolution> read_zns_resolution(std::string_view text);

}  // namespace ovex::zns
