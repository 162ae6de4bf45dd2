#include <gtest/gtest.h>

#include "core/time.h"

namespace {

TEST(Time, FormatsWithFewestFractionDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.25Z", "2024-05-01T12:00:00.250Z"},
      {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
      {"2024-05-01T12:00:00.123456789Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01 14:30:00+02:30", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T00:30:00-01:00", "2024-05-01T01:30:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ovex::parse_rfc3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error();
    EXPECT_EQ(ovex::format_rfc3339(*t), c.out) << c.in;
  }
}

TEST(Time, RefusesMalformed) {
  for (const char* text : {"2024-05-01", "2024-05-01T12:00:00", "2024-13-01T00:00:00Z",
                           "2024-02-30T00:00:00Z", "2024-05-01T12:00:00Zjunk", "yesterday"}) {
    EXPECT_FALSE(ovex::parse_rfc3339(text)) << text;
  }
}

}  // namespace
