#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ovex {

namespace {

std::string shortest_f32_digits(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

}  // namespace

Json f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double closest to the float's shortest decimal text prints back as that
  // same text, because the double printer is also shortest-round-trip.
  const std::string digits = shortest_f32_digits(value);
  return Json(std::strtod(digits.c_str(), nullptr));
}

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  return f32_json(value).dump();
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const SortedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ovex
