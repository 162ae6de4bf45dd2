/*
 * Splits source text into tokens for the parser. The text is first decoded from UTF-8 into code
 * points, so that glyphs and letters outside ASCII are single elements. tokenize then looks at the
 * character at pos_ and hands strings, numbers and words to the read methods, which advance pos_
 * past what they took. No step reports an error: malformed bytes, unknown characters and unclosed
 * strings all yield some token or are skipped.
 */
#include "acl/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace ovex::acl {

namespace {

constexpr char32_t kSuperposition = 0x25EC;
constexpr char32_t kGate = 0x29C8;
constexpr char32_t kEntangle = 0x2625;
constexpr char32_t kMeasure = 0x27D3;
// This one is also a letter in Unicode. At the start of a token it is read as the glyph, because
// single() is tried before starts_word, but inside a word it is an ordinary letter.
constexpr char32_t kNeural = 0x03A8;

bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// U+00AA is the first alphabetic code point above ASCII, so lower values need no property lookup.
bool starts_word(char32_t c) {
  if (is_ascii_letter(c) || c == '_') return true;
  return c >= 0xAA && is_alphabetic(c);
}

// Wider than starts_word: digits and other numeric characters may follow but not lead, so `x²` is
// one word while a lone `²` is skipped.
bool continues_word(char32_t c) {
  if (is_ascii_letter(c) || is_ascii_digit(c) || c == '_') return true;
  return c >= 0x80 && (is_alphabetic(c) || is_numeric(c));
}

// Tokens of exactly one code point; Slash is handled apart because "//" is a comment.
bool single(char32_t c, TokenKind& kind) {
  // `kind` is written only when the result is true, so callers must not read it after false.
  switch (c) {
    case kSuperposition:
      kind = TokenKind::Superposition;
      return true;
    case kGate:
      kind = TokenKind::Gate;
      return true;
    case kEntangle:
      kind = TokenKind::Entangle;
      return true;
    case kMeasure:
      kind = TokenKind::Measure;
      return true;
    case kNeural:
      kind = TokenKind::NeuralNetwork;
      return true;
    case '(':
      kind = TokenKind::LParen;
      return true;
    case ')':
      kind = TokenKind::RParen;
      return true;
    case '{':
      kind = TokenKind::LBrace;
      return true;
    case '}':
      kind = TokenKind::RBrace;
      return true;
    case '<':
      kind = TokenKind::LAngle;
      return true;
    case '>':
      kind = TokenKind::RAngle;
      return true;
    case ',':
      kind = TokenKind::Comma;
      return true;
    case '.':
      kind = TokenKind::Dot;
      return true;
    case '=':
      kind = TokenKind::Equals;
      return true;
    case '+':
      kind = TokenKind::Plus;
      return true;
    case '-':
      kind = TokenKind::Minus;
      return true;
    case '*':
      kind = TokenKind::Star;
      return true;
    case ';':
      kind = TokenKind::Semicolon;
      return true;
    default:
      return false;
  }
}

// The macro does no checking, so `c` must be a valid code point. decode_utf8 supplies such values,
// with U+FFFD in place of malformed input.
void append_utf8(std::string& out, char32_t c) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// A digit run with one ".": from_chars reports a value beyond the double range
// as out of range without a value, where the usual reading gives infinity for
// a huge number and zero for one that underflows.
double parse_float(const std::string& text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc{} && end == text.data() + text.size()) return value;
  if (error == std::errc::result_out_of_range) {
    // A nonzero digit before the point means the value was too large, giving infinity. If there
    // are only zeros before it, as in 0.000...1, the value was too small and becomes 0.
    for (char c : text) {
      if (c == '.') break;
      if (c != '0') return HUGE_VAL;
    }
    return 0.0;
  }
  return 0.0;
}

}  // namespace

bool is_white_space(char32_t c) {
  // Answers for the ASCII blanks directly, without an ICU lookup.
  if ((c >= 9 && c <= 13) || c == 32) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is enough room and the string does
  // not have to grow.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    // Ill-formed input advances by its longest valid prefix, one U+FFFD each.
    U8_NEXT(bytes, i, length, c);
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  return out;
}

void Tokenizer::skip_space() {
  while (!at_end() && is_white_space(chars_[pos_])) ++pos_;
}

// Starts on the opening quote. There are no escapes, so a backslash is ordinary text and a quote
// cannot appear inside. An unclosed string runs to the end of the source.
Token Tokenizer::read_string() {
  ++pos_;  // the opening quote
  std::string text;
  while (!at_end() && chars_[pos_] != '"') append_utf8(text, chars_[pos_++]);
  if (!at_end()) ++pos_;  // the closing quote
  return Token::string_lit(std::move(text));
}

Token Tokenizer::read_number() {
  std::string text;
  bool dot = false;
  while (!at_end()) {
    char32_t c = chars_[pos_];
    if (is_ascii_digit(c)) {
      text += static_cast<char>(c);
    } else if (c == '.' && !dot) {
      // A second point ends the number, so `1.2.3` becomes the number 1.2, a Dot and the integer
      // 3.
      dot = true;
      text += '.';
    } else {
      break;
    }
    ++pos_;
  }
  if (dot) return Token::number(parse_float(text));
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An integer too large for 64 signed bits becomes 0. A sign never reaches this point, as `-` is
  // a token of its own.
  if (error != std::errc{} || end != text.data() + text.size()) value = 0;
  return Token::integer(value);
}

Token Tokenizer::read_word() {
  std::string text;
  append_utf8(text, chars_[pos_++]);
  while (!at_end() && continues_word(chars_[pos_])) append_utf8(text, chars_[pos_++]);
  // Keywords are compared after the whole word is read, so `iffy` stays an identifier. Case
  // matters too.
  if (text == "fn") return Token::bare(TokenKind::Fn);
  if (text == "let") return Token::bare(TokenKind::Let);
  if (text == "return") return Token::bare(TokenKind::Return);
  if (text == "circuit") return Token::bare(TokenKind::Circuit);
  if (text == "if") return Token::bare(TokenKind::If);
  if (text == "else") return Token::bare(TokenKind::Else);
  return Token::ident(std::move(text));
}

std::vector<Token> Tokenizer::tokenize() {
  std::vector<Token> tokens;
  while (true) {
    skip_space();
    if (at_end()) break;
    char32_t c = chars_[pos_];
    // Comments must be recognised before the lone slash below, or `//` would give two Slash
    // tokens.
    if (c == '/' && at(pos_ + 1) == '/' && pos_ + 1 < chars_.size()) {
      while (!at_end() && chars_[pos_] != '\n') ++pos_;
      if (!at_end()) ++pos_;
      continue;
    }
    TokenKind kind;
    if (single(c, kind)) {
      tokens.push_back(Token::bare(kind));
      ++pos_;
    } else if (c == '/') {
      tokens.push_back(Token::bare(TokenKind::Slash));
      ++pos_;
    } else if (c == '"') {
      tokens.push_back(read_string());
    } else if (is_ascii_digit(c)) {
      tokens.push_back(read_number());
    } else if (starts_word(c)) {
      tokens.push_back(read_word());
    } else {
      // Characters that fit nowhere are dropped without a token; stepping over them keeps the loop
      // moving.
      ++pos_;
    }
  }
  // The closing Eof is added even for empty source, and it is what the parser's loops stop on.
  tokens.push_back(Token::bare(TokenKind::Eof));
  return tokens;
}

}  // namespace ovex::acl
