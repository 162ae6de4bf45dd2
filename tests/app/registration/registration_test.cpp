#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/async_rw_lock.h"
#include "ipc/command_table.h"

namespace {

using ovex::Json;
using ovex::Result;
using ovex::ipc::CommandKind;
using ovex::ipc::CommandRouter;
using ovex::ipc::CommandSpec;
using ovex::ipc::ParamSource;

// The table's commands that have no registered body.
std::vector<std::string> unregistered(const CommandRouter& router,
                                      const std::vector<CommandSpec>& table) {
  std::vector<std::string> missing;
  for (const auto& spec : table)
    if (!router.is_registered(spec.name)) missing.emplace_back(spec.name);
  return missing;
}

// Every body the program registers must match the table's kind and parameter
// list (a mismatch throws here instead of at start-up), and every command of
// the table has its body.
TEST(AppRegistration, EveryCommandOfTheTableIsRegisteredWithAMatchingBody) {
  boost::asio::io_context io;
  CommandRouter router(io.get_executor());
  ASSERT_NO_THROW(ovex::app::register_all_commands(router));
  EXPECT_EQ(unregistered(router, ovex::ipc::command_table()), std::vector<std::string>{});
  EXPECT_EQ(router.registered_count(), ovex::ipc::command_table().size());
}

// Stand-ins named like services of the table, and one named like none.
struct WindowManager {};
struct TunnelManager {};
struct Unlisted {};

const std::vector<CommandSpec>& probe_table() {
  static const std::vector<CommandSpec> table = {
      {"probe_plain",
       CommandKind::Sync,
       {{"manager", ParamSource::Service, "WindowManager"}},
       "nothing"},
      {"probe_locked",
       CommandKind::Sync,
       {{"manager", ParamSource::Service, "TunnelManager"}},
       "nothing"},
      {"probe_left_out", CommandKind::Sync, {}, "nothing"},
  };
  return table;
}

TEST(AppRegistration, TheChecksCatchAMissingCommandAndAWrongServiceType) {
  boost::asio::io_context io;
  CommandRouter router(io.get_executor(), probe_table());
  auto nothing = [](auto) -> Result<Json> { return Json(nullptr); };

  EXPECT_THROW(
      router.add_sync("probe_plain", [&](std::shared_ptr<Unlisted> s) { return nothing(s); }),
      std::logic_error);
  EXPECT_THROW(
      router.add_sync("probe_plain", [&](std::shared_ptr<TunnelManager> s) { return nothing(s); }),
      std::logic_error);
  EXPECT_THROW(router.add_sync(
                   "probe_locked",
                   [&](std::shared_ptr<ovex::AsyncRwLock<WindowManager>> s) { return nothing(s); }),
               std::logic_error);
  EXPECT_EQ(router.registered_count(), 0u);

  // A service behind a lock is named after the value it guards.
  EXPECT_NO_THROW(
      router.add_sync("probe_plain", [&](std::shared_ptr<WindowManager> s) { return nothing(s); }));
  EXPECT_NO_THROW(router.add_sync(
      "probe_locked",
      [&](std::shared_ptr<ovex::AsyncRwLock<TunnelManager>> s) { return nothing(s); }));
  EXPECT_EQ(unregistered(router, probe_table()), std::vector<std::string>{"probe_left_out"});
  EXPECT_NE(router.registered_count(), probe_table().size());
}

}  // namespace
