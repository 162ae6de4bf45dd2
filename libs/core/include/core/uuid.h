#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version-4 UUID from the system's secure random source.
  static Uuid new_v4();

  // Accepts 32 hex digits, the 8-4-4-4-12 form, that form in braces, or after
  // "urn:uuid:", digits in either case. The error describes the fault the way
  // users of the community feature see it ("invalid length: ...", ...).
  static Result<Uuid> parse(std::string_view text);

  // Lower-case 8-4-4-4-12.
  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ovex

template <>
struct std::hash<ovex::Uuid> {
  std::size_t operator()(const ovex::Uuid& id) const noexcept;
};
