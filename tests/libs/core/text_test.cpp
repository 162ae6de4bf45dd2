#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace ovex {
namespace {

TEST(Utf8, WellFormedOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"\u00FC\u20AC\U0001F600", true},
      {"\xFF", false},
      {"\xC3", false},              // cut short at the end
      {"\xE2\x97", false},          // cut short inside a three-byte form
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80z", false},            // stray continuation byte
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(PercentDecode, DecodesEachEscapeOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b%2Fc", "a b/c"}, {"%E2%97%AC", "\u25EC"}, {"%e2%97%ac", "\u25EC"}, {"%2541", "%41"},
      {"%zz%4", "%zz%4"},     {"100%", "100%"},        {"a+b", "a+b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace ovex
