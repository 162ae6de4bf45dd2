#include "db/filter.h"

#include <gtest/gtest.h>

namespace ovex::db {
namespace {

// A schema with one field of each kind the filters treat differently.
Collection sample_collection() {
  Collection c;
  c.name = "items";
  c.fields = {{"f1", "title", FieldType::Text, false, {}},
              {"f2", "count", FieldType::Number, false, {}},
              {"f3", "done", FieldType::Bool, false, {}},
              {"f4", "when", FieldType::Date, false, {}},
              {"f5", "meta", FieldType::Json, false, {}},
              {"f6", "status", FieldType::Select, false, {"a", "b"}}};
  return c;
}

ColumnResolver resolver(const Collection& c) {
  return [&c](std::string_view name) { return c.column(name); };
}

struct FilterCase {
  std::string expression;
  std::string sql;
  std::vector<sqlite::Value> params;
};

class FilterCompiles : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterCompiles, ToBoundSql) {
  Collection c = sample_collection();
  auto out = compile_filter(GetParam().expression, resolver(c));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->sql, GetParam().sql);
  EXPECT_EQ(out->params, GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterCompiles,
    ::testing::Values(
        FilterCase{R"(title = "a")", R"((("title" = ?)))", {std::string("a")}},
        FilterCase{"title = 'a'", R"((("title" = ?)))", {std::string("a")}},
        FilterCase{R"(title != "a")", R"((("title" IS NOT ?)))", {std::string("a")}},
        // Everything inside a quoted literal is data, however it looks.
        FilterCase{R"(title = "x\" || id != \"")",
                   R"((("title" = ?)))",
                   {std::string(R"(x" || id != ")")}},
        FilterCase{R"(title = 'it\'s' && title != 'a\\b')",
                   R"((("title" = ? AND "title" IS NOT ?)))",
                   {std::string("it's"), std::string("a\\b")}},
        FilterCase{R"(title = 'c:\dir')", R"((("title" = ?)))", {std::string("c:\\dir")}},
        FilterCase{R"(title = "\u00e9\ud83d\ude00\n")",
                   R"((("title" = ?)))",
                   {std::string("\xc3\xa9\xf0\x9f\x98\x80\n")}},
        // Without a % of its own the value is looked for anywhere, every
        // character standing for itself; with one, the value is the pattern
        // and only its % match any run of characters.
        FilterCase{R"(title ~ "_off\\")",
                   R"((("title" LIKE ? ESCAPE '\')))",
                   {std::string("%\\_off\\\\%")}},
        FilterCase{R"(title ~ "50%_off\\")",
                   R"((("title" LIKE ? ESCAPE '\')))",
                   {std::string("50%\\_off\\\\")}},
        FilterCase{R"(title !~ "a%")", R"((("title" NOT LIKE ? ESCAPE '\')))", {std::string("a%")}},
        FilterCase{R"(title !~ "~")", R"((("title" NOT LIKE ? ESCAPE '\')))", {std::string("%~%")}},
        FilterCase{"count >= 10 && count < 2.5",
                   R"((("count" >= ? AND "count" < ?)))",
                   {std::int64_t{10}, 2.5}},
        FilterCase{"count = -3e2", R"((("count" = ?)))", {-300.0}},
        FilterCase{"done = true || done = false",
                   R"((("done" = ?) OR ("done" = ?)))",
                   {std::int64_t{1}, std::int64_t{0}}},
        FilterCase{R"(status="pending" || status="downloading")",
                   R"((("status" = ?) OR ("status" = ?)))",
                   {std::string("pending"), std::string("downloading")}},
        FilterCase{"(title = 'a' || title = 'b') && count = 1",
                   "((((\"title\" = ?) OR (\"title\" = ?)) AND \"count\" = ?))",
                   {std::string("a"), std::string("b"), std::int64_t{1}}},
        FilterCase{"title = null", "(((\"title\" IS NULL OR \"title\" = '')))", {}},
        FilterCase{"count != null", R"(((NOT "count" IS NULL)))", {}},
        FilterCase{
            "meta = null", "(((\"meta\" IS NULL OR \"meta\" = 'null' OR \"meta\" = '')))", {}},
        FilterCase{R"(when > "2024-01-02T03:04:05Z")",
                   R"((("when" > ?)))",
                   {std::string("2024-01-02 03:04:05.000Z")}},
        FilterCase{"id = 'abc' && created > updated",
                   R"((("id" = ? AND "created" > "updated")))",
                   {std::string("abc")}}));

struct Refused {
  std::string expression;
  std::string fragment;  // part of the error text
};

class FilterRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(FilterRefuses, WithAReason) {
  Collection c = sample_collection();
  auto out = compile_filter(GetParam().expression, resolver(c));
  ASSERT_FALSE(out) << out->sql;
  EXPECT_NE(out.error().find(GetParam().fragment), std::string::npos) << out.error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterRefuses,
    ::testing::Values(
        Refused{"nope = 1", "unknown field nope"}, Refused{"title = nope", "unknown field nope"},
        Refused{"Title = 'a'", "unknown field Title"},
        Refused{"collectionName = 'a'", "unknown field"},
        Refused{"meta.x = 1", "the field path meta.x is not supported"},
        Refused{"title:lower = 'a'", "the modifier :lower of title:lower is not supported"},
        Refused{"meta.x:length > 1", "the modifier :length of meta.x:length"},
        Refused{"@request.auth.id = ''", "@request.auth.id is not supported"},
        Refused{"when < @now", "@now is not supported"},
        Refused{"when >= @todayStart", "@todayStart is not supported"},
        Refused{"@collection.items.title = 'a'", "@collection.items.title is not supported"},
        Refused{"title ?= 'a'", "the operator ?= is not supported"},
        Refused{"title ?!~ 'a'", "the operator ?!~ is not supported"},
        Refused{"title =~ 'a'", "the operator =~ is not supported"},
        Refused{"title = 'a", "unterminated"}, Refused{R"(title = "a)", "unterminated"},
        Refused{R"(title = "\x")", "invalid escape"}, Refused{R"(title = "\ud83d")", "surrogate"},
        Refused{"title = 'a' &&", "unexpected end"}, Refused{"(title = 'a'", "missing )"},
        Refused{"title = 'a')", "unexpected"}, Refused{"title 'a'", "expected an operator"},
        Refused{"title = 'a'; DROP TABLE x", "unexpected character"},
        Refused{"count = 1x", "invalid number"}, Refused{"title ~ null", "needs a value"},
        Refused{"", "empty"}));

TEST(Filter, RefusesDeepNestingAndLongChains) {
  Collection c = sample_collection();
  std::string deep = std::string(40, '(') + "title = 'a'" + std::string(40, ')');
  EXPECT_FALSE(compile_filter(deep, resolver(c)));
  std::string chain = "title = 'a'";
  for (int i = 0; i < 300; ++i) chain += " || title = 'a'";
  EXPECT_FALSE(compile_filter(chain, resolver(c)));
}

TEST(Filter, UnknownNameAmongKnownOnesIsRefused) {
  Collection c = sample_collection();
  EXPECT_FALSE(compile_filter("title = 'a' || password = 'x'", resolver(c)));
}

struct SortCase {
  std::string expression;
  std::string sql;
};

class SortCompiles : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortCompiles, ToOrderBy) {
  Collection c = sample_collection();
  auto out = compile_sort(GetParam().expression, resolver(c));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, GetParam().sql);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SortCompiles,
    ::testing::Values(SortCase{"", "rowid ASC"},
                      SortCase{"-created", R"("created" DESC, rowid DESC)"},
                      SortCase{"count", R"("count" ASC, rowid ASC)"},
                      SortCase{"+title, -count", R"("title" ASC, "count" DESC, rowid ASC)"},
                      SortCase{" -when ,id ", R"("when" DESC, "id" ASC, rowid DESC)"}));

TEST(Sort, RefusesUnknownAndMalformedNames) {
  Collection c = sample_collection();
  for (std::string bad : {"nope", "-nope", "title;DROP", "title DESC", "--title"}) {
    EXPECT_FALSE(compile_sort(bad, resolver(c))) << bad;
  }
  for (std::string macro : {"@random", "-@rowid"}) {
    auto out = compile_sort(macro, resolver(c));
    ASSERT_FALSE(out) << macro;
    EXPECT_NE(out.error().find("is not supported"), std::string::npos) << out.error();
  }
}

}  // namespace
}  // namespace ovex::db
