#pragma once

#include <expected>
#include <string>

namespace ovex {

// Every fallible operation answers a value or the error text that the page or the
// log will show as it stands. A Result cannot be dropped unread: a refusal thrown
// away is a fault nobody hears of, so the build treats an unused one as an error.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using std::expected<T, std::string>::expected;
  Result(std::expected<T, std::string> other) : std::expected<T, std::string>(std::move(other)) {}
};

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ovex
