#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ovex::acl {

// The token kinds, in their fixed numbering. Four of them carry a value.
enum class TokenKind : std::uint8_t {
  Superposition,
  Gate,
  Entangle,
  Measure,
  NeuralNetwork,
  Fn,
  Let,
  Return,
  Circuit,
  If,
  Else,
  Ident,
  StringLit,
  NumberLit,
  IntLit,
  LParen,
  RParen,
  LBrace,
  RBrace,
  LAngle,
  RAngle,
  Comma,
  Dot,
  Equals,
  Plus,
  Minus,
  Star,
  Slash,
  Semicolon,
  Eof,
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  // Text for Ident and StringLit, the float for NumberLit, the integer for IntLit.
  std::variant<std::monostate, std::string, double, std::int64_t> value;

  static Token bare(TokenKind kind) { return Token{kind, std::monostate{}}; }
  static Token ident(std::string text) { return Token{TokenKind::Ident, std::move(text)}; }
  static Token string_lit(std::string text) { return Token{TokenKind::StringLit, std::move(text)}; }
  static Token number(double value) { return Token{TokenKind::NumberLit, value}; }
  static Token integer(std::int64_t value) { return Token{TokenKind::IntLit, value}; }

  const std::string& text() const { return std::get<std::string>(value); }
  double number_value() const { return std::get<double>(value); }
  std::int64_t int_value() const { return std::get<std::int64_t>(value); }

  // Same kind and, for the kinds with a value, the same value.
  friend bool operator==(const Token&, const Token&) = default;
};

const char* token_kind_name(TokenKind kind);

// The form used in parser messages: the kind's name, and for the four kinds with a
// value that value in parentheses: Ident("q"), NumberLit(2.0), IntLit(3).
std::string describe(const Token& token);

// A double-quoted text with backslash escapes, as in Ident("q").
std::string quoted(const std::string& text);

// Shortest decimal that reads back as the same double, whole numbers with ".0".
std::string format_f64(double value);

}  // namespace ovex::acl
