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

}  // namespace
