#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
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

// What a reader of outside text refuses beyond the JSON grammar.
struct JsonLimits {
  // Most arrays and objects open at once ("recursion limit exceeded"); 0 for none.
  std::size_t max_depth = 0;
  // A key repeated within one object fails the read ("duplicate field `k`");
  // otherwise the last value takes the place of the first.
  bool refuse_duplicate_keys = false;
  // Most values and keys in all ("too many values"); 0 for none. What a
  // document costs in memory beyond its text grows with their number.
  std::size_t max_values = 0;
};

// Parses text that must be one JSON value with nothing but white space after
// it (a NUL byte is refused wherever it stands), in time linear in its length (the
// library's own parser inserts each member of an ordered object with a scan
// of the members before it). The error is the parser's message or one of the
// texts above.
template <class J = Json>
Result<J> parse_json(std::string_view text, JsonLimits limits = {});

extern template Result<Json> parse_json<Json>(std::string_view, JsonLimits);
extern template Result<SortedJson> parse_json<SortedJson>(std::string_view, JsonLimits);

}  // namespace ovex
