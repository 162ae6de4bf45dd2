/*
 * Pins down the JSON form of the messages peers exchange: which texts decode_sync_message takes,
 * which it refuses and in what words, and what encode_sync_message writes back. The helpers paste
 * raw JSON into a fixed frame, so a case can put a wrong type or a broken form exactly where it
 * wants it. The reader tests go from text to message, largely through one table of cases. The
 * writer tests mostly go on from there back to text, and compare it with the text they began with
 * or with its normal form.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "plinkor/p2p/sync_messages.h"

namespace ovex::plinkor {
namespace {

// Both are in lower case with hyphens, the form the writer gives a UUID, so they can stand in
// expected output as well as in input.
constexpr const char* kU1 = "11111111-2222-4333-8444-555555555555";
constexpr const char* kU2 = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The body goes in as raw JSON, not as a quoted string, so the same helper serves the object form,
// the array form and broken bodies.
std::string vote(const std::string& body) {
  return R"({"VoteCast":)" + body + "}";
}
// The value is pasted as it stands: 1.0 arrives as a floating-point number, and a caller who wants
// a JSON string must bring the quotes along.
std::string vote_object(const std::string& value) {
  return vote(std::string(R"({"user_id":")") + kU1 + R"(","target_id":")" + kU2 +
              R"(","target_type":"post","value":)" + value + "}");
}
// nested(2) gives [[]], that is, one level of depth for each count. The depth cases below rely on
// this to land exactly on the limit and one past it.
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Skipping unknown keys costs time in proportion to the text: read whole with
// the library's own parser, 400k of them took minutes.
TEST(SyncMessageReader, SkipsHundredsOfThousandsOfUnknownKeys) {
  // The object is left open here so that the loop can append keys; the brace added after the loop
  // closes it. The four real fields come first, so their values must survive all the skipping that
  // follows.
  std::string body = std::string(R"({"user_id":")") + kU1 + R"(","target_id":")" + kU2 +
                     R"(","target_type":"comment","value":-3)";
  // The number in the name makes each key different, so none of them is a repeat of another.
  for (int i = 0; i < 400'000; ++i) body += ",\"unknown" + std::to_string(i) + "\":[0]";
  std::string text = vote(body + "}");
  // The reading runs on its own thread so that the wait below can give up on it. Capturing the
  // text by reference holds even then: a future from std::async waits in its destructor for the
  // task to end, and it is destroyed before the text, which was declared earlier.
  auto read = std::async(std::launch::async, [&] { return decode_sync_message(text); });
  // Long enough for a loaded machine; only a reader that is not linear reaches it.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // A future gives its result once; from here on the message is owned by this variable, and the
  // reference taken below points into it.
  auto message = read.get();
  ASSERT_TRUE(message) << message.error();
  const auto& cast = std::get<VoteCast>(*message);
  EXPECT_EQ(cast.value, -3);
  EXPECT_EQ(cast.target_type, VoteTarget::Comment);
}

TEST(SyncMessageReader, AcceptsAndRefusesByTheRules) {
  // A post in object form with its optional fields given as null. It is an object, not a string,
  // so the case that uses it pastes it in without quotes.
  const std::string post =
      std::string(R"({"id":")") + kU1 + R"(","community_id":")" + kU2 + R"(","author_id":")" + kU1 +
      R"(","post_type":"text","title":"t","content":null,"url":null,"vote_score":0,)"
      R"("comment_count":0,"neural_embedding":null,"created_at":"2024-01-01T00:00:00Z",)"
      R"("author_username":null,"community_name":null})";
  // An empty error_fragment means that only the refusal itself is checked, not its words.
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
    std::string error_fragment;
  };
  // The vote value must be an integer from -128 to 127; 1.0 and 1e0 are refused although they are
  // whole numbers. In array form the count of elements must match exactly, one fewer or one more
  // is an error. For the second key, substr drops the outer closing brace so that another member
  // can follow VoteCast. The depth cases count the two enclosing objects as well: 2 + 126 arrays
  // make 128, which is accepted, and 2 + 127 make 129, which is refused.
  const std::vector<Case> cases = {
      {"vote object", vote_object("-1"), true, ""},
      {"vote -128", vote_object("-128"), true, ""},
      {"vote 127", vote_object("127"), true, ""},
      {"vote 128", vote_object("128"), false, "i8"},
      {"vote 1.0", vote_object("1.0"), false, "i8"},
      {"vote 1e0", vote_object("1e0"), false, "i8"},
      {"vote string", vote_object("\"1\""), false, "i8"},
      {"vote array", vote(std::string("[\"") + kU1 + "\",\"" + kU2 + "\",\"post\",1]"), true, ""},
      {"vote short array", vote(std::string("[\"") + kU1 + "\",\"" + kU2 + "\",\"post\"]"), false,
       "struct variant SyncMessage::VoteCast with 4 elements"},
      {"vote long array", vote(std::string("[\"") + kU1 + "\",\"" + kU2 + "\",\"post\",1,2]"),
       false, "fewer elements in array"},
      {"capital target",
       vote(std::string(R"({"user_id":")") + kU1 + R"(","target_id":")" + kU2 +
            R"(","target_type":"Post","value":1})"),
       false, "unknown variant"},
      {"missing value",
       vote(std::string(R"({"user_id":")") + kU1 + R"(","target_id":")" + kU2 +
            R"(","target_type":"post"})"),
       false, "missing field `value`"},
      {"duplicate field",
       vote(std::string(R"({"user_id":")") + kU1 + R"(","user_id":")" + kU1 + R"(","target_id":")" +
            kU2 + R"(","target_type":"post","value":1})"),
       false, "duplicate field `user_id`"},
      {"unknown key skipped",
       vote(std::string(R"({"extra":{"deep":[1,2]},"user_id":")") + kU1 + R"(","target_id":")" +
            kU2 + R"(","target_type":"post","value":1})"),
       true, ""},
      {"bare tag", R"("VoteCast")", false, "struct variant SyncMessage::VoteCast"},
      {"unknown tag", R"({"Vote":{}})", false, "unknown variant"},
      {"lower-case tag", R"({"votecast":{}})", false, "unknown variant"},
      {"no key", "{}", false, "single key"},
      {"second key", vote_object("1").substr(0, vote_object("1").size() - 1) + R"(,"x":1})", false,
       ""},
      {"trailing text", vote_object("1") + " x", false, ""},
      {"white space", " \n" + vote_object("1") + " \t", true, ""},
      {"not an object body", R"({"VoteCast":5})", false, "struct variant SyncMessage::VoteCast"},
      {"update empty changes",
       std::string(R"({"PostUpdated":{"post_id":")") + kU1 + R"(","changes":{}}})", true, ""},
      {"update without changes", std::string(R"({"PostUpdated":{"post_id":")") + kU1 + R"("}})",
       false, "missing field `changes`"},
      {"update as arrays", std::string(R"({"PostUpdated":[")") + kU1 + R"(",["t",null]]})", true,
       ""},
      {"update one-element array", std::string(R"({"PostUpdated":[")") + kU1 + R"(",["t"]]})",
       false, "struct PostUpdate"},
      {"update duplicate title",
       std::string(R"({"PostUpdated":{"post_id":")") + kU1 +
           R"(","changes":{"title":"a","title":"b"}}})",
       false, "duplicate field `title`"},
      {"update with its edit time",
       std::string(R"({"PostUpdated":{"post_id":")") + kU1 +
           R"(","changes":{"title":"a","content":"b","edited_at":"2024-05-01T10:00:00Z"}}})",
       true, ""},
      {"update with a bad edit time",
       std::string(R"({"PostUpdated":{"post_id":")") + kU1 +
           R"(","changes":{"title":"a","content":"b","edited_at":5}}})",
       false, "RFC 3339"},
      {"post created", R"({"PostCreated":{"post":)" + post + R"(,"author_id":")" + kU1 + "\"}}",
       true, ""},
      {"post created bad post",
       std::string(R"({"PostCreated":{"post":{},"author_id":")") + kU1 + "\"}}", false,
       "missing field"},
      {"neural empty",
       std::string(R"({"NeuralProfileUpdated":{"user_id":")") + kU1 + R"(","interactions":[]}})",
       true, ""},
      {"neural not array",
       std::string(R"({"NeuralProfileUpdated":{"user_id":")") + kU1 + R"(","interactions":{}}})",
       false, ""},
      {"bad uuid",
       R"({"VoteCast":{"user_id":"nope","target_id":"nope","target_type":"post","value":1}})",
       false, "UUID"},
      {"depth 128",
       R"({"VoteCast":{"x":)" + nested(126) + R"(,"user_id":")" + kU1 + R"(","target_id":")" + kU2 +
           R"(","target_type":"post","value":1}})",
       true, ""},
      {"depth 129",
       R"({"VoteCast":{"x":)" + nested(127) + R"(,"user_id":")" + kU1 + R"(","target_id":")" + kU2 +
           R"(","target_type":"post","value":1}})",
       false, "recursion limit exceeded"},
  };
  // The checks are EXPECT, not ASSERT, so one failing case does not hide those after it; the name
  // in the output tells which it was.
  for (const auto& c : cases) {
    auto read = decode_sync_message(c.text);
    // error() may be asked for only when there is no value, hence the choice inside the message.
    EXPECT_EQ(read.has_value(), c.accepted) << c.name << ": " << (read ? "" : read.error());
    if (!read && !c.error_fragment.empty())
      EXPECT_NE(read.error().find(c.error_fragment), std::string::npos)
          << c.name << ": " << read.error();
  }
}

// The array form carries the fields by position: user_id, target_id, target_type, value.
TEST(SyncMessageReader, ArrayAndObjectFormsReadAlike) {
  auto a = decode_sync_message(vote_object("1"));
  auto b = decode_sync_message(vote(std::string("[\"") + kU1 + "\",\"" + kU2 + "\",\"post\",1]"));
  ASSERT_TRUE(a && b);
  // The messages are compared through their written text, so a difference in a written field shows
  // up here.
  EXPECT_EQ(*encode_sync_message(*a), *encode_sync_message(*b));
  // Comparing the two with each other would also pass if both were written wrongly in the same
  // way, so the text itself is fixed too: the object form is written, whichever form was read.
  EXPECT_EQ(*encode_sync_message(*a), std::string(R"({"VoteCast":{"user_id":")") + kU1 +
                                          R"(","target_id":")" + kU2 +
                                          R"(","target_type":"post","value":1}})");
}

TEST(SyncMessageWriter, AbsentChangesAndUuidFormsRoundTrip) {
  // The id is in braces and upper case, and content is missing altogether while title is null.
  auto read = decode_sync_message(
      R"({"PostUpdated":{"post_id":"{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}","changes":{"title":null}}})");
  ASSERT_TRUE(read) << read.error();
  const auto& update = std::get<PostUpdated>(*read);
  // A null and a missing key read alike, as an absent value.
  EXPECT_FALSE(update.changes.title);
  EXPECT_FALSE(update.changes.content);
  // Absent title and content are written as null rather than left out, and the id comes back in
  // lower case with hyphens and no braces.
  EXPECT_EQ(*encode_sync_message(*read), std::string(R"({"PostUpdated":{"post_id":")") + kU2 +
                                             R"(","changes":{"title":null,"content":null}}})");
  // The same id as 32 hex digits without hyphens, with an empty changes object.
  auto simple = decode_sync_message(
      R"({"PostUpdated":{"post_id":"aaaaaaaabbbb4ccc8dddeeeeeeeeeeee","changes":{}}})");
  ASSERT_TRUE(simple) << simple.error();
  EXPECT_EQ(std::get<PostUpdated>(*simple).post_id.to_string(), kU2);
}

TEST(SyncMessageWriter, AnEditTimeRoundTripsAndIsLeftOutWhenAbsent) {
  // The fraction ends in its ninth digit, so a time kept only to the microsecond would lose the 1
  // and fail the comparison.
  const std::string text = std::string(R"({"PostUpdated":{"post_id":")") + kU1 +
                           R"(","changes":{"title":"a","content":"b","edited_at":")" +
                           "2024-05-01T10:00:00.000000001Z" + R"("}}})";
  auto read = decode_sync_message(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<PostUpdated>(*read).changes.edited_at,
            *parse_rfc3339("2024-05-01T10:00:00.000000001Z"));
  // The text must come back byte for byte, which also fixes the order of the keys: edited_at after
  // title and content.
  EXPECT_EQ(*encode_sync_message(*read), text);
  // The array form of the changes has just two places, title and content, so a message read from
  // it has no edit time.
  auto arrays =
      decode_sync_message(std::string(R"({"PostUpdated":[")") + kU1 + R"(",["t",null]]})");
  ASSERT_TRUE(arrays);
  EXPECT_FALSE(std::get<PostUpdated>(*arrays).changes.edited_at);
}

// The author's key and signature travel beside the other fields, both or
// neither, each exactly its length in Base64; a message without them reads
// and writes as before.
TEST(SyncMessageWriter, AuthorKeyAndSignatureRoundTripBothOrNeither) {
  // In Base64, 43 characters and one "=" stand for 32 bytes, and 86 characters and two "=" for 64
  // bytes. The padding is added where the texts are put together.
  const std::string key(43, 'A'), signature(86, 'A');
  // The changes object is closed but the two around it are still open, so that further fields can
  // be appended; each text built from this ends with the two missing braces.
  const std::string body = std::string(R"({"PostUpdated":{"post_id":")") + kU1 +
                           R"(","changes":{"title":"a","content":"b"})";
  const std::string with =
      body + R"(,"author_key":")" + key + R"(=","signature":")" + signature + R"(=="}})";
  auto read = decode_sync_message(with);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(std::get<PostUpdated>(*read).authorship);
  EXPECT_EQ(*encode_sync_message(*read), with);
  // With neither field the message is accepted and simply has no authorship; the writer then
  // leaves both keys out instead of writing null.
  auto without = decode_sync_message(body + "}}");
  ASSERT_TRUE(without);
  EXPECT_FALSE(std::get<PostUpdated>(*without).authorship);
  EXPECT_EQ(*encode_sync_message(*without), body + "}}");
  // In turn: a key without a signature, a signature without a key, a key of only 3 bytes beside a
  // signature of the right length, and a signature that is a number instead of a string.
  for (const std::string& refused : {
           body + R"(,"author_key":")" + key + R"(="}})",
           body + R"(,"signature":")" + signature + R"(=="}})",
           body + R"(,"author_key":"AAAA","signature":")" + signature + R"(=="}})",
           body + R"(,"author_key":")" + key + R"(=","signature":7}})",
       })
    EXPECT_FALSE(decode_sync_message(refused)) << refused;
}

TEST(SyncMessageWriter, InvalidTextFailsToSerialize) {
  // The byte 0xFF cannot occur in UTF-8, so no valid JSON string can hold this title. The writer
  // has to report that as an error in its result.
  PostUpdated update{*Uuid::parse(kU1), {std::string("\xff"), std::nullopt}};
  EXPECT_FALSE(encode_sync_message(update));
}

}  // namespace
}  // namespace ovex::plinkor
