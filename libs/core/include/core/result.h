#pragma once

#include <expected>
#include <string>

namespace ovex {

// Every fallible operation of the house answers a value or an error: by default
// the text that the page or the log will show as it stands, otherwise the error
// type of its part (an HTTP status and message, an errno, a transfer failure).
// A Result cannot be dropped unread: a refusal thrown away is a fault nobody
// hears of, so the build treats an unused one as an error, whatever its error
// type. It stays a std::expected so that the monadic operations and every
// function taking a std::expected keep working on it.
template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ovex
