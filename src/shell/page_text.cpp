/*
 * Reads a string property of a script object under a byte limit, and owns the resulting GBytes
 * through a move-only holder, so the bytes are released once.
 */
#include "shell/page_text.h"

#include <fmt/format.h>
#include <jsc/jsc.h>

#include <string>
#include <utility>

namespace ovex::shell {

// The source is left null, so its destructor releases nothing.
PageText::PageText(PageText&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}

PageText::~PageText() {
  if (bytes_) g_bytes_unref(bytes_);
}

std::string_view PageText::view() const {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
  return {data ? data : "", size};
}

Result<std::optional<PageText>> bounded_string_property(JSCValue* object, const char* name,
                                                        std::size_t max_bytes) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_string(member)) {
    g_object_unref(member);
    return std::nullopt;
  }
  JSCValue* length = jsc_value_object_get_property(member, "length");
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  const std::string too_long = fmt::format("more than {} bytes", max_bytes);
  // Written as a negation so that a NaN length is refused too.
  if (!(units <= static_cast<double>(max_bytes))) {
    g_object_unref(member);
    return fail(too_long);
  }
  PageText text(jsc_value_to_string_as_bytes(member));
  g_object_unref(member);
  // UTF-8 can need more bytes than there are UTF-16 units: with a limit of 10, six "é" pass the
  // first check as 6 units but fail here as 12 bytes.
  if (text.view().size() > max_bytes) return fail(too_long);
  return std::optional<PageText>(std::move(text));
}

}  // namespace ovex::shell
