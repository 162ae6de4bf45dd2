/*
 * Pins two rules of the shared state: a second value of a type already held is refused and the
 * first stays, and a lookup finds a value under the exact type it was registered with, lock
 * wrapper included.
 */
#include <gtest/gtest.h>

#include "core/async_rw_lock.h"
#include "ipc/shared_state.h"

namespace {

struct Service {
  int id;
};

TEST(SharedState, FirstRegistrationWins) {
  ovex::ipc::SharedState state;
  EXPECT_TRUE(state.manage(std::make_shared<Service>(Service{1})));
  EXPECT_FALSE(state.manage(std::make_shared<Service>(Service{2})));
  EXPECT_EQ((*state.try_get<std::shared_ptr<Service>>())->id, 1);
}

TEST(SharedState, LookupMustUseTheRegisteredForm) {
  ovex::ipc::SharedState state;
  state.manage(std::make_shared<ovex::AsyncRwLock<Service>>(Service{7}));
  EXPECT_FALSE(state.try_get<std::shared_ptr<Service>>());
  auto locked = state.try_get<std::shared_ptr<ovex::AsyncRwLock<Service>>>();
  ASSERT_TRUE(locked);
  EXPECT_EQ((*locked)->blocking_read()->id, 7);
}

}  // namespace
