/*
 * Renders tokens, numbers and strings as text for messages. describe combines the kind's name with
 * its content, and the parser puts the result into its errors. The number and string helpers also
 * serve the value descriptions, so both kinds of output follow the same format.
 */
#include "acl/token.h"

#include <fmt/format.h>

#include <cmath>

#include "core/json.h"

namespace ovex::acl {

// Without a default case, a compiler can warn when a new kind has no name here. The return after
// the switch covers values outside the enum.
const char* token_kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Superposition:
      return "Superposition";
    case TokenKind::Gate:
      return "Gate";
    case TokenKind::Entangle:
      return "Entangle";
    case TokenKind::Measure:
      return "Measure";
    case TokenKind::NeuralNetwork:
      return "NeuralNetwork";
    case TokenKind::Fn:
      return "Fn";
    case TokenKind::Let:
      return "Let";
    case TokenKind::Return:
      return "Return";
    case TokenKind::Circuit:
      return "Circuit";
    case TokenKind::If:
      return "If";
    case TokenKind::Else:
      return "Else";
    case TokenKind::Ident:
      return "Ident";
    case TokenKind::StringLit:
      return "StringLit";
    case TokenKind::NumberLit:
      return "NumberLit";
    case TokenKind::IntLit:
      return "IntLit";
    case TokenKind::LParen:
      return "LParen";
    case TokenKind::RParen:
      return "RParen";
    case TokenKind::LBrace:
      return "LBrace";
    case TokenKind::RBrace:
      return "RBrace";
    case TokenKind::LAngle:
      return "LAngle";
    case TokenKind::RAngle:
      return "RAngle";
    case TokenKind::Comma:
      return "Comma";
    case TokenKind::Dot:
      return "Dot";
    case TokenKind::Equals:
      return "Equals";
    case TokenKind::Plus:
      return "Plus";
    case TokenKind::Minus:
      return "Minus";
    case TokenKind::Star:
      return "Star";
    case TokenKind::Slash:
      return "Slash";
    case TokenKind::Semicolon:
      return "Semicolon";
    case TokenKind::Eof:
      return "Eof";
  }
  return "Eof";
}

// The result includes the surrounding quotes. The replace handler turns invalid UTF-8 into U+FFFD,
// where the strict default would throw.
std::string quoted(const std::string& text) {
  // JSON's escapes serve: a readable, unambiguous form of any text.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keeps floats distinguishable from integers: 3.0 is formatted as "3" and becomes "3.0", while
// "1e+20" stays as it is. NaN and infinity are handled first, as "inf" would otherwise end up as
// "inf.0".
std::string format_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Gives `Ident("q")` or `IntLit(3)` for tokens with content, and the bare kind name for the rest.
std::string describe(const Token& token) {
  std::string name = token_kind_name(token.kind);
  switch (token.kind) {
    case TokenKind::Ident:
    case TokenKind::StringLit:
      return name + "(" + quoted(token.text()) + ")";
    case TokenKind::NumberLit:
      return name + "(" + format_f64(token.number_value()) + ")";
    case TokenKind::IntLit:
      return name + "(" + std::to_string(token.int_value()) + ")";
    default:
      return name;
  }
}

}  // namespace ovex::acl
