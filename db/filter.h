#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "db/schema.h"

namespace ovex::db {

// A piece of SQL with "?" placeholders and the values that go with them, in order.
struct SqlFragment {
  std::string sql;
  std::vector<sqlite::Value> params;
};

// Maps a name used in an expression to its column; unknown names are refused.
using ColumnResolver = std::function<std::optional<ColumnRef>(std::string_view)>;

// Filter expressions: comparisons (=, !=, >, >=, <, <=, ~ like, !~ not like)
// of field names and literals joined with && and ||, in parentheses as needed.
// A ~ value without a % of its own is looked for anywhere ("contains"); with
// one it is the pattern, % standing for any run of characters. What the API
// has beyond these (macros such as @now, @request and @collection references,
// field paths and modifiers such as :lower, the ?= family) is refused by
// name. Literals are double-quoted JSON strings (as the client library binds
// them), single-quoted strings with \' and \\ escapes, numbers, true, false and
// null. Every literal becomes a bound parameter; the SQL text holds only
// operators and column names taken from the schema.
Result<SqlFragment> compile_filter(std::string_view expression, const ColumnResolver& resolve);

// Sort expressions: comma-separated names, "-" in front for descending, "+" or
// nothing for ascending; @random and @rowid are refused by name. Answers the
// ORDER BY list (without the keywords), with the row order as the last key so
// that equal values page stably.
Result<std::string> compile_sort(std::string_view expression, const ColumnResolver& resolve);

}  // namespace ovex::db
