/*
 * Runs ZulipClient against a FakeZulipServer and compares both sides of the exchange: the requests
 * the server recorded, and the result or error text the caller got. Replies queued with push_reply
 * answer the next requests in order; once they are used up the server answers from its own account
 * data, which is why several tests finish with a request that must succeed. Client operations are
 * Boost.Asio awaitables, so each one is handed to run, which gives back its result. Two
 * parameterized suites hold the tables of requests and of failing replies, while single tests
 * cover connection reuse, rate limits, size limits, certificates and the secrecy of the API key.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "zulip_test_support.h"

namespace ovex::plinkor::zulip {
namespace {

using namespace testing;
using ovex::test::FakeZulipServer;
using ovex::test::ScriptedReply;

// Uses the shared test email and key, so a test varies only the address and the settings. An
// unusable address still passes the check in here, because it shows up only at the first request;
// bad settings do not, so tests of those call create directly.
ZulipClient client_for(const std::string& base_url, ZulipClientSettings settings = {}) {
  auto client = ZulipClient::create(base_url, kEmail, kApiKey, std::move(settings));
  EXPECT_TRUE(client);
  // The client sits inside the result object, so returning it without the explicit move would ask
  // for a copy.
  return std::move(*client);
}

// Whatever the client answered, as one line: the value's JSON or the error.
template <class T>
std::string outcome(const ZulipResult<T>& result) {
  // A success becomes "ok" whatever value it holds, so a test that cares about the value has to
  // look at the result itself.
  return result ? "ok" : "error: " + result.error().text;
}

TEST(ZulipClient, GetStreamsSendsAuthenticatedGetWithoutBody) {
  FakeZulipServer server(account());
  ZulipClient client = client_for(server.base_url());
  auto streams = run(client.get_streams());
  // Has to stop the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(streams) << streams.error().text;
  ASSERT_EQ(streams->streams.size(), 2u);
  EXPECT_EQ(streams->streams[0].name, "general");
  // This stream has no first message. That must decode to an empty optional, neither failing the
  // whole answer nor turning into 0.
  EXPECT_EQ(streams->streams[1].first_message_id, std::nullopt);
  EXPECT_TRUE(streams->streams[1].invite_only);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/streams");
  EXPECT_EQ(requests[0].authorization, kAuthorization);
  EXPECT_EQ(requests[0].body, "");
  // The recorded header is optional, so this checks that the header was absent, which is more than
  // checking that it was empty.
  EXPECT_EQ(requests[0].content_type, std::nullopt);
}

// One client call and the request it must produce. The call is stored as a function of the client,
// so the table can be built before any server or client exists. target and body hold the encoded
// text as sent, params the same data decoded; comparing both catches an encoding slip that
// decoding would hide.
struct WireCase {
  const char* name;
  std::function<boost::asio::awaitable<bool>(const ZulipClient&)> call;
  const char* method;
  const char* target;
  const char* body;
  // What the server read from it, decoded.
  std::vector<std::pair<std::string, std::string>> params;
  // Whether the server, which follows its documentation, took the request.
  bool accepted;
};
// Names the case instead of dumping its bytes when a check fails.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs an operation and says whether it succeeded.
template <class Awaitable>
boost::asio::awaitable<bool> succeeded(Awaitable operation) {
  // Operations yield different result types, and has_value reduces them to the one bool that
  // WireCase::call can return. The operation is a by-value parameter, so it lives in this
  // coroutine's frame until it is awaited; an awaitable can be moved but not copied, hence the
  // move.
  auto result = co_await std::move(operation);
  co_return result.has_value();
}

// Holds no state: the test body builds a new server and client for each case, so the request count
// of one case cannot include another's.
class ZulipWire : public ::testing::TestWithParam<WireCase> {};

// A GET carries its parameters in the query string and no body; every other
// method carries them as a form body. Values are percent-encoded as curl
// does, lists and objects as their JSON text.
TEST_P(ZulipWire, SendsExactlyThisRequest) {
  FakeZulipServer server(account());
  // Gives the reaction cases something to act on: add_reaction names message 100 and expects to be
  // accepted.
  server.add_message("general", "greetings", "first");
  ZulipClient client = client_for(server.base_url());
  const bool ok = run(GetParam().call(client));

  auto requests = server.requests();
  // This holds for the refused cases too: a refusal such as that of a negative count is not
  // followed by a second attempt.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, GetParam().method);
  EXPECT_EQ(requests[0].target, GetParam().target);
  EXPECT_EQ(requests[0].body, GetParam().body);
  // The conversion to std::string makes this a comparison of text; two const char pointers would
  // be compared by address.
  if (std::string(GetParam().method) == "GET")
    EXPECT_EQ(requests[0].content_type, std::nullopt);
  else
    EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].authorization, kAuthorization);
  // The pairs are compared as an ordered list, so the order on the wire is checked as well. The
  // client's own operations send their parameters sorted by name, for example content, to, topic,
  // type.
  EXPECT_EQ(requests[0].params, GetParam().params);
  EXPECT_EQ(ok, GetParam().accepted);
}

// The narrow is compared byte for byte, so the stream filter has to come before the topic filter,
// and operand before operator inside each object. Another order would mean the same to a JSON
// reader but fail here.
constexpr const char* kNarrowGreetings =
    R"([{"operand":"general","operator":"stream"},{"operand":"greetings","operator":"topic"}])";

// The lambda at the end turns the name field into the test's name. GoogleTest needs those names to
// be unique and made of letters, digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Operations, ZulipWire,
    ::testing::Values(
        WireCase{"subscribe",
                 [](const ZulipClient& c) { return succeeded(c.subscribe_stream("general")); },
                 "POST",
                 "/api/v1/users/me/subscriptions",
                 "subscriptions=%5B%7B%22name%22%3A%22general%22%7D%5D",
                 {{"subscriptions", R"([{"name":"general"}])"}},
                 true},
        WireCase{"messages",
                 [](const ZulipClient& c) {
                   // The arguments give the count before first, then the count after. In the query
                   // num_after=2 precedes num_before=3 because of the sorting by name; unequal
                   // counts make a swap visible.
                   return succeeded(c.get_messages("general", "greetings", 3, 2));
                 },
                 "GET",
                 "/api/v1/messages?anchor=newest&narrow=%5B%7B%22operand%22%3A%22general%22%2C"
                 "%22operator%22%3A%22stream%22%7D%2C%7B%22operand%22%3A%22greetings%22%2C"
                 "%22operator%22%3A%22topic%22%7D%5D&num_after=2&num_before=3",
                 "",
                 {{"anchor", "newest"},
                  {"narrow", kNarrowGreetings},
                  {"num_after", "2"},
                  {"num_before", "3"}},
                 true},
        // Sent unchanged; the server refuses a negative count.
        WireCase{"messages_with_negative_count",
                 [](const ZulipClient& c) {
                   return succeeded(c.get_messages("general", "greetings", -3, 0));
                 },
                 "GET",
                 "/api/v1/messages?anchor=newest&narrow=%5B%7B%22operand%22%3A%22general%22%2C"
                 "%22operator%22%3A%22stream%22%7D%2C%7B%22operand%22%3A%22greetings%22%2C"
                 "%22operator%22%3A%22topic%22%7D%5D&num_after=0&num_before=-3",
                 "",
                 {{"anchor", "newest"},
                  {"narrow", kNarrowGreetings},
                  {"num_after", "0"},
                  {"num_before", "-3"}},
                 false},
        // The names stay valid JSON strings inside the narrow, and the narrow
        // survives the query string whole. No such stream on the server.
        WireCase{"messages_with_quotes_backslash_blank_accent_and_empty_topic",
                 [](const ZulipClient& c) {
                   // Two encodings are stacked here. JSON first turns each quote into \" and the
                   // single backslash into two; percent-encoding then makes these %5C%22 and
                   // %5C%5C. The accented letter becomes its two UTF-8 bytes, %C3%A9. The
                   // characters &, = and + must be encoded too, or they would end the parameter or
                   // be read as something else. The empty topic stays in the narrow as a filter
                   // with an empty operand.
                   return succeeded(c.get_messages("say \"hi\"\\ \u00e9&=+", "", 20, 0));
                 },
                 "GET",
                 "/api/v1/messages?anchor=newest&narrow=%5B%7B%22operand%22%3A%22say%20%5C%22hi"
                 "%5C%22%5C%5C%20%C3%A9%26%3D%2B%22%2C%22operator%22%3A%22stream%22%7D%2C%7B"
                 "%22operand%22%3A%22%22%2C%22operator%22%3A%22topic%22%7D%5D&num_after=0&"
                 "num_before=20",
                 "",
                 {{"anchor", "newest"},
                  {"narrow",
                   "[{\"operand\":\"say \\\"hi\\\"\\\\ \u00e9&=+\",\"operator\":\"stream\"},"
                   "{\"operand\":\"\",\"operator\":\"topic\"}]"},
                  {"num_after", "0"},
                  {"num_before", "20"}},
                 false},
        WireCase{"send",
                 [](const ZulipClient& c) {
                   // The stream name travels as a JSON string with its quotes, %22general%22,
                   // while topic and content are plain text. The line break becomes %0A and the
                   // check mark its three UTF-8 bytes, %E2%9C%93.
                   return succeeded(
                       c.send_message("general", "greetings", "h\u00e9llo \u2713\n&=+"));
                 },
                 "POST",
                 "/api/v1/messages",
                 "content=h%C3%A9llo%20%E2%9C%93%0A%26%3D%2B&to=%22general%22&topic=greetings&"
                 "type=stream",
                 {{"content", "h\u00e9llo \u2713\n&=+"},
                  {"to", "\"general\""},
                  {"topic", "greetings"},
                  {"type", "stream"}},
                 true},
        // A stream named like a number is still a name.
        WireCase{"send_to_a_numeric_name",
                 [](const ZulipClient& c) { return succeeded(c.send_message("7", "t", "x")); },
                 "POST",
                 "/api/v1/messages",
                 "content=x&to=%227%22&topic=t&type=stream",
                 {{"content", "x"}, {"to", "\"7\""}, {"topic", "t"}, {"type", "stream"}},
                 false},
        WireCase{"add_reaction",
                 [](const ZulipClient& c) { return succeeded(c.add_reaction(100, "thumbs_up")); },
                 "POST",
                 "/api/v1/messages/100/reactions",
                 "emoji_name=thumbs_up",
                 {{"emoji_name", "thumbs_up"}},
                 true},
        WireCase{"add_reaction_negative_id",
                 [](const ZulipClient& c) { return succeeded(c.add_reaction(-42, "thumbs_up")); },
                 "POST",
                 "/api/v1/messages/-42/reactions",
                 "emoji_name=thumbs_up",
                 {{"emoji_name", "thumbs_up"}},
                 false},
        // The message has no such reaction to remove.
        WireCase{"remove_reaction",
                 [](const ZulipClient& c) { return succeeded(c.remove_reaction(100, "smile")); },
                 "DELETE",
                 "/api/v1/messages/100/reactions",
                 "emoji_name=smile",
                 {{"emoji_name", "smile"}},
                 false},
        WireCase{"generic_patch_keeps_the_order_given",
                 [](const ZulipClient& c) {
                   // The generic call takes a path without the leading /api/v1/, which the client
                   // puts in front. Giving b before a is what makes the case useful: a client that
                   // sorted these parameters would send a=true&b=1.
                   return succeeded(
                       c.request<SortedJson>("PATCH", "settings", {{"b", "1"}, {"a", "true"}}));
                 },
                 "PATCH",
                 "/api/v1/settings",
                 "b=1&a=true",
                 {{"b", "1"}, {"a", "true"}},
                 false}),
    [](const auto& info) { return info.param.name; });

// Three fetches and one subscription make four requests. If the client connected anew for each,
// the connection count would be 4 instead of 1. The loop repeats this with TLS, where a new
// connection would also cost a handshake.
TEST(ZulipClient, RequestsOfOneClientShareAConnection) {
  for (bool tls : {false, true}) {
    FakeZulipServer server(account(tls));
    ZulipClientSettings settings;
    // Without the server's own CA file the handshake fails and no request gets through.
    if (tls) settings.ca_file = server.ca_file();
    ZulipClient client = client_for(server.base_url(), settings);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(outcome(run(client.get_streams())), "ok");
    // A POST after the GETs shows that a change of method does not give up the connection.
    EXPECT_EQ(run(client.subscribe_stream("general")).has_value(), true);
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(server.connection_count(), 1u) << (tls ? "https" : "http");
  }
}

// The API path is appended to the base URL as it stands: no slash is merged, so a base ending in
// "/" leads to "//api/v1/streams", and a path such as "/zulip" is kept in front. Only the recorded
// target matters here, so the results of the calls are not looked at.
TEST(ZulipClient, BaseUrlIsJoinedAsPlainText) {
  FakeZulipServer server(account());
  for (const auto& [suffix, target] :
       {std::pair{"/", "//api/v1/streams"}, std::pair{"/zulip", "/zulip/api/v1/streams"}}) {
    ZulipClient client = client_for(server.base_url() + suffix);
    run(client.get_streams());
    EXPECT_EQ(server.requests().back().target, target);
  }
}

// The method is matched exactly, with no change of case and no trimming: "get" and "POST " are
// refused just like PUT. The error repeats the method as given, so for the empty one the text ends
// with the blank after the colon. The request count of 0 shows that the check comes before the
// network.
TEST(ZulipClient, UnsupportedMethodsAreRefusedBeforeAnyTraffic) {
  FakeZulipServer server(account());
  ZulipClient client = client_for(server.base_url());
  for (const char* method : {"Get", "get", "PUT", "HEAD", "", "POST "}) {
    auto result = run(client.request<SortedJson>(method, "streams"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, std::string("Unsupported HTTP method: ") + method);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// Each case pairs one scripted reply with the client's error text. The "error: " that outcome adds
// is not part of the table and is put in front by the test.
class ZulipFailures : public ::testing::TestWithParam<ReplyCase> {};

// Only the cases about the time-out get a short one: on a loaded machine an
// answer that does come may take longer than that.
ZulipClientSettings settings_for(const ScriptedReply& reply) {
  // Three kinds of reply are late: one that never starts, one whose body never ends, and one sent
  // after a delay. The time-out in quick_settings has to stay below the 8000 ms delay used in the
  // table, or that case would succeed.
  const bool waits_out = reply.kind == ScriptedReply::Kind::StallBeforeHead ||
                         reply.kind == ScriptedReply::Kind::StallBody || reply.delay.count() > 0;
  return waits_out ? quick_settings() : ZulipClientSettings{};
}

TEST_P(ZulipFailures, GetStreamsFailsWithThisText) {
  FakeZulipServer server(account());
  // Only the first request gets this reply; the second one in this test is answered from the
  // account.
  server.push_reply(GetParam().reply);
  ZulipClient client = client_for(server.base_url(), settings_for(GetParam().reply));
  auto result = run(client.get_streams());
  EXPECT_EQ(outcome(result), std::string("error: ") + GetParam().text);
  // The client keeps no state between requests, so the next one works.
  EXPECT_EQ(outcome(run(client.get_streams())), "ok");
}

constexpr const char* kUnauthorized =
    R"({"result":"error","msg":"Invalid API key","code":"UNAUTHORIZED"})";

using Kind = ScriptedReply::Kind;

// The status is judged before the body. An error status, and also the 302, gives "API error:" with
// code, reason and body, and with an empty body the text ends after the reason, without a colon. A
// body that stalls after a 200 is a parse failure, but after a 401 the status is kept and "Unknown
// error" takes the place of the body. Silence before the head counts as a failure to send.
// Well-formed JSON fails as well when a key is missing or doubled.
INSTANTIATE_TEST_SUITE_P(
    Replies, ZulipFailures,
    ::testing::Values(
        ReplyCase{"unauthorized",
                  {Kind::Normal, 401, "application/json", kUnauthorized},
                  "API error: 401 Unauthorized: {\"result\":\"error\",\"msg\":\"Invalid API key\","
                  "\"code\":\"UNAUTHORIZED\"}"},
        ReplyCase{"server_error_text",
                  {Kind::Normal, 503, "text/plain", "down\n for now"},
                  "API error: 503 Service Unavailable: down\n for now"},
        ReplyCase{"error_without_body",
                  {Kind::Normal, 502, "text/plain", ""},
                  "API error: 502 Bad Gateway"},
        ReplyCase{"redirect_not_followed",
                  {Kind::Normal, 302, "text/html", "moved"},
                  "API error: 302 Found: moved"},
        ReplyCase{"malformed_json",
                  {Kind::Normal, 200, "application/json", "{\"streams\": ["},
                  "Failed to parse response"},
        ReplyCase{"missing_key",
                  {Kind::Normal, 200, "application/json", R"({"result":"x"})"},
                  "Failed to parse response"},
        ReplyCase{"duplicate_key",
                  {Kind::Normal, 200, "application/json",
                   R"({"result":"success","streams":[],"streams":[]})"},
                  "Failed to parse response"},
        ReplyCase{
            "no_content", {Kind::Normal, 204, "application/json", ""}, "Failed to parse response"},
        ReplyCase{"stalled_before_head", {Kind::StallBeforeHead}, "Failed to send request"},
        ReplyCase{"slower_than_the_time_out",
                  {Kind::Normal, 200, "application/json", R"({"result":"success","streams":[]})",
                   std::chrono::milliseconds(8000)},
                  "Failed to send request"},
        ReplyCase{"stalled_body",
                  {Kind::StallBody, 200, "application/json", "{\"res"},
                  "Failed to parse response"},
        ReplyCase{"stalled_error_body",
                  {Kind::StallBody, 401, "application/json", "{\"res"},
                  "API error: 401 Unauthorized: Unknown error"}),
    [](const auto& info) { return info.param.name; });

// A 429 says how long to wait before asking again: in its Retry-After field,
// and as "retry-after" in the body of Zulip's refusal. A wait that fits in
// the request's time is waited out and the request made once more; a longer
// one fails the request at once, and until it has passed the client sends
// nothing to the server that would only refuse it again.
constexpr const char* kRateLimited =
    R"({"code":"RATE_LIMIT_HIT","msg":"API usage exceeded rate limit","result":"error",)"
    R"("retry-after":0.5})";

TEST(ZulipClient, RateLimitWithinTheRequestTimeIsWaitedOut) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"header", {{"Retry-After", "1"}}, std::chrono::milliseconds(1000)},
      {"body only", {}, std::chrono::milliseconds(500)},
  };
  for (const auto& c : cases) {
    FakeZulipServer server(account());
    // The empty braces leave the reply's delay at zero, so the time measured below comes from the
    // client's waiting and not from a slow server.
    server.push_reply({Kind::Normal, 429, "application/json", kRateLimited, {}, c.headers});
    ZulipClient client = client_for(server.base_url());
    // A steady clock is needed because a change of the system time during the wait could make the
    // measured span too short.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(run(client.get_streams())), "ok") << c.name;
    // Only a lower bound is checked, since a loaded machine may add any amount of time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait) << c.name;
    // The refused request and its one repeat; the caller sees nothing but the success.
    EXPECT_EQ(server.request_count(), 2u) << c.name;
  }
}

TEST(ZulipClient, RateLimitBeyondTheRequestTimeFailsAndHoldsBackRequests) {
  FakeZulipServer server(account());
  // The body still asks for 0.5 s, which would fit and be waited out. That the request fails at
  // once shows that the header's 600 s was used.
  server.push_reply(
      {Kind::Normal, 429, "application/json", kRateLimited, {}, {{"Retry-After", "600"}}});
  ZulipClient client = client_for(server.base_url());
  EXPECT_EQ(outcome(run(client.get_streams())),
            std::string("error: API error: 429 Too Many Requests: ") + kRateLimited);
  // A different operation is held back too, so the wait belongs to the client and not to the path
  // that was refused. The text after the status is the client's own, as no server answered this
  // time.
  EXPECT_EQ(outcome(run(client.get_messages("general", "hello", 10, 0))),
            "error: API error: 429 Too Many Requests: the server asked for no requests for "
            "another 600 s");
  EXPECT_EQ(server.request_count(), 1u);
}

// However much a refusal carries, only its start is read, and only a short
// excerpt of that reaches the error text, cut before a character it would
// split.
TEST(ZulipClient, HugeErrorBodyBecomesAShortExcerpt) {
  FakeZulipServer server(account());
  // The accented letter takes two bytes in UTF-8. After limit minus one bytes of 'a', its first
  // byte would be the last to fit and its second would not. The excerpt therefore has to end one
  // byte short of the limit, with the ellipsis straight after the last 'a'.
  std::string body = std::string(kErrorExcerptBytes - 1, 'a') + "\u00e9";
  body.resize(64 * 1024 * 1024, 'x');
  server.push_reply({Kind::Normal, 500, "text/plain", body});
  // This reply and the next stand on either side of the limit: a body of exactly
  // kErrorExcerptBytes is shown whole without an ellipsis, and one byte more loses that byte and
  // gains the ellipsis.
  server.push_reply({Kind::Normal, 500, "text/plain", std::string(kErrorExcerptBytes, 'b')});
  server.push_reply({Kind::Normal, 500, "text/plain", std::string(kErrorExcerptBytes + 1, 'c')});
  ZulipClient client = client_for(server.base_url());
  EXPECT_EQ(outcome(run(client.get_streams())), "error: API error: 500 Internal Server Error: " +
                                                    std::string(kErrorExcerptBytes - 1, 'a') +
                                                    "\u2026");
  // The 64 MiB answer was left partly unread, so this also shows that its remainder does not turn
  // up in the next answer.
  EXPECT_EQ(outcome(run(client.get_streams())),
            "error: API error: 500 Internal Server Error: " + std::string(kErrorExcerptBytes, 'b'));
  EXPECT_EQ(outcome(run(client.get_streams())),
            "error: API error: 500 Internal Server Error: " + std::string(kErrorExcerptBytes, 'c') +
                "\u2026");
  EXPECT_EQ(outcome(run(client.get_streams())), "ok");
}

// The account's two streams take well over 64 bytes as JSON, so an ordinary answer exceeds the
// cap. A success that is too large is an error of its own, unlike a refusal, whose body is cut and
// shown.
TEST(ZulipClient, OversizedAnswerCountsAsUnreadable) {
  FakeZulipServer server(account());
  ZulipClientSettings settings;
  settings.max_body_bytes = 64;
  ZulipClient client = client_for(server.base_url(), settings);
  EXPECT_EQ(outcome(run(client.get_streams())), "error: Failed to parse response");
}

TEST(ZulipClient, UnreachableOrUnusableAddressesFailToSend) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. Once the acceptor is closed nothing listens there,
  // so a connection to it is refused.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The port must be read while the acceptor is open; a closed one has no local endpoint to ask
  // for.
  std::string refused = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  // The first address is refused by the network; the other four are no usable HTTP address at all.
  // All five pass creation and fail at the first request with one common text.
  for (const std::string& base : {refused, std::string("not a url"), std::string("ftp://x/"),
                                  std::string("file:///etc"), std::string("")}) {
    ZulipClient client = client_for(base, quick_settings());
    auto result = run(client.get_streams());
    ASSERT_FALSE(result) << base;
    EXPECT_EQ(result.error().text, "Failed to send request") << base;
  }
}

// These are faults that create itself reports: a CA file that does not exist and a time-out of
// zero. The address is well formed, so only the settings can be the cause.
TEST(ZulipClient, UnbuildableClientIsRefused) {
  ZulipClientSettings missing_ca;
  missing_ca.ca_file = "/nonexistent/ca.pem";
  ZulipClientSettings no_timeout;
  no_timeout.timeout = std::chrono::milliseconds(0);
  for (const auto& settings : {missing_ca, no_timeout}) {
    auto client = ZulipClient::create("http://127.0.0.1:1", kEmail, kApiKey, settings);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text, "Failed to create HTTP client");
  }
}

TEST(ZulipClient, HttpsChecksCertificatesAndTrustsTheConfiguredCaFile) {
  FakeZulipServer server(account(/*tls=*/true));
  ASSERT_TRUE(server.base_url().starts_with("https://"));

  // Without a CA file the client has no reason to accept the fake server's certificate. The failed
  // handshake gets the same text as other failures to send.
  ZulipClient untrusting = client_for(server.base_url());
  EXPECT_EQ(outcome(run(untrusting.get_streams())), "error: Failed to send request");

  ZulipClientSettings settings;
  settings.ca_file = server.ca_file();
  ZulipClient trusting = client_for(server.base_url(), settings);
  auto streams = run(trusting.get_streams());
  ASSERT_TRUE(streams) << streams.error().text;
  EXPECT_EQ(streams->streams.size(), 2u);
  ASSERT_EQ(server.requests().size(), 1u);  // the refused handshake never became a request
  EXPECT_EQ(server.requests()[0].authorization, kAuthorization);
}

TEST(ZulipClient, ApiKeyAppearsInNoErrorAndNoLogLine) {
  // Set up ahead of the server and the client, so that it is in place for whatever they log from
  // their start.
  log::CaptureSink sink;
  FakeZulipServer server(account());
  // Four replies for the four calls in the loop, each ending in a different failure: a refusal, an
  // unreadable answer, silence, and a body that breaks off.
  server.push_reply({Kind::Normal, 401, "application/json", kUnauthorized});
  server.push_reply({Kind::Normal, 200, "application/json", "nonsense"});
  server.push_reply({Kind::StallBeforeHead});
  server.push_reply({Kind::StallBody, 200, "application/json", "{"});
  ZulipClient client = client_for(server.base_url(), quick_settings());
  std::vector<ZulipError> errors;
  // The error is taken without a check, so each scripted reply has to be one that fails. The loop
  // count must match the number of replies: a fifth call would get a real answer and have no error
  // to give.
  for (int i = 0; i < 4; ++i) errors.push_back(run(client.get_streams()).error());
  // Refused inside the client without traffic, which adds an error that no server had a part in.
  errors.push_back(run(client.request<SortedJson>("PUT", "x")).error());
  ZulipClient unreachable = client_for("http://127.0.0.1:1", quick_settings());
  errors.push_back(run(unreachable.get_streams()).error());

  for (const auto& error : errors) {
    EXPECT_EQ(error.text.find(kApiKey), std::string::npos);
    // An error carries a second string besides the text that is shown, and the key could leak
    // through either.
    EXPECT_EQ(error.source.find(kApiKey), std::string::npos);
  }
  EXPECT_FALSE(sink.contains(kApiKey));
}

}  // namespace
}  // namespace ovex::plinkor::zulip
