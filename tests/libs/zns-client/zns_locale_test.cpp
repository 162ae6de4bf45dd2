// Runs with the user's language set to Turkish (see CMakeLists.txt), where the
// default lower-case mapping turns "I" into a dotless "ı": names must still be
// lower-cased the same way for every user.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <clocale>
#include <string>
#include <vector>

#include "fake_zns_orbital.h"
#include "support/run_task.h"
#include "zns/zns_client.h"

namespace ovex::zns {
namespace {

using ovex::test::run_on_runtime;
using ovex::testing::FakeZnsOrbital;

TEST(ZnsClientUnderATurkishLocale, NamesAreLowerCasedTheSameForEveryLanguage) {
  // The process takes its locale from the environment, as the browser does.
  std::setlocale(LC_ALL, "");
  ASSERT_STREQ(icu::Locale::getDefault().getLanguage(), "tr")
      << "the suite must run under a Turkish locale to test anything";

  EXPECT_EQ(lower_case("MAIL.Z"), "mail.z");
  FakeZnsOrbital orbital;
  orbital.resolve_to("mail.z", "mail.example");
  ZnsSettings settings = default_zns_settings();
  settings.orbitals = {orbital.base_url()};
  ZnsClient client(settings, std::nullopt);
  auto answer = run_on_runtime(client.resolve("MAIL.Z"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->cip, "mail.example");
  EXPECT_EQ(orbital.asked(), std::vector<std::string>{"mail.z"});

  auto missing = run_on_runtime(client.resolve("LIST.Z"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Domain resolution failed for: list.z");
}

}  // namespace
}  // namespace ovex::zns
