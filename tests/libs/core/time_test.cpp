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

// Nanoseconds since 1970 in 64 bits end in 1677 and 2262: a date-time beyond
// is refused there, and read whole at millisecond precision.
TEST(Time, DatesOutsideTheNanosecondSpan) {
  using namespace std::chrono;
  struct Case {
    const char* in;
    bool nanos_fit;
    sys_days day;
  };
  const Case cases[] = {
      {"1000-01-01T00:00:00Z", false, sys_days(year(1000) / 1 / 1)},
      {"0001-01-01T00:00:00Z", false, sys_days(year(1) / 1 / 1)},
      {"9999-12-31T00:00:00Z", false, sys_days(year(9999) / 12 / 31)},
      {"1677-09-20T00:00:00Z", false, sys_days(year(1677) / 9 / 20)},
      {"1677-09-22T00:00:00Z", true, sys_days(year(1677) / 9 / 22)},
      {"2262-04-11T00:00:00Z", true, sys_days(year(2262) / 4 / 11)},
      {"2262-04-12T00:00:00Z", false, sys_days(year(2262) / 4 / 12)},
  };
  for (const auto& c : cases) {
    auto nanos = ovex::parse_rfc3339(c.in);
    EXPECT_EQ(bool(nanos), c.nanos_fit) << c.in;
    if (nanos) {
      EXPECT_EQ(floor<days>(*nanos), c.day) << c.in;
    } else {
      EXPECT_EQ(nanos.error(), "input is out of range") << c.in;
    }
    auto millis = ovex::parse_rfc3339_millis(c.in);
    ASSERT_TRUE(millis) << c.in;
    EXPECT_EQ(floor<days>(*millis), c.day) << c.in;
  }
  auto fraction = ovex::parse_rfc3339_millis("1000-01-01T23:59:59.9999-01:00");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(floor<days>(*fraction), sys_days(year(1000) / 1 / 2));
  EXPECT_EQ(*fraction - floor<days>(*fraction), minutes(59) + milliseconds(59'999));
}

}  // namespace
