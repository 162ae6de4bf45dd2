#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"

namespace {

TEST(Json, Float32ShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.9998f, "0.9998"},
      {1.0f, "1.0"},
      {0.55f, "0.55"},
      {-2.5f, "-2.5"},
      {0.1f, "0.1"},
      {100.0f, "100.0"},
      {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(ovex::format_f32(c.value), c.text) << c.value;
}

TEST(Json, NonFiniteFloatIsNull) {
  EXPECT_EQ(ovex::f32_json(std::numeric_limits<float>::quiet_NaN()).dump(), "null");
  EXPECT_EQ(ovex::f32_json(std::numeric_limits<float>::infinity()).dump(), "null");
}

TEST(Json, OrderedAndSortedObjects) {
  ovex::Json ordered;
  ordered["b"] = 1;
  ordered["a"] = ovex::f32_json(0.5f);
  EXPECT_EQ(ovex::dump(ordered), R"({"b":1,"a":0.5})");
  ovex::SortedJson sorted;
  sorted["b"] = 1;
  sorted["a"] = 2;
  EXPECT_EQ(ovex::dump(sorted), R"({"a":2,"b":1})");
}

TEST(Json, ParseReportsErrors) {
  EXPECT_TRUE(ovex::parse_json("{\"a\":1}"));
  EXPECT_FALSE(ovex::parse_json("{\"a\":"));
}

// The linear reader builds what the library's own parser builds, for both
// object kinds, and fails with the library's message.
TEST(Json, ReadsAsTheLibraryDoes) {
  const char* documents[] = {
      R"({"z":1,"a":[true,false,null],"m":{"y":-2,"b":1.5e3,"u":18446744073709551615}})",
      R"({"a":1,"b":2,"a":{"c":3},"b":4})",
      R"([{},[],"\u00e9\ud83d\ude00",{"k":{"k":{"k":[1,{"x":"y"}]}}}])",
      R"("text")",
      "  42  ",
      R"({"a":1,)",
      R"({"a":1} x)",
      R"([1e999])",
      "\"\xff\"",
      "",
  };
  for (const char* text : documents) {
    auto ordered = ovex::parse_json(text);
    auto sorted = ovex::parse_json<ovex::SortedJson>(text);
    try {
      auto expected = ovex::Json::parse(text);
      ASSERT_TRUE(ordered) << text << ": " << ordered.error();
      EXPECT_EQ(ovex::dump(*ordered), ovex::dump(expected)) << text;
      ASSERT_TRUE(sorted) << text;
      EXPECT_EQ(ovex::dump(*sorted), ovex::dump(ovex::SortedJson::parse(text))) << text;
    } catch (const nlohmann::json::exception& e) {
      ASSERT_FALSE(ordered) << text;
      EXPECT_EQ(ordered.error(), e.what());
      ASSERT_FALSE(sorted) << text;
      EXPECT_EQ(sorted.error(), e.what());
    }
  }
}

// Only white space may follow the value. The library's lexer reads a NUL byte
// as the end of the input, which would let anything after one through.
TEST(Json, NothingButWhiteSpaceFollowsTheValue) {
  using namespace std::string_literals;
  const std::string refused[] = {
      "{\"title\":\"x\"}\0{\"title\":\"y\"}"s,
      "{\"a\":1}\0"s,
      "1\0"s,
      "\0"s,
      "[1,\0 2]"s,
      "\"a\0b\""s,
      "{\"a\":1} x"s,
      "{\"a\":1}{}"s,
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(ovex::parse_json(text)) << text;
    EXPECT_FALSE(ovex::parse_json<ovex::SortedJson>(text)) << text;
  }
  EXPECT_EQ(ovex::parse_json("{\"a\":1}\0{}"s).error(),
            "syntax error at byte 8: a NUL byte is not JSON");
  EXPECT_TRUE(ovex::parse_json("{\"a\":1} \r\n\t"));
}

TEST(Json, LimitsOfTheReader) {
  struct Case {
    std::string text;
    ovex::JsonLimits limits;
    std::string error;  // empty: accepted
  };
  const std::string three = "[{\"a\":[]}]";
  const Case cases[] = {
      {three, {.max_depth = 3}, ""},
      {three, {.max_depth = 2}, "recursion limit exceeded"},
      {"[[[[1]]]]", {.max_depth = 3}, "recursion limit exceeded"},
      {R"({"a":1,"b":{"a":2}})", {.refuse_duplicate_keys = true}, ""},
      {R"({"a":1,"b":{"c":2,"c":3}})", {.refuse_duplicate_keys = true}, "duplicate field `c`"},
      {R"({"a":1,"a":1})", {}, ""},
      {R"({"a":[1,2],"b":"c"})", {.max_values = 7}, ""},
      {R"({"a":[1,2],"b":"c"})", {.max_values = 6}, "too many values"},
      {"[[[]]]", {.max_values = 2}, "too many values"},
  };
  for (const auto& c : cases) {
    auto ordered = ovex::parse_json(c.text, c.limits);
    auto sorted = ovex::parse_json<ovex::SortedJson>(c.text, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(ordered) << c.text << ": " << ordered.error();
      EXPECT_TRUE(sorted) << c.text;
    } else {
      ASSERT_FALSE(ordered) << c.text;
      EXPECT_EQ(ordered.error(), c.error) << c.text;
      ASSERT_FALSE(sorted) << c.text;
      EXPECT_EQ(sorted.error(), c.error) << c.text;
    }
  }
}

}  // namespace
