/*
 * Calls the Zulip commands by name with JSON arguments and checks what the page would get back,
 * along with the requests that reach a FakeZulipServer. A CommandHarness holds the router and the
 * state the commands share: a connect stores a client there, later commands use it, and without
 * one they answer "Not connected to Zulip". Errors are built in layers, with the command's prefix
 * in front of the client's text. The tests cover this layer: connecting and switching servers,
 * argument checks, the JSON form of results, and calls that overlap.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "support/eventually.h"
#include "zulip_test_support.h"

namespace ovex::plinkor::zulip {
namespace {

using namespace testing;
using ovex::test::FakeZulipServer;
using ovex::test::ScriptedReply;
using Kind = ScriptedReply::Kind;

// The reply as the page sees it: the JSON text of a result, or "error: " and
// the error text.
std::string page_view(const Result<Json>& reply) {
  // A result is dumped as JSON, so a text result keeps its quotes and reads "Reaction added" with
  // them. No JSON text starts with a bare e, so a result cannot be mistaken for an error.
  return reply ? dump(*reply) : "error: " + reply.error();
}

// A command that needs a connection, arguments it accepts, and the words it puts before the
// client's error. The prefix ends in a colon and a blank, so tests can append the cause directly.
struct RequestCommand {
  const char* name;
  const char* args;
  const char* prefix;
};

const std::vector<RequestCommand>& request_commands() {
  // The table is static because the function returns a reference to it. Its order matters: one
  // test below picks entries 2 and 3 by index for reading and sending messages, so a new row
  // belongs at the end.
  static const std::vector<RequestCommand> commands = {
      {"zulip_get_streams", "{}", "Failed to get streams: "},
      {"zulip_subscribe_stream", R"({"streamName": "general"})", "Failed to subscribe: "},
      {"zulip_get_messages",
       R"({"streamName": "general", "topicName": "greetings", "numBefore": 5, "numAfter": 0})",
       "Failed to get messages: "},
      {"zulip_send_message", R"({"streamName": "general", "topic": "greetings", "content": "hi"})",
       "Failed to send message: "},
      {"zulip_add_reaction", R"({"messageId": 100, "emoji": "smile"})", "Failed to add reaction: "},
      {"zulip_remove_reaction", R"({"messageId": 100, "emoji": "smile"})",
       "Failed to remove reaction: "},
  };
  return commands;
}

// The arguments in the table are valid, so the refusal can only come from the missing connection.
TEST(ZulipCommands, NothingIsSentBeforeConnecting) {
  CommandHarness harness;
  EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "false");
  for (const auto& command : request_commands())
    EXPECT_EQ(page_view(harness.call(command.name, command.args)), "error: Not connected to Zulip")
        << command.name;
}

TEST(ZulipCommands, ConnectSendsNothingAndAnswersWithTheBaseUrlVerbatim) {
  FakeZulipServer server(account());
  CommandHarness harness;
  for (const std::string& base : {server.base_url(), server.base_url() + "/"}) {
    // The expected text goes through the same dump as the reply, so quotes and escapes match
    // whatever the address contains.
    EXPECT_EQ(page_view(harness.connect(base)), dump(Json("Connected to Zulip at " + base)));
    EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "true");
  }
  // Two successful connects and two questions about the connection have caused no traffic;
  // connecting only stores a client.
  EXPECT_EQ(server.request_count(), 0u);
  // The second base URL ends in a slash, and is used exactly so.
  EXPECT_EQ(page_view(harness.call("zulip_get_streams")).rfind("error: Failed to get streams: ", 0),
            0u);
  // Entry 0 is this command's request because nothing was sent before it. The base URL's slash and
  // the path's own slash both remain.
  EXPECT_EQ(server.requests().at(0).target, "//api/v1/streams");
}

TEST(ZulipCommands, GetStreamsAnswersTheServersStreamsInPageForm) {
  FakeZulipServer server(account());
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));
  // The whole text is compared, so the order of the keys, the null for a stream without a first
  // message and the escaped quotes are all fixed by this test. The page gets the bare list,
  // without the result wrapper of the server's answer.
  EXPECT_EQ(page_view(harness.call("zulip_get_streams")),
            R"([{"stream_id":1,"name":"general","description":"Everyone","invite_only":false,)"
            R"("is_web_public":false,"date_created":1690000000,"first_message_id":10,)"
            R"("is_announcement_only":false},{"stream_id":7,"name":"design",)"
            R"("description":"Ideas \"in\" progress","invite_only":true,"is_web_public":false,)"
            R"("date_created":1690000500,"first_message_id":null,"is_announcement_only":false}])");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/streams");
  EXPECT_EQ(requests[0].authorization, kAuthorization);
  EXPECT_EQ(requests[0].body, "");
}

TEST(ZulipCommands, ConversationRoundTrip) {
  FakeZulipServer server(account());
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));

  EXPECT_EQ(page_view(harness.call("zulip_subscribe_stream", R"({"streamName": "design"})")),
            R"("Subscribed to design")");
  EXPECT_EQ(server.subscriptions(), std::vector<std::string>{"design"});

  auto sent = harness.call("zulip_send_message",
                           R"({"streamName": "design", "topic": "logo", "content": "v2?"})");
  ASSERT_TRUE(sent) << sent.error();
  // The page gets the new message's id as a plain number. Later steps use this id instead of
  // assuming a value.
  ASSERT_TRUE(sent->is_number_integer()) << dump(*sent);
  std::int64_t id = sent->get<std::int64_t>();
  // Same stream, different topic: if the narrow lost its topic filter, the read below would return
  // two messages instead of one.
  server.add_message("design", "other topic", "unrelated");

  auto messages = harness.call(
      "zulip_get_messages",
      R"({"streamName": "design", "topicName": "logo", "numBefore": 10, "numAfter": 0})");
  ASSERT_TRUE(messages) << messages.error();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0]["id"], id);
  EXPECT_EQ((*messages)[0]["content"], "<p>v2?</p>");
  // The id of "design" in the account, although the command was given only the stream's name.
  EXPECT_EQ((*messages)[0]["stream_id"], 7);
  // A message without reactions has an empty list, so the page finds the key in either case.
  EXPECT_EQ((*messages)[0]["reactions"], Json::array());

  std::string reaction = R"({"messageId": )" + std::to_string(id) + R"(, "emoji": "tada"})";
  EXPECT_EQ(page_view(harness.call("zulip_add_reaction", reaction)), R"("Reaction added")");
  EXPECT_EQ(server.reactions().size(), 1u);
  // With both counts at 0 one message still comes back: the anchor itself belongs to the answer,
  // and here it is the newest message of the topic.
  auto with_reaction = harness.call(
      "zulip_get_messages",
      R"({"streamName": "design", "topicName": "logo", "numBefore": 0, "numAfter": 0})");
  ASSERT_TRUE(with_reaction) << with_reaction.error();
  EXPECT_EQ(dump((*with_reaction)[0]["reactions"]),
            R"([{"emoji_name":"tada","emoji_code":"1f389","reaction_type":"unicode_emoji",)"
            R"("user_id":8}])");
  // The same arguments take the reaction away again; message id and emoji name are enough to
  // identify it.
  EXPECT_EQ(page_view(harness.call("zulip_remove_reaction", reaction)), R"("Reaction removed")");
  EXPECT_TRUE(server.reactions().empty());

  // Every request was authenticated, and carried its parameters where the
  // server reads them: a GET in its query, the rest in a form body.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.authorization, kAuthorization) << request.target;
    if (request.method == "GET") {
      EXPECT_EQ(request.body, "") << request.target;
      // Holds because the GETs of this test are message reads, which have parameters. Fetching the
      // streams sends no query, so adding it to this conversation would fail here.
      EXPECT_NE(request.target.find('?'), std::string::npos) << request.target;
    } else {
      EXPECT_EQ(request.content_type, "application/x-www-form-urlencoded") << request.target;
      EXPECT_EQ(request.target.find('?'), std::string::npos) << request.target;
    }
  }
}

// A server that stops answering, one that answers too late, one whose key
// was changed, and one that has gone: each is the command's error, and the
// connection stays configured for the next try.
TEST(ZulipCommands, ServerTroubleIsTheCommandsError) {
  FakeZulipServer server(account());
  server.add_message("general", "greetings", "hello");
  // The short time-out makes the late reply below fail without waiting for it.
  CommandHarness harness(quick_settings());
  ASSERT_TRUE(harness.connect(server.base_url()));
  constexpr const char* kArgs =
      R"({"streamName": "general", "topicName": "greetings", "numBefore": 50, "numAfter": 0})";
  // The same arguments work first, so the failures that follow come from the server's trouble and
  // not from the request.
  auto messages = harness.call("zulip_get_messages", kArgs);
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_EQ(messages->size(), 1u);

  // The reply is valid, only late. If the command did wait the 8000 ms, it would answer an empty
  // list and not an error.
  server.push_reply({Kind::Normal, 200, "application/json", R"({"result":"success","messages":[]})",
                     std::chrono::milliseconds(8000)});
  EXPECT_EQ(page_view(harness.call("zulip_get_messages", kArgs)),
            "error: Failed to get messages: Failed to send request");

  // Only the server's key changes; the stored client goes on sending the one it was built with and
  // is refused with a 401.
  server.set_api_key("regenerated-key");
  EXPECT_EQ(page_view(harness.call("zulip_get_messages", kArgs)),
            "error: Failed to get messages: API error: 401 Unauthorized: "
            R"({"code":"INVALID_API_KEY","msg":"Invalid API key","result":"error"})");

  server.go_down();
  EXPECT_EQ(page_view(harness.call("zulip_get_messages", kArgs)),
            "error: Failed to get messages: Failed to send request");
  // The answer says that a client is stored, not that its server can be reached, so it stays true
  // even with the server gone.
  EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "true");
}

// -2147483648 is the smallest signed 32-bit number. It has to reach the server as it is: clamping
// it to 0 would turn the server's refusal into a success, and its positive counterpart does not
// fit in 32 bits.
TEST(ZulipCommands, GetMessagesSendsTheCountsUnchanged) {
  FakeZulipServer server(account());
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));
  auto reply = harness.call(
      "zulip_get_messages",
      R"({"streamName": "general", "topicName": "", "numBefore": -2147483648, "numAfter": 7})");
  // The server refuses a negative count; the request still carried it as given.
  EXPECT_EQ(page_view(reply),
            "error: Failed to get messages: API error: 400 Bad Request: "
            R"({"code":"BAD_REQUEST","msg":"num_before is too small","result":"error"})");
  const auto params = server.requests().at(0).params;
  // Sorted by name, the four are anchor, narrow, num_after and num_before, which is what the
  // indexes below rely on.
  ASSERT_EQ(params.size(), 4u);
  // The empty topic is still sent as a filter of its own and not dropped, so the narrow keeps its
  // two entries.
  EXPECT_EQ(params[1].second, R"([{"operand":"general","operator":"stream"},)"
                              R"({"operand":"","operator":"topic"}])");
  EXPECT_EQ(params[2], (std::pair<std::string, std::string>{"num_after", "7"}));
  EXPECT_EQ(params[3], (std::pair<std::string, std::string>{"num_before", "-2147483648"}));
}

TEST(ZulipCommands, EachCommandPrefixesTheClientsError) {
  constexpr const char* kBody = R"({"result":"error","msg":"Invalid API key"})";
  FakeZulipServer server(account());
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));
  for (const auto& command : request_commands()) {
    // Each command uses up one reply, so one is pushed right before each call. The scripted 401
    // also means that the server needs no matching stream, message or reaction.
    server.push_reply({Kind::Normal, 401, "application/json", kBody});
    EXPECT_EQ(page_view(harness.call(command.name, command.args)),
              std::string("error: ") + command.prefix + "API error: 401 Unauthorized: " + kBody);
  }
  // A failure leaves the client in place.
  EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "true");
}

// Here the text of a ReplyCase is the whole page view, "error: " and prefix included, so a case
// can also expect a success.
class ZulipCommandCauses : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ZulipCommandCauses, GetStreamsShowsTheCause) {
  FakeZulipServer server(account());
  server.push_reply(GetParam().reply);
  CommandHarness harness(quick_settings());
  ASSERT_TRUE(harness.connect(server.base_url()));
  EXPECT_EQ(page_view(harness.call("zulip_get_streams")), GetParam().text);
}

// The case result_text_ignored shows that a 200 with a streams list counts as a success even if
// its "result" says "error". In duplicate_key it is that same ignored field that appears twice,
// and this alone makes the answer unreadable.
INSTANTIATE_TEST_SUITE_P(
    Replies, ZulipCommandCauses,
    ::testing::Values(ReplyCase{"malformed",
                                {Kind::Normal, 200, "application/json", "[1,"},
                                "error: Failed to get streams: Failed to parse response"},
                      ReplyCase{"result_text_ignored",
                                {Kind::Normal, 200, "application/json",
                                 R"({"result":"error","streams":[]})"},
                                "[]"},
                      ReplyCase{"stalled_before_head",
                                {Kind::StallBeforeHead},
                                "error: Failed to get streams: Failed to send request"},
                      ReplyCase{"stalled_body",
                                {Kind::StallBody, 200, "application/json", "{"},
                                "error: Failed to get streams: Failed to parse response"},
                      ReplyCase{"duplicate_key",
                                {Kind::Normal, 200, "application/json",
                                 R"({"result":"success","streams":[],"result":"error"})"},
                                "error: Failed to get streams: Failed to parse response"}),
    [](const auto& info) { return info.param.name; });

// The page shows the command's error text: of a 64 MiB refusal it gets the
// status and a short excerpt, not the body.
TEST(ZulipCommands, HugeErrorBodyReachesThePageAsAShortExcerpt) {
  FakeZulipServer server(account());
  server.push_reply({Kind::Normal, 503, "text/html", std::string(64 * 1024 * 1024, '<')});
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));
  auto reply = harness.call("zulip_get_streams");
  ASSERT_FALSE(reply);
  const std::string start = "Failed to get streams: API error: 503 Service Unavailable: <<<";
  EXPECT_EQ(reply.error().substr(0, start.size()), start);
  // start already includes three of the excerpt's characters, so the bound leaves three bytes
  // beyond the excerpt's limit. That is just the room the ellipsis takes in UTF-8: prefix, plus
  // kErrorExcerptBytes, plus 3.
  EXPECT_LE(reply.error().size(), start.size() + kErrorExcerptBytes);
}

TEST(ZulipCommands, MessagesWithoutContentOrSendWithoutIdFailToParse) {
  FakeZulipServer server(account());
  // Valid JSON that reports success, with one message that lacks its content. That one gap fails
  // the whole command; the message is not skipped or passed on incomplete.
  server.push_reply({Kind::Normal, 200, "application/json",
                     R"({"result":"success","messages":[{"id":1,"sender_id":2,)"
                     R"("sender_full_name":"A","sender_email":"a@x","timestamp":3,)"
                     R"("subject":"t","type":"stream"}]})"});
  // Also a reported success, but without the id that the send command has to answer with.
  server.push_reply({Kind::Normal, 200, "application/json", R"({"result":"success","msg":""})"});
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));
  // Entry 2 reads messages and entry 3 sends one, in the same order as the replies were pushed.
  EXPECT_EQ(page_view(harness.call(request_commands()[2].name, request_commands()[2].args)),
            "error: Failed to get messages: Failed to parse response");
  EXPECT_EQ(page_view(harness.call(request_commands()[3].name, request_commands()[3].args)),
            "error: Failed to send message: Failed to parse response");
}

TEST(ZulipCommands, WrongKeyOrBadAddressStillConnectsThenFailsOnUse) {
  FakeZulipServer server(account());
  CommandHarness harness(quick_settings());
  // Connecting does not try the key, so a wrong one is accepted here and is refused by the server
  // at the first use.
  ASSERT_TRUE(harness.connect(server.base_url(), kEmail, "wrong-key"));
  EXPECT_EQ(page_view(harness.call("zulip_get_streams")),
            "error: Failed to get streams: API error: 401 Unauthorized: "
            R"({"code":"INVALID_API_KEY","msg":"Invalid API key","result":"error"})");

  // This replaces the client that held the wrong key. The failures below therefore come from the
  // address and are "Failed to send request" instead of a 401.
  EXPECT_EQ(page_view(harness.connect("no address at all")),
            R"("Connected to Zulip at no address at all")");
  EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "true");
  for (const auto& command : request_commands())
    EXPECT_EQ(page_view(harness.call(command.name, command.args)),
              std::string("error: ") + command.prefix + "Failed to send request");
}

// Each server knows a different account, so an old key sent to the new server, or the reverse,
// would make a call fail. The counts show that the first server got nothing after the switch.
TEST(ZulipCommands, SecondConnectSwitchesServerAndAccount) {
  FakeZulipServer first(account());
  FakeZulipServer second({kOtherEmail, kOtherApiKey, false});
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(first.base_url()));
  ASSERT_TRUE(harness.call("zulip_get_streams"));
  ASSERT_TRUE(harness.connect(second.base_url(), kOtherEmail, kOtherApiKey));
  ASSERT_TRUE(harness.call("zulip_get_streams"));
  EXPECT_EQ(first.request_count(), 1u);
  ASSERT_EQ(second.request_count(), 1u);
  EXPECT_EQ(second.requests()[0].authorization, kOtherAuthorization);
}

// A server that is slow to answer holds up nothing but its own request: the
// connection question, other requests and a new connection answer while it
// waits, and it still finishes with the client it started on.
TEST(ZulipCommands, ASlowRequestHoldsUpNoOtherCall) {
  FakeZulipServer first(account());
  FakeZulipServer second({kOtherEmail, kOtherApiKey, false});
  // This reply is held until release_held is called. Its empty list marks it: the account has two
  // streams, so an answer of "[]" can only be this one.
  first.push_reply({Kind::Hold, 200, "application/json", R"({"result":"old","streams":[]})"});
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(first.base_url()));

  auto in_flight = harness.start("zulip_get_streams", "{}");
  // The server must have the first request before anything else is called. Otherwise the second
  // zulip_get_streams could arrive first, take the held reply and block the test.
  wait_for_requests(first, 1);
  // Taking the write side works only while nobody holds the state, not even for reading. The guard
  // is a temporary and is released at the end of this check, before the next command needs the
  // state.
  EXPECT_TRUE(harness.state->try_write()) << "no lock is held across the wait on the server";
  EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "true");
  EXPECT_TRUE(harness.call("zulip_get_streams")) << "a second request to the same server";

  Json args = {{"baseUrl", second.base_url()}, {"email", kOtherEmail}, {"apiKey", kOtherApiKey}};
  EXPECT_EQ(page_view(harness.call("zulip_connect", args.dump())),
            dump(Json("Connected to Zulip at " + second.base_url())));
  // A wait of zero seconds only looks at the state of the future: the switch to the other server
  // has neither finished nor cancelled the old request.
  EXPECT_EQ(in_flight.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  first.release_held();
  // The answer comes from the first server although the second is now the connected one, so the
  // request kept the client it began with.
  EXPECT_EQ(page_view(ovex::test::get_in_time(in_flight, "the streams")), "[]");

  ASSERT_TRUE(harness.call("zulip_get_streams"));
  // The held request and the one made beside it went to the first server; the one after the switch
  // went to the second.
  EXPECT_EQ(first.request_count(), 2u);
  EXPECT_EQ(second.request_count(), 1u);
}

// The missing CA file makes the creation of the client fail, and nothing may be stored then. The
// error shows both layers, the command's words first and the client's after them.
TEST(ZulipCommands, ConnectThatCannotBuildLeavesTheStateAlone) {
  ZulipClientSettings settings;
  settings.ca_file = "/nonexistent/zulip-ca.pem";
  CommandHarness harness(settings);
  EXPECT_EQ(page_view(harness.connect("https://chat.example.org")),
            "error: Failed to create Zulip client: Failed to create HTTP client");
  EXPECT_EQ(page_view(harness.call("zulip_is_connected")), "false");
}

TEST(ZulipCommands, BadArgumentsAreRefusedBeforeTheStateIsRead) {
  FakeZulipServer server(account());
  CommandHarness harness;
  ASSERT_TRUE(harness.connect(server.base_url()));
  // Each row breaks one rule: a fractional count; 2147483648, one above the largest signed 32-bit
  // number; a missing topicName; an id given as text; 1e2, which equals 100 but is written as a
  // floating-point number; a null content; and a key spelled stream_name instead of streamName.
  const char* cases[][2] = {
      {"zulip_get_messages",
       R"({"streamName": "general", "topicName": "t", "numBefore": 1.5, "numAfter": 0})"},
      {"zulip_get_messages",
       R"({"streamName": "general", "topicName": "t", "numBefore": 2147483648, "numAfter": 0})"},
      {"zulip_get_messages", R"({"streamName": "general", "numBefore": 1, "numAfter": 0})"},
      {"zulip_add_reaction", R"({"messageId": "100", "emoji": "smile"})"},
      {"zulip_remove_reaction", R"({"messageId": 1e2, "emoji": "smile"})"},
      {"zulip_send_message", R"({"streamName": "general", "topic": "t", "content": null})"},
      {"zulip_subscribe_stream", R"({"stream_name": "general"})"},
  };
  for (const auto& [command, args] : cases) {
    auto reply = harness.call(command, args);
    ASSERT_FALSE(reply) << command << " " << args;
    // Searching backwards from position 0 can only match at the start, so this checks how the text
    // begins. The name of the argument at fault follows the backtick.
    EXPECT_EQ(reply.error().rfind("invalid args `", 0), 0u) << reply.error();
  }
  // The harness is connected, so a call that got past the argument check would have shown up here
  // as a request.
  EXPECT_EQ(server.request_count(), 0u);

  // A harness that has never connected, so the last check shows that the refused connect left no
  // client behind.
  CommandHarness fresh;
  auto missing_key = fresh.call("zulip_connect", R"({"baseUrl": "http://x", "email": "a@x"})");
  ASSERT_FALSE(missing_key);
  EXPECT_EQ(missing_key.error(),
            "invalid args `apiKey` for command `zulip_connect`: missing required key `apiKey`");
  EXPECT_EQ(page_view(fresh.call("zulip_is_connected")), "false");
}

TEST(ZulipCommands, ApiKeyIsNeverEchoedOrLogged) {
  log::CaptureSink sink;
  FakeZulipServer server(account());
  CommandHarness harness(quick_settings());
  // The replies are collected as results and searched through page_view, so successes and errors
  // go through the same check.
  std::vector<Result<Json>> replies;
  replies.push_back(harness.connect(server.base_url()));
  // These two answer the first two commands of the table, a refusal and a body that breaks off.
  // The other four commands get the server's own answers.
  server.push_reply({Kind::Normal, 401, "application/json", "nope"});
  server.push_reply({Kind::StallBody, 200, "application/json", "{"});
  for (const auto& command : request_commands())
    replies.push_back(harness.call(command.name, command.args));
  // This answer repeats the address it was given, which makes it a likely place for the key passed
  // along with it to slip in.
  replies.push_back(harness.connect("bad url", kEmail, kApiKey));
  replies.push_back(harness.call("zulip_get_streams"));
  for (const auto& reply : replies)
    EXPECT_EQ(page_view(reply).find(kApiKey), std::string::npos) << page_view(reply);
  EXPECT_FALSE(sink.contains(kApiKey));
}

TEST(ZulipCommands, RegistersAllEight) {
  CommandHarness harness;
  for (const char* name :
       {"zulip_connect", "zulip_is_connected", "zulip_get_streams", "zulip_subscribe_stream",
        "zulip_get_messages", "zulip_send_message", "zulip_add_reaction", "zulip_remove_reaction"})
    EXPECT_TRUE(harness.router.is_registered(name)) << name;
  // The names alone would not reveal a ninth command. Whoever adds one has to extend the list and
  // raise this count.
  EXPECT_EQ(harness.router.registered_count(), 8u);
}

}  // namespace
}  // namespace ovex::plinkor::zulip
