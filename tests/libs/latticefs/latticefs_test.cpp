/*
 * Tests how the store is laid out on disk, how a lattice state starts, and what the I/O layer
 * reports when it gives no layer. The store tests work in a folder of their own and catch standard
 * output while LatticeFS::create runs, so that both the result and the printed notice can be
 * checked. The failure cases also look at what is left on disk afterwards. The state and I/O layer
 * tests need no folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "io_layer/io_layer.h"
#include "latticefs/lattice_fs.h"
#include "latticefs/lattice_state.h"

namespace ovex::latticefs {
namespace {

namespace fs = std::filesystem;

// The search resumes one character after each match, so overlapping matches would count too.
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LatticeFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders. Clearing the folder first removes what an aborted run with the same name may have
    // left.
    dir_ = fs::temp_directory_path() /
           ("latticefs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the store and returns what it printed.
  std::string create(const fs::path& root, std::expected<LatticeFS, std::error_code>& out) {
    ::testing::internal::CaptureStdout();
    // The result goes out by reference because the return value carries the text. Capture has to
    // end before the caller's checks, or their output would be swallowed.
    out = LatticeFS::create(root);
    return ::testing::internal::GetCapturedStdout();
  }

  static bool has_layout(const fs::path& root) {
    return fs::is_directory(root / "chunks") && fs::is_directory(root / "metadata") &&
           fs::is_directory(root / "states");
  }

  fs::path dir_;
};

TEST_F(LatticeFsTest, CreatesTheLayoutWithMissingParents) {
  const fs::path root = dir_ / "a" / "b" / "latticefs";
  // Starts as an error, so the test can pass only if create() puts a store here.
  std::expected<LatticeFS, std::error_code> store = std::unexpected(std::error_code());
  std::string printed = create(root, store);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(has_layout(root));
  EXPECT_EQ(store->root(), root);
  EXPECT_EQ(store->states_dir(), root / "states");
  EXPECT_TRUE(store->index().empty());
  EXPECT_EQ(store->count(), 3);
  EXPECT_FALSE(store->has_io_layer());
  EXPECT_TRUE(store->first_flag());
  EXPECT_FALSE(store->second_flag());
  EXPECT_EQ(count_of(printed, "[IoLayer] "), 1) << printed;
  // Together with the count of one, this means that the notice comes first and is not repeated.
  EXPECT_TRUE(printed.starts_with("[IoLayer] ")) << printed;
}

TEST_F(LatticeFsTest, CreatingTwiceOnOneRootSucceeds) {
  std::expected<LatticeFS, std::error_code> first = std::unexpected(std::error_code());
  std::expected<LatticeFS, std::error_code> second = std::unexpected(std::error_code());
  create(dir_ / "store", first);
  { std::ofstream(dir_ / "store" / "chunks" / "kept") << "data"; }
  // The second create() runs over a populated store: it must accept the existing folders and leave
  // the file in chunks alone.
  std::string printed = create(dir_ / "store", second);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(has_layout(dir_ / "store"));
  EXPECT_TRUE(fs::exists(dir_ / "store" / "chunks" / "kept"));
  // Only the three layout folders may lie directly under the root; the kept file is one level
  // deeper and does not count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "store"), fs::directory_iterator()), 3);
  EXPECT_EQ(count_of(printed, "[IoLayer] "), 1);
}

TEST_F(LatticeFsTest, FileInTheWayIsTheSystemsErrorAndNothingIsMade) {
  struct Case {
    fs::path root;
    std::errc error;
  };
  { std::ofstream(dir_ / "plain") << "x"; }
  // A file at the root itself and a file used as a parent fail differently, and the caller must
  // get the system's own error for each.
  const std::vector<Case> cases = {
      {dir_ / "plain", std::errc::file_exists},
      {dir_ / "plain" / "below", std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    std::expected<LatticeFS, std::error_code> store = std::unexpected(std::error_code());
    std::string printed = create(c.root, store);
    ASSERT_FALSE(store) << c.root;
    EXPECT_TRUE(store.error() == c.error) << store.error().message();
    // Nothing printed means that the folders are made before the I/O layer gets to report.
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "plain"));
  // The one entry left is the plain file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(LatticeFsTest, FileWhereASubFolderGoesStopsThere) {
  fs::create_directories(dir_ / "store");
  { std::ofstream(dir_ / "store" / "metadata") << "x"; }
  std::expected<LatticeFS, std::error_code> store = std::unexpected(std::error_code());
  create(dir_ / "store", store);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error() == std::errc::file_exists) << store.error().message();
  // Folders made before the failure stay; the one after it is never made.
  EXPECT_TRUE(fs::is_directory(dir_ / "store" / "chunks"));
  EXPECT_FALSE(fs::exists(dir_ / "store" / "states"));
}

TEST(LatticeState, StartsInTheFirstBasisState) {
  auto none = LatticeState::create(0);
  ASSERT_TRUE(none);
  // n qubits need 2^n amplitudes: 1 for none, 256 for eight.
  ASSERT_EQ(none->amplitudes.size(), 1u);
  EXPECT_EQ(none->amplitudes[0], std::complex<double>(1.0, 0.0));

  auto eight = LatticeState::create(8);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->qubits, 8u);
  ASSERT_EQ(eight->amplitudes.size(), 256u);
  double total = 0.0;
  for (const auto& a : eight->amplitudes) total += std::norm(a);
  // Exact comparison works here because the sum is a single 1.0 plus zeros, with no rounding.
  EXPECT_EQ(total, 1.0);
  EXPECT_EQ(eight->amplitudes[255], std::complex<double>(0.0, 0.0));
  EXPECT_FALSE(eight->label);
  EXPECT_TRUE(eight->links.empty());

  // 2^59 amplitudes of 16 bytes each would be 2^63 bytes, so the size must be refused before
  // anything is allocated.
  auto huge = LatticeState::create(59);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Register too large: 59 qubits, at most 24");
}

TEST(IoLayer, ReportsTheRingUnavailableAndGivesNoLayer) {
  ::testing::internal::CaptureStdout();
  auto layer = io::IoLayer::with_config(io::IoConfig{});
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(layer);
  EXPECT_TRUE(printed.starts_with("[IoLayer] ")) << printed;
  EXPECT_NE(printed.find("io_uring"), std::string::npos);
  // One newline in all: the notice is a single line.
  EXPECT_EQ(count_of(printed, "\n"), 1);
}

}  // namespace
}  // namespace ovex::latticefs
