/*
 * Checks how a name under zdomain is answered: by the portal at once, by a redirect to the address
 * a lookup returned, or by the page its path names. The fixture runs two fake orbitals that record
 * what they were asked, so the tests can tell whether a lookup took place as well as what was
 * served.
 */
#include "protocol/zdomain.h"

#include <gtest/gtest.h>

#include "fake_zns_orbital.h"
#include "protocol/static_pages.h"
#include "support/run_task.h"

namespace ovex::protocol {
namespace {

using ovex::test::run_on_runtime;
using ovex::testing::FakeZnsOrbital;

class ZdomainTest : public ::testing::Test {
 protected:
  // The order of the orbitals matters: answers set on the second are only found if the handler
  // goes on after the first had none.
  std::string page(std::string host, std::string path) {
    auto settings = zns::default_zns_settings();
    settings.orbitals = {first.base_url(), second.base_url()};
    return run_on_runtime(handle_zdomain_protocol(std::move(host), std::move(path), settings));
  }
  FakeZnsOrbital first;
  FakeZnsOrbital second;
};

TEST_F(ZdomainTest, PortalHostsAnswerAtOnceWithoutALookup) {
  EXPECT_EQ(page("ovex", "/anything"), generate_ovex_portal());
  EXPECT_EQ(page("ovex.z", "/"), generate_ovex_portal());
  EXPECT_TRUE(first.requests().empty());
  // The portal hosts are matched by exact case. "OVEX" is therefore looked up, and it is sent in
  // lower case.
  page("OVEX", "/");
  EXPECT_EQ(first.asked(), std::vector<std::string>{"ovex"});
}

TEST_F(ZdomainTest, WithoutAnAnswerTheRouteDecides) {
  EXPECT_EQ(page("nosuchname", "/store.z"), generate_zapp_store());
  EXPECT_EQ(page("nosuchname", "/"), generate_zdomain_welcome());
  EXPECT_EQ(page("nosuchname", "/portal/"), generate_zdomain_404());
  EXPECT_EQ(page("nosuchname", "//home"), generate_zdomain_welcome());
  EXPECT_EQ(page("nosuchname", "/native.z"), generate_zapp_builder());
  EXPECT_EQ(page("nosuchname", "/zmail.z"), generate_zmail_portal());
  EXPECT_EQ(page("nosuchname", "/ovex"), generate_ovex_portal());
  // The path alone decides the page: "store.z" as the host does not open the store.
  EXPECT_EQ(page("store.z", "/"), generate_zdomain_welcome());
  EXPECT_EQ(page("", "/portal"), generate_zdomain_welcome());
  // Even an empty host is looked up, and the question reaches the second orbital.
  EXPECT_EQ(second.asked().back(), "");
}

TEST_F(ZdomainTest, APositiveAnswerGivesTheRedirectPageByteForByte) {
  second.resolve_to("name", "shop.example/a?b=1&c=\"2\"");
  const std::string s20(20, ' ');
  EXPECT_EQ(page("Name", "/store.z"),
            "\n" + s20 + "<!DOCTYPE html>\n" + s20 + "<html>\n" + s20 +
                "<head><meta http-equiv=\"refresh\" content=\"0; "
                "url=https://shop.example/a?b=1&amp;c=&quot;2&quot;\"></head>\n" +
                s20 + "<body>Redirecting to Lattice Domain...</body>\n" + s20 + "</html>\n" +
                std::string(16, ' '));
  // An address that already has a web scheme keeps it.
  second.resolve_to("plain", "http://plain.example/");
  EXPECT_TRUE(page("plain", "/").find("url=http://plain.example/\"") != std::string::npos);
}

TEST_F(ZdomainTest, TheHostIsDecodedOnceAndSentAsOneSegment) {
  // The host is decoded to "a b" and encoded again as one path segment. Without the decoding step
  // the orbital would be asked for "a%2520b".
  page("a%20b", "/");
  EXPECT_EQ(first.asked(), std::vector<std::string>{"a%20b"});
  // Sent as a segment, ".." would change the path of the request. Neither spelling is asked for,
  // so the count stays at 1.
  page("..", "/");
  page("%2e%2E", "/");
  EXPECT_EQ(first.asked().size(), 1u);
}

TEST_F(ZdomainTest, TargetsThatAreNotWebAddressesLeaveTheRouteToDecide) {
  // Refused are other schemes, a web scheme with one slash or no host, and spaces.
  const char* bad[] = {"javascript:alert(1)", "httpx://x",          "http:/x",    "https://",
                       "data:text/html,hi",   "with space.example", "http://a b/"};
  for (const char* cip : bad) {
    EXPECT_FALSE(redirect_target(cip)) << cip;
  }
  second.resolve_to("evil", "javascript:alert(1)");
  // A refused address is treated like no answer, so the path decides.
  EXPECT_EQ(page("evil", "/store.z"), generate_zapp_store());
  EXPECT_EQ(redirect_target("shop.example"), "https://shop.example");
  EXPECT_EQ(redirect_target("http://[::1]:8080/x"), "http://[::1]:8080/x");
}

}  // namespace
}  // namespace ovex::protocol
