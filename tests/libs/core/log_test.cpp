#include <gtest/gtest.h>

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
