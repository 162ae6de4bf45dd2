/*
 * Fixes the JSON form of the records and the words in which a bad one is refused. Records go out
 * through to_json and dump and come back by two routes: the read_ functions take Json that is
 * already parsed, while the parse_ functions take the text itself and are stricter. Many expected
 * strings are compared whole, so the order of keys, null for an absent value and the digits of a
 * number are part of what is checked. The last test stands apart and covers the adding of counters
 * at their limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plinkor/models.h"
#include "plinkor/record_reader.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

using testing::at;
using testing::id;

// Lower case with hyphens is the form the writer gives, so these same digits appear in the
// expected texts; the reader tests spell some of them in other accepted forms.
constexpr std::string_view kA = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kB = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view kC = "01234567-89ab-4def-8123-456789abcdef";

// The optional fields stay unset, so each must be written as null. The quotes in the title need
// escaping and the score is negative, which puts both into every text made from this post.
Post sample_post() {
  Post post;
  post.id = id(kA);
  post.community_id = id(kB);
  post.author_id = id(kC);
  post.post_type = PostType::Link;
  post.title = "Hello \"world\"";
  post.vote_score = -3;
  post.comment_count = 7;
  post.created_at = at("2024-05-01T12:00:00Z");
  return post;
}

TEST(RecordJson, EveryRecordIsWrittenCompactInDeclarationOrder) {
  User user;
  user.id = id(kA);
  user.username = "ann";
  user.bio = "b";
  // The two ends of a byte's range; bytes are written as an array of numbers, here [0,255].
  user.neural_genome = std::vector<std::uint8_t>{0, 255};
  user.reputation = 5;
  // A quarter of a second, to be written as .250 with its last zero kept.
  user.created_at = at("2024-05-01T12:00:00.250Z");
  user.is_admin = false;

  Community community;
  community.id = id(kB);
  community.name = "c";
  community.member_count = 2;
  community.created_at = at("2024-05-01T12:00:00Z");

  // The same post with its optional fields filled in, so that the two expected texts show each of
  // them both as null and as a value.
  Post full = sample_post();
  full.content = "body";
  full.url = "https://x.example/";
  // 0.55 has no exact float. Widened to a double it would print as 0.5500000119 and so on; the
  // writer must give the shortest digits that name the float, 0.55, and keep the .0 of 1.0.
  full.neural_embedding = std::vector<float>{1.0f, 0.55f};
  full.author_username = "ann";
  full.community_name = "c";

  Comment comment;
  comment.id = id(kA);
  comment.post_id = id(kB);
  comment.parent_id = id(kC);
  comment.author_id = id(kB);
  comment.content = "hi";
  comment.vote_score = 1;
  comment.depth = 2;
  comment.created_at = at("2024-05-01T12:00:00.000001Z");

  Interaction interaction{id(kA), InteractionType::Share, 1500, at("2024-05-01T12:00:00Z")};

  // The NaN is the exploration rate. JSON has no way to write it, so null is expected in its
  // place.
  NeuralStats stats{200, 50, 0.3f, 0.064f, std::numeric_limits<float>::quiet_NaN(), 1, 1.0f};

  struct Case {
    Json json;
    std::string expected;
  };
  // The last two cases are the edges: a missing record is written as null, but an empty list as []
  // and not as null.
  const Case cases[] = {
      {to_json(user),
       R"({"id":"11111111-2222-4333-8444-555555555555","username":"ann","display_name":null,)"
       R"("bio":"b","avatar_url":null,"neural_genome":[0,255],"reputation":5,)"
       R"("created_at":"2024-05-01T12:00:00.250Z","is_admin":false,"is_super_admin":null})"},
      {to_json(community),
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","name":"c","description":null,)"
       R"("member_count":2,"neural_moderator":null,"created_at":"2024-05-01T12:00:00Z"})"},
      {to_json(sample_post()),
       R"({"id":"11111111-2222-4333-8444-555555555555",)"
       R"("community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("author_id":"01234567-89ab-4def-8123-456789abcdef","post_type":"link",)"
       R"("title":"Hello \"world\"","content":null,"url":null,"vote_score":-3,)"
       R"("comment_count":7,"neural_embedding":null,"created_at":"2024-05-01T12:00:00Z",)"
       R"("author_username":null,"community_name":null})"},
      {to_json(full),
       R"({"id":"11111111-2222-4333-8444-555555555555",)"
       R"("community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("author_id":"01234567-89ab-4def-8123-456789abcdef","post_type":"link",)"
       R"("title":"Hello \"world\"","content":"body","url":"https://x.example/",)"
       R"("vote_score":-3,"comment_count":7,"neural_embedding":[1.0,0.55],)"
       R"("created_at":"2024-05-01T12:00:00Z","author_username":"ann","community_name":"c"})"},
      {to_json(comment),
       R"({"id":"11111111-2222-4333-8444-555555555555",)"
       R"("post_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("parent_id":"01234567-89ab-4def-8123-456789abcdef",)"
       R"("author_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","content":"hi","vote_score":1,)"
       R"("depth":2,"created_at":"2024-05-01T12:00:00.000001Z","author_username":null})"},
      {to_json(interaction),
       R"({"target_id":"11111111-2222-4333-8444-555555555555","interaction_type":"share",)"
       R"("duration_ms":1500,"timestamp":"2024-05-01T12:00:00Z"})"},
      {to_json(stats),
       R"({"total_neurons":200,"total_synapses":50,"avg_firing_rate":0.3,)"
       R"("learning_rate":0.064,"exploration_rate":null,"generation":1,"fitness":1.0})"},
      {to_json(std::optional<Post>{}), "null"},
      {to_json(std::vector<Community>{}), "[]"},
  };
  // Comparing the whole text also catches stray spaces and any key out of order.
  for (const auto& c : cases) EXPECT_EQ(dump(c.json), c.expected);
}

// A NaN in the embedding is written as null, yet the reader refuses null where it expects a float.
// Such a post can therefore be written but not read back, and the test holds both halves.
TEST(RecordJson, EmbeddingKeepsShortestFloatsAndNullsNonFinite) {
  Post post = sample_post();
  post.neural_embedding = std::vector<float>{0.5f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
  const std::string text = dump(to_json(post));
  EXPECT_NE(text.find(R"("neural_embedding":[0.5,null,3.0])"), std::string::npos) << text;
  auto back = parse_post(text);
  // Must stop here if the post was read after all, because error() below needs a refusal.
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().find("invalid type: null, expected f32"), std::string::npos)
      << back.error();
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing. So .120 stays as it is and
// does not become .12, and a fraction of nothing but zeros goes away together with its point.
TEST(RecordJson, TimestampFractionsUseTheFewestExactDigits) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-01-01T00:00:00.120Z", "2024-01-01T00:00:00.120Z"},
      {"2024-01-01T00:00:00.000001Z", "2024-01-01T00:00:00.000001Z"},
      {"2024-01-01T00:00:00.000000000Z", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456789Z"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(format_rfc3339(at(in)), out) << in;
}

TEST(RecordReader, CommentWithOnlyRequiredKeysAndAnOffsetIsReadInUtc) {
  // The ids come in upper case and in braces, the time has a space in place of the T, and
  // parent_id and author_username are left out.
  auto comment = read_comment(Json::parse(R"({
      "id": "11111111-2222-4333-8444-555555555555",
      "post_id": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
      "author_id": "{01234567-89ab-4def-8123-456789abcdef}",
      "content": "c", "vote_score": 0, "depth": 0,
      "created_at": "2024-01-01 10:00:00+02:00"})"));
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_FALSE(comment->parent_id);
  EXPECT_FALSE(comment->author_username);
  // Writing the comment again shows the normal form: 10:00 at +02:00 becomes 08:00 in UTC, the ids
  // are lower case without braces, and the missing parent is an explicit null.
  const std::string text = dump(to_json(*comment));
  EXPECT_NE(text.find(R"("created_at":"2024-01-01T08:00:00Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("post_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")"), std::string::npos);
  EXPECT_NE(text.find(R"("author_id":"01234567-89ab-4def-8123-456789abcdef")"), std::string::npos);
  EXPECT_NE(text.find(R"("parent_id":null)"), std::string::npos);
}

TEST(RecordReader, CreatePostRequestForms) {
  // The quotes are part of the string, since it is pasted into an array as a JSON value. The
  // urn:uuid: prefix is one more accepted spelling of a UUID.
  const std::string community = "\"urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\"";
  // The array form goes by position: community, type, title, content, url. An absent value in the
  // middle still needs its null.
  auto array = read_create_post_request(
      Json::parse("[" + community + R"(,"link","t",null,"https://u.example/"])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->community_id, id(kB));
  EXPECT_EQ(array->post_type, PostType::Link);
  EXPECT_FALSE(array->content);
  EXPECT_EQ(array->url, "https://u.example/");

  // The object form shows three freedoms at once: an id without hyphens, a post type given as an
  // object whose one key has the value null, and an unknown key that is skipped. The missing url
  // reads as absent.
  auto object = read_create_post_request(Json::parse(
      R"({"community_id":"aaaaaaaabbbb4ccc8dddeeeeeeeeeeee","post_type":{"video":null},)"
      R"("title":"t","extra":[1,2],"content":"x"})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->post_type, PostType::Video);
  EXPECT_EQ(object->content, "x");
  EXPECT_FALSE(object->url);
}

// The messages are compared whole, so changing the wording of a refusal breaks this test.
TEST(RecordReader, RefusalsNameTheFault) {
  struct Case {
    const char* json;
    std::string expected;
  };
  const std::string c = R"("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")";
  // A wrong type is reported ahead of missing fields: {"title":5} complains of the 5, although
  // community_id is missing as well, while {} names community_id. In array form all five places
  // are needed, even the optional last one, so four elements are refused. Names of post types are
  // matched by case, and null is no title.
  const Case post_requests[] = {
      {R"({"community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","post_type":"text"})",
       "missing field `title`"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({})", "missing field `community_id`"},
      {R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","link","t",null])",
       "invalid length 4, expected struct CreatePostRequest with 5 elements"},
      {R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","link","t",null,null,1])",
       "invalid length 6, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct CreatePostRequest"},
      {R"({"community_id":"abc","post_type":"text","title":"t"})",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {R"({"community_id":7,"post_type":"text","title":"t"})",
       "invalid type: integer `7`, expected a UUID string"},
      {R"({"community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","post_type":"Text","title":"t"})",
       "unknown variant `Text`, expected one of `text`, `link`, `image`, `video`"},
      {R"({"community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","post_type":{"text":1},"title":"t"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","post_type":5,"title":"t"})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"community_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","post_type":"text","title":null})",
       "invalid type: null, expected a string"},
  };
  // ASSERT ends the test at the first text that is wrongly accepted, as there would be no error to
  // read; a mere difference in wording lets the loop go on.
  for (const auto& item : post_requests) {
    auto read = read_create_post_request(Json::parse(item.json));
    ASSERT_FALSE(read) << item.json;
    EXPECT_EQ(read.error(), item.expected) << item.json;
  }

  // With two choices the message says "`post` or `comment`"; from more it says "one of" and lists
  // them.
  EXPECT_EQ(read_vote_target(Json("Post")).error(),
            "unknown variant `Post`, expected `post` or `comment`");
  EXPECT_EQ(read_feed_algorithm(Json("Hot")).error(),
            "unknown variant `Hot`, expected one of `hot`, `new`, `top`, `neural`, `resonance`");
  // The object form of such a value must have exactly one key, so two valid names together are
  // refused.
  EXPECT_EQ(read_interaction_type(Json::parse(R"({"view":null,"click":null})")).error(),
            "invalid value: map, expected map with a single key");

  // The first text leaves out duration_ms as well, but only the timestamp is reported, since a
  // duration is optional. A negative integer has the right type and a bad value, whereas 1.5
  // already has the wrong type. The year 9999 is well formed and still refused as out of range.
  const Case interactions[] = {
      {R"({"target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","interaction_type":"view"})",
       "missing field `timestamp`"},
      {R"({"target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","interaction_type":"view",)"
       R"("duration_ms":-5,"timestamp":"2024-01-01T00:00:00Z"})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","interaction_type":"view",)"
       R"("duration_ms":1.5,"timestamp":"2024-01-01T00:00:00Z"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","interaction_type":"view",)"
       R"("timestamp":"yesterday"})",
       "premature end of input"},
      {R"({"target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","interaction_type":"view",)"
       R"("timestamp":"9999-01-01T00:00:00Z"})",
       "input is out of range"},
  };
  for (const auto& item : interactions) {
    auto read = read_interaction(Json::parse(item.json));
    ASSERT_FALSE(read) << item.json;
    EXPECT_EQ(read.error(), item.expected) << item.json;
  }

  // Starts from a valid post and spoils one field, so nothing else can be the cause of the
  // refusal.
  Json post = to_json(sample_post());
  // The highest 32-bit value is 2147483647. A larger number must be refused when read, not cut
  // down to fit.
  post["vote_score"] = 3000000000LL;
  EXPECT_EQ(read_post(post).error(), "invalid value: integer `3000000000`, expected i32");
}

TEST(RecordReader, InteractionWithoutDurationReadsAsAbsent) {
  // One record in object form without a duration and one in array form, whose places are target,
  // type, duration and timestamp; a list may mix the two.
  auto read = read_interactions(Json::parse(
      R"([{"target_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","interaction_type":"share",)"
      R"("timestamp":"2024-01-01T00:00:00Z"},)"
      R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","click",20,"2024-01-01T00:00:00Z"]])"));
  ASSERT_TRUE(read) << read.error();
  // Must hold before the elements are indexed below.
  ASSERT_EQ(read->size(), 2u);
  EXPECT_FALSE((*read)[0].duration_ms);
  EXPECT_EQ((*read)[1].duration_ms, 20u);
  EXPECT_EQ((*read)[1].interaction_type, InteractionType::Click);
}

TEST(RecordTextReader, RoundTripsWhatTheWriterWrites) {
  Post post = sample_post();
  // Text outside ASCII has to come through writing and reading unchanged.
  post.content = "ünïcode ✓";
  // 0.1 has no exact float, so this also checks that the short digits written lead back to the
  // same float.
  post.neural_embedding = std::vector<float>{0.1f, -2.5f};
  auto back = parse_post(dump(to_json(post)));
  ASSERT_TRUE(back) << back.error();
  // The records are compared by their written text, which covers each field that is written.
  EXPECT_EQ(dump(to_json(*back)), dump(to_json(post)));

  // The fields not set here keep their defaults, and those have to be read back as well.
  Comment comment;
  comment.id = id(kA);
  comment.post_id = id(kB);
  comment.author_id = id(kC);
  comment.created_at = at("2024-01-01T00:00:00Z");
  auto comment_back = parse_comment(dump(to_json(comment)));
  ASSERT_TRUE(comment_back) << comment_back.error();
  EXPECT_EQ(dump(to_json(*comment_back)), dump(to_json(comment)));

  // The single values have text readers too, which take either the plain name or the object form
  // with null.
  EXPECT_EQ(parse_vote_target(R"("comment")"), VoteTarget::Comment);
  EXPECT_EQ(parse_post_type(R"({"image":null})"), PostType::Image);
  EXPECT_EQ(parse_interaction_type(R"("vote")"), InteractionType::Vote);
}

TEST(RecordTextReader, IsStricterThanTheArgumentReader) {
  const std::string post = dump(to_json(sample_post()));
  // Dropping the closing brace lets a second title be added as the last key. It is an error;
  // neither of the two values wins.
  const std::string duplicated = post.substr(0, post.size() - 1) + R"(,"title":"again"})";
  auto dup = parse_post(duplicated);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `title`");

  // The text has three lines, and the position given is that of the closing brace: only there is
  // it certain that post_id will not come.
  auto missing = parse_comment("{\n  \"id\": \"11111111-2222-4333-8444-555555555555\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `post_id` at line 3 column 1");

  // The record has four places, so the fifth element is too many. The text reader calls it
  // trailing characters and adds a position.
  auto longer = parse_interaction(
      R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","view",null,"2024-01-01T00:00:00Z",1])");
  ASSERT_FALSE(longer);
  // rfind with position 0 tests only whether the message starts with these words; the column after
  // them is left open.
  EXPECT_EQ(longer.error().rfind("trailing characters at line 1 column ", 0), 0u) << longer.error();

  // The text has an opening quote but no closing one, so it is not JSON at all and the error is
  // one of syntax, not of an unknown name.
  auto syntax = parse_vote_target("\"post");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("parse error"), std::string::npos) << syntax.error();
}

// A sum beyond the range stops at the limit instead of wrapping round: max + 1 stays max, and min
// - 128 stays min.
TEST(Counters, SaturateAtTheThirtyTwoBitLimits) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(saturating_add(max, 1), max);
  EXPECT_EQ(saturating_add(min, -128), min);
  // Being at the limit does not make a counter stick: max - 2 is within the range and must come
  // out exact.
  EXPECT_EQ(saturating_add(max, -2), max - 2);
  EXPECT_EQ(saturating_add(-5, 3), -2);
}

}  // namespace
}  // namespace ovex::plinkor
