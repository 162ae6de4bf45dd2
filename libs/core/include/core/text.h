#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovex {

// The value of one hexadecimal digit of either case, -1 for any other character.
int hex_value(char c);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Percent escapes decoded once; a "%" not followed by two hex digits stays as
// it is, and "+" is not a blank (that is form encoding, not URI syntax).
std::string percent_decode(std::string_view text);

// Text for an HTML element or a double- or single-quoted attribute.
std::string escape_html(std::string_view text);

// The same for an XML document, which names the apostrophe by its own entity.
std::string escape_xml(std::string_view text);

// The longest leading part of `text` of at most `limit` bytes that ends on a
// character boundary, so that no UTF-8 character is cut in two.
std::string_view leading_bytes(std::string_view text, std::size_t limit);

}  // namespace ovex
