#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include "core/result.h"

namespace ovex {

// Records are written with their keys in declaration order; `SortedJson` is for the
// few answers that are assembled as generic objects and therefore sorted by key.
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// A 32-bit float as a JSON number that prints in its shortest 32-bit form
// (0.9998, not 0.9997999668121338; 1 as 1.0), or null when it is not finite.
Json f32_json(float value);

// Shortest text that reads back as the same 32-bit float, always with a fraction
// or exponent ("1.0", "0.55", "1e-7").
std::string format_f32(float value);

// Compact text form, UTF-8 passed through unchanged.
std::string dump(const Json& value);
std::string dump(const SortedJson& value);

// Parses text that must be one JSON value; the error is the parser's message.
template <class J = Json>
inline Result<J> parse_json(std::string_view text) {
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected<std::string>(e.what());
  }
}

}  // namespace ovex
