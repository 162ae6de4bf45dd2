#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "core/byte_budget.h"

namespace {

using ovex::ByteBudget;
using ovex::ByteShare;

// A server-wide budget of 10 with two connections inside it, of 6 and 8.
struct Tree {
  std::shared_ptr<ByteBudget> all = std::make_shared<ByteBudget>(10);
  std::shared_ptr<ByteBudget> first = ByteBudget::inside(all, 6);
  std::shared_ptr<ByteBudget> second = ByteBudget::inside(all, 8);
};

TEST(ByteBudget, TakeSucceedsOnlyWhenEveryLevelHasRoom) {
  struct Case {
    const char* what;
    std::size_t first_holds, second_holds, take_from_first;
    bool taken;
  };
  const Case cases[] = {
      {"room everywhere", 0, 0, 6, true},
      {"own level short", 0, 0, 7, false},
      {"outer level short", 0, 5, 6, false},
      {"exactly full at both levels", 2, 6, 2, true},
      {"nothing taken is always had", 6, 4, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    ASSERT_TRUE(tree.first->try_take(c.first_holds));
    ASSERT_TRUE(tree.second->try_take(c.second_holds));
    EXPECT_EQ(tree.first->try_take(c.take_from_first), c.taken);
    const std::size_t taken = c.taken ? c.take_from_first : 0;
    // A refused take leaves no trace at any level.
    EXPECT_EQ(tree.first->held(), c.first_holds + taken);
    EXPECT_EQ(tree.second->held(), c.second_holds);
    EXPECT_EQ(tree.all->held(), c.first_holds + c.second_holds + taken);
  }
}

TEST(ByteBudget, GivingBackFreesEveryLevel) {
  Tree tree;
  ASSERT_TRUE(tree.first->try_take(5));
  ASSERT_TRUE(tree.second->try_take(5));
  EXPECT_FALSE(tree.second->try_take(1));
  tree.first->give_back(5);
  EXPECT_EQ(tree.all->held(), 5u);
  EXPECT_TRUE(tree.second->try_take(3));
  EXPECT_EQ(tree.second->held(), 8u);
}

// Past the limit less its reserve, only a holder below an even share of the
// rest gets more.
TEST(ByteBudget, AFairlySharedBudgetKeepsItsReserveForThoseBelowTheirShare) {
  auto all = ByteBudget::shared_fairly(12, 4);
  std::vector<std::shared_ptr<ByteBudget>> inner;
  for (int i = 0; i < 3; ++i) inner.push_back(ByteBudget::inside(all, 12));
  ByteBudget& a = *inner[0];
  ByteBudget& b = *inner[1];
  ByteBudget& c = *inner[2];
  struct Step {
    const char* what;
    ByteBudget& taker;
    std::size_t bytes;
    bool taken;
  };
  const Step steps[] = {
      {"anyone, up to the limit less the reserve", a, 5, true},
      {"a second holder", b, 2, true},
      {"exactly to the reserve", a, 1, true},
      {"a holder past its share of two is kept out of the reserve", a, 1, false},
      {"a holder below its share of two", b, 1, true},
      {"a newcomer within its share of three", c, 2, true},
      {"a newcomer past its share of three", c, 1, false},
      {"the share shrinks as holders come", b, 1, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = all->held();
    EXPECT_EQ(step.taker.try_take(step.bytes), step.taken);
    EXPECT_EQ(all->held(), before + (step.taken ? step.bytes : 0));
  }
  // A holder that gives back all it held no longer counts.
  b.give_back(b.held());
  EXPECT_TRUE(c.try_take(2)) << "a share of two is 4";
  EXPECT_FALSE(c.try_take(1));
}

// Holders that take room as fast as it frees, as flooding peers' messages
// do, leave the reserve to a newcomer.
TEST(ByteBudget, FloodersTakingAsFastAsRoomFreesLeaveRoomForANewcomer) {
  auto all = ByteBudget::shared_fairly(1000, 250);
  std::vector<std::shared_ptr<ByteBudget>> flooders;
  for (int i = 0; i < 12; ++i) flooders.push_back(ByteBudget::inside(all, 400));
  // Each round one flooder's reader takes a message, and every flooder
  // sends another.
  for (std::size_t round = 0; round < 500; ++round) {
    auto& reader = flooders[round % flooders.size()];
    if (reader->held() >= 10) reader->give_back(10);
    for (auto& flooder : flooders) (void)flooder->try_take(10);
  }
  auto newcomer = ByteBudget::inside(all, 400);
  EXPECT_TRUE(newcomer->try_take(50));
}

TEST(ByteShare, GrowsResizesAndGivesBackWhatItHolds) {
  Tree tree;
  {
    ByteShare share(*tree.first);
    EXPECT_TRUE(share.grow(4));
    EXPECT_FALSE(share.grow(3));
    EXPECT_EQ(share.held(), 4u);
    EXPECT_TRUE(share.resize(1));
    EXPECT_EQ(tree.all->held(), 1u);
    EXPECT_FALSE(share.resize(7));
    EXPECT_EQ(share.held(), 1u);
    EXPECT_TRUE(share.resize(6));

    ByteShare moved = std::move(share);
    EXPECT_EQ(share.held(), 0u);
    EXPECT_EQ(moved.held(), 6u);
    EXPECT_EQ(tree.first->held(), 6u);
  }
  EXPECT_EQ(tree.first->held(), 0u);
  EXPECT_EQ(tree.all->held(), 0u);
}

// A take that is refused in the end must not hold bytes for a moment on the
// way: here one thread keeps asking for 11 bytes, which the inner level (12)
// has room for and the outer one (10) never does, while another thread takes
// and gives back 5, which always fits at both. Not one of those takes may be
// refused.
TEST(ByteBudget, RefusedTakeNeverCrowdsOutOneThatFits) {
  auto outer = std::make_shared<ByteBudget>(10);
  auto inner = ByteBudget::inside(outer, 12);
  std::atomic<bool> done = false;
  std::thread greedy([&] {
    while (!done.load()) EXPECT_FALSE(inner->try_take(11));
  });
  std::size_t refused = 0;
  for (int i = 0; i < 300'000; ++i) {
    if (inner->try_take(5))
      inner->give_back(5);
    else
      ++refused;
  }
  done = true;
  greedy.join();
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(outer->held(), 0u);
  EXPECT_EQ(inner->held(), 0u);
}

}  // namespace
