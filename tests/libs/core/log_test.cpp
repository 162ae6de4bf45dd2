#include <gtest/gtest.h>

#include <vector>

#include "core/log.h"

namespace {

TEST(Log, NothingWithoutSinkEverythingWithCapture) {
  EXPECT_FALSE(ovex::log::has_sink());
  ovex::log::info("ovex", "[ZVPN] dropped {}", 1);
  {
    ovex::log::CaptureSink capture;
    ovex::log::info("ovex::zvpn", "[ZVPN] Manager initialized");
    ovex::log::error("ovex::dns", "[SecureDNS] Init failed: {}", "no route");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, ovex::log::Level::Info);
    EXPECT_EQ(records[0].target, "ovex::zvpn");
    EXPECT_EQ(records[1].message, "[SecureDNS] Init failed: no route");
  }
  EXPECT_FALSE(ovex::log::has_sink());
}

}  // namespace

namespace {

// The running program's sink shows warnings and errors only, and the rest is
// not even formatted.
TEST(Log, ASinkTakesItsLevelAndTheMoreSevereOnes) {
  std::vector<ovex::log::Level> seen;
  ovex::log::set_sink(
      [&](ovex::log::Level level, std::string_view, std::string_view) { seen.push_back(level); },
      ovex::log::Level::Warn);
  ovex::log::debug("t", "dropped");
  ovex::log::info("t", "dropped");
  ovex::log::warn("t", "shown");
  ovex::log::error("t", "shown");
  EXPECT_FALSE(ovex::log::enabled(ovex::log::Level::Info));
  EXPECT_TRUE(ovex::log::enabled(ovex::log::Level::Error));
  ovex::log::clear_sink();
  EXPECT_EQ(seen, (std::vector<ovex::log::Level>{ovex::log::Level::Warn, ovex::log::Level::Error}));
}

}  // namespace
