/*
 * Checks the tokenizer by printing each token with describe and comparing the list with exact
 * text, and checks describe and decode_utf8 on their own. Scripts are decoded to code points
 * before they are split, so names and operators outside ASCII count as single characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/tokenizer.h"

namespace ovex::acl {
namespace {

// The list ends with the Eof token, which even an empty script produces.
std::vector<std::string> tokens_of(const std::string& script) {
  std::vector<std::string> out;
  for (const auto& token : Tokenizer(decode_utf8(script)).tokenize())
    out.push_back(describe(token));
  return out;
}

struct TokenCase {
  std::string script;
  std::vector<std::string> tokens;
};

TEST(Tokenizer, ProducesTheTokensOfEachForm) {
  const std::vector<TokenCase> cases = {
      {"", {"Eof"}},
      {" \t\r\n\v\f // just a comment\n// and another", {"Eof"}},
      {"/", {"Slash", "Eof"}},
      {"a/b", {"Ident(\"a\")", "Slash", "Ident(\"b\")", "Eof"}},
      {"1.2.3", {"NumberLit(1.2)", "Dot", "IntLit(3)", "Eof"}},
      {"99999999999999999999", {"IntLit(0)", "Eof"}},
      {"9223372036854775807", {"IntLit(9223372036854775807)", "Eof"}},
      {"007", {"IntLit(7)", "Eof"}},
      {".5", {"Dot", "IntLit(5)", "Eof"}},
      {"1.", {"NumberLit(1.0)", "Eof"}},
      {"1..", {"NumberLit(1.0)", "Dot", "Eof"}},
      {"2.50x", {"NumberLit(2.5)", "Ident(\"x\")", "Eof"}},
      {std::string(400, '9') + ".0", {"NumberLit(inf)", "Eof"}},
      {"0." + std::string(400, '0') + "1", {"NumberLit(0.0)", "Eof"}},
      {"a\u03A8", {"Ident(\"a\u03A8\")", "Eof"}},
      {"\u03A8a", {"NeuralNetwork", "Ident(\"a\")", "Eof"}},
      {"a\u25ECb", {"Ident(\"a\")", "Superposition", "Ident(\"b\")", "Eof"}},
      {"If Let iff if", {"Ident(\"If\")", "Ident(\"Let\")", "Ident(\"iff\")", "If", "Eof"}},
      {"fn let return circuit if else", {"Fn", "Let", "Return", "Circuit", "If", "Else", "Eof"}},
      {"\"a//b\" // c", {"StringLit(\"a//b\")", "Eof"}},
      {"\"no end", {"StringLit(\"no end\")", "Eof"}},
      {"\"\\\"", {"StringLit(\"\\\\\")", "Eof"}},
      {"\u25EC\u29C8\u2625\u27D3\u03A8",
       {"Superposition", "Gate", "Entangle", "Measure", "NeuralNetwork", "Eof"}},
      {"(){}<>,.=+-*;",
       {"LParen", "RParen", "LBrace", "RBrace", "LAngle", "RAngle", "Comma", "Dot", "Equals",
        "Plus", "Minus", "Star", "Semicolon", "Eof"}},
      {"_x1 \u00E9t\u00E9", {"Ident(\"_x1\")", "Ident(\"\u00E9t\u00E9\")", "Eof"}},
      // A non-ASCII digit continues a name but starts nothing.
      {"x\u0663 \u0663", {"Ident(\"x\u0663\")", "Eof"}},
      // No-break space and the ideographic space are white space too.
      {"x\u00A0y\u3000z", {"Ident(\"x\")", "Ident(\"y\")", "Ident(\"z\")", "Eof"}},
      {"#@$!?~ \u00A7", {"Eof"}},
      // Bytes that are not UTF-8 are skipped like any other stray character.
      {"a\xFF\xC0"
       "b",
       {"Ident(\"a\")", "Ident(\"b\")", "Eof"}},
      {"%E2%97%AC%20q",
       {"Ident(\"E2\")", "IntLit(97)", "Ident(\"AC\")", "IntLit(20)", "Ident(\"q\")", "Eof"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.script), c.tokens) << c.script;
}

TEST(Tokenizer, DescribesTokensForMessages) {
  EXPECT_EQ(describe(Token::ident("q")), "Ident(\"q\")");
  // Quotes inside the text are escaped, so the end of the literal stays clear in a message.
  EXPECT_EQ(describe(Token::string_lit("a\"b")), "StringLit(\"a\\\"b\")");
  // A whole number keeps its ".0", which sets it apart from an integer literal.
  EXPECT_EQ(describe(Token::number(2.0)), "NumberLit(2.0)");
  EXPECT_EQ(describe(Token::number(0.1)), "NumberLit(0.1)");
  EXPECT_EQ(describe(Token::integer(3)), "IntLit(3)");
  EXPECT_EQ(describe(Token::bare(TokenKind::RAngle)), "RAngle");
}

TEST(Tokenizer, DecodesUtf8ByCodePoint) {
  EXPECT_EQ(decode_utf8("a\u25EC"), std::u32string(U"a\u25EC"));
  // Four bytes make one code point, not a surrogate pair.
  EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80"), std::u32string(U"\U0001F600"));
  // A cut-off sequence is one replacement, and the next character survives.
  EXPECT_EQ(decode_utf8("\xE2\x97z"), std::u32string(U"\uFFFDz"));
  // These bytes would encode a surrogate, which UTF-8 forbids. \xA0 cannot follow \xED, so the
  // sequence breaks at once and each of the three bytes gets its own replacement, unlike the
  // cut-off sequence above.
  EXPECT_EQ(decode_utf8("\xED\xA0\x80"), std::u32string(U"\uFFFD\uFFFD\uFFFD"));
}

}  // namespace
}  // namespace ovex::acl
