// Signed authorship: what a record's signature covers, how an author id is
// named by its key, and which records the sync engine takes as their
// author's.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "../test_support.h"
#include "p2p_test_support.h"
#include "plinkor/authorship.h"

namespace ovex::plinkor {
namespace {

// Fills the optional texts that the cases below change or take away, so that a reset really
// removes something. The time ends in 123 ns, which only a form with full nanoseconds can carry.
// Both record ids are fresh on each call, so two posts by one author are two different records.
Post sample_post(Uuid author) {
  Post post;
  post.id = Uuid::new_v4();
  post.community_id = Uuid::new_v4();
  post.author_id = author;
  post.post_type = PostType::Link;
  post.title = "meet-up on Saturday";
  post.content = "bring the deposit";
  post.url = "https://meet.example/";
  post.created_at = testing::at("2026-12-01T10:00:00.000000123Z");
  post.author_username = "ann";
  post.community_name = "hikers";
  return post;
}

TEST(AuthorId, IsTheKeysOwnAndMarkedAsDerived) {
  const auto identity = LocalIdentity::generate();
  EXPECT_EQ(identity->user_id(), author_id_for(identity->public_key()));
  // The engine treats the two kinds of id differently: a derived id is checked against the signing
  // key itself, a random one against the key tied to it before.
  EXPECT_TRUE(is_key_derived_id(identity->user_id()));
  EXPECT_FALSE(is_key_derived_id(Uuid::new_v4()));
  const auto other = LocalIdentity::generate();
  EXPECT_NE(author_id_for(identity->public_key()), author_id_for(other->public_key()));
  // A profile of an earlier build keeps the id it was given.
  auto kept = LocalIdentity::from_secret_text(identity->secret_text());
  // ASSERT, because the next line dereferences the result. The secret text alone has to be enough
  // to bring the same id back.
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->user_id(), identity->user_id());
}

// Every field the author wrote is covered; the figures each copy keeps are not.
TEST(SignedForm, CoversWhatTheAuthorWroteAndNothingElse) {
  const auto author = LocalIdentity::generate();
  const Post post = sample_post(author->user_id());
  const Authorship signature = author->sign_form(signed_form(post));
  // The baseline for the table: if the untouched form did not verify, the rows that expect false
  // would pass without proving anything.
  ASSERT_TRUE(signature_verifies(signed_form(post), signature));
  struct Case {
    const char* field;
    // The lambdas capture nothing, so they convert to a plain function pointer; a row with a
    // capture would not compile here.
    void (*change)(Post&);
    bool still_verifies;
  };
  const Case cases[] = {
      {"id", [](Post& p) { p.id = Uuid::new_v4(); }, false},
      {"community_id", [](Post& p) { p.community_id = Uuid::new_v4(); }, false},
      {"author_id", [](Post& p) { p.author_id = Uuid::new_v4(); }, false},
      {"post_type", [](Post& p) { p.post_type = PostType::Text; }, false},
      {"title", [](Post& p) { p.title += "!"; }, false},
      {"content", [](Post& p) { p.content = "pay to this account"; }, false},
      {"content absent", [](Post& p) { p.content.reset(); }, false},
      {"content empty", [](Post& p) { p.content = ""; }, false},
      {"url", [](Post& p) { p.url.reset(); }, false},
      {"created_at", [](Post& p) { p.created_at += std::chrono::nanoseconds(1); }, false},
      {"author_username", [](Post& p) { p.author_username = "bob"; }, false},
      {"community_name", [](Post& p) { p.community_name.reset(); }, false},
      {"vote_score", [](Post& p) { p.vote_score = 99; }, true},
      {"comment_count", [](Post& p) { p.comment_count = 7; }, true},
      {"neural_embedding", [](Post& p) { p.neural_embedding = std::vector<float>{1.0f}; }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps the changes from adding up, so a row that expects true is
    // not spoiled by an earlier one.
    Post changed = post;
    c.change(changed);
    EXPECT_EQ(signature_verifies(signed_form(changed), signature), c.still_verifies) << c.field;
  }
  // Texts are length-prefixed: moving a character from one field to the next
  // is another form.
  Post shifted = post;
  // The title becomes "meet-up on Saturda" and the content "ybring the deposit". Simply joined,
  // both posts would read "meet-up on Saturdaybring the deposit" and share one signature.
  shifted.title.pop_back();
  shifted.content = "y" + *shifted.content;
  EXPECT_NE(signed_form(shifted), signed_form(post));
  // Kinds do not stand in for one another.
  EXPECT_NE(signed_form(post).substr(0, 20),
            signed_edit_form(post.id, post.title, post.content, post.created_at).substr(0, 20));
}

// The sync engine takes a peer's record only when it is its author's.
TEST(SignedRecords, OnlyRecordsSignedByTheirAuthorsKeyAreStored) {
  // The test hands each message to the engine itself, so when a run returns, the store can be
  // asked at once whether the record was taken.
  testing::HandFedEngine fed(std::make_shared<Database>());
  auto& engine = fed.engine;
  auto& db = fed.db;
  auto& lines = fed.lines;

  const auto ann = LocalIdentity::generate();
  const auto mallory = LocalIdentity::generate();
  // An author of an earlier build: a random id, tied to its key by its first record.
  const Uuid old_id = Uuid::new_v4();
  SigningSeed seed{};
  seed.fill(0x33);
  // This constructor takes the id beside the seed, which is how a random id comes to stand with a
  // key that did not name it.
  const auto old = std::make_shared<LocalIdentity>(old_id, seed);
  Post tying = sample_post(old_id);
  testing::run(engine.handle_incoming_message({testing::signed_by(*old, PostCreated{tying, old_id}),
                                               {},
                                               Uuid::new_v4(),
                                               testing::peer_key(1)}));
  // The rows for the old id rest on this tie, so the test ends here if the first record was not
  // stored.
  ASSERT_TRUE(testing::run(db->get_post(tying.id)));

  auto post_of = [](Uuid author) { return sample_post(author); };
  auto altered = [&](const LocalIdentity& by, Post post) {
    // Signs first and changes the title afterwards, so the message keeps a signature over the
    // earlier text. The key is the right one for the id, which leaves the signature as the only
    // ground for refusal.
    SyncMessage message = testing::signed_by(by, PostCreated{post, post.author_id});
    std::get<PostCreated>(message).post.title = "altered after signing";
    return message;
  };
  struct Case {
    const char* name;
    SyncMessage message;
    bool stored;
    std::string reason;
  };
  // Named outside the table because the comment and the edits further down need a stored post by
  // the same author.
  const Post good = post_of(ann->user_id());
  const Post old_good = post_of(old_id);
  const std::vector<Case> cases = {
      {"good", testing::signed_by(*ann, PostCreated{good, good.author_id}), true, ""},
      {"good, old id tied to its key", testing::signed_by(*old, PostCreated{old_good, old_id}),
       true, ""},
      {"wrong key for a derived id",
       testing::signed_by(*mallory, PostCreated{post_of(ann->user_id()), ann->user_id()}), false,
       "is named by another key than the one that signed it"},
      {"wrong key for an old id",
       testing::signed_by(*mallory, PostCreated{post_of(old_id), old_id}), false,
       "is tied to another key than the one that signed it"},
      {"altered field", altered(*ann, post_of(ann->user_id())), false,
       "its signature does not verify"},
      {"id not matching its key, signed by another author's",
       testing::signed_by(*ann, PostCreated{post_of(mallory->user_id()), mallory->user_id()}),
       false, "is named by another key than the one that signed it"},
      {"missing signature", PostCreated{post_of(ann->user_id()), ann->user_id()}, false,
       "it is not signed by its author"},
  };
  for (const auto& c : cases) {
    const Uuid id = std::get<PostCreated>(c.message).post.id;
    // The message comes from another peer key than the tying record did, yet the old id's good row
    // is stored: what counts is the author's key, not the peer that delivers.
    testing::run(
        engine.handle_incoming_message({c.message, {}, Uuid::new_v4(), testing::peer_key(2)}));
    EXPECT_EQ(testing::run(db->get_post(id)).has_value(), c.stored) << c.name;
    // Stored rows have an empty reason and print no refusal to look for.
    if (!c.reason.empty())
      EXPECT_TRUE(lines.contains("post " + id.to_string() + ": ", true) &&
                  lines.contains(c.reason, true))
          << c.name;
  }

  // The same for comments and edits.
  Comment comment{Uuid::new_v4(), good.id, std::nullopt, ann->user_id(), "see you", 0, 0,
                  now_utc(),      "ann"};
  // The forged comment needs an id of its own. With a shared id, the genuine comment stored next
  // would hide whether the forged one had been refused.
  Comment forged_comment = comment;
  forged_comment.id = Uuid::new_v4();
  testing::run(engine.handle_incoming_message(
      {testing::signed_by(*mallory, CommentCreated{forged_comment, ann->user_id()}),
       {},
       Uuid::new_v4(),
       testing::peer_key(2)}));
  testing::run(engine.handle_incoming_message(
      {testing::signed_by(*ann, CommentCreated{comment, ann->user_id()}),
       {},
       Uuid::new_v4(),
       testing::peer_key(2)}));
  EXPECT_FALSE(testing::run(db->get_comment(forged_comment.id)));
  EXPECT_TRUE(testing::run(db->get_comment(comment.id)));
  // One second after the post was made, and the same for both edits, so the time cannot be what
  // decides between them; the signing key is.
  const auto edited_at = good.created_at + std::chrono::seconds(1);
  testing::run(engine.handle_incoming_message(
      {testing::signed_by(*mallory, PostUpdated{good.id, {"cancelled", "pay here", edited_at}}),
       {},
       Uuid::new_v4(),
       testing::peer_key(2)}));
  EXPECT_EQ(testing::run(db->get_post(good.id))->title, good.title);
  // Sent after the refused edit on purpose: the refusal must leave the post open to its author's
  // own change.
  testing::run(engine.handle_incoming_message(
      {testing::signed_by(*ann, PostUpdated{good.id, {"moved to Sunday", "same", edited_at}}),
       {},
       Uuid::new_v4(),
       testing::peer_key(2)}));
  EXPECT_EQ(testing::run(db->get_post(good.id))->title, "moved to Sunday");
}

}  // namespace
}  // namespace ovex::plinkor
