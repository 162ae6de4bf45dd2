#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "../test_support.h"
#include "core/log.h"
#include "p2p_test_support.h"
#include "plinkor/store_file.h"

namespace ovex::plinkor {
namespace {

using namespace std::chrono_literals;

// One community peer: a store, a started node on its own loopback address, and
// an engine that polls quickly.
struct Peer {
  std::shared_ptr<Database> db = std::make_shared<Database>();
  std::shared_ptr<OxmIPNode> node;
  std::shared_ptr<OxmIPSyncEngine> engine;
  testing::PrintedLines lines;
};

class SyncEngineTest : public testing::P2pTest {
 protected:
  std::unique_ptr<Peer> make_peer(const char* host, bool start_engine = true,
                                  NodeOptions options = {}, std::uint16_t port = 0,
                                  PeerLimits limits = {},
                                  std::chrono::milliseconds receive_period = 2ms) {
    auto peer = std::make_unique<Peer>();
    options.executor = executor();
    options.bind_address = boost::asio::ip::make_address(host);
    peer->node = *OxmIPNode::create(port, options);
    auto started = run(peer->node->start());
    EXPECT_TRUE(started) << started.error();
    SyncEngineOptions engine_options;
    engine_options.executor = executor();
    engine_options.receive_period = receive_period;
    engine_options.retry_period = 1h;
    engine_options.print = peer->lines.printer();
    engine_options.limits = limits;
    engine_options.comment_wait = comment_wait_;
    // The records the tests make on a peer are author_'s, whose key signs them.
    engine_options.identity = authors_.shared(author_);
    peer->engine = std::make_shared<OxmIPSyncEngine>(peer->node, peer->db, engine_options);
    if (start_engine) peer->engine->start();
    return peer;
  }

  void TearDown() override {
    for (auto* peer : {a_.get(), b_.get(), c_.get()}) {
      if (!peer) continue;
      peer->engine->stop();
      run(peer->node->stop());
    }
  }

  void connect(Peer& from, Peer& to) {
    auto session = run(from.node->connect_to_peer(to.node->bound_address()));
    ASSERT_TRUE(session) << session.error();
  }

  // A post as the community core would have created it on `author`'s side.
  Post new_post(const std::string& title) {
    auto request = CreatePostRequest{Uuid::new_v4(), PostType::Text, title, "body", std::nullopt};
    return run(a_->db->create_post(author_, request)).value();
  }

  std::optional<Post> stored(Peer& peer, const Uuid& id) { return run(peer.db->get_post(id)); }

  // Sends raw bytes on every channel `from` opened, as a misbehaving peer would.
  void send_raw(Peer& from, const std::string& text) {
    for (const auto& session : run(from.node->client()->sessions()))
      for (auto channel : session.local ? session.channels : std::vector<std::uint8_t>{})
        ASSERT_TRUE(run(from.node->client()->send(session.session_id, channel,
                                                  oxmip::Bytes(text.begin(), text.end()))));
  }

  // Short, so that a comment whose post never comes is refused soon.
  std::chrono::steady_clock::duration comment_wait_ = 1s;

  void three_peers(PeerLimits b_limits = {}) {
    a_ = make_peer("127.0.0.1");
    b_ = make_peer("127.0.0.2", true, {}, 0, b_limits);
    c_ = make_peer("127.0.0.3");
    connect(*a_, *b_);
    connect(*a_, *c_);
  }

  // A post as `peer` would make it, not stored there.
  static Post post_by(Uuid author, const std::string& title) {
    Post post;
    post.id = Uuid::new_v4();
    post.community_id = Uuid::new_v4();
    post.author_id = author;
    post.title = title;
    post.content = "body";
    post.created_at = now_utc();
    return post;
  }

  // The number of stored posts of `author` on `peer`.
  std::size_t posts_of(Peer& peer, Uuid author) {
    std::size_t count = 0;
    for (const auto& [id, post] : *peer.db->posts()->blocking_read())
      if (post.author_id == author) ++count;
    return count;
  }

  // A message as its author's copy sends it: signed by the author of its
  // record, an edit by author_.
  SyncMessage sign(SyncMessage message) {
    const bool edit = std::holds_alternative<PostUpdated>(message);
    return authors_.sign(std::move(message), edit ? std::optional<Uuid>(author_) : std::nullopt);
  }

  std::unique_ptr<Peer> a_, b_, c_;
  testing::Authors authors_;
  Uuid author_ = Uuid::new_v4();
};

TEST_F(SyncEngineTest, PostCreatedOnOnePeerReachesTheOthers) {
  three_peers();
  Post post = new_post("hello");
  ASSERT_TRUE(run(a_->engine->broadcast_post(post)));
  EXPECT_TRUE(a_->lines.contains("[SyncEngine] Broadcasting post: " + post.id.to_string(), false));
  EXPECT_TRUE(a_->lines.contains("[SyncEngine] Post broadcasted to 2 peers", false));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id) && stored(*c_, post.id); }));
  EXPECT_EQ(to_json(*stored(*b_, post.id)), to_json(post));
  EXPECT_EQ(to_json(*stored(*c_, post.id)), to_json(post));
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Received message from: 127.0.0.1:", false));
  EXPECT_TRUE(b_->lines.contains(
      "[SyncEngine] Received new post: " + post.id.to_string() + " from " + author_.to_string(),
      false));
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Inserting new synced post", false));
}

TEST_F(SyncEngineTest, VersionsFromTheOriginAreMergedByCreationTime) {
  three_peers();
  Post post = new_post("first");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));

  // The same creation time again: skipped.
  Post same = post;
  same.title = "same time";
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{same, author_}))));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains("[SyncEngine] Skipping post update (older version)", false);
  }));
  EXPECT_EQ(stored(*b_, post.id)->title, "first");

  // One nanosecond later: title and content replaced, counters kept.
  Post newer = post;
  newer.created_at += std::chrono::nanoseconds(1);
  newer.title = "second";
  newer.content.reset();
  newer.vote_score = 99;
  newer.comment_count = 7;
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{newer, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id)->title == "second"; }));
  auto merged = *stored(*b_, post.id);
  EXPECT_EQ(merged.content, std::optional<std::string>(""));
  EXPECT_EQ(merged.vote_score, 0);
  EXPECT_EQ(merged.comment_count, 0);
  EXPECT_EQ(merged.created_at, post.created_at);
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Updating existing post (newer version)", false));

  // An edit with both fields and its time from the origin is applied; one
  // with only a title, or without its time, is not.
  const auto edit_time = post.created_at + std::chrono::seconds(5);
  ASSERT_TRUE(run(
      a_->node->broadcast(sign(PostUpdated{post.id, {"title only", std::nullopt, edit_time}}))));
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostUpdated{post.id, {"undated", "text"}}))));
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostUpdated{post.id, {"edited", "text", edit_time}}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id)->title == "edited"; }));
  EXPECT_EQ(stored(*b_, post.id)->content, std::optional<std::string>("text"));
}

// Each edit carries its own time, which must pass the last edit applied; a
// post deleted here stays deleted whoever sends it again.
TEST_F(SyncEngineTest, OlderEditsSentAgainAndDeletedPostsChangeNothing) {
  three_peers();
  connect(*c_, *b_);
  Post post = new_post("first");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));

  auto version = [&](int seconds, const std::string& title) {
    Post edit = post;
    edit.created_at += std::chrono::seconds(seconds);
    edit.title = title;
    return edit;
  };
  struct Step {
    SyncMessage message;
    bool applied;
    std::string title_after;
  };
  const std::vector<Step> steps = {
      {PostCreated{version(2, "second"), author_}, true, "second"},
      {PostCreated{version(1, "first edit again"), author_}, false, "second"},
      {PostUpdated{post.id, {"older update", "x", post.created_at + std::chrono::seconds(1)}},
       false, "second"},
      {PostUpdated{post.id, {"third", "y", post.created_at + std::chrono::seconds(3)}}, true,
       "third"},
      {PostCreated{version(2, "second again"), author_}, false, "third"},
      {PostCreated{version(4, "fourth"), author_}, true, "fourth"},
  };
  const std::string skipping = "[SyncEngine] Skipping post update (older version)";
  for (const auto& step : steps) {
    const auto skipped = b_->lines.count(skipping);
    ASSERT_TRUE(run(a_->node->broadcast(sign(step.message))));
    ASSERT_TRUE(eventually([&] {
      return step.applied ? stored(*b_, post.id)->title == step.title_after
                          : b_->lines.count(skipping) > skipped;
    })) << step.title_after;
    EXPECT_EQ(stored(*b_, post.id)->title, step.title_after);
  }

  // Deleted here: its bytes leave the peers' share, and neither the key it
  // came from nor another brings it back.
  const auto held = b_->db->all_peer_holdings();
  const auto size = stored_size(*stored(*b_, post.id));
  ASSERT_TRUE(testing::ok(b_->db->delete_post(post.id, author_)));
  EXPECT_EQ(b_->db->all_peer_holdings().records, held.records - 1);
  EXPECT_EQ(b_->db->all_peer_holdings().bytes, held.bytes - size);
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, author_}))));
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{version(9, "back again"), author_}))));
  Post claimed = post_by(Uuid::new_v4(), "taken");
  claimed.id = post.id;
  ASSERT_TRUE(run(c_->node->broadcast(sign(PostCreated{claimed, claimed.author_id}))));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.count("[SyncEngine] Skipping post " + post.id.to_string() +
                           " (deleted here)") >= 3;
  }));
  EXPECT_FALSE(stored(*b_, post.id));
  EXPECT_EQ(b_->node->refused_from(a_->node->bound_address()), 0u);
}

// Only the key that owns an author's id writes or edits in its name: what
// another key signs for it, or a record altered after its author signed it,
// is refused and blamed on the peer that sent it; the author's genuine
// records are kept whichever peer passes them on.
TEST_F(SyncEngineTest, ForgedAuthorsAndEditsAreRefusedAndGenuineRelaysKept) {
  three_peers();
  connect(*c_, *b_);
  const auto mallory = LocalIdentity::generate();
  Post post = new_post("origin");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));
  const Json before = to_json(*stored(*b_, post.id));

  // A message whose author differs from its record's.
  Post forged = new_post("forged");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{forged, Uuid::new_v4()}))));
  ASSERT_TRUE(eventually([&] { return b_->lines.contains("[SyncEngine] Refused post", true); }));
  EXPECT_FALSE(stored(*b_, forged.id));

  // C's edit and newer version of A's post, signed by C's own key, unsigned,
  // or A's signature over other words: none counts.
  Post newer = post;
  newer.created_at += std::chrono::seconds(1);
  newer.title = "hijacked";
  const auto edit_time = post.created_at + std::chrono::seconds(1);
  SyncMessage altered = sign(PostCreated{post, author_});
  std::get<PostCreated>(altered).post = newer;
  const std::vector<SyncMessage> forgeries = {
      testing::signed_by(*mallory, PostUpdated{post.id, {"hijacked", "x", edit_time}}),
      PostUpdated{post.id, {"hijacked", "x", edit_time}},
      testing::signed_by(*mallory, PostCreated{newer, author_}),
      altered,
  };
  for (const auto& message : forgeries) ASSERT_TRUE(run(c_->node->broadcast(message)));
  ASSERT_TRUE(eventually([&] {
    return b_->node->refusals_from(c_->node->bound_address()).not_its_name == forgeries.size();
  }));
  EXPECT_EQ(to_json(*stored(*b_, post.id)), before);
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Failed to apply post update: an edit of post " +
                                     post.id.to_string() + " not made by its author",
                                 true));
  EXPECT_TRUE(b_->lines.contains(": its signature does not verify", true));
  EXPECT_TRUE(b_->lines.contains(": it is not signed by its author", true));

  // A's own edit passed on by C is A's, and is applied; C is not blamed for it.
  ASSERT_TRUE(run(c_->node->broadcast(sign(PostUpdated{post.id, {"edited", "y", edit_time}}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id)->title == "edited"; }));
  EXPECT_EQ(b_->node->refused_from(c_->node->bound_address()), forgeries.size());

  // Nor does any peer's edit of a post authored here.
  const User bee = run(b_->db->create_user("bee")).value();
  Post local =
      run(b_->db->create_post(bee.id, {Uuid::new_v4(), PostType::Text, "mine", "x", {}})).value();
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostUpdated{local.id, {"taken", "over", edit_time}}))));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains("an edit of post " + local.id.to_string() +
                                  " not made by its author: its author " + bee.id.to_string() +
                                  " is a user of this copy",
                              true);
  }));
  EXPECT_EQ(stored(*b_, local.id)->title, "mine");
}

// A stranger writing in the name of this copy's user is refused, post and
// comment alike, and so is a peer writing for an author whose key it does
// not hold; the real author's records are kept from any peer, first or later.
// Each refusal counts for the peer that sent it, in the panel's words.
TEST_F(SyncEngineTest, OnlyTheAuthorsKeyWritesInItsName) {
  three_peers();
  connect(*c_, *b_);
  const User bee = run(b_->db->create_user("bee")).value();
  Post own =
      run(b_->db->create_post(bee.id, {Uuid::new_v4(), PostType::Text, "mine", "x", {}})).value();
  Post forged = post_by(bee.id, "I endorse this scam");
  forged.author_username = "bee";
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{forged, bee.id}))));
  Comment in_my_name{Uuid::new_v4(), own.id, std::nullopt, bee.id, "scam", 999, 0,
                     now_utc(),      "bee"};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{in_my_name, bee.id}))));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains("[SyncEngine] Failed to merge post: post " + forged.id.to_string() +
                                  ": its author " + bee.id.to_string() + " is a user of this copy",
                              true) &&
           b_->lines.contains("[SyncEngine] Failed to merge comment: comment " +
                                  in_my_name.id.to_string() + ": its author " + bee.id.to_string() +
                                  " is a user of this copy",
                              true);
  }));
  EXPECT_FALSE(stored(*b_, forged.id));
  EXPECT_TRUE(run(b_->db->get_comments(own.id)).empty());

  // C has seen Carol's (an author of an earlier build, whose id is random)
  // and Dave's (whose id is his key's) records, and reaches B first.
  const auto mallory = LocalIdentity::generate();
  const auto dave = LocalIdentity::generate();
  const Uuid carol = Uuid::new_v4();
  Post carols = post_by(carol, "carol's own");
  ASSERT_TRUE(run(c_->node->broadcast(sign(PostCreated{carols, carol}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, carols.id).has_value(); }));
  Post in_carols_name = post_by(carol, "pay the deposit to this account");
  Post in_daves_name = post_by(dave->user_id(), "the meet-up is cancelled");
  Comment carols_comment{Uuid::new_v4(), carols.id, std::nullopt, carol, "c", 0, 0, now_utc(), {}};
  ASSERT_TRUE(
      run(c_->node->broadcast(testing::signed_by(*mallory, PostCreated{in_carols_name, carol}))));
  ASSERT_TRUE(run(c_->node->broadcast(
      testing::signed_by(*mallory, PostCreated{in_daves_name, dave->user_id()}))));
  ASSERT_TRUE(run(c_->node->broadcast(CommentCreated{carols_comment, carol})));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains("post " + in_carols_name.id.to_string() + ": its author " +
                                  carol.to_string() +
                                  " is tied to another key than the one that signed it",
                              true) &&
           b_->lines.contains("post " + in_daves_name.id.to_string() + ": its author " +
                                  dave->user_id().to_string() +
                                  " is named by another key than the one that signed it",
                              true) &&
           b_->lines.contains("comment " + carols_comment.id.to_string() +
                                  ": it is not signed by its author " + carol.to_string(),
                              true);
  }));
  EXPECT_FALSE(stored(*b_, in_carols_name.id));
  EXPECT_FALSE(stored(*b_, in_daves_name.id));
  EXPECT_FALSE(run(b_->db->get_comment(carols_comment.id)));

  // When the authors' own copies come, through A, their records are kept.
  Post later = post_by(carol, "carol, later");
  Post daves = post_by(dave->user_id(), "dave's own");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{later, carol}))));
  ASSERT_TRUE(
      run(a_->node->broadcast(testing::signed_by(*dave, PostCreated{daves, dave->user_id()}))));
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{carols_comment, carol}))));
  ASSERT_TRUE(eventually([&] {
    return stored(*b_, later.id) && stored(*b_, daves.id) &&
           run(b_->db->get_comment(carols_comment.id));
  }));

  // Counted for each sender: A for the names of this copy's user, C for the
  // forgeries, none of them on the authors.
  EXPECT_EQ(b_->node->refused_from(a_->node->bound_address()), 2u);
  EXPECT_EQ(b_->node->refused_from(c_->node->bound_address()), 3u);
  std::string shown;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [peer, text] : run(b_->node->get_stats()))
      if (peer.to_string() == oxmip::endpoint_text(c_->node->bound_address())) shown = text;
    return shown.ends_with(", Refused: 3, Not its name: 3");
  })) << shown;
}

// Scores, counts and depths are this copy's own, and a record dated ahead is
// dated when it came; the names the author's copy gave stay.
TEST_F(SyncEngineTest, FiguresAndDatesAreThisCopysOwn) {
  three_peers();
  const Uuid carol = Uuid::new_v4();
  Post post = post_by(carol, "boosted");
  post.vote_score = std::numeric_limits<std::int32_t>::max();
  post.comment_count = std::numeric_limits<std::int32_t>::min();
  post.created_at = testing::at("2261-01-01T00:00:00Z");
  post.author_username = "carol";
  post.community_name = "elsewhere";
  const auto before = now_utc();
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, carol}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));
  auto kept = *stored(*b_, post.id);
  EXPECT_EQ(kept.vote_score, 0);
  EXPECT_EQ(kept.comment_count, 0);
  EXPECT_GE(kept.created_at, before);
  EXPECT_LE(kept.created_at, now_utc());
  EXPECT_EQ(kept.author_username, "carol");
  EXPECT_EQ(kept.community_name, "elsewhere");

  Comment top{Uuid::new_v4(), post.id, std::nullopt, carol,
              "top",          999,     40,           testing::at("2261-01-01T00:00:00Z"),
              "carol"};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{top, carol}))));
  ASSERT_TRUE(eventually([&] { return run(b_->db->get_comment(top.id)).has_value(); }));
  Comment reply{Uuid::new_v4(), post.id, top.id, carol, "reply", 5, 0, now_utc(), "carol"};
  Comment stray{Uuid::new_v4(), post.id, Uuid::new_v4(), carol, "stray", 0, 3, now_utc(), {}};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{reply, carol}))));
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{stray, carol}))));
  ASSERT_TRUE(eventually([&] {
    return run(b_->db->get_comment(reply.id)).has_value() &&
           b_->lines.contains("comment " + stray.id.to_string() + ": its parent " +
                                  stray.parent_id->to_string() + " is not a comment of its post",
                              true);
  }));
  auto kept_top = *run(b_->db->get_comment(top.id));
  EXPECT_EQ(kept_top.vote_score, 0);
  EXPECT_EQ(kept_top.depth, 0);
  EXPECT_LE(kept_top.created_at, now_utc());
  EXPECT_EQ(run(b_->db->get_comment(reply.id))->depth, 1);
  EXPECT_EQ(run(b_->db->get_comment(reply.id))->vote_score, 0);
  EXPECT_FALSE(run(b_->db->get_comment(stray.id)));
  EXPECT_EQ(stored(*b_, post.id)->comment_count, 2);
}

// Each peer may store so much per window, all peers together so much, and no
// record is larger than its bound; what does not fit is refused and counted,
// while this copy's own writes go on.
TEST_F(SyncEngineTest, WhatPeersMayStoreIsBoundedPerPeerAndInAll) {
  PeerLimits limits;
  limits.window = 1h;
  limits.peer_records = 5;
  limits.all_records = 8;
  limits.record_bytes = 4096;
  limits.name_bytes = 16;
  three_peers(limits);
  connect(*c_, *b_);
  const Uuid from_a = Uuid::new_v4(), from_c = Uuid::new_v4();
  std::vector<Post> sent;
  auto send = [&](Peer& peer, Post post) {
    sent.push_back(post);
    ASSERT_TRUE(run(peer.node->broadcast(sign(PostCreated{post, post.author_id}))));
  };
  Post large = post_by(from_a, "large");
  large.content = std::string(5000, 'x');
  send(*a_, large);
  Post named = post_by(from_a, "named");
  named.author_username = std::string(17, 'n');
  send(*a_, named);
  for (int i = 0; i < 7; ++i) send(*a_, post_by(from_a, "a" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return b_->node->refused_from(a_->node->bound_address()) == 4; }));
  EXPECT_EQ(posts_of(*b_, from_a), 5u);
  EXPECT_TRUE(b_->lines.contains("post " + large.id.to_string() + ": 5" /* bytes */, true));
  EXPECT_TRUE(
      b_->lines.contains("post " + named.id.to_string() + ": a name longer than 16 bytes", true));
  EXPECT_TRUE(b_->lines.contains(": the peer sent more than 5 records in 60 min", true));

  // Another peer has a budget of its own, within what all peers may send;
  // past the whole, it still gets its even share of it (8 over 2 addresses).
  for (int i = 0; i < 5; ++i) send(*c_, post_by(from_c, "c" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return b_->node->refused_from(c_->node->bound_address()) == 1; }));
  EXPECT_EQ(posts_of(*b_, from_c), 4u);
  EXPECT_TRUE(
      b_->lines.contains(": all peers together sent more than 8 records or 8000000 bytes", true));

  // The user's own posts are no peer's.
  EXPECT_TRUE(
      run(b_->db->create_post(Uuid::new_v4(), {Uuid::new_v4(), PostType::Text, "own", "x", {}})));
  EXPECT_EQ(b_->db->all_peer_holdings().records, 9u);
}

// Twelve addresses use up all peers' budget for the window; a thirteenth
// still gets its even share of it.
TEST(PeerBudgets, ManyFloodersCannotUseUpAnHonestPeersShare) {
  PeerLimits limits;
  limits.all_records = 1'200;
  limits.all_bytes = 1'200'000;
  ReputationManager budgets(limits);
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t flooded = 0;
  for (int round = 0; round < 400; ++round)
    for (std::uint8_t flooder = 1; flooder <= 12; ++flooder)
      if (!budgets.admit(testing::peer_key(flooder),
                         boost::asio::ip::make_address_v4(0x7f000100u + flooder), 1'000, now))
        ++flooded;
  EXPECT_GE(flooded, limits.all_records) << "the flood must use up the whole";
  EXPECT_LE(flooded, 2 * limits.all_records);
  // Its share is 1,200 / 13 records, of which it sends 60.
  const auto honest = boost::asio::ip::make_address_v4(0x7f000200u);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(budgets.admit(testing::peer_key(99), honest, 1'000, now), std::nullopt) << i;
  for (int i = 60; i < 1'200 / 13; ++i)
    (void)budgets.admit(testing::peer_key(99), honest, 1'000, now);
  EXPECT_TRUE(budgets.admit(testing::peer_key(99), honest, 1'000, now)) << "no more than its share";
}

// Once the store holds as much of peers' records as it keeps, a new peer's
// posts still come in: the oldest of the biggest holder's make room. The
// user's own writes go on.
TEST_F(SyncEngineTest, AStoreAtItsBoundForPeersMakesRoomForANewPeer) {
  PeerLimits limits;
  limits.peer_bytes_held = 100'000;
  limits.all_bytes_held = 6'000;
  three_peers(limits);
  connect(*c_, *b_);
  const Uuid carol = Uuid::new_v4(), dave = Uuid::new_v4();
  std::vector<Post> carols;
  while (b_->db->all_peer_holdings().bytes + 1'000 <= limits.all_bytes_held) {
    Post post = post_by(carol, "p" + std::to_string(carols.size()));
    post.content = std::string(600, 'c');
    carols.push_back(post);
    ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, carol}))));
    ASSERT_TRUE(eventually([&] { return posts_of(*b_, carol) == carols.size(); }));
  }
  std::vector<Post> daves;
  for (int i = 0; i < 3; ++i) {
    Post post = post_by(dave, "d" + std::to_string(i));
    post.content = std::string(600, 'd');
    daves.push_back(post);
    ASSERT_TRUE(run(c_->node->broadcast(sign(PostCreated{post, dave}))));
  }
  ASSERT_TRUE(eventually([&] { return posts_of(*b_, dave) == daves.size(); }));
  EXPECT_LE(b_->db->all_peer_holdings().bytes, limits.all_bytes_held);
  EXPECT_FALSE(stored(*b_, carols.front().id)) << "the oldest of the biggest holder's went";
  EXPECT_TRUE(stored(*b_, carols.back().id));
  EXPECT_EQ(b_->node->refused_from(c_->node->bound_address()), 0u);
  EXPECT_TRUE(run(b_->db->create_post(
      Uuid::new_v4(), {Uuid::new_v4(), PostType::Text, "own", std::string(5000, 'o'), {}})));
}

// A peer that floods gets its turn and its budget, no more: an honest peer's
// posts all arrive meanwhile.
TEST_F(SyncEngineTest, AnHonestPeersPostsArriveWhileAnotherFloods) {
  PeerLimits limits;
  limits.window = 1h;
  limits.peer_records = 300;
  three_peers(limits);
  connect(*c_, *b_);
  const Uuid flooder = Uuid::new_v4(), honest = Uuid::new_v4();
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    for (int i = 0; flooding.load(); ++i) {
      Post post = post_by(flooder, "flood " + std::to_string(i));
      post.content = std::string(300, 'f');
      (void)run(a_->node->broadcast(sign(PostCreated{post, flooder})));
    }
  });
  std::vector<Uuid> ids;
  for (int i = 0; i < 20; ++i) {
    Post post = post_by(honest, "honest " + std::to_string(i));
    ids.push_back(post.id);
    ASSERT_TRUE(run(c_->node->broadcast(sign(PostCreated{post, honest}))));
    std::this_thread::sleep_for(20ms);
  }
  const bool arrived = eventually([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const Uuid& id) { return stored(*b_, id); });
  });
  // The flood goes on until it has met its bound: every one of its posts
  // arrives (none is lost on the way), so exactly its 300 are stored.
  const bool bounded =
      eventually([&] { return b_->node->refused_from(a_->node->bound_address()) > 0; });
  flooding.store(false);
  flood.join();
  EXPECT_TRUE(arrived) << posts_of(*b_, honest) << " of 20 arrived";
  EXPECT_TRUE(bounded) << "the flooder met its bound";
  EXPECT_EQ(posts_of(*b_, flooder), 300u);
}

// Posts made at once on one copy all arrive on the other, with the engine
// ticking at the program's own pace. They go out about as fast as a copy
// stores posts (a pause of 2 ms every 25), not faster than a loopback socket's
// buffer takes datagrams.
TEST_F(SyncEngineTest, ABurstOfPostsArrivesWhole) {
  a_ = make_peer("127.0.0.1");
  b_ = make_peer("127.0.0.2", true, {}, 0, {}, 100ms);
  connect(*a_, *b_);
  const Uuid author = Uuid::new_v4();
  constexpr std::size_t kBurst = 1500;
  for (std::size_t i = 0; i < kBurst; ++i) {
    Post post = post_by(author, "burst " + std::to_string(i));
    ASSERT_TRUE(run(a_->engine->broadcast_post(post)));
    if (i % 25 == 24) std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(eventually([&] { return posts_of(*b_, author) == kBurst; }))
      << posts_of(*b_, author) << " of " << kBurst << " arrived; dropped "
      << b_->node->client()->transport().dropped_data();
}

TEST_F(SyncEngineTest, MalformedMessagesAreLoggedAndDropped) {
  three_peers();
  log::CaptureSink sink;
  send_raw(*a_, R"({"VoteCast":{"value":1,"value":2}})");
  send_raw(*a_, "not json");
  ASSERT_TRUE(eventually([&] {
    int warnings = 0;
    for (const auto& record : sink.records())
      if (record.level == log::Level::Warn &&
          record.message.starts_with("[OxmIP] Failed to deserialize message: "))
        ++warnings;
    return warnings >= 4;  // two messages each at B and C
  }));
  EXPECT_TRUE(run(b_->db->get_feed(10, 0)).empty());
  EXPECT_FALSE(b_->lines.contains("Received message", false));
}

TEST_F(SyncEngineTest, CommentsAreStoredOnceAndCounted) {
  three_peers();
  Post post = new_post("with comments");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));

  Comment comment{Uuid::new_v4(), post.id, std::nullopt, author_, "hi", 0, 0, now_utc(), {}};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{comment, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id)->comment_count == 1; }));
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Inserting new synced comment", false));

  // The same id again, even under another post, is neither stored nor counted again.
  Post other = new_post("other");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{other, author_}))));
  Comment moved = comment;
  moved.post_id = other.id;
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{moved, author_}))));
  // One on a post this copy does not have would never be shown: refused.
  Comment orphan{
      Uuid::new_v4(), Uuid::new_v4(), std::nullopt, author_, "lost", 0, 0, now_utc(), {}};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{orphan, author_}))));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains("[SyncEngine] Failed to merge comment: comment " +
                                  orphan.id.to_string() + ": its post " +
                                  orphan.post_id.to_string() + " is not in this store",
                              true);
  }));
  EXPECT_FALSE(run(b_->db->get_comment(orphan.id)));
  EXPECT_EQ(stored(*b_, post.id)->comment_count, 1);
  EXPECT_EQ(stored(*b_, other.id)->comment_count, 0);
  EXPECT_EQ(run(b_->db->get_comment(comment.id))->post_id, post.id);

  // A forged comment author is refused.
  Comment forged{Uuid::new_v4(), post.id, std::nullopt, author_, "x", 0, 0, now_utc(), {}};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{forged, Uuid::new_v4()}))));
  ASSERT_TRUE(eventually([&] { return b_->lines.contains("[SyncEngine] Refused comment", true); }));
  EXPECT_FALSE(run(b_->db->get_comment(forged.id)));
}

TEST_F(SyncEngineTest, VotesAndProfilesAreOnlyReported) {
  three_peers();
  Post post = new_post("voted");
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, author_}))));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));
  const Uuid voter = Uuid::new_v4();
  ASSERT_TRUE(run(a_->node->broadcast(VoteCast{voter, post.id, VoteTarget::Post, -1})));
  ASSERT_TRUE(run(a_->node->broadcast(VoteCast{voter, post.id, VoteTarget::Comment, 5})));
  ASSERT_TRUE(run(a_->node->broadcast(NeuralProfileUpdated{voter, {}})));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains("[SyncEngine] Received neural profile update: " + voter.to_string(),
                              false);
  }));
  EXPECT_TRUE(b_->lines.contains(
      "[SyncEngine] Received vote from " + voter.to_string() + ": -1 for Post", false));
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Merging vote: -1 for Post", false));
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Merging vote: 5 for Comment", false));
  EXPECT_EQ(stored(*b_, post.id)->vote_score, 0);
}

TEST_F(SyncEngineTest, RetryClearsFailedItemsAndStatsCountByStatus) {
  a_ = make_peer("127.0.0.1", false);
  run(a_->engine->retry_failed_syncs_once());
  EXPECT_TRUE(a_->lines.all().empty());
  {
    auto pending = a_->engine->pending_syncs().blocking_write();
    for (int i = 0; i < 3; ++i) (*pending)[Uuid::new_v4()] = SyncItem{SyncFailed{"x"}};
    (*pending)[Uuid::new_v4()] = SyncItem{SyncPending{}};
    (*pending)[Uuid::new_v4()] = SyncItem{SyncCompleted{}};
  }
  auto stats = run(a_->engine->get_sync_stats());
  EXPECT_EQ(
      stats,
      (std::vector<std::pair<std::string, std::uint64_t>>{
          {"pending", 1}, {"in_progress", 0}, {"completed", 1}, {"failed", 3}, {"total", 5}}));
  run(a_->engine->retry_failed_syncs_once());
  EXPECT_EQ(
      a_->lines.all(),
      (std::vector<std::pair<std::string, bool>>{{"[SyncEngine] Retrying 3 failed syncs", false}}));
  EXPECT_EQ(a_->engine->pending_syncs().blocking_read()->size(), 2u);
  EXPECT_FALSE(run(a_->engine->receive_once()));
  EXPECT_EQ(a_->lines.all().size(), 1u);
}

TEST_F(SyncEngineTest, BroadcastWithoutPeersSendsNothing) {
  a_ = make_peer("127.0.0.1", false);
  Post post = new_post("alone");
  ASSERT_TRUE(run(a_->engine->broadcast_post(post)));
  EXPECT_EQ(a_->lines.all(), (std::vector<std::pair<std::string, bool>>{
                                 {"[SyncEngine] Broadcasting post: " + post.id.to_string(), false},
                                 {"[SyncEngine] Post broadcasted to 0 peers", false}}));
}

TEST_F(SyncEngineTest, NodeKeepsPeersOnceAndCountsOnlySessions) {
  a_ = make_peer("127.0.0.1", false);
  b_ = make_peer("127.0.0.2", false);
  connect(*a_, *b_);
  connect(*a_, *b_);
  EXPECT_EQ(run(a_->node->get_peers()).size(), 1u);
  EXPECT_EQ(run(a_->node->connected_peer_count()), 1u);
  auto stats = run(a_->node->get_stats());
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].first.to_string(), oxmip::endpoint_text(b_->node->bound_address()));
}

// Probes, silence and dials on a scale of milliseconds, so that a test sees
// a peer go and come back quickly; the program's own periods are seconds.
NodeOptions quick_liveness() {
  NodeOptions options;
  options.probe_period = 50ms;
  options.silence_limit = 400ms;
  options.redial_period = 100ms;
  return options;
}

TEST(NodeOptions, AGonePeerIsShownGoneWithinThirtySeconds) {
  const NodeOptions defaults;
  EXPECT_LE(defaults.silence_limit + defaults.probe_period, 30s);
}

TEST_F(SyncEngineTest, ASilentPeerGoesAndIsConnectedAgainWhenItAnswers) {
  a_ = make_peer("127.0.0.1", true, quick_liveness());
  b_ = make_peer("127.0.0.2", true, quick_liveness());
  const auto b_address = b_->node->bound_address();
  auto session = run(a_->node->connect_to_peer(b_address));
  ASSERT_TRUE(session) << session.error();

  // What is shown is measured: the probes' round trip, and no loss.
  std::string text;
  ASSERT_TRUE(eventually([&] {
    auto stats = run(a_->node->get_stats());
    if (stats.size() != 1) return false;
    text = stats[0].second;
    return text.starts_with("RTT: ") && !text.starts_with("RTT: not");
  }));
  EXPECT_TRUE(text.find("Loss: 0.0%") != std::string::npos) << text;

  // A peer that answers stays, however long it has been connected.
  const auto enough = static_cast<std::uint64_t>(quick_liveness().silence_limit / 50ms) * 2;
  ASSERT_TRUE(eventually([&] {
    auto stats = run(a_->node->client()->session_manager()->get_stats(*session));
    return stats && stats->probes_sent > enough;
  }));
  EXPECT_EQ(run(a_->node->connected_peer_count()), 1u);

  // Gone: no longer counted, listed or given figures; still kept to dial.
  b_->engine->stop();
  run(b_->node->stop());
  ASSERT_TRUE(eventually([&] { return run(a_->node->connected_peer_count()) == 0; }));
  EXPECT_TRUE(run(a_->node->get_peers()).empty());
  EXPECT_TRUE(run(a_->node->get_stats()).empty());
  EXPECT_EQ(run(a_->node->kept_peers()), std::vector<oxmip::Endpoint>{b_address});

  // Back on its address, as a restarted copy is: dialled again, and what is
  // posted from then on reaches it.
  auto db = b_->db;
  b_ = make_peer("127.0.0.2", false, quick_liveness(), b_address.port());
  b_->db = db;
  SyncEngineOptions engine_options;
  engine_options.executor = executor();
  engine_options.receive_period = 2ms;
  engine_options.retry_period = 1h;
  engine_options.print = b_->lines.printer();
  b_->engine = std::make_shared<OxmIPSyncEngine>(b_->node, db, engine_options);
  b_->engine->start();
  ASSERT_TRUE(eventually([&] { return run(a_->node->connected_peer_count()) == 1; }));
  Post post = new_post("after the restart");
  ASSERT_TRUE(run(a_->engine->broadcast_post(post)));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));
}

// An idle link, probed at the program's own period: every probe is answered
// and measured by its own answer, so the loss is nil and the round trip that
// of loopback, not of the probe before.
TEST_F(SyncEngineTest, AnIdleLoopbackLinkReadsNoLossAndItsOwnRoundTrip) {
  const NodeOptions defaults;
  a_ = make_peer("127.0.0.1", false);
  b_ = make_peer("127.0.0.2", false);
  auto session = run(a_->node->connect_to_peer(b_->node->bound_address()));
  ASSERT_TRUE(session) << session.error();
  // The first probe goes with the connect; four more follow at the period.
  // Every answer is looked at as it comes: one credited to the probe before
  // it would read nearly a period.
  std::uint64_t answered = 0, longest = 0;
  ASSERT_TRUE(ovex::test::eventually(
      [&] {
        auto stats = run(a_->node->client()->session_manager()->get_stats(*session));
        if (!stats) return false;
        if (stats->probes_answered != answered) {
          answered = stats->probes_answered;
          longest = std::max(longest, stats->rtt_ms);
        }
        return stats->probes_answered >= 5 || stats->packets_lost > 0;
      },
      defaults.probe_period * 8));
  const auto stats = *run(a_->node->client()->session_manager()->get_stats(*session));
  EXPECT_EQ(stats.packets_lost, 0u);
  EXPECT_LT(longest, 50u);
  auto shown = run(a_->node->get_stats());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].second.find(", Loss: 0.0%,") != std::string::npos) << shown[0].second;
}

// A peer that connected here is dialled back while it answers, and forgotten
// a bounded time after it went; one the user added is kept.
TEST_F(SyncEngineTest, ACallerThatIsGoneIsNoLongerDialled) {
  auto options = quick_liveness();
  options.caller_kept_for = 300ms;
  a_ = make_peer("127.0.0.1", true, options);
  b_ = make_peer("127.0.0.2", true, options);
  const auto a_address = a_->node->bound_address();
  connect(*a_, *b_);
  ASSERT_TRUE(eventually([&] { return run(b_->node->kept_peers()).size() == 1; }));
  EXPECT_EQ(run(b_->node->kept_peers()), std::vector<oxmip::Endpoint>{a_address});
  // The peer B's user added goes at the same time as the caller.
  c_ = make_peer("127.0.0.3", true, options);
  connect(*b_, *c_);
  const auto c_address = c_->node->bound_address();
  for (auto* peer : {a_.get(), c_.get()}) {
    peer->engine->stop();
    run(peer->node->stop());
  }
  ASSERT_TRUE(eventually([&] {
    auto kept = run(b_->node->kept_peers());
    return std::find(kept.begin(), kept.end(), a_address) == kept.end();
  }));
  EXPECT_EQ(run(b_->node->connected_peer_count()), 0u);
  EXPECT_EQ(run(b_->node->kept_peers()), std::vector<oxmip::Endpoint>{c_address});
}

// The peer that was connected to dials back, so what it posts reaches the
// peer that added it; each post arrives once.
TEST_F(SyncEngineTest, APeerThatWasAddedDialsBackAndNothingArrivesTwice) {
  a_ = make_peer("127.0.0.1", true, quick_liveness());
  b_ = make_peer("127.0.0.2", true, quick_liveness());
  connect(*a_, *b_);
  ASSERT_TRUE(eventually([&] { return run(b_->node->connected_peer_count()) == 1; }));
  EXPECT_EQ(run(b_->node->get_peers()).at(0).to_string(),
            oxmip::endpoint_text(a_->node->bound_address()));

  auto b_post = [&](const std::string& title) {
    auto request = CreatePostRequest{Uuid::new_v4(), PostType::Text, title, "body", std::nullopt};
    return run(b_->db->create_post(author_, request)).value();
  };
  Post first = b_post("first from b");
  Post second = b_post("second from b");
  ASSERT_TRUE(run(b_->engine->broadcast_post(first)));
  ASSERT_TRUE(run(b_->engine->broadcast_post(second)));
  ASSERT_TRUE(eventually([&] { return stored(*a_, second.id).has_value(); }));
  EXPECT_TRUE(stored(*a_, first.id).has_value());
  std::size_t received = 0;
  for (const auto& [line, error] : a_->lines.all())
    if (line.starts_with("[SyncEngine] Received new post: " + first.id.to_string())) ++received;
  EXPECT_EQ(received, 1u);
  // The two sessions between them stay one peer each.
  EXPECT_EQ(run(a_->node->connected_peer_count()), 1u);
}

TEST_F(SyncEngineTest, ACommentMadeHereIsSentAsCommentCreated) {
  a_ = make_peer("127.0.0.1");
  b_ = make_peer("127.0.0.2");
  connect(*a_, *b_);
  Post post = new_post("commented");
  ASSERT_TRUE(run(a_->engine->broadcast_post(post)));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id).has_value(); }));
  auto comment = run(
      a_->db->create_comment(author_, CreateCommentRequest{post.id, std::nullopt, "a comment"}));
  ASSERT_TRUE(comment) << comment.error();
  ASSERT_TRUE(run(a_->engine->broadcast_comment(*comment)));
  EXPECT_TRUE(
      a_->lines.contains("[SyncEngine] Broadcasting comment: " + comment->id.to_string(), false));
  EXPECT_TRUE(a_->lines.contains("[SyncEngine] Comment broadcasted to 1 peers", false));
  ASSERT_TRUE(eventually([&] { return stored(*b_, post.id)->comment_count == 1; }));
  EXPECT_EQ(to_json(*run(b_->db->get_comment(comment->id))), to_json(*comment));
  EXPECT_TRUE(b_->lines.contains("[SyncEngine] Received new comment: " + comment->id.to_string() +
                                     " from " + author_.to_string(),
                                 false));
}

// Messages arrive whole but not always in the order they were made: a
// comment that comes before its post, or a reply before its parent, waits
// for it and is stored once it is there.
TEST_F(SyncEngineTest, ACommentThatComesBeforeItsPostWaitsForIt) {
  comment_wait_ = 1h;
  a_ = make_peer("127.0.0.1");
  b_ = make_peer("127.0.0.2");
  connect(*a_, *b_);
  const Uuid carol = Uuid::new_v4();
  Post post = post_by(carol, "late post");
  Comment top{Uuid::new_v4(), post.id, std::nullopt, carol, "top", 0, 0, now_utc(), "carol"};
  Comment reply{Uuid::new_v4(), post.id, top.id, carol, "reply", 0, 0, now_utc(), "carol"};
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{reply, carol}))));
  ASSERT_TRUE(run(a_->node->broadcast(sign(CommentCreated{top, carol}))));
  ASSERT_TRUE(eventually([&] {
    return b_->lines.contains(
        "[SyncEngine] Comment " + top.id.to_string() + " waits for " + post.id.to_string(), false);
  }));
  ASSERT_TRUE(run(a_->node->broadcast(sign(PostCreated{post, carol}))));
  ASSERT_TRUE(eventually([&] { return run(b_->db->get_comment(reply.id)).has_value(); }));
  EXPECT_TRUE(run(b_->db->get_comment(top.id)));
  EXPECT_EQ(run(b_->db->get_comment(reply.id))->depth, 1);
  EXPECT_EQ(stored(*b_, post.id)->comment_count, 2);
  EXPECT_EQ(b_->node->refused_from(a_->node->bound_address()), 0u);
}

TEST(SessionStatsText, LossCountsProbesAndDataWithOneDecimal) {
  oxmip::SessionStats stats;
  stats.packets_sent = 3;
  stats.packets_lost = 1;
  stats.packets_received = 5;
  stats.rtt_ms = 12;
  stats.probes_sent = 3;
  stats.probes_answered = 2;
  EXPECT_EQ(session_stats_text(stats),
            "RTT: 12ms, Loss: 33.3%, Sent: 3, Recv: 5, Acked: 0, Resent: 0, Given up: 0");
  // Nothing is claimed before a probe was answered or lost.
  EXPECT_EQ(session_stats_text({}),
            "RTT: not measured, Loss: not measured, Sent: 0, Recv: 0, Acked: 0, Resent: 0, "
            "Given up: 0");
  oxmip::SessionStats unanswered;
  unanswered.packets_sent = 4;
  unanswered.packets_lost = 2;
  unanswered.probes_sent = 3;
  EXPECT_EQ(session_stats_text(unanswered),
            "RTT: not measured, Loss: 100.0%, Sent: 4, Recv: 0, Acked: 0, Resent: 0, Given up: 0");
  // Data sent again counts as lost on the way: 2 probes answered, 1 lost,
  // 16 Data sent and 1 of them again, so 2 of 20 tries were lost.
  stats.delivery = {.data_sent = 16, .data_acked = 15, .data_resent = 1, .messages_given_up = 1};
  EXPECT_EQ(session_stats_text(stats, {.refused = 3, .incomplete = 0, .not_delivered = 1}),
            "RTT: 12ms, Loss: 10.0%, Sent: 3, Recv: 5, Acked: 15, Resent: 1, Given up: 1, "
            "Refused: 3, Not delivered: 1");
  EXPECT_EQ(session_stats_text({}, {.refused = 5, .not_its_name = 2, .past_bounds = 3}),
            "RTT: not measured, Loss: not measured, Sent: 0, Recv: 0, Acked: 0, Resent: 0, "
            "Given up: 0, Refused: 5, Not its name: 2, Past its bounds: 3");
  EXPECT_EQ(session_stats_text({}, {.incomplete = 2}),
            "RTT: not measured, Loss: not measured, Sent: 0, Recv: 0, Acked: 0, Resent: 0, "
            "Given up: 0, Incomplete: 2");
}

}  // namespace
}  // namespace ovex::plinkor
