#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "acl/token.h"

namespace ovex::acl {

// Splits a script into tokens by Unicode code point. It never fails: code points
// that start no token are skipped, and the list always ends in one Eof.
class Tokenizer {
 public:
  explicit Tokenizer(std::u32string chars) : chars_(std::move(chars)) {}

  std::vector<Token> tokenize();

 private:
  char32_t at(std::size_t index) const { return index < chars_.size() ? chars_[index] : 0; }
  bool at_end() const { return pos_ >= chars_.size(); }
  void skip_space();
  Token read_string();
  Token read_number();
  Token read_word();

  std::u32string chars_;
  std::size_t pos_ = 0;
};

// The code points of UTF-8 text; a byte that does not belong to a well-formed
// sequence reads as U+FFFD, as it would after a lossy conversion.
std::u32string decode_utf8(std::string_view text);

// The Unicode classes the tokenizer asks about.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

}  // namespace ovex::acl
