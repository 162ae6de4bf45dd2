/*
 * Tests the ZNS client against local fake orbitals with scripted replies. A lookup lower-cases the
 * name, tries the cache and then asks the orbitals in order until one gives an acceptable record;
 * if none does, it fails with one error that names the domain. The fakes record the requests they
 * get, so tests can check what was sent and how often as well as the answer. The cache reads its
 * time from a clock that can be passed in, so expiry is tested without waiting.
 */
#include "zns/zns_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_zns_orbital.h"
#include "support/run_task.h"

namespace ovex::zns {
namespace {

using ovex::test::run_on_runtime;
using ovex::testing::FakeZnsOrbital;
using ovex::testing::ScriptedReply;
using ovex::testing::TestHttpServerOptions;

// The time sits behind a shared pointer that each clock function copies, so a client built earlier
// sees later advances. This is also why advance can be const: it changes the time pointed to and
// not the pointer.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  ZnsClient::Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

// An empty ca_file leaves the default in place, and so do the settings not named here, such as the
// time-out.
ZnsSettings settings_for(std::vector<std::string> orbitals, std::string ca_file = {}) {
  ZnsSettings settings = default_zns_settings();
  settings.orbitals = std::move(orbitals);
  if (!ca_file.empty()) settings.ca_file = ca_file;
  return settings;
}

// The .invalid domain is reserved and never resolves, so the built-in names lead to no host. Only
// settings are read here, and no lookup is made.
TEST(ZnsSettingsTest, BuiltInOrbitalsAreThePrimaryThenTheCloudOneUnderAReservedDomain) {
  auto settings = default_zns_settings();
  ASSERT_EQ(settings.orbitals.size(), 2u);
  EXPECT_EQ(settings.orbitals[0], "https://primary.orbital.invalid");
  EXPECT_EQ(settings.orbitals[1], "https://cloud.orbital.invalid");
  EXPECT_EQ(settings.timeout, std::chrono::seconds(5));
  auto client = ZnsClient::default_orbitals();
  EXPECT_EQ(client.orbitals(), settings.orbitals);
  EXPECT_FALSE(client.api_key().has_value());
  EXPECT_EQ(client.cache_ttl(), std::chrono::seconds(300));
}

TEST(ZnsResolutionReaderTest, ReadsObjectAndArrayForms) {
  // Unknown fields are skipped whatever their type. A null name and an absent owner read the same:
  // both come out empty.
  auto object = read_zns_resolution(
      R"({"success":true,"domain":"a.z","cip":"1.2.3.4","name":null,"extra":[1,{"x":2}]})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_TRUE(object->success);
  EXPECT_EQ(object->domain, "a.z");
  EXPECT_EQ(object->cip, "1.2.3.4");
  EXPECT_FALSE(object->name);
  EXPECT_FALSE(object->owner);

  // The array form goes by position: success, domain, cip, name, owner, registered.
  auto array = read_zns_resolution(R"([true,"a.z","https://x",null,"me","2026"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->cip, "https://x");
  EXPECT_EQ(array->owner, "me");
  EXPECT_EQ(array->registered, "2026");
}

// Duplicate keys are refused even inside a field that would otherwise be skipped. An array needs
// exactly six items, so five and seven both fail. The first case gives the length 3 for its tail,
// because a string built from the plain literal would end at the NUL byte.
TEST(ZnsResolutionReaderTest, RefusesMalformedRecords) {
  const std::string cases[] = {
      // Nothing may follow the record, not even after a NUL byte.
      R"({"success":true,"domain":"a.z","cip":"x"})" + std::string("\0{}", 3),
      R"({"success":true,"domain":"a.z","cip":"x"} {})",
      R"({"domain":"a.z","cip":"x"})",
      R"({"success":true,"cip":"x"})",
      R"({"success":true,"domain":"a.z","domain":"b.z","cip":"x"})",
      R"({"success":true,"domain":"a.z","cip":"x","extra":{"k":1,"k":2}})",
      R"({"success":"true","domain":"a.z","cip":"x"})",
      R"({"success":true,"domain":7,"cip":"x"})",
      R"({"success":true,"domain":"a.z","cip":5})",
      R"([true,"a.z","x",null,null])",
      R"([true,"a.z","x",null,null,null,null])",
      R"("text")",
      R"({"success":true,)",
      "",
  };
  for (const auto& text : cases) EXPECT_FALSE(read_zns_resolution(text)) << text;
}

// Encoding goes byte by byte in upper-case hex, so a letter of two UTF-8 bytes becomes two
// escapes. Lower-casing is not limited to ASCII, as the Ö shows.
TEST(ZnsPathSegmentTest, EncodesEverythingOutsideTheUnreservedSet) {
  EXPECT_EQ(encode_path_segment("store.z"), "store.z");
  EXPECT_EQ(encode_path_segment("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
  EXPECT_EQ(encode_path_segment("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(lower_case("StÖre.Z"), "störe.z");
}

TEST(ZnsClientTest, AsksTheOrbitalsInOrderWithTheClientHeaderAndTheLowerCasedName) {
  FakeZnsOrbital first;
  FakeZnsOrbital second;
  // The failure at the first orbital makes the client go on to the second, so that both requests
  // can be compared below.
  first.answer("shop.z", ScriptedReply{500, "oops"});
  second.resolve_to("shop.z", "shop.example");
  ZnsClient client(settings_for({first.base_url(), second.base_url()}), std::nullopt);

  auto answer = run_on_runtime(client.resolve("Shop.Z"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->cip, "shop.example");
  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  for (const auto* orbital : {&first, &second}) {
    auto request = orbital->requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/wp-json/zns/v1/resolve/shop.z");
    EXPECT_EQ(request.header("X-ZNS-Client"), "OvexBrowser-ZNS-Client/1.0");
    EXPECT_TRUE(request.body.empty());
  }
}

TEST(ZnsClientTest, RefusedAnswersFallThroughToTheNextOrbital) {
  struct Case {
    const char* label;
    ScriptedReply reply;
  };
  // The three status cases carry a record that would be accepted with a 200, so the status alone
  // is what refuses them. The others come with a 200 and fail on their body.
  const Case cases[] = {
      {"cip null", {200, R"({"success":true,"domain":"n.z","cip":null})"}},
      {"cip absent", {200, R"({"success":true,"domain":"n.z"})"}},
      {"success false", {200, R"({"success":false,"domain":"n.z","cip":"x.example"})"}},
      {"domain missing", {200, R"({"success":true,"cip":"x.example"})"}},
      {"domain twice",
       {200, R"({"success":true,"domain":"n.z","domain":"m.z","cip":"x.example"})"}},
      {"wrong type", {200, R"({"success":1,"domain":"n.z","cip":"x.example"})"}},
      {"not json", {200, "<html>hello</html>"}},
      {"status 404", {404, R"({"success":true,"domain":"n.z","cip":"x.example"})"}},
      {"status 302", {302, R"({"success":true,"domain":"n.z","cip":"x.example"})"}},
      {"status 503", {503, R"({"success":true,"domain":"n.z","cip":"x.example"})"}},
  };
  for (const auto& c : cases) {
    FakeZnsOrbital first;
    FakeZnsOrbital second;
    first.answer("n.z", c.reply);
    // This reply uses the array form, which shows that the client accepts it from an orbital and
    // not just in the reader's own test.
    second.answer("n.z", ScriptedReply{200, R"([true,"n.z","second.example",null,null,null])"});
    ZnsClient client(settings_for({first.base_url(), second.base_url()}), std::nullopt);
    auto answer = run_on_runtime(client.resolve("n.z"));
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    EXPECT_EQ(answer->cip, "second.example") << c.label;
    EXPECT_EQ(second.requests().size(), 1u) << c.label;
  }
}

TEST(ZnsClientTest, NoAcceptedAnswerGivesTheErrorWithTheLowerCasedName) {
  FakeZnsOrbital first;
  FakeZnsOrbital second;
  // Neither fake was given an answer for this name. Both are still asked once, and the error does
  // not say which orbital failed or why.
  ZnsClient client(settings_for({first.base_url(), second.base_url()}), std::nullopt);
  auto answer = run_on_runtime(client.resolve("NoSuch.Z"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Domain resolution failed for: nosuch.z");
  EXPECT_EQ(first.asked(), std::vector<std::string>{"nosuch.z"});
  EXPECT_EQ(second.asked(), std::vector<std::string>{"nosuch.z"});
}

TEST(ZnsClientTest, TheNameTravelsAsOneEncodedSegmentAndDotSegmentsAreNeverSent) {
  FakeZnsOrbital orbital;
  // The slash is encoded along with the space, so it cannot split the name into two path segments.
  orbital.resolve_to("a%20b%2Fc", "ab.example");
  ZnsClient client(settings_for({orbital.base_url()}), std::nullopt);
  auto answer = run_on_runtime(client.resolve("a b/c"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->cip, "ab.example");

  // Dots are unreserved characters, so encoding would leave these names as they are, and in a path
  // they stand for the current and the parent segment. They fail without a request, which is why
  // the fake's list at the end does not show them.
  for (const char* name : {".", ".."}) {
    auto refused = run_on_runtime(client.resolve(name));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("Domain resolution failed for: ") + name);
  }
  // An empty name, unlike the dot names, is sent and then fails, hence the empty entry in the list
  // below.
  auto empty = run_on_runtime(client.resolve(""));
  EXPECT_FALSE(empty);
  EXPECT_EQ(orbital.asked(), (std::vector<std::string>{"a%20b%2Fc", ""}));
}

TEST(ZnsClientTest, CachedAnswersLiveStrictlyLessThanThreeHundredSeconds) {
  FakeZnsOrbital orbital;
  orbital.resolve_to("c.z", "c.example");
  FakeClock clock;
  ZnsClient client(settings_for({orbital.base_url()}), std::nullopt, clock.clock());

  ASSERT_TRUE(run_on_runtime(client.resolve("c.z")));
  EXPECT_EQ(orbital.requests().size(), 1u);
  // At 299 seconds the entry still counts. C.Z finds the record stored for c.z, so the cache goes
  // by the lower-cased name.
  clock.advance(std::chrono::seconds(299));
  auto cached = run_on_runtime(client.resolve("C.Z"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->cip, "c.example");
  EXPECT_EQ(orbital.requests().size(), 1u);
  // Exactly 300 seconds have now passed, which is already too old. The orbital's answer is changed
  // so that a stale record could not pass for a new one.
  clock.advance(std::chrono::seconds(1));
  orbital.resolve_to("c.z", "moved.example");
  auto renewed = run_on_runtime(client.resolve("c.z"));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->cip, "moved.example");
  EXPECT_EQ(orbital.requests().size(), 2u);
}

TEST(ZnsClientTest, ASlowOrbitalIsCutAtTheTimeOutAndTheNextOneAsked) {
  FakeZnsOrbital slow;
  FakeZnsOrbital quick;
  ScriptedReply hang;
  hang.never_answer = true;
  slow.answer("t.z", hang);
  quick.resolve_to("t.z", "t.example");
  auto settings = settings_for({slow.base_url(), quick.base_url()});
  // Replaces the default of 5 seconds to keep the test short. The limit does not cover the lookup
  // as a whole: after the slow orbital has used it up, the next one still gets time to answer.
  settings.timeout = std::chrono::milliseconds(300);
  ZnsClient client(settings, std::nullopt);
  auto answer = run_on_runtime(client.resolve("t.z"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->cip, "t.example");
  // One request shows that an orbital that timed out is not tried again in the same lookup.
  EXPECT_EQ(slow.requests().size(), 1u);
}

TEST(ZnsClientTest, SpeaksTlsToAnOrbitalWhoseCertificateIsTrusted) {
  FakeZnsOrbital secure(TestHttpServerOptions{.tls = true});
  secure.resolve_to("tls.z", "https://tls.example/");
  ASSERT_TRUE(secure.base_url().starts_with("https://"));

  // Without the fake's CA file its certificate cannot be verified, and as there is no other
  // orbital the lookup fails.
  ZnsClient untrusting(settings_for({secure.base_url()}), std::nullopt);
  EXPECT_FALSE(run_on_runtime(untrusting.resolve("tls.z")));

  // The only difference from the client above is the CA file, so that is what makes the lookup
  // succeed.
  ZnsClient trusting(settings_for({secure.base_url()}, secure.ca_file()), std::nullopt);
  auto answer = run_on_runtime(trusting.resolve("tls.z"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->cip, "https://tls.example/");
}

TEST(ZnsClientTest, ConcurrentLookupsOnOneClientAllFinish) {
  FakeZnsOrbital orbital;
  // The eight names differ, so no lookup can be answered from another's cache entry.
  for (int i = 0; i < 8; ++i) orbital.resolve_to("n" + std::to_string(i) + ".z", "x.example");
  auto client = std::make_shared<ZnsClient>(settings_for({orbital.base_url()}), std::nullopt);
  std::vector<std::future<Result<ZnsResolution>>> pending;
  // All lookups are started before the first is waited for, which lets them overlap on the one
  // client.
  for (int i = 0; i < 8; ++i) {
    pending.push_back(boost::asio::co_spawn(Runtime::global().context(),
                                            client->resolve("n" + std::to_string(i) + ".z"),
                                            boost::asio::use_future));
  }
  // Waiting for each future here also keeps the client and the fake alive until the lookups are
  // done.
  for (auto& future : pending) EXPECT_TRUE(ovex::test::get_in_time(future, "a resolution"));
}

}  // namespace
}  // namespace ovex::zns
