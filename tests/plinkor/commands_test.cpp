/*
 * Calls the community commands with JSON arguments through a router, as a page would, and compares
 * the JSON or error text that comes back. The commands find their services in the slots of a
 * shared AppState, which start empty, so a test first decides what to fill: the store and the
 * engines together, a recording node or sync engine, or an identity. A command's steps show in
 * which error wins: unreadable arguments come first, then malformed ids, then an empty slot, then
 * what the service itself says. The recording classes keep what was sent to them, and a captured
 * log shows the announcements. The last part starts twice on one folder to check what outlives a
 * start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "browser_data/fixtures.h"
#include "core/log.h"
#include "ipc/test_app.h"
#include "plinkor/app_state.h"
#include "plinkor/commands.h"
#include "plinkor/community_services.h"
#include "plinkor/fixed_identity.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

// Neither id gets a user record in these tests. Posts, votes and comments are still accepted under
// them, so the store does not ask for an existing user. kOther also serves as a community id and
// as the id of a post that does not exist.
constexpr std::string_view kUser = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kOther = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The node and the sync engine are the peer-to-peer side's; these stand in for
// them behind the same interfaces so that the commands' own steps can be seen.
class RecordingNode : public PlinkorOxmIPNode {
 public:
  // A set failure returns before the post is recorded, so sent holds just the posts whose
  // broadcast succeeded.
  boost::asio::awaitable<Result<void>> broadcast_post_created(const Post& post) override {
    if (failure) co_return fail(*failure);
    sent.push_back(post);
    co_return Result<void>{};
  }
  // The count comes from stats, not from peers, so a test that fills peers alone still gets 0
  // here.
  boost::asio::awaitable<std::size_t> connected_peer_count() override { co_return stats.size(); }
  boost::asio::awaitable<std::vector<PeerAddress>> get_peers() override { co_return peers; }
  boost::asio::awaitable<std::vector<std::pair<PeerAddress, std::string>>> get_stats() override {
    co_return stats;
  }
  // peers and stats are filled separately and need not agree; a test can list two peers and give
  // statistics for one.
  std::vector<PeerAddress> peers;
  std::vector<std::pair<PeerAddress, std::string>> stats;
  std::vector<Post> sent;
  // Empty means success. Once set, it fails each later broadcast until the test clears it.
  std::optional<std::string> failure;
};

// Posts and comments go into one list of ids, in the order they were announced. A refused
// announcement leaves no entry.
class RecordingSyncEngine : public SyncEngine {
 public:
  boost::asio::awaitable<Result<void>> broadcast_post(const Post& post) override {
    if (failure) co_return fail(*failure);
    announced.push_back(post.id);
    co_return Result<void>{};
  }
  boost::asio::awaitable<Result<void>> broadcast_comment(const Comment& comment) override {
    if (failure) co_return fail(*failure);
    announced.push_back(comment.id);
    co_return Result<void>{};
  }
  // The total is the length of announced, so it counts posts and comments together and leaves
  // failed calls out.
  boost::asio::awaitable<std::vector<std::pair<std::string, std::uint64_t>>> get_sync_stats()
      override {
    co_return std::vector<std::pair<std::string, std::uint64_t>>{{"total", announced.size()}};
  }
  std::vector<Uuid> announced;
  // While this holds a text, both broadcast methods answer with it as their error.
  std::optional<std::string> failure;
};

// GoogleTest builds a new fixture for each test, so slots filled or users made in one test are not
// there in the next.
class CommunityCommands : public ::testing::Test {
 protected:
  // The state is handed to the app with its slots still empty. Tests fill them later through the
  // same shared pointer, and the commands see the change without registering again.
  CommunityCommands() {
    register_community_commands(harness.router);
    harness.app->state().manage(state);
  }

  // Fills the store, the neural engine, the oscillator network and the search. The peer node, the
  // sync engine and the identity stay empty, and a test that needs one of them sets it itself.
  void fill_slots() {
    *state->db.blocking_write() = std::make_shared<Database>();
    *state->neural_engine.blocking_write() = std::make_shared<AsyncRwLock<NeuralEngine>>();
    *state->neuroresonance.blocking_write() =
        std::make_shared<AsyncRwLock<NeuroResonanceNetwork>>();
    // Two rows of kEmbeddingDimensions values, one per word. Row 0 (hello) has its 1 in column 0
    // and row 1 (world) in column 1, so the two words are at right angles and score 0 against each
    // other. A text with both words scores 1/√2 = 0.7071068 against either one, which the search
    // test relies on.
    std::vector<float> matrix(2 * kEmbeddingDimensions, 0.0f);
    matrix[0] = 1.0f;
    // Row 1 starts at index kEmbeddingDimensions, so this is its column 1.
    matrix[kEmbeddingDimensions + 1] = 1.0f;
    auto model = EmbeddingModel::create({{"hello", 0}, {"world", 1}}, std::move(matrix), {});
    *state->semantic_search.blocking_write() =
        std::make_shared<AsyncRwLock<SemanticSearch>>(std::move(*model));
  }

  // Checks that the router took the command and that a reply came, but hands a command's own error
  // back unjudged, so that tests can compare its text.
  Result<Json> call(const std::string& command, std::string_view args) {
    auto outcome = harness.call(command, args);
    EXPECT_TRUE(outcome.taken) << command;
    EXPECT_TRUE(outcome.reply) << command;
    // The expectation above does not stop the test, so this return keeps the empty reply from
    // being dereferenced below.
    if (!outcome.reply) return fail("no reply");
    return *outcome.reply;
  }

  // The answer as compact text, or "error: " and the error text.
  std::string text(const std::string& command, std::string_view args) {
    // The condition asks whether the command succeeded, not what the value is: a successful JSON
    // null becomes "null", while a failure gets the error prefix.
    auto result = call(command, args);
    return result ? dump(*result) : "error: " + result.error();
  }

  // For calls that must succeed. It uses EXPECT because GoogleTest's ASSERT macros need a function
  // that returns void; after a failure the caller goes on with a null value.
  Json ok(const std::string& command, std::string_view args) {
    auto result = call(command, args);
    EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error());
    return result ? *result : Json();
  }

  ipc::test_support::Harness harness;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

// The 33 are the 32 commands of the next test's table and get_local_user.
TEST_F(CommunityCommands, AllThirtyThreeAreRegistered) {
  EXPECT_EQ(harness.router.registered_count(), 33u);
}

// No slot is filled here, so each command must get through its arguments and stop at the first
// service it looks up.
TEST_F(CommunityCommands, EmptySlotsAnswerTheirLookupTexts) {
  // The id with its JSON quotes already on, ready to be joined into the argument texts.
  const std::string u = "\"" + std::string(kUser) + "\"";
  const std::string post_req = R"({"community_id":)" + u + R"(,"post_type":"text","title":"t"})";
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  };
  const char* db = "Database not initialized";
  const char* neural = "Neural engine not initialized";
  const char* network = "NeuroResonance network not initialized";
  const char* search = "Semantic search not initialized";
  const char* p2p = "P2P network not initialized";
  // The arguments must read correctly and the ids must be well formed, or an earlier check would
  // answer in place of the lookup. broadcast_post is listed under the database although the peer
  // side is empty too, which fixes the order of its lookups.
  const Case cases[] = {
      {"create_user", R"({"username":"a"})", db},
      {"get_user", "{\"id\":" + u + "}", db},
      {"update_user_profile", "{\"id\":" + u + "}", db},
      {"search_users", R"({"query":"","limit":1})", db},
      {"create_community", R"({"req":{"name":"n"}})", db},
      {"get_community", "{\"id\":" + u + "}", db},
      {"list_communities", R"({"limit":1,"offset":0})", db},
      {"search_communities", R"({"query":"","limit":1})", db},
      {"join_community", "{\"communityId\":" + u + ",\"userId\":" + u + "}", db},
      {"get_user_communities", "{\"userId\":" + u + "}", db},
      {"create_post", "{\"req\":" + post_req + ",\"authorId\":" + u + "}", db},
      {"get_post", "{\"id\":" + u + "}", db},
      {"delete_post", "{\"id\":" + u + ",\"authorId\":" + u + "}", db},
      {"get_feed", R"({"algorithm":"hot","limit":1,"offset":0})", db},
      {"get_community_feed", "{\"communityId\":" + u + ",\"limit\":1,\"offset\":0}", db},
      {"search_posts", R"({"query":"","limit":1})", db},
      {"create_comment",
       "{\"req\":{\"post_id\":" + u + ",\"content\":\"c\"},\"authorId\":" + u + "}", db},
      {"get_comments", "{\"postId\":" + u + "}", db},
      {"vote", "{\"userId\":" + u + ",\"targetId\":" + u + ",\"targetType\":\"post\",\"value\":1}",
       db},
      {"broadcast_post", "{\"postId\":" + u + "}", db},
      {"get_connected_peers", "{}", p2p},
      {"get_oxmip_stats", "{}", p2p},
      {"add_document_to_search", R"({"id":"d","content":"c"})", search},
      {"semantic_search", R"({"query":"q","topK":1})", search},
      {"find_similar_documents", R"({"docId":"d","topK":1})", search},
      {"get_neural_stats", "{\"userId\":" + u + "}", neural},
      {"train_neural_profile", "{\"userId\":" + u + ",\"interactions\":[]}", neural},
      {"calculate_resonance", "{\"userA\":" + u + ",\"userB\":" + u + "}", neural},
      {"add_oscillator_to_network", "{\"userId\":" + u + ",\"interests\":[]}", network},
      {"step_neuroresonance_network", R"({"dt":0.1})", network},
      {"get_network_coherence", "{}", network},
      {"get_oscillator_communities", R"({"numCommunities":3})", network},
  };
  // A set of names, so that a command listed twice cannot make up for one left out when the size
  // is compared with 32.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.command, c.args), std::string("error: ") + c.error) << c.command;
    covered.insert(c.command);
  }
  // get_local_user needs the identity before the store: without one it
  // answers null (NoLocalUserWhileTheIdentityIsUnknown).
  EXPECT_EQ(covered.size(), 32u);
}

// The slots stay empty on purpose: an id checked after the lookup would give a "not initialized"
// text instead of the length error.
TEST_F(CommunityCommands, IdsAreCheckedBeforeAnyServiceIsLookedUp) {
  const std::string bad_length =
      "error: invalid length: expected length 32 for simple format, found 3";
  // A well-formed id for the places where the row is about another, broken one.
  const std::string u = "\"" + std::string(kUser) + "\"";
  // In calculate_resonance and join_community the second id is broken too, but has two characters.
  // The "found 3" in the expected text can therefore only come from the first id, "abc", which
  // shows that the first one is reported.
  const std::pair<const char*, std::string> cases[] = {
      {"create_post",
       R"({"req":{"community_id":)" + u + R"(,"post_type":"text","title":"t"},"authorId":"abc"})"},
      {"vote", R"({"userId":"abc","targetId":"zzz","targetType":"post","value":1})"},
      {"calculate_resonance", R"({"userA":"abc","userB":"zz"})"},
      {"join_community", R"({"communityId":"abc","userId":"xx"})"},
      {"get_community_feed", R"({"communityId":"abc","limit":1,"offset":0})"},
      {"get_user", R"({"id":"abc"})"},
      {"get_neural_stats", R"({"userId":"abc"})"},
      {"add_oscillator_to_network", R"({"userId":"abc","interests":[1]})"},
      {"broadcast_post", R"({"postId":"abc"})"},
      {"search_posts", R"({"query":"","limit":1,"authorId":"abc"})"},
  };
  for (const auto& [command, args] : cases) EXPECT_EQ(text(command, args), bad_length) << command;
}

// With empty slots, these texts also show that arguments are read before a service is looked up.
TEST_F(CommunityCommands, ArgumentsThatDoNotReadAreRefusedFirst) {
  const std::string u = "\"" + std::string(kUser) + "\"";
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The rows cover a missing field inside an argument, a missing argument, a variant in the wrong
  // case, numbers outside their type (200 does not fit i8, which ends at 127), and a fraction
  // where a whole number is due. The 5000 row differs: the number reads well as u64 and is refused
  // by a limit of 4096, so its text lacks the "invalid args" opening.
  const Case cases[] = {
      {"create_post",
       R"({"req":{"community_id":)" + u + R"(,"post_type":"text"},"authorId":)" + u + "}",
       "invalid args `req` for command `create_post`: missing field `title`"},
      {"create_post", R"({"authorId":)" + u + "}",
       "invalid args `req` for command `create_post`: missing required key `req`"},
      {"vote", "{\"userId\":" + u + ",\"targetId\":" + u + ",\"targetType\":\"Post\",\"value\":1}",
       "invalid args `targetType` for command `vote`: unknown variant `Post`, expected `post` or "
       "`comment`"},
      {"vote",
       "{\"userId\":" + u + ",\"targetId\":" + u + ",\"targetType\":\"post\",\"value\":200}",
       "invalid args `value` for command `vote`: invalid value: integer `200`, expected i8"},
      {"get_feed", R"({"algorithm":"Hot","limit":1,"offset":0})",
       "invalid args `algorithm` for command `get_feed`: unknown variant `Hot`, expected one of "
       "`hot`, `new`, `top`, `neural`, `resonance`"},
      {"get_feed", R"({"algorithm":"hot","limit":-1,"offset":0})",
       "invalid args `limit` for command `get_feed`: invalid value: integer `-1`, expected u32"},
      {"train_neural_profile",
       "{\"userId\":" + u + ",\"interactions\":[{\"target_id\":" + u +
           ",\"interaction_type\":\"view\"}]}",
       "invalid args `interactions` for command `train_neural_profile`: missing field "
       "`timestamp`"},
      {"train_neural_profile",
       "{\"userId\":" + u + ",\"interactions\":[{\"target_id\":" + u +
           ",\"interaction_type\":\"like\",\"timestamp\":\"2024-01-01T00:00:00Z\"}]}",
       "invalid args `interactions` for command `train_neural_profile`: unknown variant `like`, "
       "expected one of `view`, `click`, `vote`, `comment`, `share`"},
      {"get_oscillator_communities", R"({"numCommunities":1.5})",
       "invalid args `numCommunities` for command `get_oscillator_communities`: invalid type: "
       "floating point `1.5`, expected u64"},
      {"get_oscillator_communities", R"({"numCommunities":5000})",
       "numCommunities too large: 5000 (maximum 4096)"},
      {"semantic_search", R"({"query":"q","topK":-2})",
       "invalid args `topK` for command `semantic_search`: invalid value: integer `-2`, expected "
       "u64"},
  };
  // The arguments label a failure, since several rows share a command name.
  for (const auto& c : cases) EXPECT_EQ(text(c.command, c.args), "error: " + c.error) << c.args;
}

// Follows one user from creation to membership; the later checks depend on the ids returned by the
// earlier calls.
TEST_F(CommunityCommands, UsersAndCommunitiesEndToEnd) {
  fill_slots();
  Json user = ok("create_user", R"({"username":"ann"})");
  const std::string user_id = user["id"];
  // No display name was given, so it reads as null until the update below. The argument is spelled
  // displayName while the reply's field is display_name.
  EXPECT_EQ(user["display_name"], nullptr);
  EXPECT_EQ(user["is_admin"], false);
  EXPECT_EQ(text("update_user_profile", R"({"id":")" + user_id + R"(","displayName":"Ann"})"),
            "null");
  EXPECT_EQ(ok("get_user", R"({"id":")" + user_id + R"("})")["display_name"], "Ann");
  // An id nobody has is a successful null, not an error.
  EXPECT_EQ(text("get_user", "{\"id\":\"" + std::string(kOther) + "\"}"), "null");
  // The capitals in the query show that the search ignores case.
  EXPECT_EQ(ok("search_users", R"({"query":"ANN","limit":5})").size(), 1u);

  Json community = ok("create_community", R"({"req":{"name":"Rust","description":null}})");
  const std::string community_id = community["id"];
  // Creating a community enrols nobody; the join below takes the count from 0 to 1.
  EXPECT_EQ(community["member_count"], 0);
  EXPECT_EQ(text("join_community",
                 R"({"communityId":")" + community_id + R"(","userId":")" + user_id + R"("})"),
            "null");
  EXPECT_EQ(ok("get_community", R"({"id":")" + community_id + R"("})")["member_count"], 1);
  EXPECT_EQ(ok("list_communities", R"({"limit":10,"offset":0})").size(), 1u);
  EXPECT_EQ(ok("search_communities", R"({"query":"rust","limit":10})").size(), 1u);
}

// The steps build on each other: the votes settle the scores the feeds sort by, and the deletion
// comes last because the searches before it still expect the first post.
TEST_F(CommunityCommands, PostsCommentsVotesAndFeedsEndToEnd) {
  fill_slots();
  // No community with this id is created, and posting to it still works.
  const std::string community(kOther);
  auto create = [&](const std::string& title) {
    return ok("create_post", R"({"req":{"community_id":")" + community +
                                 R"(","post_type":"text","title":")" + title +
                                 R"("},"authorId":")" + std::string(kUser) + R"("})");
  };
  // The order of these two calls matters: the "new" feed below must put the second post first.
  Json first = create("first");
  Json second = create("second");
  const std::string first_id = first["id"];
  EXPECT_EQ(first["vote_score"], 0);
  EXPECT_EQ(first["content"], nullptr);
  EXPECT_EQ(first["author_id"], std::string(kUser));

  // Votes on the first post; just the voter and the value change.
  auto vote = [&](std::string_view user, int value) {
    return text("vote", R"({"userId":")" + std::string(user) + R"(","targetId":")" + first_id +
                            R"(","targetType":"post","value":)" + std::to_string(value) + "}");
  };
  // Reads the post again on each call, so the stored score is checked and not merely the reply to
  // the vote.
  auto score = [&] { return ok("get_post", R"({"id":")" + first_id + R"("})")["vote_score"]; };
  // One user has one vote, and a new value replaces the old. kUser's +1 gives 1, the repeat leaves
  // it at 1, and -1 turns it into -1 rather than 0. kOther's +1 then counts once although it is
  // sent twice: -1 + 1 = 0.
  EXPECT_EQ(vote(kUser, 1), "null");
  EXPECT_EQ(score(), 1);
  vote(kUser, 1);
  EXPECT_EQ(score(), 1);
  vote(kUser, -1);
  EXPECT_EQ(score(), -1);
  vote(kOther, 1);
  vote(kOther, 1);
  EXPECT_EQ(score(), 0);

  Json top =
      ok("create_comment", R"({"req":{"post_id":")" + first_id +
                               R"(","content":"c"},"authorId":")" + std::string(kUser) + R"("})");
  // Answers the comment above through parent_id, which puts it at depth 1. Replies count like
  // other comments, so the post's comment_count becomes 2.
  Json reply =
      ok("create_comment", R"({"req":{"post_id":")" + first_id + R"(","parent_id":")" +
                               std::string(top["id"]) + R"(","content":"r"},"authorId":")" +
                               std::string(kUser) + R"("})");
  EXPECT_EQ(reply["depth"], 1);
  EXPECT_EQ(ok("get_comments", R"({"postId":")" + first_id + R"("})").size(), 2u);
  EXPECT_EQ(ok("get_post", R"({"id":")" + first_id + R"("})")["comment_count"], 2);

  Json feed = ok("get_feed", R"({"algorithm":"new","limit":10,"offset":0})");
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[0]["id"], second["id"]);
  // Both posts score 0 by now, so this also fixes how a tie is ordered: the older post comes
  // second. Offset 1 with limit 1 picks exactly that second place.
  EXPECT_EQ(ok("get_feed", R"({"algorithm":"top","limit":1,"offset":1})")[0]["id"], first["id"]);
  EXPECT_EQ(
      ok("get_community_feed", R"({"communityId":")" + community + R"(","limit":10,"offset":0})")
          .size(),
      2u);
  EXPECT_EQ(ok("search_posts", R"({"query":"SECOND","limit":10})").size(), 1u);
  // What a user types is searched as text, "author:" and an id included; a
  // profile names its author apart.
  const std::string typed_author = "author:" + std::string(kUser);
  // kUser has two posts already, so an empty answer proves that the typed text was not taken as an
  // author filter.
  EXPECT_EQ(ok("search_posts", R"({"query":")" + typed_author + R"(","limit":10})").size(), 0u);
  // A post whose title is the typed text itself, so the same query now has one match.
  Json mention = create(typed_author);
  // Gathers the ids in a set, so the comparisons below do not depend on the order of the results.
  const auto ids = [](const Json& posts) {
    std::set<std::string> out;
    for (const auto& post : posts) out.insert(post["id"]);
    return out;
  };
  EXPECT_EQ(ids(ok("search_posts", R"({"query":")" + typed_author + R"(","limit":10})")),
            std::set<std::string>{mention["id"]});
  // The empty query matches everything and leaves authorId to do the narrowing; all three posts
  // are kUser's.
  EXPECT_EQ(ids(ok("search_posts",
                   R"({"query":"","limit":10,"authorId":")" + std::string(kUser) + R"("})")),
            (std::set<std::string>{first["id"], second["id"], mention["id"]}));
  EXPECT_EQ(
      ok("search_posts", R"({"query":"","limit":10,"authorId":")" + std::string(kOther) + R"("})"),
      Json::array());

  // The refusal must be tried before the real deletion, while the post is still there. Another
  // author gets a plain false, not an error.
  EXPECT_EQ(text("delete_post",
                 R"({"id":")" + first_id + R"(","authorId":")" + std::string(kOther) + R"("})"),
            "false");
  EXPECT_EQ(text("delete_post",
                 R"({"id":")" + first_id + R"(","authorId":")" + std::string(kUser) + R"("})"),
            "true");
  EXPECT_EQ(text("get_post", R"({"id":")" + first_id + R"("})"), "null");
  // Deleting a post leaves its comments readable under the post's id.
  EXPECT_EQ(ok("get_comments", R"({"postId":")" + first_id + R"("})").size(), 2u);
}

// Covers the neural profile first and then the search; the two parts share nothing but the filled
// slots.
TEST_F(CommunityCommands, IntelligenceEnginesEndToEnd) {
  fill_slots();
  const std::string u(kUser), o(kOther);
  // The two interactions use the two forms the reader accepts: an object with named fields, and an
  // array with the values in field order. The object leaves out the number that the array gives as
  // 5, so that field may be missing.
  Json genome = ok("train_neural_profile",
                   R"({"userId":")" + u +
                       R"(","interactions":[)"
                       R"({"target_id":")" +
                       o +
                       R"(","interaction_type":"view","timestamp":"2024-01-01T00:00:00Z"},)"
                       R"([")" +
                       o + R"(","share",5,"2024-01-01T00:00:00Z"]]})");
  // Comparing the printed text is stricter than comparing numbers: a rounding tail such as
  // 0.5500001 would fail.
  EXPECT_EQ(dump(genome["generation"]), "1");
  EXPECT_EQ(dump(genome["fitness"]), "0.55");
  EXPECT_EQ(dump(genome["cognitive_params"]["learning_rate"]), "0.064");
  // Checks which key comes first, since the order of keys is part of the text the page receives.
  EXPECT_EQ(genome.begin().key(), "brain_architecture");
  EXPECT_EQ(ok("get_neural_stats", R"({"userId":")" + u + R"("})")["generation"], 1);
  // This user was just the target of the interactions, which does not create a profile.
  EXPECT_EQ(text("get_neural_stats", R"({"userId":")" + o + R"("})"), "null");
  EXPECT_EQ(text("calculate_resonance", R"({"userA":")" + u + R"(","userB":")" + u + R"("})"),
            "1.0");
  // One side has no profile, and the answer is 0.0 rather than an error. A user compared with
  // itself gives 1.0 above.
  EXPECT_EQ(text("calculate_resonance", R"({"userA":")" + u + R"(","userB":")" + o + R"("})"),
            "0.0");

  // The document matches "hello" with a full 1.0 below, so case and punctuation are dropped before
  // words are looked up.
  EXPECT_EQ(text("add_document_to_search", R"({"id":"a","content":"Hello!"})"), "null");
  // The same id again does not replace the first document; both stay and are found separately.
  ok("add_document_to_search", R"({"id":"a","content":"world"})");
  ok("add_document_to_search", R"({"id":"b","content":"hello world"})");
  // The query points along hello's column. "Hello!" lies on it (1.0), "hello world" lies halfway
  // (0.7071068), and "world" is at right angles (0.0) but is still listed, as there is no lowest
  // score. Hence "a" appears twice.
  EXPECT_EQ(text("semantic_search", R"({"query":"hello","topK":10})"),
            R"([["a",1.0],["b",0.7071068],["a",0.0]])");
  EXPECT_EQ(text("semantic_search", R"({"query":"hello","topK":0})"), "[]");
  // Both documents called "a" are left out of their own result. Either of them scores 0.7071068
  // against "b", so the number does not tell which one was compared.
  EXPECT_EQ(text("find_similar_documents", R"({"docId":"a","topK":10})"), R"([["b",0.7071068]])");
  EXPECT_EQ(text("find_similar_documents", R"({"docId":"zzz","topK":10})"), "[]");
}

// The first half asks an empty network and must come before the oscillators are added.
TEST_F(CommunityCommands, OscillatorNetworkEndToEnd) {
  fill_slots();
  // The answer has as many groups as were asked for, even when there is nobody to put in them.
  EXPECT_EQ(text("get_oscillator_communities", R"({"numCommunities":3})"), "[[],[],[]]");
  EXPECT_EQ(text("get_oscillator_communities", R"({"numCommunities":0})"), "[]");
  EXPECT_EQ(text("step_neuroresonance_network", R"({"dt":0.5})"), "null");
  // With no oscillators the coherence is a plain 0.0, not a division by zero.
  EXPECT_EQ(text("get_network_coherence", "{}"), "0.0");

  // The ids are random, and which group a user lands in is not fixed, so users and groups are
  // compared as sets.
  std::set<std::string> users;
  for (int i = 0; i < 3; ++i) {
    const std::string user = Uuid::new_v4().to_string();
    users.insert(user);
    EXPECT_EQ(text("add_oscillator_to_network",
                   R"({"userId":")" + user + R"(","interests":[0.5,)" + std::to_string(i) + "]}"),
              "null");
  }
  // Five groups for three oscillators: the first three hold one each and the last two stay empty.
  Json five = ok("get_oscillator_communities", R"({"numCommunities":5})");
  ASSERT_EQ(five.size(), 5u);
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // Must stop the test on failure, because the next line reads the first member.
    ASSERT_EQ(five[i].size(), 1u);
    seen.insert(five[i][0]);
  }
  // Three groups of one member whose ids make up the whole set: nobody is missing and nobody is
  // placed twice.
  EXPECT_EQ(seen, users);
  EXPECT_EQ(five[3], Json::array());
  EXPECT_EQ(five[4], Json::array());
}

// The same user is added twice with different interests, and the network must still be as coherent
// as a single oscillator. The small tolerance leaves room for rounding in the step.
TEST_F(CommunityCommands, OneOscillatorIsFullyCoherent) {
  fill_slots();
  ok("add_oscillator_to_network", R"({"userId":")" + std::string(kUser) + R"(","interests":[1]})");
  ok("add_oscillator_to_network", R"({"userId":")" + std::string(kUser) + R"(","interests":[2]})");
  ok("step_neuroresonance_network", R"({"dt":0.25})");
  Json coherence = ok("get_network_coherence", "{}");
  EXPECT_NEAR(coherence.get<double>(), 1.0, 1e-6);
}

TEST_F(CommunityCommands, LookupsShareOneServiceOnceASlotIsFilled) {
  // Asked before the slots are filled, to show the lookup's own error text without a command
  // around it.
  EXPECT_EQ(testing::run(get_db(*state)).error(), "Database not initialized");
  fill_slots();
  auto first = testing::run(get_db(*state));
  auto second = testing::run(get_db(*state));
  ASSERT_TRUE(first && second);
  // Written through one handle and read through the other, which works only if both reach the same
  // store.
  testing::ok((*first)->create_user("seen"));
  EXPECT_EQ(testing::run((*second)->search_users("seen", 5)).size(), 1u);
  auto engine = testing::run(get_neural_engine(*state));
  auto again = testing::run(get_neural_engine(*state));
  // Compares the addresses: both callers must get the same lock, or they would not keep each other
  // out of the engine.
  EXPECT_EQ(engine->get(), again->get());
  EXPECT_TRUE(testing::run(get_neuroresonance(*state)));
  EXPECT_TRUE(testing::run(get_semantic_search(*state)));
}

TEST_F(CommunityCommands, PeerCommandsReadTheNode) {
  auto node = std::make_shared<RecordingNode>();
  // Two peers but one line of statistics, so the replies show that each command reads its own
  // list. The IPv6 address must come back in brackets, to set its colons apart from the port's.
  node->peers = {{boost::asio::ip::make_address("1.2.3.4"), 9000},
                 {boost::asio::ip::make_address("::1"), 9001}};
  node->stats = {{node->peers[0], "RTT: 12ms, Loss: 0.0%, Sent: 0, Recv: 0"}};
  *state->p2p_node.blocking_write() = node;
  EXPECT_EQ(text("get_connected_peers", "{}"), R"(["1.2.3.4:9000","[::1]:9001"])");
  EXPECT_EQ(text("get_oxmip_stats", "{}"),
            R"({"1.2.3.4:9000":"RTT: 12ms, Loss: 0.0%, Sent: 0, Recv: 0"})");
  // The slot and this test share the node, so clearing it here changes what the commands see.
  // Empty lists answer as [] and {}, not as null.
  node->peers.clear();
  node->stats.clear();
  EXPECT_EQ(text("get_connected_peers", "{}"), "[]");
  EXPECT_EQ(text("get_oxmip_stats", "{}"), "{}");
}

// The sync engine and the node are both empty at first, so an unknown post must be reported before
// the missing network is.
TEST_F(CommunityCommands, BroadcastPostFindsThePostBeforeTheNode) {
  fill_slots();
  const std::string missing(kOther);
  EXPECT_EQ(text("broadcast_post", R"({"postId":")" + missing + R"("})"),
            "error: Post " + missing + " not found");
  Json post = ok("create_post", R"({"req":{"community_id":")" + missing +
                                    R"(","post_type":"image","title":"t"},"authorId":")" +
                                    std::string(kUser) + R"("})");
  const std::string id = post["id"];
  // The same id in capitals must find the post; reaching the network error below proves that it
  // did. The cast matters because toupper is undefined for negative char values.
  const std::string upper = [&] {
    std::string s = id;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  EXPECT_EQ(text("broadcast_post", R"({"postId":")" + upper + R"("})"),
            "error: P2P network not initialized");

  // Sent through the sync engine, which signs it.
  auto engine = std::make_shared<RecordingSyncEngine>();
  *state->sync_engine.blocking_write() = engine;
  log::CaptureSink sink;
  // The node's slot is still empty, so a sync engine alone is enough to send.
  EXPECT_EQ(text("broadcast_post", R"({"postId":")" + id + R"("})"), "null");
  ASSERT_EQ(engine->announced.size(), 1u);
  EXPECT_EQ(engine->announced[0].to_string(), id);
  EXPECT_TRUE(sink.contains("[OxmIP] Broadcasted post " + id));

  // Here the engine's error becomes the command's answer, unlike in create_post, which just logs
  // it.
  engine->failure = "Failed to serialize message: boom";
  EXPECT_EQ(text("broadcast_post", R"({"postId":")" + id + R"("})"),
            "error: Failed to serialize message: boom");
}

// A post that came from a peer is not sent on: this copy cannot sign it as
// its author.
TEST_F(CommunityCommands, BroadcastPostSendsNoPeersPost) {
  fill_slots();
  auto engine = std::make_shared<RecordingSyncEngine>();
  *state->sync_engine.blocking_write() = engine;
  // Copies the shared pointer out; the read lock is released at the end of this statement, before
  // the insert runs.
  auto db = *state->db.blocking_read();
  Post theirs;
  theirs.id = Uuid::new_v4();
  theirs.community_id = Uuid::new_v4();
  theirs.author_id = Uuid::new_v4();
  theirs.title = "from a peer";
  theirs.created_at = now_utc();
  // Stored through the sync path with a peer's key, which sets it apart from a post made by
  // create_post.
  ASSERT_TRUE(testing::run(db->insert_synced_post(theirs, testing::peer_key(7))));
  const std::string id = theirs.id.to_string();
  EXPECT_EQ(text("broadcast_post", R"({"postId":")" + id + R"("})"),
            "error: Post " + id + " came from a peer; only this copy's own posts are sent");
  // The refusal comes before the engine is called, so nothing was announced.
  EXPECT_TRUE(engine->announced.empty());
}

TEST_F(CommunityCommands, CreatePostAnnouncesThroughTheSyncEngineWhenThereIsOne) {
  fill_slots();
  const std::string args = R"({"req":{"community_id":")" + std::string(kOther) +
                           R"(","post_type":"text","title":"t"},"authorId":")" +
                           std::string(kUser) + R"("})";
  // Opened before the first post, so a line logged during that call would show up in the records.
  log::CaptureSink sink;
  ok("create_post", args);
  EXPECT_TRUE(sink.records().empty()) << "no engine, no announcement";

  auto engine = std::make_shared<RecordingSyncEngine>();
  *state->sync_engine.blocking_write() = engine;
  Json post = ok("create_post", args);
  ASSERT_EQ(engine->announced.size(), 1u);
  EXPECT_EQ(engine->announced[0].to_string(), post["id"]);
  EXPECT_TRUE(sink.contains("[SyncEngine] Post broadcasted to peers"));

  // A failed announcement does not undo the post: the command still succeeds, the failure goes to
  // the log, and the post can be read back.
  engine->failure = "no route";
  Json kept = ok("create_post", args);
  EXPECT_TRUE(sink.contains("[SyncEngine] Failed to broadcast post: no route"));
  EXPECT_NE(text("get_post", R"({"id":")" + std::string(kept["id"]) + R"("})"), "null");
}

// One start of the program on a profile: the store read from its folder, the
// identity the credential store keeps, and the commands over them.
struct ProfileStart {
  // Loads the services from the folder first, then sets the identity, and hands over the state
  // last, so the first command finds the slots filled.
  ProfileStart(const std::filesystem::path& dir, Uuid identity) {
    install_community_services(*state, dir, [](std::string_view) {});
    *state->identity.blocking_write() = std::make_shared<testing::FixedIdentity>(identity);
    register_community_commands(harness.router);
    harness.app->state().manage(state);
  }
  // A reply has two layers, whether one came and whether it succeeded, and both are checked before
  // the double dereference. On failure the caller gets a null value.
  Json ok(const std::string& command, std::string_view args) {
    auto outcome = harness.call(command, args);
    EXPECT_TRUE(outcome.reply && *outcome.reply)
        << command << ": " << (outcome.reply && !*outcome.reply ? outcome.reply->error() : "");
    return outcome.reply && *outcome.reply ? **outcome.reply : Json();
  }
  ipc::test_support::Harness harness;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

// The page acts as the profile's user, and the live pages read the user the
// identity names: both must find one and the same user, on every start.
TEST(LocalUser, OneUserWithTheIdentitysIdAcrossTwoStarts) {
  // Declared before both starts and so destroyed after them; the folder stays in place while they
  // use it.
  browser_data::testing::TempDir dir;
  const Uuid identity = Uuid::new_v4();
  Json first;
  std::string member_of;
  {
    // The inner block ends this start before the next one opens the same folder, so the second
    // must read what was stored there rather than share live objects.
    ProfileStart start(dir.path(), identity);
    first = start.ok("get_local_user", "{}");
    ASSERT_TRUE(first.is_object()) << dump(first);
    EXPECT_EQ(first["id"], identity.to_string());
    EXPECT_TRUE(std::string(first["username"]).starts_with("user_")) << dump(first);
    EXPECT_EQ(start.ok("get_local_user", "{}"), first) << "asked again, the same user";
    EXPECT_EQ(start.ok("get_user", R"({"id":")" + identity.to_string() + R"("})"), first);
    // A community joined on this start is one of the user's on the next.
    Json community = start.ok("create_community", R"({"req":{"name":"kept"}})");
    member_of = community["id"];
    start.ok("join_community", R"({"communityId":")" + member_of + R"(","userId":")" +
                                   identity.to_string() + R"("})");
  }
  ProfileStart again(dir.path(), identity);
  EXPECT_EQ(again.ok("get_local_user", "{}"), first) << "the user kept, not made again";
  // An empty query lists everyone, so a size of 1 shows that the second start added no further
  // user.
  Json everyone = again.ok("search_users", R"({"query":"","limit":10})");
  ASSERT_EQ(everyone.size(), 1u) << dump(everyone);
  EXPECT_EQ(everyone[0], first);
  Json joined = again.ok("get_user_communities", R"({"userId":")" + identity.to_string() + R"("})");
  ASSERT_EQ(joined.size(), 1u) << dump(joined);
  EXPECT_EQ(joined[0]["id"], member_of);
  EXPECT_EQ(joined[0]["member_count"], 1);
  EXPECT_EQ(
      dump(again.ok("get_user_communities", R"({"userId":")" + std::string(kOther) + R"("})")),
      "[]");
}

// Goes through three states: neither identity nor store, an identity without a store, and a store
// without an identity.
TEST_F(CommunityCommands, NoLocalUserWhileTheIdentityIsUnknown) {
  // The store is missing as well, yet the answer is null and not the database error, because the
  // identity is asked for first.
  EXPECT_EQ(text("get_local_user", "{}"), "null");
  *state->identity.blocking_write() = std::make_shared<testing::FixedIdentity>(Uuid::new_v4());
  EXPECT_EQ(text("get_local_user", "{}"), "error: Database not initialized");
  *state->identity.blocking_write() = nullptr;
  fill_slots();
  // With the store ready but no identity, the answer is null again, and asking must not create a
  // user, which the next line checks.
  EXPECT_EQ(text("get_local_user", "{}"), "null");
  EXPECT_EQ(text("search_users", R"({"query":"","limit":10})"), "[]") << "nobody made";
}

}  // namespace
}  // namespace ovex::plinkor
