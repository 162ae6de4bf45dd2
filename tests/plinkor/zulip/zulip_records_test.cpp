#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "plinkor/zulip/models.h"

namespace ovex::plinkor::zulip {
namespace {

constexpr const char* kStream =
    R"({"stream_id": 1, "name": "general", "description": "Everyone", "date_created": 1690000000})";

std::string streams_body(const std::string& stream) {
  return R"({"result": "success", "msg": "", "streams": [)" + stream + "]}";
}

constexpr const char* kMessage =
    R"("id": 12, "sender_id": 8, "sender_full_name": "Ada", "sender_email": "ada@example.org",
       "timestamp": 1700000000, "subject": "greetings", "type": "stream")";

std::string messages_body(const std::string& extra) {
  return R"({"result": "success", "messages": [{)" + std::string(kMessage) + extra + "}]}";
}

struct BodyCase {
  const char* name;
  std::string body;
  bool reads;
};
// Names the case instead of dumping its bytes when a check fails.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamsBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(StreamsBodies, ReadOrFailWhole) {
  auto read = read_response<GetStreamsResponse>(GetParam().body);
  EXPECT_EQ(read.has_value(), GetParam().reads) << (read ? "read" : read.error());
}

// Keys are strict about their types; only the optional integers accept null.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamsBodies,
    ::testing::Values(
        BodyCase{"minimal", streams_body(kStream), true},
        BodyCase{"result_not_examined", R"({"result": "error", "streams": []})", true},
        BodyCase{"unknown_keys_ignored",
                 R"({"result": "x", "extra": [1, {"a": null}], "streams": [{"stream_id": 1,
                   "name": "a", "description": "", "date_created": 0, "color": "#fff"}]})",
                 true},
        BodyCase{"first_message_id_null",
                 streams_body(R"({"stream_id": 1, "name": "a", "description": "",
                   "date_created": 0, "first_message_id": null})"),
                 true},
        BodyCase{"negative_and_extreme_ids",
                 streams_body(R"({"stream_id": -9223372036854775808, "name": "a",
                   "description": "", "date_created": 9223372036854775807})"),
                 true},
        // Servers before Zulip 4.0 send no date_created.
        BodyCase{"date_created_missing",
                 streams_body(R"({"stream_id": 1, "name": "a", "description": ""})"), true},
        BodyCase{"date_created_null",
                 streams_body(R"({"stream_id": 1, "name": "a", "description": "",
                   "date_created": null})"),
                 true},
        BodyCase{"date_created_as_text",
                 streams_body(R"({"stream_id": 1, "name": "a", "description": "",
                   "date_created": "1690000000"})"),
                 false},
        BodyCase{"missing_streams", R"({"result": "success"})", false},
        BodyCase{"missing_result", R"({"streams": []})", false},
        BodyCase{"streams_not_a_list", R"({"result": "success", "streams": {}})", false},
        BodyCase{"stream_missing_name",
                 streams_body(R"({"stream_id": 1, "description": "", "date_created": 0})"), false},
        BodyCase{"stream_id_as_text",
                 streams_body(R"({"stream_id": "1", "name": "a", "description": "",
                   "date_created": 0})"),
                 false},
        BodyCase{"stream_id_with_fraction",
                 streams_body(R"({"stream_id": 1.0, "name": "a", "description": "",
                   "date_created": 0})"),
                 false},
        BodyCase{"stream_id_beyond_i64",
                 streams_body(R"({"stream_id": 9223372036854775808, "name": "a",
                   "description": "", "date_created": 0})"),
                 false},
        BodyCase{"stream_id_null",
                 streams_body(R"({"stream_id": null, "name": "a", "description": "",
                   "date_created": 0})"),
                 false},
        BodyCase{"flag_null", streams_body(R"({"stream_id": 1, "name": "a", "description": "",
                   "date_created": 0, "invite_only": null})"),
                 false},
        BodyCase{"flag_as_number", streams_body(R"({"stream_id": 1, "name": "a", "description": "",
                   "date_created": 0, "is_web_public": 1})"),
                 false},
        BodyCase{"description_null",
                 streams_body(R"({"stream_id": 1, "name": "a", "description": null,
                   "date_created": 0})"),
                 false},
        BodyCase{"stream_not_an_object", streams_body("[1, \"a\"]"), false},
        BodyCase{"malformed", R"({"result": "success", "streams": [)", false},
        BodyCase{"trailing_text", R"({"result": "success", "streams": []} x)", false},
        BodyCase{"empty", "", false},
        BodyCase{"bad_utf8", "{\"result\": \"\xff\", \"streams\": []}", false},
        // A key given twice is refused wherever it stands, even where no
        // record reads it.
        BodyCase{"streams_twice", R"({"result": "success", "streams": [], "streams": []})", false},
        BodyCase{"stream_name_twice",
                 streams_body(R"({"stream_id": 1, "name": "a", "name": "b", "description": "",
                   "date_created": 0})"),
                 false},
        BodyCase{"unread_key_twice",
                 R"({"result": "success", "streams": [], "extra": {"a": 1, "a": 2}})", false}),
    [](const auto& info) { return info.param.name; });

TEST(ZulipRecords, StreamDefaultsAndPageForm) {
  auto read = read_response<GetStreamsResponse>(streams_body(kStream));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->streams.size(), 1u);
  const ZulipStream& stream = read->streams[0];
  EXPECT_FALSE(stream.invite_only);
  EXPECT_FALSE(stream.is_web_public);
  EXPECT_FALSE(stream.is_announcement_only);
  EXPECT_FALSE(stream.first_message_id);
  EXPECT_EQ(dump(to_json(stream)),
            R"({"stream_id":1,"name":"general","description":"Everyone","invite_only":false,)"
            R"("is_web_public":false,"date_created":1690000000,"first_message_id":null,)"
            R"("is_announcement_only":false})");
}

// A stream of an older server, which does not say when the stream was made,
// goes to the page with that left empty, as first_message_id is.
TEST(ZulipRecords, StreamOfAnOlderServerHasNoCreationDate) {
  auto read = read_response<GetStreamsResponse>(
      streams_body(R"({"stream_id": 2, "name": "old", "description": "from 3.4"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(dump(to_json(read->streams.at(0))),
            R"({"stream_id":2,"name":"old","description":"from 3.4","invite_only":false,)"
            R"("is_web_public":false,"date_created":null,"first_message_id":null,)"
            R"("is_announcement_only":false})");
}

TEST(ZulipRecords, StreamWithEveryKeyKeepsValues) {
  auto read = read_response<GetStreamsResponse>(streams_body(
      R"({"is_announcement_only": true, "first_message_id": 44, "date_created": 5,
          "is_web_public": true, "invite_only": true, "description": "d", "name": "n",
          "stream_id": 3})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(dump(to_json(read->streams.at(0))),
            R"({"stream_id":3,"name":"n","description":"d","invite_only":true,)"
            R"("is_web_public":true,"date_created":5,"first_message_id":44,)"
            R"("is_announcement_only":true})");
}

class MessagesBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(MessagesBodies, ReadOrFailWhole) {
  auto read = read_response<GetMessagesResponse>(GetParam().body);
  EXPECT_EQ(read.has_value(), GetParam().reads) << (read ? "read" : read.error());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesBodies,
    ::testing::Values(
        BodyCase{"with_content", messages_body(R"(, "content": "<p>hi</p>")"), true},
        BodyCase{"without_content", messages_body(""), false},
        BodyCase{"content_null", messages_body(R"(, "content": null)"), false},
        BodyCase{"stream_id_null", messages_body(R"(, "content": "", "stream_id": null)"), true},
        BodyCase{"reactions_null", messages_body(R"(, "content": "", "reactions": null)"), false},
        BodyCase{"reaction_missing_user",
                 messages_body(R"(, "content": "", "reactions": [{"emoji_name": "smile",
                   "emoji_code": "1f604", "reaction_type": "unicode_emoji"}])"),
                 false},
        BodyCase{"reaction_complete",
                 messages_body(R"(, "content": "", "reactions": [{"emoji_name": "smile",
                   "emoji_code": "1f604", "reaction_type": "unicode_emoji", "user_id": 8,
                   "user": {"id": 8}}])"),
                 true},
        BodyCase{"missing_messages", R"({"result": "success"})", false},
        BodyCase{"content_twice", messages_body(R"(, "content": "a", "content": "b")"), false}),
    [](const auto& info) { return info.param.name; });

TEST(ZulipRecords, MessagePageFormWithAndWithoutOptionalParts) {
  auto read = read_response<GetMessagesResponse>(
      R"({"result": "success", "messages": [
          {"id": 12, "sender_id": 8, "sender_full_name": "Ada", "sender_email": "a@x",
           "timestamp": 1700000000, "content": "<p>hi</p>", "subject": "t", "type": "private"},
          {"id": 13, "sender_id": 9, "sender_full_name": "Bob", "sender_email": "b@x",
           "timestamp": 1700000001, "content": "c", "subject": "t", "type": "stream",
           "stream_id": 4, "reactions": [{"user_id": 8, "reaction_type": "unicode_emoji",
           "emoji_code": "1f44d", "emoji_name": "thumbs_up"}]}]})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->messages.size(), 2u);
  EXPECT_EQ(dump(to_json(read->messages[0])),
            R"({"id":12,"sender_id":8,"sender_full_name":"Ada","sender_email":"a@x",)"
            R"("timestamp":1700000000,"content":"<p>hi</p>","subject":"t","type":"private",)"
            R"("stream_id":null,"reactions":[]})");
  EXPECT_EQ(dump(to_json(read->messages[1])),
            R"({"id":13,"sender_id":9,"sender_full_name":"Bob","sender_email":"b@x",)"
            R"("timestamp":1700000001,"content":"c","subject":"t","type":"stream",)"
            R"("stream_id":4,"reactions":[{"emoji_name":"thumbs_up","emoji_code":"1f44d",)"
            R"("reaction_type":"unicode_emoji","user_id":8}]})");
}

TEST(ZulipRecords, SendReplyNeedsEveryKey) {
  auto full = read_response<SendMessageResponse>(R"({"id": 42, "msg": "", "result": "success"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, 42);
  for (const char* body : {R"({"msg": "", "result": "success"})", R"({"id": 42, "result": "s"})",
                           R"({"id": 42, "id": 43, "msg": "", "result": "success"})",
                           R"({"id": 42, "msg": ""})", R"({"id": "42", "msg": "", "result": ""})"})
    EXPECT_FALSE(read_response<SendMessageResponse>(body)) << body;
}

TEST(ZulipRecords, AnyJsonValueReadsButNotMalformedOrTooDeep) {
  for (const char* body : {"{}", "[]", "null", "17", R"({"result": "success", "msg": ""})"})
    EXPECT_TRUE(read_response<SortedJson>(body)) << body;
  for (const char* body : {"", "{", "nul", "{} {}", R"({"result": "success", "result": "error"})"})
    EXPECT_FALSE(read_response<SortedJson>(body)) << body;
  EXPECT_TRUE(read_response<SortedJson>(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(read_response<SortedJson>(std::string(5000, '[') + std::string(5000, ']')));
}

TEST(ZulipRecords, FailureNamesTheKey) {
  auto read = read_response<GetMessagesResponse>(messages_body(""));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "missing field `content`");
}

}  // namespace
}  // namespace ovex::plinkor::zulip
