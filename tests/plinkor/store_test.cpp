/*
 * Checks the plinkor store through its public calls, from users and votes to records synced from
 * peers. A test builds its own Database, drives the store's coroutines to their end one after
 * another and compares what later reads answer. ok() unwraps a write that must succeed, while
 * run() serves reads and writes that have to be refused. Some tests look straight into the store's
 * maps, or plant a record there, where the calls would not show or allow it. A fresh random Uuid
 * stands for something the store does not hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "plinkor/db.h"
#include "plinkor/store_file.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

using testing::at;
using testing::ok;
using testing::run;

// The community id is fresh on each call and names no stored community. Unless a test passes an
// author, that id is fresh too, so the answer carries neither name.
Post stored_post(Database& db, std::string title, std::optional<std::string> content = {},
                 Uuid author = Uuid::new_v4()) {
  CreatePostRequest request{Uuid::new_v4(), PostType::Text, std::move(title), std::move(content),
                            std::nullopt};
  return ok(db.create_post(author, std::move(request)));
}

TEST(StoreUsers, NewUsersStartBareAndNamesNeedNotBeUnique) {
  Database db;
  User a = ok(db.create_user(""));
  User b = ok(db.create_user(""));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.username, "");
  EXPECT_EQ(a.reputation, 0);
  EXPECT_EQ(a.is_admin, false);
  EXPECT_EQ(a.is_super_admin, false);
  EXPECT_FALSE(a.display_name || a.bio || a.avatar_url || a.neural_genome);
  EXPECT_EQ(run(db.search_users("", 10)).size(), 2u);
  EXPECT_EQ(run(db.get_user(a.id))->id, a.id);
  EXPECT_FALSE(run(db.get_user(Uuid::new_v4())));
}

TEST(StoreUsers, ProfileUpdateReplacesAllThreeFields) {
  Database db;
  User user = ok(db.create_user("u"));
  ok(db.update_user_profile(user.id, "D", "bio", "https://a.example/"));
  // std::nullopt clears a field instead of leaving it alone, so a caller that changes one field
  // has to send the other two again.
  ok(db.update_user_profile(user.id, "Only", std::nullopt, std::nullopt));
  auto stored = run(db.get_user(user.id));
  EXPECT_EQ(stored->display_name, "Only");
  EXPECT_FALSE(stored->bio);
  EXPECT_FALSE(stored->avatar_url);

  // Updating an unknown id answers success but creates no user.
  ok(db.update_user_profile(Uuid::new_v4(), "ghost", std::nullopt, std::nullopt));
  EXPECT_EQ(run(db.search_users("", 100)).size(), 1u);
}

TEST(StoreUsers, SearchFoldsCaseFullyAndSkipsAvatars) {
  Database db;
  User plain = ok(db.create_user("rustacean"));
  User by_bio = ok(db.create_user("x"));
  ok(db.update_user_profile(by_bio.id, std::nullopt, "A Rustacean at heart", std::nullopt));
  User by_avatar = ok(db.create_user("y"));
  ok(db.update_user_profile(by_avatar.id, std::nullopt, std::nullopt, "rustacean.png"));
  User accented = ok(db.create_user("ÉCOLE"));
  // Capital omicron, delta, omicron, sigma. The query below ends in U+03C2, the final sigma;
  // lowering each letter on its own would give U+03C3 and miss it.
  User sigma = ok(db.create_user("\u039f\u0394\u039f\u03a3"));

  auto ids = [](const std::vector<User>& users) {
    std::set<Uuid> out;
    for (const auto& u : users) out.insert(u.id);
    return out;
  };
  EXPECT_EQ(ids(run(db.search_users("RUSTACEAN", 10))), (std::set<Uuid>{plain.id, by_bio.id}));
  EXPECT_EQ(ids(run(db.search_users("éco", 10))), std::set<Uuid>{accented.id});
  // Full mapping: a final capital sigma folds to the final form.
  EXPECT_EQ(ids(run(db.search_users("\u03bf\u03b4\u03bf\u03c2", 10))), std::set<Uuid>{sigma.id});
  // Two users match this word, so the limit does the cutting. The empty query below matches all
  // five: a limit of 0 gives none and a limit of 3 gives three.
  EXPECT_EQ(run(db.search_users("rustacean", 1)).size(), 1u);
  EXPECT_TRUE(run(db.search_users("", 0)).empty());
  EXPECT_EQ(run(db.search_users("", 3)).size(), 3u);
}

TEST(StoreCommunities, PagesCoverEveryCommunityOnce) {
  Database db;
  std::set<Uuid> all;
  for (int i = 0; i < 5; ++i)
    all.insert(ok(db.create_community({"n" + std::to_string(i), std::nullopt})).id);
  // The limit comes first, then the offset. With five communities, offset 4 leaves one for a page
  // of two and offset 5 leaves none.
  EXPECT_EQ(run(db.list_communities(2, 4)).size(), 1u);
  EXPECT_TRUE(run(db.list_communities(2, 5)).empty());
  // Above the largest signed 32-bit value, 2147483647, yet within std::uint32_t: it must act as a
  // start past the end and not wrap round to an early page.
  EXPECT_TRUE(run(db.list_communities(2, 4000000000u)).empty());
  EXPECT_TRUE(run(db.list_communities(0, 0)).empty());
  std::set<Uuid> seen;
  // The offsets 0, 2 and 4 give pages of 2, 2 and 1. insert().second is false for a community met
  // on an earlier page, and the final comparison finds one that no page showed. Both need the
  // listing to keep its order between calls.
  for (std::uint32_t offset = 0; offset < 5; offset += 2)
    for (const auto& c : run(db.list_communities(2, offset))) EXPECT_TRUE(seen.insert(c.id).second);
  EXPECT_EQ(seen, all);
}

TEST(StoreCommunities, JoiningCountsEachPairOnce) {
  Database db;
  Community community = ok(db.create_community({"rust", "A place"}));
  EXPECT_EQ(community.member_count, 0);
  EXPECT_EQ(community.description, "A place");
  const Uuid ann = Uuid::new_v4(), bob = Uuid::new_v4();
  ok(db.join_community(community.id, ann));
  // A repeated join is accepted without an error but leaves the count at 1.
  ok(db.join_community(community.id, ann));
  EXPECT_EQ(run(db.get_community(community.id))->member_count, 1);
  ok(db.join_community(community.id, bob));
  EXPECT_EQ(run(db.get_community(community.id))->member_count, 2);

  const Uuid nowhere = Uuid::new_v4();
  // Joining an unknown community succeeds and records the membership, yet makes no community. That
  // gives three memberships: ann and bob in the first community, and ann in this one.
  ok(db.join_community(nowhere, ann));
  EXPECT_FALSE(run(db.get_community(nowhere)));
  EXPECT_EQ(db.memberships()->blocking_read()->size(), 3u);
}

TEST(StoreCommunities, SearchMatchesNameOrDescription) {
  Database db;
  Community named = ok(db.create_community({"Gardening", std::nullopt}));
  Community described = ok(db.create_community({"g2", "All about GARDENS"}));
  ok(db.create_community({"cooking", "pots"}));
  auto found = run(db.search_communities("garden", 10));
  std::set<Uuid> ids;
  for (const auto& c : found) ids.insert(c.id);
  EXPECT_EQ(ids, (std::set<Uuid>{named.id, described.id}));
  EXPECT_EQ(run(db.search_communities("", 2)).size(), 2u);
}

TEST(StorePosts, NewPostsStartAtZeroAndDeleteChecksTheAuthor) {
  Database db;
  const Uuid author = Uuid::new_v4();
  Post post = stored_post(db, "t", std::nullopt, author);
  EXPECT_EQ(post.vote_score, 0);
  EXPECT_EQ(post.comment_count, 0);
  EXPECT_FALSE(post.content || post.url || post.neural_embedding || post.author_username ||
               post.community_name);
  EXPECT_NE(stored_post(db, "t", std::nullopt, author).id, post.id);

  Comment comment = ok(db.create_comment(Uuid::new_v4(), {post.id, std::nullopt, "c"}));
  // ok() unwraps the Result, and the bool inside tells whether a post was deleted. A wrong author
  // gets false and not an error, as does a second delete.
  EXPECT_FALSE(ok(db.delete_post(post.id, Uuid::new_v4())));
  EXPECT_TRUE(run(db.get_post(post.id)));
  EXPECT_TRUE(ok(db.delete_post(post.id, author)));
  EXPECT_FALSE(ok(db.delete_post(post.id, author)));
  EXPECT_FALSE(run(db.get_post(post.id)));
  // Deleting a post leaves its comments in the store, still listed under the post's id.
  auto left = run(db.get_comments(post.id));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, comment.id);
}

TEST(StorePosts, SearchLooksAtTitleAndContentOnly) {
  Database db;
  Post by_title = stored_post(db, "learning rust");
  Post by_content = stored_post(db, "x", "Rust is fun");
  CreatePostRequest link{Uuid::new_v4(), PostType::Link, "y", std::nullopt, "https://rust.example"};
  ok(db.create_post(Uuid::new_v4(), link));
  std::set<Uuid> ids;
  for (const auto& p : run(db.search_posts("RUST", 10))) ids.insert(p.id);
  EXPECT_EQ(ids, (std::set<Uuid>{by_title.id, by_content.id}));
  EXPECT_TRUE(run(db.search_posts("rust", 0)).empty());
  EXPECT_EQ(run(db.search_posts("", 2)).size(), 2u);
}

// A profile's listing names its author; a query, whatever a user typed, is
// only ever searched as text, "author:" and an id included.
TEST(StorePosts, AuthorListingIsNamedAndTypedTextIsSearchedAsText) {
  Database db;
  const Uuid author = Uuid::new_v4();
  const std::string typed = "author:" + author.to_string();
  Post older = stored_post(db, "first", std::nullopt, author);
  Post mention = stored_post(db, "someone else's, about " + typed);
  Post newer = stored_post(db, "second", "all about " + typed, author);
  const auto ids = [](const std::vector<Post>& posts) {
    std::vector<Uuid> out;
    for (const auto& p : posts) out.push_back(p.id);
    return out;
  };
  // Text search keeps the store's order, so its answers are compared as sets.
  const auto id_set = [&](const std::vector<Post>& posts) {
    auto out = ids(posts);
    return std::set<Uuid>(out.begin(), out.end());
  };
  // older is by this author but lacks the typed text, so finding it would mean the text was read
  // as a filter. mention matches by its title and newer by its content.
  EXPECT_EQ(id_set(run(db.search_posts(typed, 10))), (std::set<Uuid>{mention.id, newer.id}));
  EXPECT_TRUE(run(db.search_posts("author:nobody", 10)).empty());

  // Here order matters, so the expected ids are vectors, newest post first. The searches run while
  // this table is built. "FIRST" finds the older post by its title, without regard to case.
  const std::tuple<const char*, std::vector<Post>, std::vector<Uuid>> listings[] = {
      {"every post", run(db.search_author_posts(author, "", 10)), {newer.id, older.id}},
      {"within the limit", run(db.search_author_posts(author, "", 1)), {newer.id}},
      {"narrowed by text", run(db.search_author_posts(author, "FIRST", 10)), {older.id}},
      {"an author with none", run(db.search_author_posts(Uuid::new_v4(), "", 10)), {}},
  };
  for (const auto& [what, found, expected] : listings) EXPECT_EQ(ids(found), expected) << what;
}

TEST(StoreComments, RepliesNestAndCountOnTheirPost) {
  Database db;
  Post post = stored_post(db, "p");
  const Uuid author = Uuid::new_v4();
  // Depth is one more than the parent's: 0 for this comment, 1 for its reply and 2 for the reply
  // to that.
  Comment top = ok(db.create_comment(author, {post.id, std::nullopt, "a"}));
  Comment reply = ok(db.create_comment(author, {post.id, top.id, "b"}));
  Comment deeper = ok(db.create_comment(author, {post.id, reply.id, "c"}));
  const Uuid missing = Uuid::new_v4();
  // The parent is not in the store, so this comment gets depth 0 like one at the top, but keeps
  // the parent id it was given.
  Comment orphan = ok(db.create_comment(author, {post.id, missing, "d"}));
  EXPECT_EQ(top.depth, 0);
  EXPECT_EQ(reply.depth, 1);
  EXPECT_EQ(deeper.depth, 2);
  EXPECT_EQ(orphan.depth, 0);
  EXPECT_EQ(orphan.parent_id, missing);
  EXPECT_EQ(top.vote_score, 0);
  EXPECT_FALSE(top.author_username);
  EXPECT_EQ(run(db.get_post(post.id))->comment_count, 4);
  EXPECT_EQ(run(db.get_comments(post.id)).size(), 4u);

  const Uuid no_post = Uuid::new_v4();
  ok(db.create_comment(author, {no_post, std::nullopt, "e"}));
  EXPECT_EQ(run(db.get_comments(no_post)).size(), 1u);
  EXPECT_TRUE(run(db.get_comments(Uuid::new_v4())).empty());
}

// A create sent again after its answer was lost carries the same chosen id
// and must find what the first one stored, not store a second record.
TEST(StoreChosenIds, TheSameIdGivenTwiceStoresOnce) {
  Database db;
  const Uuid author = Uuid::new_v4();
  const Uuid community_id = Uuid::new_v4();
  Community community = ok(db.create_community({"rust", std::nullopt}, community_id));
  Community again = ok(db.create_community({"rust", std::nullopt}, community_id));
  EXPECT_EQ(community.id, community_id);
  // An equal creation time shows that the second call answered with the stored record and did not
  // stamp a new one over it.
  EXPECT_EQ(again.created_at, community.created_at);
  EXPECT_EQ(db.communities()->blocking_read()->size(), 1u);

  const Uuid post_id = Uuid::new_v4();
  CreatePostRequest request{community_id, PostType::Text, "once", "body", std::nullopt};
  Post post = ok(db.create_post(author, request, post_id));
  Post retried = ok(db.create_post(author, request, post_id));
  EXPECT_EQ(post.id, post_id);
  EXPECT_EQ(retried.id, post_id);
  EXPECT_EQ(retried.created_at, post.created_at);
  EXPECT_EQ(retried.community_name, "rust");
  EXPECT_EQ(db.posts()->blocking_read()->size(), 1u);
  EXPECT_EQ(run(db.get_feed(10, 0)).size(), 1u);

  const Uuid comment_id = Uuid::new_v4();
  Comment comment = ok(db.create_comment(author, {post_id, std::nullopt, "c"}, comment_id));
  Comment retried_comment = ok(db.create_comment(author, {post_id, std::nullopt, "c"}, comment_id));
  EXPECT_EQ(retried_comment.id, comment.id);
  EXPECT_EQ(run(db.get_comments(post_id)).size(), 1u);
  EXPECT_EQ(run(db.get_post(post_id))->comment_count, 1);

  // Without an id every create is a new record, as before.
  EXPECT_NE(ok(db.create_post(author, request)).id, post_id);
  EXPECT_EQ(db.posts()->blocking_read()->size(), 2u);
}

TEST(StoreChosenIds, AnotherAuthorsIdIsRefusedAndChangesNothing) {
  Database db;
  const Uuid author = Uuid::new_v4();
  const Uuid post_id = Uuid::new_v4();
  CreatePostRequest request{Uuid::new_v4(), PostType::Text, "mine", std::nullopt, std::nullopt};
  ok(db.create_post(author, request, post_id));
  // This create has to fail, hence run() and not ok(): the request is the same, but the id already
  // belongs to another author's post. The error must name that id.
  auto taken = run(db.create_post(Uuid::new_v4(), request, post_id));
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find(post_id.to_string()), std::string::npos) << taken.error();
  EXPECT_EQ(run(db.get_post(post_id))->author_id, author);

  const Uuid comment_id = Uuid::new_v4();
  ok(db.create_comment(author, {post_id, std::nullopt, "c"}, comment_id));
  EXPECT_FALSE(run(db.create_comment(Uuid::new_v4(), {post_id, std::nullopt, "c"}, comment_id)));
  EXPECT_EQ(run(db.get_post(post_id))->comment_count, 1);
}

TEST(StoreVotes, ARepeatedOrChangedVoteCountsOnce) {
  Database db;
  Post post = stored_post(db, "p");
  const Uuid ann = Uuid::new_v4();
  struct Step {
    Uuid user;
    std::int8_t value;
    std::int32_t score;
  };
  // A new vote replaces the same user's earlier one, so the score moves by the difference. ann's
  // change from 1 to -1 takes it from 1 to -1, a second user's 1 brings it to 0, and ann's 0 takes
  // back the -1, leaving 1.
  const Step steps[] = {
      {ann, 1, 1}, {ann, 1, 1}, {ann, -1, -1}, {Uuid::new_v4(), 1, 0}, {ann, 0, 1}};
  for (const auto& step : steps) {
    ok(db.vote(step.user, post.id, VoteTarget::Post, step.value));
    EXPECT_EQ(run(db.get_post(post.id))->vote_score, step.score);
  }

  Comment comment = ok(db.create_comment(ann, {post.id, std::nullopt, "c"}));
  ok(db.vote(ann, comment.id, VoteTarget::Comment, 1));
  EXPECT_EQ(run(db.get_comment(comment.id))->vote_score, 1);
  // The vote on the comment went to the comment alone; the post keeps the 1 left by the steps
  // above.
  EXPECT_EQ(run(db.get_post(post.id))->vote_score, 1);

  ok(db.vote(ann, Uuid::new_v4(), VoteTarget::Post, 1));
  // A vote on an unknown post is accepted and kept. The four records are ann's and the second
  // user's on the post, then ann's on the comment and on the unknown id; ann's vote of 0 still has
  // its record.
  EXPECT_EQ(db.votes()->blocking_read()->size(), 4u);
}

TEST(StoreVotes, ScoresAndCountsSaturate) {
  Database db;
  Post post = stored_post(db, "p");
  // One below the top, so a vote of 127 would overflow if added plainly. The score must stop at
  // the largest value and not wrap to a negative one, and so must the comment count, which is
  // there already.
  post.vote_score = std::numeric_limits<std::int32_t>::max() - 1;
  post.comment_count = std::numeric_limits<std::int32_t>::max();
  testing::plant(db, post);
  ok(db.vote(Uuid::new_v4(), post.id, VoteTarget::Post, 127));
  ok(db.create_comment(Uuid::new_v4(), {post.id, std::nullopt, "c"}));
  auto stored = run(db.get_post(post.id));
  EXPECT_EQ(stored->vote_score, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(stored->comment_count, std::numeric_limits<std::int32_t>::max());

  // post is the test's own copy, so planting it again replaces the stored one and the score the
  // first vote left. From five above the bottom, a vote of -128 must stop at the lowest value.
  post.vote_score = std::numeric_limits<std::int32_t>::min() + 5;
  testing::plant(db, post);
  ok(db.vote(Uuid::new_v4(), post.id, VoteTarget::Post, -128));
  EXPECT_EQ(run(db.get_post(post.id))->vote_score, std::numeric_limits<std::int32_t>::min());
}

// The page learns of a peer's record from this news, so it comes once the
// record can be read, and only for records that were stored.
TEST(StoreSync, EachStoredPeerRecordIsAnnouncedOnceReadable) {
  Database db;
  const PeerKey peer = testing::peer_key(1), other = testing::peer_key(2);
  // Kind, record id, post id, and whether the record could be read when the news came.
  std::vector<std::tuple<PeerArrival::Kind, Uuid, Uuid, bool>> heard;
  // Looks the record up while the callback runs, so news sent before the record is in its map is
  // noted as false.
  db.on_peer_arrival([&](const PeerArrival& arrival) {
    const bool readable = arrival.kind == PeerArrival::Kind::Post
                              ? db.posts()->blocking_read()->contains(arrival.id)
                              : db.comments()->blocking_read()->contains(arrival.id);
    heard.emplace_back(arrival.kind, arrival.id, arrival.post_id, readable);
  });
  Post post;
  post.id = Uuid::new_v4();
  post.community_id = Uuid::new_v4();
  post.author_id = Uuid::new_v4();
  post.title = "from a peer";
  post.created_at = now_utc();
  constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();
  PublicSigningKey author_key{}, another_key{};
  author_key.fill(1);
  another_key.fill(2);
  // The first signed record of this author ties the id to author_key. The comment below brings the
  // same key and is accepted, while the forged post brings another_key.
  ok(db.insert_synced_post(post, peer, kNoLimit, author_key));
  Comment comment;
  comment.id = Uuid::new_v4();
  comment.post_id = post.id;
  comment.author_id = post.author_id;
  comment.content = "c";
  comment.created_at = now_utc();
  ok(db.insert_synced_comment(comment, peer, kNoLimit, author_key));
  // Refused (the author is tied to another key): nothing to tell.
  Post forged = post;
  forged.id = Uuid::new_v4();
  EXPECT_FALSE(run(db.insert_synced_post(forged, other, kNoLimit, another_key)));
  // The user's own records are drawn by the page that made them.
  stored_post(db, "mine");
  using Kind = PeerArrival::Kind;
  // For a post both ids are its own; for a comment the second is the post it belongs to. An entry
  // for the forged post or for the user's own would make the vectors differ.
  EXPECT_EQ(heard,
            (std::vector<std::tuple<Kind, Uuid, Uuid, bool>>{
                {Kind::Post, post.id, post.id, true}, {Kind::Comment, comment.id, post.id, true}}));
}

// What a peer sent is stored with this store's own figures: the votes and
// comments it holds, and depths from the comments it holds. Its author's
// records count on the peer it first came from.
TEST(StoreSync, SyncedRecordsGetThisStoresOwnFigures) {
  Database db;
  const PeerKey peer = testing::peer_key(1), other = testing::peer_key(2);
  Post post = stored_post(db, "old", "old body");
  ok(db.vote(Uuid::new_v4(), post.id, VoteTarget::Post, 1));
  ok(db.update_post_content(post.id, "new", ""));
  auto updated = run(db.get_post(post.id));
  EXPECT_EQ(updated->title, "new");
  EXPECT_EQ(updated->content, "");
  EXPECT_EQ(updated->vote_score, 1);
  EXPECT_EQ(updated->created_at, post.created_at);

  const Uuid ghost = Uuid::new_v4();
  ok(db.update_post_content(ghost, "t", "c"));
  EXPECT_FALSE(run(db.get_post(ghost)));

  // Same id as the stored post, with figures the peer claims. The new title is taken, but the 40
  // votes and 9 comments give way to the store's own 1 and 0.
  Post replacement = post;
  replacement.title = "replaced";
  replacement.vote_score = 40;
  replacement.comment_count = 9;
  ok(db.insert_synced_post(replacement, peer));
  auto replaced = run(db.get_post(post.id));
  EXPECT_EQ(replaced->title, "replaced");
  EXPECT_EQ(replaced->vote_score, 1);
  EXPECT_EQ(replaced->comment_count, 0);
  EXPECT_EQ(run(db.author_key(post.author_id)), peer);

  Comment comment;
  comment.id = Uuid::new_v4();
  comment.post_id = post.id;
  comment.author_id = Uuid::new_v4();
  comment.vote_score = 99;
  comment.depth = 7;
  ok(db.insert_synced_comment(comment, other));
  ok(db.insert_synced_comment(comment, other));
  EXPECT_EQ(run(db.get_comments(post.id)).size(), 1u);
  EXPECT_EQ(run(db.get_post(post.id))->comment_count, 2);
  EXPECT_EQ(run(db.get_comment(comment.id))->vote_score, 0);
  EXPECT_EQ(run(db.get_comment(comment.id))->depth, 0);
  // The copy still claims depth 7, but its parent is stored at depth 0, so the store works out 1.
  Comment reply = comment;
  reply.id = Uuid::new_v4();
  reply.parent_id = comment.id;
  ok(db.insert_synced_comment(reply, other));
  EXPECT_EQ(run(db.get_comment(reply.id))->depth, 1);

  // An author's id is tied to the key that signed the first record of it
  // stored here; a record signed by another key is refused, whichever peer
  // brings it.
  constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();
  PublicSigningKey first_key{}, second_key{};
  first_key.fill(1);
  second_key.fill(2);
  // The reply is already stored, yet sending it again with a signing key ties its author to
  // first_key; the inserts before this gave none.
  ok(db.insert_synced_comment(reply, other, kNoLimit, first_key));
  Post forged = replacement;
  forged.id = Uuid::new_v4();
  forged.author_id = comment.author_id;
  auto refused = run(db.insert_synced_post(forged, other, kNoLimit, second_key));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "its author " + comment.author_id.to_string() + " is tied to another key");
  EXPECT_FALSE(run(db.get_post(forged.id)));
  EXPECT_EQ(run(db.author_signing_key(comment.author_id)), first_key);

  // peer is charged with the replaced post, and other with the comment and the reply, each once
  // however often they were sent: 1 + 2 = 3. The forged post counts on neither.
  EXPECT_EQ(db.peer_holdings(peer).records, 1u);
  EXPECT_EQ(db.peer_holdings(other).records, 2u);
  EXPECT_EQ(db.all_peer_holdings().records, 3u);
  // A record's size is the length of its JSON text, here that of the post as a read returns it.
  EXPECT_EQ(db.peer_holdings(peer).bytes, dump(to_json(*replaced)).size());

  // An edit of a peer's post counts at the size the post has now.
  const std::uint64_t others = db.peer_holdings(other).bytes;
  // The edit makes the post larger without adding a record, and the whole change goes to peer: the
  // total below is peer's new size plus the unchanged figure of other.
  ok(db.update_post_content(post.id, "replaced", std::string(5000, 'e')));
  auto edited = run(db.get_post(post.id));
  EXPECT_EQ(db.peer_holdings(peer).records, 1u);
  EXPECT_EQ(db.peer_holdings(peer).bytes, dump(to_json(*edited)).size());
  EXPECT_EQ(db.all_peer_holdings().records, 3u);
  EXPECT_EQ(db.all_peer_holdings().bytes, db.peer_holdings(peer).bytes + others);
}

// This copy's posts and comments carry the names of this copy's own users and
// communities; a peer's keep the names its author's copy gave them.
// Many peers fill all peers' share of the store; it makes room for a new
// peer by dropping the oldest posts of the keys that hold most, with the
// comments on them, never the user's own posts or a post the user commented
// on.
TEST(StoreSync, AtItsBoundForAllPeersTheBiggestHoldersOldestPostsMakeRoom) {
  Database db;
  const User me = ok(db.create_user("me"));
  const Post own = stored_post(db, "mine", std::string(2000, 'm'), me.id);
  // age is in minutes after a fixed start, so a larger age means a newer post.
  auto peer_post = [](Uuid author, int age, std::size_t size) {
    Post post;
    post.id = Uuid::new_v4();
    post.community_id = Uuid::new_v4();
    post.author_id = author;
    post.title = "p";
    post.content = std::string(size, 'x');
    post.created_at = at("2024-05-01T00:00:00Z") + std::chrono::minutes(age);
    return post;
  };
  // Ten keys, the first holding most; its oldest post has the user's comment.
  // The bound is what they hold, so that no more fits.
  std::map<std::uint8_t, std::vector<Post>> sent;
  int age = 0;
  // Key 1 gets 16 posts and the other nine keys get 3 each, 27 in all. age runs on across the
  // keys, so key 1's posts are also the oldest, and each list goes from oldest to newest.
  for (std::uint8_t key = 1; key <= 10; ++key) {
    const Uuid author = Uuid::new_v4();
    for (int i = 0; i < (key == 1 ? 16 : 3); ++i)
      sent[key].push_back(peer_post(author, age++, 500));
  }
  // A peer's comment on the second oldest post of key 1. Key 2 delivers it, but it has to go when
  // that post goes.
  Comment on_biggest{Uuid::new_v4(),
                     sent[1][1].id,
                     std::nullopt,
                     Uuid::new_v4(),
                     "c",
                     0,
                     0,
                     at("2024-05-02T00:00:00Z"),
                     {}};
  // Room for these records and 300 bytes more, too little for another post with 500 characters of
  // content, so the newcomer's first post already has to push something out.
  std::uint64_t limit = stored_size(on_biggest) + 300;
  for (const auto& [key, posts] : sent)
    for (const auto& post : posts) limit += stored_size(post);
  for (const auto& [key, posts] : sent)
    for (const auto& post : posts) ok(db.insert_synced_post(post, testing::peer_key(key), limit));
  ok(db.insert_synced_comment(on_biggest, testing::peer_key(2), limit));
  const Post& commented = sent[1][0];
  ok(db.create_comment(me.id, {commented.id, std::nullopt, "I was there"}));
  // 16 posts from key 1, 27 from the others and one comment make 44; the user's own post and
  // comment are not counted. A post lost this early could otherwise pass for one dropped later.
  ASSERT_EQ(db.all_peer_holdings().records, 16u + 27u + 1u) << "all of it fits";

  // A new peer's posts are all stored.
  const Uuid newcomer = Uuid::new_v4();
  std::vector<Post> fresh;
  for (int i = 0; i < 6; ++i) {
    Post post = peer_post(newcomer, age++, 500);
    ASSERT_TRUE(run(db.insert_synced_post(post, testing::peer_key(11), limit)));
    fresh.push_back(post);
    EXPECT_LE(db.all_peer_holdings().bytes, limit);
  }
  for (const auto& post : fresh) EXPECT_TRUE(run(db.get_post(post.id))) << "the newcomer's post";
  // The biggest holder's oldest posts went, with the comment on one of them;
  // the one the user commented on and the user's own stay, and so do the
  // small holders' posts.
  EXPECT_TRUE(run(db.get_post(commented.id)));
  // The user's comment protects the oldest post, so this one is next in line and takes the comment
  // from key 2 with it.
  EXPECT_FALSE(run(db.get_post(sent[1][1].id)));
  EXPECT_FALSE(run(db.get_comment(on_biggest.id)));
  EXPECT_TRUE(run(db.get_post(sent[1].back().id)));
  EXPECT_TRUE(run(db.get_post(own.id)));
  // Key 1 stays the biggest holder: with one post dropped for each of the six new ones it would
  // keep ten, against three for each of these keys.
  for (std::uint8_t key = 2; key <= 10; ++key)
    for (const auto& post : sent[key]) EXPECT_TRUE(run(db.get_post(post.id)));
  EXPECT_LT(db.peer_holdings(testing::peer_key(1)).records, 16u);
}

TEST(StoreNames, PostsAndCommentsAreNamedFromThisCopysRecords) {
  Database db;
  User ann = ok(db.create_user("ann"));
  Community rust = ok(db.create_community({"rust", std::nullopt}));
  Post post = ok(db.create_post(ann.id, {rust.id, PostType::Text, "named", {}, {}}));
  EXPECT_EQ(post.author_username, "ann");
  EXPECT_EQ(post.community_name, "rust");
  Comment comment = ok(db.create_comment(ann.id, {post.id, std::nullopt, "hi"}));
  EXPECT_EQ(comment.author_username, "ann");

  // Starts as a copy of ann's post, then takes an author and a community unknown here, so the
  // names the peer gave are the ones to show.
  Post from_peer = post;
  from_peer.id = Uuid::new_v4();
  from_peer.title = "from a peer";
  from_peer.author_id = Uuid::new_v4();
  from_peer.community_id = Uuid::new_v4();
  from_peer.author_username = "carol";
  from_peer.community_name = "elsewhere";
  ok(db.insert_synced_post(from_peer, testing::peer_key(3)));
  // A peer's post in one of this copy's communities shows this copy's name for it.
  Post in_ours = from_peer;
  in_ours.id = Uuid::new_v4();
  in_ours.community_id = rust.id;
  in_ours.community_name = "renamed";
  ok(db.insert_synced_post(in_ours, testing::peer_key(3)));

  // Keyed by title, with a suffix for in_ours because both of the peer's posts share one title and
  // would overwrite each other.
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> shown;
  for (const auto& p : run(db.get_feed(10, 0)))
    shown[p.title + (p.id == in_ours.id ? " in ours" : "")] = {p.author_username, p.community_name};
  using Names = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(shown["named"], (Names{"ann", "rust"}));
  // Both sources mix here: the author is unknown to this copy and stays "carol", while the
  // community is held here and shows "rust", not "renamed".
  EXPECT_EQ(shown["from a peer in ours"], (Names{"carol", "rust"}));
  EXPECT_EQ(shown["from a peer"], (Names{"carol", "elsewhere"}));
  EXPECT_EQ(run(db.get_post(from_peer.id))->author_username, "carol");
  EXPECT_EQ(run(db.get_post(from_peer.id))->community_name, "elsewhere");
  EXPECT_EQ(run(db.get_community_feed(rust.id, 10, 0)).size(), 2u);
  for (const auto& p : run(db.get_community_feed(rust.id, 10, 0)))
    EXPECT_EQ(p.community_name, "rust");
  EXPECT_EQ(run(db.search_posts("named", 10)).front().community_name, "rust");
  EXPECT_EQ(run(db.get_comments(post.id)).at(0).author_username, "ann");
  EXPECT_EQ(run(db.get_comment(comment.id))->author_username, "ann");
  // What is stored is the record as made; the names are this copy's at each read.
  EXPECT_FALSE(db.posts()->blocking_read()->at(post.id).author_username);
}

TEST(StoreCopies, CallersNeverShareAStoredRecord) {
  Database db;
  Post post = stored_post(db, "t");
  auto copy = run(db.get_post(post.id));
  // get_post hands out a copy, so this change must not reach the stored post.
  copy->title = "changed";
  EXPECT_EQ(run(db.get_post(post.id))->title, "t");
  auto first = run(db.get_comments(post.id));
  EXPECT_TRUE(first.empty());
}

}  // namespace
}  // namespace ovex::plinkor
