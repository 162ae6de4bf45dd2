#include "browser_data/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ovex::browser_data {

namespace {

// Walks the text with ICU's decoder, which marks each maximal ill-formed
// subsequence with a negative code point, and hands each piece to `emit`.
template <class Emit>
void decode(std::string_view bytes, Emit&& emit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    emit(c, start, i);
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, [&](UChar32 c, std::int32_t start, std::int32_t end) {
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, end - start));
    }
  });
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  decode(text, [&](UChar32 c, std::int32_t start, std::int32_t end) {
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    if (first == text.size()) first = static_cast<std::size_t>(start);
    last = static_cast<std::size_t>(end);
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

}  // namespace ovex::browser_data
