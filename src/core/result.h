#pragma once

#include <expected>
#include <string>

namespace ovex {

// Every fallible operation answers a value or the error text that the page or the
// log will show as it stands.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ovex
