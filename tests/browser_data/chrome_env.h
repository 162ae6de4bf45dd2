#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "fixtures.h"
#include "support/scoped_env.h"

namespace ovex::browser_data::testing {

using ovex::test::ScopedEnv;

// Every Chrome test runs with a system temporary directory of its own, so it can
// check that the import left nothing there, and with a log capture, so it can
// check that nothing was logged.
class ChromeTest : public ::testing::Test {
 protected:
  TempDir profile_root;
  TempDir scratch;
  ScopedEnv tmpdir{"TMPDIR", scratch.path().c_str()};
  log::CaptureSink log_capture;
  std::vector<std::string> planted;

  fs::path profile() const { return profile_root.path() / "Default"; }
  std::string profile_text() const { return profile().string(); }

  void TearDown() override {
    EXPECT_EQ(leftovers(scratch.path(), planted), std::vector<std::string>{})
        << "the import left files in the temporary directory";
    EXPECT_TRUE(log_capture.records().empty()) << "the import wrote to the log";
  }
};

}  // namespace ovex::browser_data::testing
