/*
 * Builds the syntax tree from the token list by recursive descent, looking one token ahead and
 * never stepping back. The methods share the position pos_ and the nesting count depth_; each
 * parse method starts on the first token of its construct and leaves the position just after it.
 * The first error travels up through the Result values and ends the parse. Tokens that start no
 * statement become EmptyStmt nodes, which the program and block loops discard.
 */
#include "acl/parser.h"

#include <string>

#include "depth_guard.h"

namespace ovex::acl {

namespace {

// A static token, so that peek can return a reference even when the position is past the end of
// the list.
const Token& eof_token() {
  static const Token eof = Token::bare(TokenKind::Eof);
  return eof;
}

bool is_glyph(TokenKind kind) {
  return kind == TokenKind::Superposition || kind == TokenKind::Gate ||
         kind == TokenKind::Entangle || kind == TokenKind::Measure ||
         kind == TokenKind::NeuralNetwork;
}

std::unexpected<std::string> nesting_error() {
  return fail("Nesting deeper than " + std::to_string(Parser::kMaxNesting) + " levels");
}

}  // namespace

// Yields Eof past the end, so callers need no bounds check and loops that test for Eof stop there.
const Token& Parser::peek() const {
  return pos_ < tokens_.size() ? tokens_[pos_] : eof_token();
}

// Returns a copy, so the caller can keep the token after the position moves. The position may run
// past the end, which peek allows for.
Token Parser::advance() {
  Token token = peek();
  ++pos_;
  return token;
}

// Consumes the token even when it does not match, so a caller has to give up on an error rather
// than try another reading. The comparison covers the whole token, which suits the bare kinds
// passed here.
Result<void> Parser::expect(const Token& wanted) {
  Token found = advance();
  if (found == wanted) return {};
  return fail("Expected " + describe(wanted) + ", got " + describe(found));
}

// Keywords have token kinds of their own, so `let if = 1` fails here instead of naming a variable
// `if`.
Result<std::string> Parser::expect_ident() {
  Token found = advance();
  if (found.kind == TokenKind::Ident) return found.text();
  return fail("Expected identifier, got " + describe(found));
}

// Ends because each call to parse_statement either consumes at least one token or returns an
// error.
Result<Program> Parser::parse_program() {
  Program program;
  while (!peek_is(TokenKind::Eof)) {
    auto statement = parse_statement();
    if (!statement) return std::unexpected(statement.error());
    if (!statement->is<EmptyStmt>()) program.push_back(std::move(*statement));
  }
  return program;
}

// Serves both statements and expressions, so a glyph can stand alone or supply the value of a
// `let`. It only looks at the glyph token; the method it picks consumes it.
Result<AstNode> Parser::parse_glyph() {
  switch (peek().kind) {
    case TokenKind::Superposition:
      return parse_superposition();
    case TokenKind::Gate:
      return parse_gate();
    case TokenKind::Entangle:
      return parse_entangle();
    case TokenKind::Measure:
      return parse_measure();
    case TokenKind::NeuralNetwork:
      return parse_neural();
    default:
      return fail("Expected a glyph, got " + describe(peek()));
  }
}

Result<AstNode> Parser::parse_statement() {
  switch (peek().kind) {
    case TokenKind::Superposition:
    case TokenKind::Gate:
    case TokenKind::Entangle:
    case TokenKind::Measure:
    case TokenKind::NeuralNetwork:
      return parse_glyph();
    case TokenKind::Fn:
      return parse_fn_def();
    case TokenKind::Let:
      return parse_let();
    case TokenKind::Return:
      return parse_return();
    case TokenKind::Circuit:
      return parse_circuit();
    case TokenKind::If:
      return parse_if();
    case TokenKind::Ident:
      return parse_fn_call_or_ident();
    default:
      // Skips a token that starts no statement, such as a semicolon. Consuming it is what lets the
      // program and block loops move on.
      advance();
      return AstNode(EmptyStmt{});
  }
}

// Blocks and call arguments are the two places where the grammar nests, and both count on depth_.
// The limit keeps deeply nested input from exhausting the native stack.
Result<Block> Parser::parse_block() {
  DepthGuard guard(depth_);
  if (depth_ > kMaxNesting) return nesting_error();
  if (auto open = expect(Token::bare(TokenKind::LBrace)); !open)
    return std::unexpected(open.error());
  Block block;
  // Stopping at Eof as well turns a missing brace into the error "Expected RBrace, got Eof" below
  // instead of an endless loop.
  while (!peek_is(TokenKind::RBrace) && !peek_is(TokenKind::Eof)) {
    auto statement = parse_statement();
    if (!statement) return std::unexpected(statement.error());
    if (!statement->is<EmptyStmt>()) block.push_back(std::move(*statement));
  }
  if (auto close = expect(Token::bare(TokenKind::RBrace)); !close)
    return std::unexpected(close.error());
  return block;
}

// An expression is a single glyph operation, call, name or literal; there are no operators that
// combine them.
Result<AstNode> Parser::parse_expression() {
  switch (peek().kind) {
    case TokenKind::Superposition:
    case TokenKind::Gate:
    case TokenKind::Entangle:
    case TokenKind::Measure:
    case TokenKind::NeuralNetwork:
      return parse_glyph();
    case TokenKind::Ident:
      return parse_fn_call_or_ident();
    case TokenKind::StringLit:
      return AstNode(StringExpr{std::make_shared<const std::string>(advance().text())});
    case TokenKind::NumberLit:
      return AstNode(NumberExpr{advance().number_value()});
    case TokenKind::IntLit:
      return AstNode(IntExpr{advance().int_value()});
    default:
      // The token must be consumed even though it yields nothing, since the argument loop of a
      // call would otherwise meet it again forever.
      advance();
      return AstNode(EmptyStmt{});
  }
}

// Reads an optional bracketed number. Without the opening bracket nothing is consumed and the
// fallback is returned; a token other than an integer between the brackets also gives the
// fallback.
Result<std::uint8_t> Parser::parse_small_arg(TokenKind open, TokenKind close,
                                             std::uint8_t fallback) {
  if (!peek_is(open)) return fallback;
  advance();
  // Takes exactly one token whatever it is, so in `<> q` it swallows the closing bracket and the
  // expect below fails on `q`.
  Token inner = advance();
  if (auto closed = expect(Token::bare(close)); !closed) return std::unexpected(closed.error());
  // The low 8 bits are kept, so 259 becomes 3 rather than an error.
  if (inner.kind == TokenKind::IntLit)
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(inner.int_value()) & 0xFF);
  return fallback;
}

Result<AstNode> Parser::parse_superposition() {
  advance();
  // A superposition written without brackets gets 3 qubits. Whether the count is allowed is
  // decided at run time by the interpreter's limit.
  auto qubits = parse_small_arg(TokenKind::LAngle, TokenKind::RAngle, 3);
  if (!qubits) return std::unexpected(qubits.error());
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  return AstNode(SuperposeOp{std::move(*name), *qubits});
}

// The gate name and the parameter are both optional but must come in that order. Without a string
// literal, op.gate keeps the value that GateOp starts with.
Result<AstNode> Parser::parse_gate() {
  advance();
  auto target = expect_ident();
  if (!target) return std::unexpected(target.error());
  GateOp op{std::move(*target)};
  if (peek_is(TokenKind::StringLit)) op.gate = advance().text();
  if (peek_is(TokenKind::NumberLit)) {
    op.param = advance().number_value();
  } else if (peek_is(TokenKind::IntLit)) {
    // Integers are widened, so a parameter of `2` and one of `2.0` give the same gate.
    op.param = static_cast<double>(advance().int_value());
  } else if (peek_is(TokenKind::Ident)) {
    advance();
  }
  return AstNode(std::move(op));
}

Result<AstNode> Parser::parse_entangle() {
  advance();
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  EntangleOp op{std::move(*name)};
  // Names and string literals both carry text, so the partner may be written either way.
  if (peek_is(TokenKind::Ident) || peek_is(TokenKind::StringLit)) op.partner = advance().text();
  return AstNode(std::move(op));
}

Result<AstNode> Parser::parse_measure() {
  advance();
  auto target = expect_ident();
  if (!target) return std::unexpected(target.error());
  return AstNode(MeasureOp{std::move(*target)});
}

Result<AstNode> Parser::parse_neural() {
  advance();
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  NeuralOp op{std::move(*name)};
  if (peek_is(TokenKind::StringLit)) op.network = advance().text();
  return AstNode(std::move(op));
}

Result<AstNode> Parser::parse_fn_def() {
  advance();
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  if (auto open = expect(Token::bare(TokenKind::LParen)); !open)
    return std::unexpected(open.error());
  FnDef def{std::move(*name)};
  // Commas are optional here: `(a b)` and `(a, b)` give the same two parameters, and a trailing
  // comma is accepted. Stopping at Eof lets the expect below report an unclosed list.
  while (!peek_is(TokenKind::RParen) && !peek_is(TokenKind::Eof)) {
    auto param = expect_ident();
    if (!param) return std::unexpected(param.error());
    def.params.push_back(std::move(*param));
    if (peek_is(TokenKind::Comma)) advance();
  }
  if (auto close = expect(Token::bare(TokenKind::RParen)); !close)
    return std::unexpected(close.error());
  auto body = parse_block();
  if (!body) return std::unexpected(body.error());
  def.body = std::move(*body);
  return AstNode(std::move(def));
}

Result<AstNode> Parser::parse_let() {
  advance();
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  if (auto equals = expect(Token::bare(TokenKind::Equals)); !equals)
    return std::unexpected(equals.error());
  auto value = parse_expression();
  if (!value) return std::unexpected(value.error());
  return AstNode(LetStmt{std::move(*name), std::move(*value)});
}

Result<AstNode> Parser::parse_return() {
  advance();
  auto value = parse_expression();
  if (!value) return std::unexpected(value.error());
  return AstNode(ReturnStmt{std::move(*value)});
}

Result<AstNode> Parser::parse_circuit() {
  advance();
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  // The angle argument must come before the parenthesised one. Either may be left out, giving 3
  // and 1.
  auto angle = parse_small_arg(TokenKind::LAngle, TokenKind::RAngle, 3);
  if (!angle) return std::unexpected(angle.error());
  auto paren = parse_small_arg(TokenKind::LParen, TokenKind::RParen, 1);
  if (!paren) return std::unexpected(paren.error());
  auto body = parse_block();
  if (!body) return std::unexpected(body.error());
  return AstNode(CircuitDef{std::move(*name), *angle, *paren, std::move(*body)});
}

Result<AstNode> Parser::parse_if() {
  advance();
  auto condition = parse_expression();
  if (!condition) return std::unexpected(condition.error());
  auto then_block = parse_block();
  if (!then_block) return std::unexpected(then_block.error());
  IfStmt statement{std::move(*condition), std::move(*then_block), std::nullopt};
  if (peek_is(TokenKind::Else)) {
    advance();
    // A block is required after `else`, so `else if` fails with an error about the missing brace;
    // a chained test has to be nested inside the braces.
    auto else_block = parse_block();
    if (!else_block) return std::unexpected(else_block.error());
    statement.else_block = std::move(*else_block);
  }
  return AstNode(std::move(statement));
}

// Reads the name, then looks at the next token to tell a call from a plain identifier.
Result<AstNode> Parser::parse_fn_call_or_ident() {
  auto name = expect_ident();
  if (!name) return std::unexpected(name.error());
  if (!peek_is(TokenKind::LParen)) return AstNode(IdentExpr{std::move(*name)});
  // Placed after the identifier case, so plain names cost no nesting. For `f(g(x))` the count
  // rises by 2 while `x` is parsed, on top of the enclosing blocks.
  DepthGuard guard(depth_);
  if (depth_ > kMaxNesting) return nesting_error();
  advance();
  CallExpr call{std::move(*name)};
  while (!peek_is(TokenKind::RParen) && !peek_is(TokenKind::Eof)) {
    auto argument = parse_expression();
    if (!argument) return std::unexpected(argument.error());
    call.args.push_back(std::move(*argument));
    if (peek_is(TokenKind::Comma)) advance();
  }
  if (auto close = expect(Token::bare(TokenKind::RParen)); !close)
    return std::unexpected(close.error());
  return AstNode(std::move(call));
}

}  // namespace ovex::acl
