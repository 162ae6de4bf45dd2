#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/commands.h"
#include "ipc/command_table.h"

namespace {

// Every body the program registers must match the table's kind and parameter
// list; a mismatch throws here instead of at start-up.
TEST(AppRegistration, EveryBodyMatchesTheTable) {
  boost::asio::io_context io;
  ovex::ipc::CommandRouter router(io.get_executor());
  ASSERT_NO_THROW(ovex::app::register_all_commands(router));
  std::vector<std::string> missing;
  for (const auto& spec : ovex::ipc::command_table())
    if (!router.is_registered(spec.name)) missing.emplace_back(spec.name);
  // Commands whose subsystem is not built yet stay unregistered; list them so
  // a change in coverage is visible in the test log.
  for (const auto& name : missing) std::cout << "not registered yet: " << name << '\n';
  EXPECT_EQ(router.registered_count() + missing.size(), ovex::ipc::command_table().size());
  EXPECT_TRUE(router.is_registered("close_window"));
  EXPECT_TRUE(router.is_registered("vote"));
  EXPECT_TRUE(router.is_registered("dns_resolve"));
  EXPECT_TRUE(router.is_registered("zvpn_connect"));
  EXPECT_TRUE(router.is_registered("get_history"));
}

}  // namespace
