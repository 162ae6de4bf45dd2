#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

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
