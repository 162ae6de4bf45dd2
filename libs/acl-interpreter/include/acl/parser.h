#pragma once

#include <cstddef>
#include <vector>

#include "acl/ast.h"
#include "acl/token.h"
#include "core/result.h"

namespace ovex::acl {

// Recursive-descent parser over a token list. Every form is entered with the
// current token being its first one; the first failure ends parsing.
class Parser {
 public:
  // Blocks and call arguments may nest this deep; deeper input fails like any
  // other syntax error instead of running the parser off its stack.
  static constexpr std::size_t kMaxNesting = 256;

  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<Program> parse_program();
  Result<AstNode> parse_statement();
  Result<Block> parse_block();
  Result<AstNode> parse_expression();

  Result<AstNode> parse_superposition();
  Result<AstNode> parse_gate();
  Result<AstNode> parse_entangle();
  Result<AstNode> parse_measure();
  Result<AstNode> parse_neural();
  Result<AstNode> parse_fn_call_or_ident();

  // The current token, or Eof past the end; moves on by one even past the end.
  Token advance();
  Result<void> expect(const Token& wanted);
  Result<std::string> expect_ident();

 private:
  const Token& peek() const;
  bool peek_is(TokenKind kind) const { return peek().kind == kind; }
  Result<AstNode> parse_glyph();
  Result<AstNode> parse_fn_def();
  Result<AstNode> parse_let();
  Result<AstNode> parse_return();
  Result<AstNode> parse_circuit();
  Result<AstNode> parse_if();
  // Consumes "<" one-token ">" (or the parenthesised form) when it is there;
  // the byte is the token's low 8 bits when it is an integer.
  Result<std::uint8_t> parse_small_arg(TokenKind open, TokenKind close, std::uint8_t fallback);

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace ovex::acl
