/*
 * Checks Uuid parsing, error texts and random generation through the public interface alone. Text
 * goes through Uuid::parse, and the result is either an id that prints in canonical form or an
 * exact error message.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/uuid.h"

namespace {

using ovex::Uuid;

TEST(Uuid, AcceptsTheFourForms) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Hyphenated, bare upper-case, braced and URN spellings must give one id, so to_string drops the
  // wrapping and lowers the case.
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id) << text << ": " << id.error();
    EXPECT_EQ(id->to_string(), canonical);
  }
}

TEST(Uuid, DescribesFaults) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Characters are judged before length: "xyz" has three characters like "abc", but is refused for
  // `x`. Positions count from 1 and include the brace, which puts the `g` at 37, while groups
  // count from 0.
  const Case cases[] = {
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"xyz",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `x` at 1"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e5504-10b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cg}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `g` at 37"},
  };
  for (const auto& c : cases) {
    auto id = Uuid::parse(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error(), c.error) << c.text;
  }
}

TEST(Uuid, NewV4IsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto text = Uuid::new_v4().to_string();
    // Index 14 follows 8 + 1 + 4 + 1 characters, so it opens the third group and holds the
    // version; index 19 opens the fourth and holds the variant.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    seen.insert(text);
  }
  // A set drops duplicates, so 100 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
