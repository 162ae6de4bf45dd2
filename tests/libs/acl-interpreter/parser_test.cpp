/*
 * Checks the parser by printing its trees as text and comparing them with exact strings. Most
 * scripts go through AclInterpreter::parse, which turns a syntax error into an empty program;
 * tests of error messages call the tokenizer and parser directly, where the error is kept. Other
 * tests pin token consumption on failure, the nesting limit and deep copying of trees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/interpreter.h"
#include "acl/parser.h"
#include "acl/tokenizer.h"

namespace ovex::acl {
namespace {

// A syntax error and a script without statements both print as "[]", so this cannot tell them
// apart; parse_raw can.
std::string program_of(const std::string& script) {
  return dump(AclInterpreter::parse(script));
}

// Keeps the parser's error, which program_of loses.
Result<Program> parse_raw(const std::string& script) {
  return Parser(Tokenizer(decode_utf8(script)).tokenize()).parse_program();
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct ParseCase {
  std::string script;
  std::string program;
};

// Stray tokens and bare literals leave no statement, so `1.2.3` prints as "[]". There is no
// arithmetic: `let x = 1 + 2` binds 1 and the rest is dropped, while `let x = -5` binds an
// EmptyStmt because the minus starts no expression. A name where a number is wanted falls back to
// the default, 3 in angle brackets and 1 in parentheses, but empty angle brackets are an error.
// Qubit counts wrap at 256, so 300 becomes 44. An else without an if vanishes and its block's
// statements join the list around it.
TEST(Parser, BuildsTheTreeOfEachForm) {
  const std::vector<ParseCase> cases = {
      {"", "[]"},
      {"/", "[]"},
      {"1.2.3", "[]"},
      {"\u25EC q", "[SuperposeOp { name: \"q\", qubits: 3 }]"},
      {"\u25EC<2> q", "[SuperposeOp { name: \"q\", qubits: 2 }]"},
      {"\u25EC<x> q", "[SuperposeOp { name: \"q\", qubits: 3 }]"},
      {"\u25EC<300> q", "[SuperposeOp { name: \"q\", qubits: 44 }]"},
      {"\u29C8 q", "[GateOp { target: \"q\", gate: \"IDENTITY\", param: None }]"},
      {"\u29C8 q theta", "[GateOp { target: \"q\", gate: \"IDENTITY\", param: None }]"},
      {"\u29C8 q \"PHASE\" 2", "[GateOp { target: \"q\", gate: \"PHASE\", param: Some(2.0) }]"},
      {"\u29C8 q 0.5", "[GateOp { target: \"q\", gate: \"IDENTITY\", param: Some(0.5) }]"},
      {"\u2625 a b", "[EntangleOp { name: \"a\", partner: \"b\" }]"},
      {"\u2625 a \"s t\"", "[EntangleOp { name: \"a\", partner: \"s t\" }]"},
      {"\u2625 a", "[EntangleOp { name: \"a\", partner: \"default\" }]"},
      {"\u27D3 q", "[MeasureOp { target: \"q\" }]"},
      {"\u03A8 net \"label\"", "[NeuralOp { name: \"net\", network: \"label\" }]"},
      {"\u03A8 net", "[NeuralOp { name: \"net\", network: \"default\" }]"},
      {"let x = -5", "[LetStmt { name: \"x\", value: EmptyStmt }]"},
      {"let x = 1 + 2", "[LetStmt { name: \"x\", value: IntExpr(1) }]"},
      {"let x = \u25EC<2> q",
       "[LetStmt { name: \"x\", value: SuperposeOp { name: \"q\", qubits: 2 } }]"},
      {"let s = \"hi\" return 1.5",
       "[LetStmt { name: \"s\", value: StringExpr(\"hi\") }, ReturnStmt { value: NumberExpr(1.5) "
       "}]"},
      {"fn f(a, b) { return a }",
       "[FnDef { name: \"f\", params: [\"a\", \"b\"], body: [ReturnStmt { value: IdentExpr(\"a\") "
       "}] }]"},
      {"fn f(a b) { }", "[FnDef { name: \"f\", params: [\"a\", \"b\"], body: [] }]"},
      {"f(a b)", "[CallExpr { name: \"f\", args: [IdentExpr(\"a\"), IdentExpr(\"b\")] }]"},
      {"f(a, b)", "[CallExpr { name: \"f\", args: [IdentExpr(\"a\"), IdentExpr(\"b\")] }]"},
      {"x", "[IdentExpr(\"x\")]"},
      {"circuit c { }", "[CircuitDef { name: \"c\", angle_arg: 3, paren_arg: 1, body: [] }]"},
      {"circuit c<4>(2) { }", "[CircuitDef { name: \"c\", angle_arg: 4, paren_arg: 2, body: [] }]"},
      {"circuit c<y>(z) { }", "[CircuitDef { name: \"c\", angle_arg: 3, paren_arg: 1, body: [] }]"},
      {"if x { } else { y }",
       "[IfStmt { condition: IdentExpr(\"x\"), then_block: [], else_block: "
       "Some([IdentExpr(\"y\")]) }]"},
      {"if x { fn g() { } }",
       "[IfStmt { condition: IdentExpr(\"x\"), then_block: [FnDef { name: \"g\", params: [], body: "
       "[] }], else_block: None }]"},
      {"else { let a = 1 }", "[LetStmt { name: \"a\", value: IntExpr(1) }]"},
      {"fn g() { 7 }", "[FnDef { name: \"g\", params: [], body: [] }]"},
      // Any syntax error anywhere empties the whole program.
      {"x if x { } else y", "[]"},
      {"\u25EC<2> q fn f() {", "[]"},
      {"circuit c<> { }", "[]"},
      {"fn f(1) { }", "[]"},
      {"\u25EC<2 q", "[]"},
      {"f(", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(program_of(c.script), c.program) << c.script;
}

TEST(Parser, NamesWhatItExpectedAndFound) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"circuit c<> { }", "Expected RAngle, got LBrace"},
      {"fn f(1) { }", "Expected identifier, got IntLit(1)"},
      {"fn f() {", "Expected RBrace, got Eof"},
      {"let x 2.0", "Expected Equals, got NumberLit(2.0)"},
      {"\u25EC \"q\"", "Expected identifier, got StringLit(\"q\")"},
      {"if x { } else y", "Expected LBrace, got Ident(\"y\")"},
      {"\u27D3", "Expected identifier, got Eof"},
  };
  for (const auto& [script, error] : cases) {
    auto parsed = parse_raw(script);
    // Must stop here on a success, since error() is read next.
    ASSERT_FALSE(parsed) << script;
    EXPECT_EQ(parsed.error(), error) << script;
  }
}

TEST(Parser, ConsumesTheTokenEvenWhenExpectFails) {
  // Two tokens are enough to see where the parser stands after a mismatch.
  Parser parser({Token::ident("x"), Token::bare(TokenKind::Eof)});
  EXPECT_FALSE(parser.expect(Token::bare(TokenKind::LParen)));
  // The failed expect has already passed over `x`; code that handles a failure cannot count on
  // seeing that token again.
  EXPECT_EQ(parser.advance(), Token::bare(TokenKind::Eof));
  EXPECT_EQ(parser.advance(), Token::bare(TokenKind::Eof));  // past the end stays Eof
}

TEST(Parser, RefusesNestingBeyondItsLimitAsASyntaxError) {
  // The margin of ten on either side keeps the test clear of the exact boundary, where a level or
  // two may depend on how a form is counted.
  const int deep = static_cast<int>(Parser::kMaxNesting) + 10;
  const int shallow = static_cast<int>(Parser::kMaxNesting) - 10;
  EXPECT_EQ(program_of(repeat("f(", deep) + repeat(")", deep)), "[]");
  EXPECT_EQ(program_of(repeat("if x {", deep) + repeat("}", deep)), "[]");
  // "[]" would mean a syntax error here, so any other text shows that the nesting was accepted.
  EXPECT_NE(program_of(repeat("f(", shallow) + repeat(")", shallow)), "[]");
  EXPECT_NE(program_of(repeat("if x {", shallow) + repeat("}", shallow)), "[]");
  // Very deep input is refused without running the parser off its stack.
  EXPECT_EQ(program_of(repeat("if x {", 200000)), "[]");
  // With no closing brackets this is a syntax error at any depth; what matters is that the parser
  // returns at all.
  EXPECT_EQ(program_of(repeat("f(", 200000)), "[]");
}

TEST(Parser, CopiesOfATreeAreIndependent) {
  Program original = AclInterpreter::parse("let x = f(1) if x { \u25EC q }");
  Program copy = original;
  // Changes a field of a top-level node.
  copy[0].as<LetStmt>().name = "changed";
  // Changes a list inside a node. If copies shared their children, the original would lose its
  // SuperposeOp in the dump below.
  copy[1].as<IfStmt>().then_block.clear();
  EXPECT_EQ(dump(original),
            "[LetStmt { name: \"x\", value: CallExpr { name: \"f\", args: [IntExpr(1)] } }, "
            "IfStmt { condition: IdentExpr(\"x\"), then_block: [SuperposeOp { name: \"q\", "
            "qubits: 3 }], else_block: None }]");
}

}  // namespace
}  // namespace ovex::acl
