/*
 * Turns a filter text and a sort text into pieces of SQL for SQLite. A filter goes through two
 * passes: the lexer cuts the whole text into tokens, then a recursive-descent compiler walks them
 * once and writes SQL and bound values into a single SqlFragment. Field names become SQL only
 * through the caller's resolver, and literals become "?" parameters, so the values must be bound
 * in the order they were pushed. A sort needs no lexer: it is split at commas, resolved the same
 * way and closed with a rowid term. The first error ends the work with a message, and the partly
 * written SQL is dropped.
 */
#include "db/filter.h"

#include <fmt/format.h>
#include <cmath>
#include <cstdlib>

namespace ovex::db {

namespace {

// Measured in bytes and checked before anything is read; it bounds a filter and a sort alike.
constexpr std::size_t kMaxExpression = 16384;
// Each open parenthesis costs several nested calls, so this bounds the stack a filter can use. The
// outermost expression has depth 0, so 32 nested parentheses pass and the 33rd is refused.
constexpr int kMaxDepth = 32;
// A comparison pushes at most two values, so a filter binds no more than 512 parameters.
constexpr std::size_t kMaxComparisons = 256;
// SQLite refuses an ORDER BY of more terms than a table may have columns
// (2000); no useful sort comes near this.
constexpr std::size_t kMaxSortTerms = 64;

// Besides naming tokens, these kinds mark in Operand which sort of literal was read, so a new
// literal kind needs a case in both operand() and literal_value().
enum class TokenKind {
  Identifier,
  String,
  Number,
  True,
  False,
  Null,
  Operator,
  And,
  Or,
  Open,
  Close,
  End
};

// Owns its text, because a decoded string can differ from the input it came from. Quotes are gone
// by this point; only the kind still tells the text 'null' from the word null.
struct Token {
  TokenKind kind;
  std::string text;  // identifier, decoded string, number text or operator
};

// Expects a code point up to 0x10FFFF that is not a surrogate; json_string sorts those out before
// calling. The lead byte tells the length and each following byte carries six bits: 0xE9 gives
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Holds only a view, so the text must outlive the lexer. Each reading method starts with pos_ on
// the first character of its token and, on success, leaves it just past the last.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Result<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      skip_space();
      if (pos_ >= text_.size()) break;
      auto token = next();
      if (!token) return fail(token.error());
      tokens.push_back(std::move(*token));
    }
    // The compiler relies on this closing token: it peeks without a bounds check, and an End where
    // something else is expected is an error before pos_ could move further.
    tokens.push_back({TokenKind::End, ""});
    return tokens;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Called only with a character left to read. The order of the tests matters: two-character
  // operators come before their one-character beginnings, or ">=" would be read as ">" and then
  // "=". Likewise "=~" has to be refused before "=" is accepted.
  Result<Token> next() {
    char c = text_[pos_];
    // substr shortens itself at the end of the text, so the last character gives a one-character
    // view that matches none of the pairs.
    auto two = text_.substr(pos_, 2);
    if (two == "&&") return take(2, TokenKind::And);
    if (two == "||") return take(2, TokenKind::Or);
    if (two == "!=" || two == "!~" || two == ">=" || two == "<=") {
      return take(2, TokenKind::Operator);
    }
    if (c == '?') return any_operator();
    if (two == "=~") return fail("the operator =~ is not supported");
    if (c == '@') return macro();
    if (c == '=' || c == '~' || c == '>' || c == '<') return take(1, TokenKind::Operator);
    if (c == '(') return take(1, TokenKind::Open);
    if (c == ')') return take(1, TokenKind::Close);
    if (c == '"') return json_string();
    if (c == '\'') return single_quoted();
    // A minus sign is only ever the start of a number, as there is no arithmetic: "1-2" becomes
    // the tokens 1 and -2, which the compiler then refuses for want of an operator.
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return identifier();
    return fail(fmt::format("unexpected character '{}' at {}", c, pos_));
  }

  Token take(std::size_t n, TokenKind kind) {
    Token token{kind, std::string(text_.substr(pos_, n))};
    pos_ += n;
    return token;
  }

  bool at_name_char() const {
    return pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_');
  }

  // A name with its dotted path and modifiers, as far as they go.
  std::string_view path() {
    std::size_t start = pos_;
    while (at_name_char() || (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == ':')))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // The "any of" operators (?=, ?~, ...) compare the items of a list, and no
  // field here holds one.
  Result<Token> any_operator() {
    // Two characters cover "?=", "?~", "?>" and "?<"; the loop widens this for the three-character
    // forms, so the message shows the operator in full.
    std::size_t length = 2;
    for (std::string_view op : {"?!=", "?!~", "?>=", "?<="})
      if (text_.substr(pos_, 3) == op) length = 3;
    return fail(fmt::format("the operator {} is not supported", text_.substr(pos_, length)));
  }

  // Macros and request or collection references ("@now", "@todayStart",
  // "@request.auth.id", "@collection.x.y") are not evaluated here.
  Result<Token> macro() {
    // Steps over the "@", which path() would not accept as part of a name.
    ++pos_;
    std::string_view name = path();
    return fail(fmt::format("@{} is not supported", name));
  }

  Result<Token> identifier() {
    std::size_t start = pos_;
    while (at_name_char()) ++pos_;
    std::string word(text_.substr(start, pos_ - start));
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == ':')) {
      // Goes back to the start of the name so that the message can quote the whole path. This
      // happens before the keywords are looked at, so "true.x" is reported as a field path and not
      // read as true followed by something odd.
      pos_ = start;
      std::string_view whole = path();
      auto colon = whole.find(':');
      if (colon != std::string_view::npos)
        return fail(fmt::format("the modifier {} of {} is not supported",
                                whole.substr(colon, whole.find_first_of(".:", colon + 1) - colon),
                                whole));
      return fail(fmt::format("the field path {} is not supported", whole));
    }
    // Keywords match in lower case only; "TRUE" is an ordinary identifier and goes to the
    // resolver.
    if (word == "true") return Token{TokenKind::True, word};
    if (word == "false") return Token{TokenKind::False, word};
    if (word == "null") return Token{TokenKind::Null, word};
    return Token{TokenKind::Identifier, word};
  }

  // The JSON number grammar, which is also what the client writes for numbers.
  Result<Token> number() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      return pos_ > from;
    };
    if (text_[pos_] == '-') ++pos_;
    if (!digits()) return fail("invalid number");
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("invalid number");
    }
    // Without this check "12abc" would split into the number 12 and the name abc, and the error
    // would be about a missing operator rather than the number.
    if (pos_ < text_.size() &&
        (std::isalpha(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      return fail("invalid number");
    }
    return Token{TokenKind::Number, std::string(text_.substr(start, pos_ - start))};
  }

  // Expects pos_ just after the "u" and moves it past the four digits. The length is checked up
  // front, so the loop can read without testing for the end.
  Result<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return fail("invalid \\u escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return fail("invalid \\u escape");
      }
    }
    return value;
  }

  Result<Token> json_string() {
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return Token{TokenKind::String, std::move(out)};
      // As in JSON, a raw line break or tab must be written as an escape. Single-quoted texts have
      // no such limit.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a text");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last character has nothing to escape, so it ends as an
      // unterminated text.
      if (pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail(cp.error());
          std::uint32_t code = *cp;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("unpaired surrogate");
            pos_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("unpaired surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("unpaired surrogate");
          }
          append_utf8(out, code);
          break;
        }
        default:
          return fail(fmt::format("invalid escape \\{}", e));
      }
    }
    return fail("unterminated text");
  }

  // Single-quoted texts escape their quote and the backslash; any other
  // backslash stands for itself.
  Result<Token> single_quoted() {
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '\'') return Token{TokenKind::String, std::move(out)};
      if (c == '\\' && pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '\\')) {
        out += text_[pos_++];
        continue;
      }
      out += c;
    }
    return fail("unterminated text");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Either a column or a literal, told apart by whether column is set. For a column, literal is
// Identifier and text is the name as written; for a literal, text is the token's text.
struct Operand {
  std::optional<ColumnRef> column;
  TokenKind literal = TokenKind::Null;
  std::string text;
};

// The LIKE pattern of a ~ value. A value with a % of its own is the pattern,
// each % standing for any run of characters; one without is looked for
// anywhere, as if wrapped in %. Every other character stands for itself,
// "_" included.
std::string like_pattern(std::string_view text) {
  // So "a_b" becomes "%a\_b%", while "50%" stays "50%" and matches only at the start. The added
  // backslashes work only together with the ESCAPE clause that comparison() writes.
  const bool wrap = text.find('%') == std::string_view::npos;
  std::string out = wrap ? "%" : "";
  for (char c : text) {
    if (c == '_' || c == '\\') out += '\\';
    out += c;
  }
  if (wrap) out += '%';
  return out;
}

// One method per level of the grammar: expression() joins with OR, conjunction() with AND, and
// primary() takes a parenthesis or a comparison, so AND binds tighter. The resolver is held by
// reference and must outlive the object. Each instance serves one run(), as the position and the
// comparison count are not reset.
class Compiler {
 public:
  Compiler(std::vector<Token> tokens, const ColumnResolver& resolve)
      : tokens_(std::move(tokens)), resolve_(resolve) {}

  Result<SqlFragment> run() {
    SqlFragment out;
    auto r = expression(out, 0);
    if (!r) return fail(r.error());
    // expression() stops at the first token it cannot use, so leftovers such as a surplus ")" or a
    // second comparison without && surface here.
    if (peek().kind != TokenKind::End) return fail(fmt::format("unexpected '{}'", peek().text));
    return out;
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  const Token& advance() { return tokens_[pos_++]; }

  Result<void> expression(SqlFragment& out, int depth) {
    if (depth > kMaxDepth) return fail("expression nested too deeply");
    // Both levels write their own parentheses, so the result does not lean on SQL's precedence.
    // "a=1 || b=2 && c=3" comes out as ((a = ?) OR (b = ? AND c = ?)) if the resolver keeps the
    // names. The outer pair also lets the fragment be joined to other conditions as one unit.
    out.sql += "(";
    if (auto r = conjunction(out, depth); !r) return r;
    while (peek().kind == TokenKind::Or) {
      advance();
      out.sql += " OR ";
      if (auto r = conjunction(out, depth); !r) return r;
    }
    out.sql += ")";
    return {};
  }

  Result<void> conjunction(SqlFragment& out, int depth) {
    out.sql += "(";
    if (auto r = primary(out, depth); !r) return r;
    while (peek().kind == TokenKind::And) {
      advance();
      out.sql += " AND ";
      if (auto r = primary(out, depth); !r) return r;
    }
    out.sql += ")";
    return {};
  }

  Result<void> primary(SqlFragment& out, int depth) {
    if (peek().kind == TokenKind::Open) {
      advance();
      // The only place where depth grows; chains of && and || stay at the same depth and are
      // bounded by the comparison count.
      if (auto r = expression(out, depth + 1); !r) return r;
      if (peek().kind != TokenKind::Close) return fail("missing )");
      advance();
      return {};
    }
    return comparison(out);
  }

  Result<Operand> operand() {
    const Token& token = advance();
    switch (token.kind) {
      case TokenKind::Identifier: {
        auto column = resolve_(token.text);
        if (!column) return fail(fmt::format("unknown field {}", token.text));
        return Operand{std::move(column), TokenKind::Identifier, token.text};
      }
      case TokenKind::String:
      case TokenKind::Number:
      case TokenKind::True:
      case TokenKind::False:
      case TokenKind::Null:
        return Operand{std::nullopt, token.kind, token.text};
      default:
        return fail(token.kind == TokenKind::End ? std::string("unexpected end of expression")
                                                 : fmt::format("unexpected '{}'", token.text));
    }
  }

  // The value a literal binds as, shaped for the column it is compared with.
  sqlite::Value literal_value(const Operand& literal, const Operand& other) const {
    switch (literal.literal) {
      case TokenKind::True:
        return std::int64_t{1};
      case TokenKind::False:
        return std::int64_t{0};
      case TokenKind::Null:
        return nullptr;
      case TokenKind::Number: {
        // Whole numbers bind as integers and the rest as doubles: "10" is an integer, "10.0" and
        // "1e3" are not.
        bool integral = literal.text.find_first_of(".eE") == std::string::npos;
        if (integral) {
          // strtoll reports overflow through errno but does not clear it on success, so an old
          // value would look like a failure. 9223372036854775808 is one too large for 64 bits and
          // falls through to strtod, losing exactness but not the comparison.
          errno = 0;
          long long value = std::strtoll(literal.text.c_str(), nullptr, 10);
          if (errno == 0) return std::int64_t{value};
        }
        return std::strtod(literal.text.c_str(), nullptr);
      }
      default:
        if (other.column && other.column->type == FieldType::Date) {
          // Brings the text to the normalized form before comparing. A text that is not a date is
          // no error; it is bound as it was written.
          if (auto date = normalize_date(literal.text)) return *date;
        }
        if (other.column && other.column->type == FieldType::Bool) {
          if (literal.text == "true") return std::int64_t{1};
          if (literal.text == "false") return std::int64_t{0};
        }
        return literal.text;
    }
  }

  // Has a side effect: a literal is pushed to out.params at once. The calls must therefore come in
  // the order in which their "?" appear in the SQL, which is why callers store the results in
  // separate statements instead of nesting the calls as arguments, whose evaluation order C++
  // leaves open.
  std::string side(const Operand& operand, const Operand& other, SqlFragment& out) {
    if (operand.column) return operand.column->sql;
    out.params.push_back(literal_value(operand, other));
    return "?";
  }

  // The result is either a single IS NULL test or a parenthesized group, so comparison() can put
  // NOT in front of it. For numbers and booleans only NULL counts as empty; 0 and false are
  // values.
  static std::string blank_test(const ColumnRef& column) {
    switch (column.type) {
      case FieldType::Number:
      case FieldType::Bool:
        return fmt::format("{} IS NULL", column.sql);
      case FieldType::Json:
        return fmt::format("({0} IS NULL OR {0} = 'null' OR {0} = '')", column.sql);
      default:
        return fmt::format("({0} IS NULL OR {0} = '')", column.sql);
    }
  }

  Result<void> comparison(SqlFragment& out) {
    if (++comparisons_ > kMaxComparisons) return fail("too many comparisons");
    auto left = operand();
    if (!left) return fail(left.error());
    const Token& op_token = advance();
    if (op_token.kind != TokenKind::Operator) return fail("expected an operator");
    std::string op = op_token.text;
    auto right = operand();
    if (!right) return fail(right.error());

    bool left_null = !left->column && left->literal == TokenKind::Null;
    bool right_null = !right->column && right->literal == TokenKind::Null;
    if (op == "=" || op == "!=") {
      // Comparing with null asks whether a field is empty, since unset fields
      // hold their type's empty value.
      if (left_null || right_null) {
        const Operand& other = left_null ? *right : *left;
        // A literal other than null is never empty, so "5 = null" becomes the constant 0 and "5 !=
        // null" becomes NOT 0. Nothing is bound in this branch.
        std::string test = "0";
        if (left_null && right_null) {
          test = "1";
        } else if (other.column) {
          test = blank_test(*other.column);
        }
        out.sql += op == "=" ? test : fmt::format("NOT {}", test);
        return {};
      }
      std::string a = side(*left, *right, out);
      std::string b = side(*right, *left, out);
      // In SQL, NULL != 5 yields NULL and would drop the row. IS NOT treats NULL as an ordinary
      // value, so a row whose field is NULL does match "field != 5".
      out.sql += fmt::format("{} {} {}", a, op == "=" ? "=" : "IS NOT", b);
      return {};
    }
    if (op == "~" || op == "!~") {
      if (left_null || right_null) return fail("~ needs a value");
      std::string a = side(*left, *right, out);
      std::string pattern;
      if (right->column) {
        pattern = fmt::format("'%' || {} || '%'", right->column->sql);
      } else {
        // Uses the literal's text directly instead of side(), because LIKE compares texts: "~ 12"
        // binds "%12%". It is pushed after the left side, matching the order of the placeholders.
        out.params.push_back(like_pattern(right->text));
        pattern = "?";
      }
      out.sql += fmt::format("{} {} {} ESCAPE '\\'", a, op == "~" ? "LIKE" : "NOT LIKE", pattern);
      return {};
    }
    // Ordering against NULL is never true in SQL, so it is refused with a message rather than
    // quietly matching no row.
    if (left_null || right_null) return fail(fmt::format("{} needs a value", op));
    std::string a = side(*left, *right, out);
    std::string b = side(*right, *left, out);
    out.sql += fmt::format("{} {} {}", a, op, b);
    return {};
  }

  std::vector<Token> tokens_;
  const ColumnResolver& resolve_;
  std::size_t pos_ = 0;
  std::size_t comparisons_ = 0;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

Result<SqlFragment> compile_filter(std::string_view expression, const ColumnResolver& resolve) {
  if (expression.size() > kMaxExpression) return fail("filter too long");
  auto tokens = Lexer(expression).run();
  if (!tokens) return fail(tokens.error());
  // A lone End token means the text held nothing but blanks or comments.
  if (tokens->size() == 1) return fail("empty filter");
  return Compiler(std::move(*tokens), resolve).run();
}

// Gives the terms without the words ORDER BY, and never an empty text. "-created,title" yields
// "created DESC, title ASC, rowid DESC" if the resolver keeps the names; an empty sort yields
// "rowid ASC".
Result<std::string> compile_sort(std::string_view expression, const ColumnResolver& resolve) {
  if (expression.size() > kMaxExpression) return fail("sort too long");
  std::string out;
  std::string_view tie_break = "rowid ASC";
  bool first = true;
  std::size_t terms = 0;
  while (!expression.empty()) {
    auto comma = expression.find(',');
    std::string_view item = trim(expression.substr(0, comma));
    expression =
        comma == std::string_view::npos ? std::string_view() : expression.substr(comma + 1);
    // Stray commas, as in "a,,b", are passed over and do not count towards the limit.
    if (item.empty()) continue;
    if (++terms > kMaxSortTerms)
      return fail(fmt::format("more than {} sort fields", kMaxSortTerms));
    bool descending = false;
    if (item.front() == '-' || item.front() == '+') {
      descending = item.front() == '-';
      item.remove_prefix(1);
    }
    // Checked before resolving, so a macro is named as unsupported instead of as an unknown field.
    if (item.starts_with('@')) return fail(fmt::format("{} is not supported", item));
    auto column = resolve(item);
    if (!column) return fail(fmt::format("unknown sort field {}", item));
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", column->sql, descending ? "DESC" : "ASC");
    // Equal keys fall back to insertion order, in the direction of the first
    // key, so "-created" lists the newest first even within one millisecond.
    if (first) tie_break = descending ? "rowid DESC" : "rowid ASC";
    first = false;
  }
  if (!out.empty()) out += ", ";
  out += tie_break;
  return out;
}

}  // namespace ovex::db
