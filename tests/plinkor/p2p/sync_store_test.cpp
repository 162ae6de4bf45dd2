// The sync engine on a store whose disk refuses writes: a received post or
// comment is an error in the engine's own words, and nothing of it is kept,
// not even which peer its author speaks through.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "../refusing_disk.h"
#include "../test_support.h"
#include "p2p_test_support.h"
#include "plinkor/store_file.h"

namespace ovex::plinkor {
namespace {

namespace fs = std::filesystem;
using testing::ChildChecks;

// A null pointer stands for both ways to fail, opening the file and loading its records, so
// callers check just once. The records are moved into the Database, which also gets the file.
std::shared_ptr<Database> open_store(const fs::path& dir) {
  auto file = CommunityStoreFile::open(dir / kCommunityStoreFileName);
  if (!file) return nullptr;
  auto records = (*file)->load();
  if (!records) return nullptr;
  return std::make_shared<Database>(*file, std::move(*records));
}

// The address is the same for each call, so peers are told apart by the key number alone.
ReceivedSyncMessage from_peer(SyncMessage message, std::uint8_t key) {
  return ReceivedSyncMessage{std::move(message),
                             oxmip::Endpoint(boost::asio::ip::make_address("127.0.0.9"), 7432),
                             Uuid::new_v4(), testing::peer_key(key)};
}

// Runs in the child process of a death test and ends it by exit code: 0 when the checks hold, 1
// when one fails, 2 when the disk could not be prepared. The test accepts only 0, so a failed
// set-up cannot pass for a success.
void refused_merges(const fs::path& dir, bool read_only) {
  ChildChecks checks;
  if (!testing::private_tmpfs(dir)) std::_Exit(2);
  Post own;
  {
    // This handle lives only inside the block, so it is gone before the disk is made to refuse
    // writes and the store is opened again.
    auto db = open_store(dir);
    if (!db) std::_Exit(2);
    // Stored while writing still works: the comment below needs a post to belong to, so that the
    // disk is what stops it and not a missing post.
    own = testing::ok(
        db->create_post(Uuid::new_v4(), {Uuid::new_v4(), PostType::Text, "own", {}, {}}));
  }
  if (read_only && !testing::remount_read_only(dir)) std::_Exit(2);
  if (!read_only) testing::fill_up(dir / "filler");
  // Opening and loading must succeed on the refusing disk too; only later writes are meant to
  // fail.
  auto db = open_store(dir);
  checks.expect(db != nullptr, "the store opens");
  if (!db) std::_Exit(1);

  testing::HandFedEngine fed(db);
  auto& engine = fed.engine;
  auto& node = fed.node;
  auto& lines = fed.lines;

  const Uuid carol = Uuid::new_v4();
  Post post;
  post.id = Uuid::new_v4();
  post.community_id = Uuid::new_v4();
  post.author_id = carol;
  post.title = "from a peer";
  post.created_at = now_utc();
  Comment comment{Uuid::new_v4(), own.id, std::nullopt, carol, "a comment", 0, 0, now_utc(), {}};
  testing::Authors authors;
  // Signed once and kept, because the very same message is delivered again later through another
  // peer.
  const SyncMessage post_message = authors.sign(PostCreated{post, carol});
  const SyncMessage comment_message = authors.sign(CommentCreated{comment, carol});
  testing::run(engine.handle_incoming_message(from_peer(post_message, 1)));
  testing::run(engine.handle_incoming_message(from_peer(comment_message, 1)));
  // Both error lines must contain this prefix; the comment's line has a further step named before
  // it.
  const std::string refused = "Could not save to the community store: ";
  checks.expect(lines.contains("[SyncEngine] Inserting new synced post", false),
                "the insert is tried");
  checks.expect(lines.contains("[SyncEngine] Failed to merge post: " + refused, true),
                "the post's refusal is told with the store's reason");
  checks.expect(lines.contains("[SyncEngine] Failed to merge comment: Failed to insert synced "
                               "comment: " +
                                   refused,
                               true),
                "the comment's refusal is told with the store's reason");
  checks.expect(!testing::run(db->get_post(post.id)), "no post is kept");
  checks.expect(!testing::run(db->get_comment(comment.id)), "no comment is kept");
  // The post stored at the start is still there, and its count shows that the refused comment left
  // no trace on it.
  checks.expect(testing::run(db->get_post(own.id))->comment_count == 0, "nothing is counted");
  // Two separate ties are checked: the peer an author speaks through, and the key the author signs
  // with. Neither may outlive a refused record.
  checks.expect(!testing::run(db->author_key(carol)), "nobody is bound as the author's peer");
  checks.expect(!testing::run(db->author_signing_key(carol)), "the author is tied to no key");
  checks.expect(db->all_peer_holdings() == PeerHoldings{}, "nothing counts as held");
  checks.expect(node->refused_from(from_peer(PostCreated{post, carol}, 1).from) == 0,
                "a refusal of the disk is not the peer's");

  if (!read_only) {
    // Once there is room, the author's records are taken from whichever peer
    // brings them first: nothing was recorded of the refused ones.
    fs::remove(dir / "filler");
    // Delivered with peer key 2 where the refused attempt had key 1. A tie to peer 1 left over
    // from that attempt would show up in the checks that follow.
    testing::run(engine.handle_incoming_message(from_peer(post_message, 2)));
    checks.expect(testing::run(db->get_post(post.id)).has_value(), "the post is taken now");
    checks.expect(testing::run(db->author_key(carol)) == testing::peer_key(2),
                  "its author's records count on the peer that brought it");
    checks.expect(testing::run(db->author_signing_key(carol)) == authors.of(carol).public_key(),
                  "its author is tied to the key that signed it");
  }
  // What follows is read through a second Database loaded from the file, so it shows what reached
  // the disk and not what the first one held in memory.
  db.reset();
  auto reopened = open_store(dir);
  checks.expect(reopened != nullptr, "the store opens again");
  if (reopened) {
    // On the full disk the post was taken after room was made, so it must be in the file; on the
    // read-only one it must not.
    checks.expect(testing::run(reopened->get_post(post.id)).has_value() == !read_only,
                  "the file holds what was taken, and only that");
    checks.expect(!testing::run(reopened->get_comment(comment.id)), "no refused comment is kept");
    checks.expect(testing::run(reopened->author_signing_key(carol)).has_value() == !read_only,
                  "the author's tie to its key is kept with what was taken");
  }
  // Ends the child at once, without running destructors; returning instead would count as a
  // failure of the death test.
  std::_Exit(checks.failed ? 1 : 0);
}

// The parameter is true for a read-only disk and false for a full one.
class SyncOnARefusingDisk : public ::testing::TestWithParam<bool> {};

TEST_P(SyncOnARefusingDisk, AReceivedRecordIsAnErrorAndNothingIsRecordedAsSynced) {
  // Where such a disk cannot be set up the test is skipped with the reason, not failed.
  if (auto why = testing::refusing_disk_unavailable()) GTEST_SKIP() << *why;
  testing::TempDir dir;
  // The empty pattern accepts whatever the child writes to standard error; only the exit code
  // decides.
  EXPECT_EXIT(refused_merges(dir.path(), GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(FullOrReadOnly, SyncOnARefusingDisk, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReadOnly" : "Full"; });

}  // namespace
}  // namespace ovex::plinkor
