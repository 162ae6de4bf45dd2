/*
 * Writes community data through the real store, lets go of it, opens the same directory again and
 * compares what comes back with what was answered. Most tests go through `open_in`, which runs the
 * normal start-up against a temporary directory, and compare whole stores by the text that
 * `contents` makes of them. The damage tests spoil the file between two openings, while the
 * refusal tests run in a child process on a small disk that is full or read-only. A store has to
 * be released before its file is altered or opened again, so the inner blocks that end its life
 * are part of each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>

#include "plinkor/app_state.h"
#include "plinkor/community_services.h"
#include "plinkor/peer_book.h"
#include "plinkor/store_file.h"
#include "refusing_disk.h"
#include "test_support.h"

namespace ovex::plinkor {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::ChildChecks;
using testing::fill_up;
using testing::ok;
using testing::private_tmpfs;
using testing::refusing_disk_unavailable;
using testing::remount_read_only;
using testing::run;
using testing::TempDir;

// Every record of every map as text, sorted: two stores compare equal exactly
// when they hold the same records.
std::vector<std::string> contents(const Database& db) {
  // Each map is locked only while it is walked, so this is one consistent picture only when nobody
  // else is writing. The kind in front keeps records of different maps apart, and the sort removes
  // any effect of the order in which a map yields its entries.
  std::vector<std::string> out;
  auto add = [&](std::string_view kind, const auto& locked) {
    auto map = locked->blocking_read();
    for (const auto& [key, record] : *map) out.push_back(std::string(kind) + dump(to_json(record)));
  };
  add("user ", db.users());
  add("community ", db.communities());
  add("post ", db.posts());
  add("comment ", db.comments());
  add("vote ", db.votes());
  add("membership ", db.memberships());
  std::sort(out.begin(), out.end());
  return out;
}

// What one start-up left behind. The shared pointers keep the store and the engine alive after the
// `AppState` they came from is gone; `db` is null when the store could not be opened, so tests
// check it before use. `lines` holds what start-up reported.
struct Opened {
  std::shared_ptr<Database> db;
  std::shared_ptr<AsyncRwLock<NeuralEngine>> engine;
  std::vector<std::string> lines;
};

// The state lives only for this call. Copying the pointers out of its slots makes the caller's
// `Opened` what decides how long the store stays open.
Opened open_in(const fs::path& dir) {
  AppState state;
  Opened out;
  install_community_services(state, dir,
                             [&](std::string_view line) { out.lines.emplace_back(line); });
  out.db = *state.db.blocking_read();
  out.engine = *state.neural_engine.blocking_read();
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The smallest training input. One round with it gives the figures the tests look for later:
// generation 1, and fitness 1.0 where an empty round gives 0.0.
std::vector<Interaction> shared_once() {
  return {Interaction{Uuid::new_v4(), InteractionType::Share, std::nullopt, now_utc()}};
}

// Start-up hands the reading of the community's files to the thread it is
// given and returns: the engines without files are there at once, the store
// is not, and a command that asks for it waits until the files are read and
// then finds what was written before.
TEST(StoreFile, StartReadsTheFilesOnTheGivenThreadAndCommandsWaitForThem) {
  TempDir dir;
  Community kept;
  {
    // The inner block releases this store before start-up reads the same file below.
    auto opened = open_in(dir.path());
    ASSERT_TRUE(opened.db);
    kept = ok(opened.db->create_community({"kept", "From before"}));
  }
  auto state = std::make_shared<AppState>();
  std::function<void()> file_work;
  std::vector<std::string> lines;
  // The last argument is handed the reading as a piece of work. Keeping it instead of running it
  // lets the test look at the state between the return of start-up and the reading of the files.
  start_community_services(
      state, dir.path(), [&](std::string_view line) { lines.emplace_back(line); },
      [&](std::function<void()> work) { file_work = std::move(work); });
  ASSERT_TRUE(file_work);
  EXPECT_TRUE(run(get_semantic_search(*state)));
  EXPECT_TRUE(run(get_neuroresonance(*state)));

  boost::asio::io_context io;
  std::optional<Result<Shared<Database>>> waited;
  // The outer optional tells whether the command has been answered at all, the `Result` inside it
  // whether the answer was a store or an error.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { waited = co_await get_db(*state); },
      boost::asio::detached);
  // `poll` runs what is ready and returns without blocking, so the command gets as far as its wait
  // for the store and no further.
  io.poll();
  EXPECT_FALSE(waited) << "the store was answered before its file was read";

  // The reading happens on a thread that does not run `io`, so the waiting command has to be woken
  // across threads. Joining first means the files have been dealt with before `io` is driven
  // again.
  std::thread reader([&] { file_work(); });
  reader.join();
  ovex::test::run_in_time(io, "the store after its file was read");
  ASSERT_TRUE(waited && *waited) << (waited ? waited->error() : "no answer");
  EXPECT_TRUE((**waited)->communities()->blocking_read()->contains(kept.id));
  EXPECT_TRUE(run(get_neural_engine(*state)));
  EXPECT_TRUE(lines.empty());
}

TEST(StoreFile, EveryWriteIsThereAfterTheStoreIsOpenedAgain) {
  TempDir dir;
  std::vector<std::string> before;
  User ann, bob;
  Community rust;
  Post kept, edited, gone, synced;
  Comment top, reply;
  Comment from_peer;
  PeerHoldings holdings;
  // The key that signed the peer's post, to which its author's id is tied.
  PublicSigningKey synced_signer{};
  synced_signer.fill(0x42);
  {
    auto opened = open_in(dir.path());
    ASSERT_TRUE(opened.db && opened.engine);
    EXPECT_TRUE(opened.lines.empty());
    Database& db = *opened.db;
    ann = ok(db.create_user("ann"));
    bob = ok(db.create_user("bob"));
    // A profile update replaces the whole profile. Bob's second one passes no bio, so "for now"
    // must be gone after the reopening, not carried over.
    ok(db.update_user_profile(ann.id, "Ann", "bio", "https://a.example/a.png"));
    ok(db.update_user_profile(bob.id, "Bob", "for now", std::nullopt));
    ok(db.update_user_profile(bob.id, "Bobby", std::nullopt, std::nullopt));
    rust = ok(db.create_community({"rust", "A place"}));
    // Joins are counted by member, not by call: ann twice and bob once make a member count of 2.
    // The last join names a community this store has no record of, and is accepted as well.
    ok(db.join_community(rust.id, ann.id));
    ok(db.join_community(rust.id, ann.id));
    ok(db.join_community(rust.id, bob.id));
    ok(db.join_community(Uuid::new_v4(), ann.id));
    kept =
        ok(db.create_post(ann.id, {rust.id, PostType::Link, "Link", "body", "https://r.example/"}));
    edited = ok(db.create_post(bob.id, {rust.id, PostType::Text, "Draft", std::nullopt, {}}));
    // Empty content is a value of its own and must come back as "", not as missing. The second
    // edit changes only the time, which becomes the post's version.
    ok(db.update_post_content(edited.id, "Final", ""));
    ok(db.update_post_content(edited.id, "Final", "", at("2031-01-01T00:00:00Z")));
    gone = ok(db.create_post(ann.id, {rust.id, PostType::Text, "Gone", std::nullopt, {}}));
    // A deletion asked for by someone other than the author is answered without an error but with
    // false, and the post stays for its author to delete.
    EXPECT_FALSE(ok(db.delete_post(gone.id, bob.id)));
    EXPECT_TRUE(ok(db.delete_post(gone.id, ann.id)));
    top = ok(db.create_comment(bob.id, {kept.id, std::nullopt, "first"}));
    reply = ok(db.create_comment(ann.id, {kept.id, top.id, "reply"}));
    // A later vote by the same user replaces the earlier one. Ann ends at -1 and bob at 3, so the
    // post's score is -1 + 3 = 2, where adding up every call would give 4.
    ok(db.vote(ann.id, kept.id, VoteTarget::Post, 1));
    ok(db.vote(ann.id, kept.id, VoteTarget::Post, 1));
    ok(db.vote(ann.id, kept.id, VoteTarget::Post, -1));
    ok(db.vote(bob.id, kept.id, VoteTarget::Post, 3));
    ok(db.vote(bob.id, reply.id, VoteTarget::Comment, 1));

    // Neither the community nor the author of this post has a record here. The embedding's 0.1 has
    // no exact binary form and the time ends in a single nanosecond, so a save that rounds either
    // would show in the comparison. The score of 7 is the peer's claim and is expected back as 0.
    synced.id = Uuid::new_v4();
    synced.community_id = Uuid::new_v4();
    synced.author_id = Uuid::new_v4();
    synced.post_type = PostType::Video;
    synced.title = "From a peer";
    synced.content = "text";
    synced.vote_score = 7;
    synced.comment_count = 2;
    synced.neural_embedding = std::vector<float>{0.5f, 0.1f, 3.0f};
    synced.created_at = at("2024-05-01T12:00:00.000000001Z");
    synced.author_username = "carol";
    synced.community_name = "elsewhere";
    ok(db.insert_synced_post(synced, testing::peer_key(5),
                             std::numeric_limits<std::uint64_t>::max(), synced_signer));
    from_peer = Comment{Uuid::new_v4(),
                        synced.id,
                        std::nullopt,
                        Uuid::new_v4(),
                        "peer comment",
                        4,
                        1,
                        at("2024-05-01T12:00:01.000001Z"),
                        "dave"};
    // The same comment arrives twice, as it can when peers repeat themselves, and the second
    // arrival is no error.
    ok(db.insert_synced_comment(from_peer, testing::peer_key(6)));
    ok(db.insert_synced_comment(from_peer, testing::peer_key(6)));
    // Taken before the next post comes in, so that the figures after its deletion can be compared
    // with these.
    holdings = db.all_peer_holdings();
    // A peer's post deleted here gives its bytes back to the peers' share.
    Post deleted_from_peer = synced;
    deleted_from_peer.id = Uuid::new_v4();
    // The first peer author is already tied to `peer_key(5)`, so a post under `peer_key(7)` gets
    // an author of its own.
    deleted_from_peer.author_id = Uuid::new_v4();
    ok(db.insert_synced_post(deleted_from_peer, testing::peer_key(7)));
    EXPECT_EQ(db.peer_holdings(testing::peer_key(7)).records, 1u);
    EXPECT_TRUE(ok(db.delete_post(deleted_from_peer.id, deleted_from_peer.author_id)));
    EXPECT_EQ(db.all_peer_holdings(), holdings);
    EXPECT_EQ(db.peer_holdings(testing::peer_key(7)), PeerHoldings{});
    // The profile belongs to the engine and is not among the maps `contents` reads, which is why
    // it is checked through `get_stats` after the reopening.
    ASSERT_TRUE(opened.engine->blocking_write()->train_profile(ann.id, shared_once()));
    before = contents(db);
  }

  auto opened = open_in(dir.path());
  ASSERT_TRUE(opened.db);
  Database& db = *opened.db;
  EXPECT_EQ(contents(db), before);
  EXPECT_FALSE(run(db.get_post(gone.id)));
  // A deleted post's id stays taken, by its own author's key or any other;
  // an edit's time stays the post's version.
  EXPECT_TRUE(run(db.was_deleted(gone.id)));
  // A copy of a valid peer post, changed only in its id and author, so that the deleted id is what
  // stands in its way.
  Post claim = synced;
  claim.id = gone.id;
  claim.author_id = Uuid::new_v4();
  EXPECT_FALSE(run(db.insert_synced_post(claim, testing::peer_key(8))));
  EXPECT_FALSE(run(db.get_post(gone.id)));
  EXPECT_EQ(run(db.post_version(edited.id)), at("2031-01-01T00:00:00Z"));
  // A post that was never edited has its creation time as its version.
  EXPECT_EQ(run(db.post_version(kept.id)), kept.created_at);
  auto post = run(db.get_post(kept.id));
  EXPECT_EQ(post->vote_score, 2);
  EXPECT_EQ(post->comment_count, 2);
  EXPECT_EQ(run(db.get_post(edited.id))->content, "");
  EXPECT_EQ(run(db.get_community(rust.id))->member_count, 2);
  auto stored_bob = run(db.get_user(bob.id));
  EXPECT_EQ(stored_bob->display_name, "Bobby");
  EXPECT_FALSE(stored_bob->bio);
  EXPECT_EQ(run(db.get_comment(reply.id))->depth, 1);
  EXPECT_EQ(run(db.get_comment(reply.id))->vote_score, 1);
  // A peer's post keeps what it came with but its figures, which are this
  // store's; its author stays bound to the peer's key.
  synced.vote_score = 0;
  synced.comment_count = 2;
  EXPECT_EQ(dump(to_json(*run(db.get_post(synced.id)))), dump(to_json(synced)));
  EXPECT_EQ(run(db.author_key(synced.author_id)), testing::peer_key(5));
  EXPECT_EQ(run(db.author_key(from_peer.author_id)), testing::peer_key(6));
  EXPECT_EQ(run(db.author_signing_key(synced.author_id)), synced_signer);
  EXPECT_FALSE(run(db.author_signing_key(from_peer.author_id)));
  // The holdings are equal after the reopening too, so what each peer takes up is known again from
  // the file.
  EXPECT_EQ(db.all_peer_holdings(), holdings);
  EXPECT_EQ(db.peer_holdings(testing::peer_key(5)).records, 1u);

  // The votes themselves came back: changing one counts from its kept value.
  ok(db.vote(ann.id, kept.id, VoteTarget::Post, 1));
  // Ann's vote goes from -1 to 1, a change of 2, so the score goes from 2 to 4. Had her old vote
  // been lost, the 1 would have been added whole and given 3.
  EXPECT_EQ(run(db.get_post(kept.id))->vote_score, 4);
  // A join kept earlier is still known, so it is not counted twice.
  ok(db.join_community(rust.id, bob.id));
  EXPECT_EQ(run(db.get_community(rust.id))->member_count, 2);

  auto stats = opened.engine->blocking_read()->get_stats(ann.id);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->generation, 1u);
  EXPECT_EQ(stats->fitness, 1.0f);
  EXPECT_EQ(stats->learning_rate, 0.1f);
  // Training goes on from the kept profile, and that is kept in turn.
  ASSERT_TRUE(opened.engine->blocking_write()->train_profile(ann.id, {}));
  // Lets go of the store and the engine before the file is opened once more. The reference `db`
  // must not be used from here on.
  opened = {};
  auto again = open_in(dir.path());
  // Generation 2 is the kept 1 plus the round just trained; starting over would have given 1. That
  // round had no interactions, hence the fitness of 0.
  EXPECT_EQ(again.engine->blocking_read()->get_stats(ann.id)->generation, 2u);
  EXPECT_EQ(again.engine->blocking_read()->get_stats(ann.id)->fitness, 0.0f);
}

// A file of an earlier build, which had no table of authors' keys, opens
// with every record it holds, gains the table, and keeps ties from then on.
TEST(StoreFile, AFileWithoutAuthorsKeysKeepsItsRecordsAndGainsThem) {
  TempDir dir;
  const fs::path file = dir.path() / kCommunityStoreFileName;
  Post synced;
  synced.id = Uuid::new_v4();
  synced.community_id = Uuid::new_v4();
  synced.author_id = Uuid::new_v4();
  synced.title = "from a peer of an earlier build";
  synced.created_at = at("2024-05-01T12:00:00Z");
  std::vector<std::string> before;
  {
    auto opened = open_in(dir.path());
    ok(opened.db->create_user("ann"));
    ok(opened.db->insert_synced_post(synced, testing::peer_key(5)));
    before = contents(*opened.db);
  }
  {
    // A plain connection, opened after the store is released, takes the table away and so gives
    // the file its earlier shape.
    auto earlier = sqlite::Connection::open(file);
    ASSERT_TRUE(earlier);
    ASSERT_TRUE(earlier->execute_batch("DROP TABLE author_keys;"));
  }
  PublicSigningKey signer{};
  signer.fill(0x17);
  {
    auto opened = open_in(dir.path());
    ASSERT_TRUE(opened.db);
    EXPECT_EQ(contents(*opened.db), before);
    // The tie to the peer's key survives because it is not held in the dropped table; only the
    // signing key is unknown.
    EXPECT_EQ(run(opened.db->author_key(synced.author_id)), testing::peer_key(5));
    EXPECT_FALSE(run(opened.db->author_signing_key(synced.author_id)));
    // Another post by the same author, this time with a signing key, which ties that key to an
    // author the file already knew.
    Post signed_post = synced;
    signed_post.id = Uuid::new_v4();
    ok(opened.db->insert_synced_post(signed_post, testing::peer_key(6),
                                     std::numeric_limits<std::uint64_t>::max(), signer));
  }
  auto opened = open_in(dir.path());
  EXPECT_EQ(run(opened.db->author_signing_key(synced.author_id)), signer);
}

// A file that cannot be used is named on the report and in the commands'
// errors, and stays exactly as it was, so nothing in it is lost.
TEST(StoreFile, AFileThatCannotBeReadIsReportedAndLeftAsItIs) {
  // `damage` leaves an unusable file at the path where start-up will look for the store. `cause`
  // is a piece of text that both the start-up report and the commands' errors must contain.
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> damage;
    const char* cause;
  };
  // The returned function holds its own copy of the statement, so it can outlive this call. Used
  // on a directory without a store, it makes a fresh database there, which is how the last two
  // cases get their file.
  auto with_sql = [](std::string sql) {
    return [sql](const fs::path& file) {
      auto db = sqlite::Connection::open(file);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->execute_batch(sql)) << db->last_error();
    };
  };
  // Makes a real store holding one post. It is released when this returns, so the statement that
  // follows works on a file nobody has open.
  auto stored_post = [](const fs::path& file) {
    auto opened = open_in(file.parent_path());
    ok(opened.db->create_post(Uuid::new_v4(), {Uuid::new_v4(), PostType::Text, "t", {}, {}}));
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& file) { std::ofstream(file) << std::string(5000, 'x'); },
       "file is not a database"},
      {"a damaged record",
       [&](const fs::path& file) {
         stored_post(file);
         // The record is still valid JSON, but it is no longer a post.
         with_sql("UPDATE posts SET record = '{\"id\":1}'")(file);
       },
       "posts row"},
      {"a row under another key",
       [&](const fs::path& file) {
         stored_post(file);
         // The record stays intact and only its key changes, so reading the record alone would not
         // notice the damage.
         with_sql("UPDATE posts SET key = 'x'")(file);
       },
       "the key does not match the record"},
      {"a newer format", with_sql("PRAGMA user_version = 9"), "newer version"},
      {"another program's database", with_sql("CREATE TABLE other(x)"), "not a community store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / kCommunityStoreFileName;
    c.damage(file);
    // Taken after the damage and before start-up, so any write by the opening shows up in the
    // comparison at the end, be it a new table or a changed version number.
    const std::string bytes = file_bytes(file);

    AppState state;
    std::vector<std::string> lines;
    install_community_services(state, dir.path(),
                               [&](std::string_view line) { lines.emplace_back(line); });
    // Fatal on a mismatch because the first line is read right below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    auto db = run(get_db(state));
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().starts_with("Database not initialized: the community store "))
        << db.error();
    EXPECT_NE(db.error().find(c.cause), std::string::npos) << db.error();
    EXPECT_TRUE(
        run(get_neural_engine(state)).error().starts_with("Neural engine not initialized: "));
    // The engines that keep nothing on disk are there all the same.
    EXPECT_TRUE(run(get_semantic_search(state)));
    EXPECT_TRUE(run(get_neuroresonance(state)));
    EXPECT_EQ(file_bytes(file), bytes);
  }
}

// The writes of the store, each tried while the disk refuses it.
std::vector<std::string> refused_writes(Database& db, AsyncRwLock<NeuralEngine>& engine,
                                        const User& user, const Post& post,
                                        const Community& community) {
  std::vector<std::string> errors;
  // Takes results of different value types. A write that succeeds is noted as text without the
  // store's prefix, so the caller's check on the errors catches it as well.
  auto note = [&](const auto& result) {
    errors.push_back(result ? std::string("(answered success)") : result.error());
  };
  note(run(db.create_user("new")));
  note(run(db.update_user_profile(user.id, "changed", std::nullopt, std::nullopt)));
  note(run(db.create_community({"new", std::nullopt})));
  // A new member id makes this a join that has something to save; a repeated one changes nothing.
  note(run(db.join_community(community.id, Uuid::new_v4())));
  note(run(db.create_post(user.id, {community.id, PostType::Text, "new", {}, {}})));
  note(run(db.update_post_content(post.id, "changed", "changed")));
  // The post is still needed by the writes below, which holds because this deletion is refused
  // like the rest.
  note(run(db.delete_post(post.id, user.id)));
  Post from_peer = post;
  from_peer.id = Uuid::new_v4();
  note(run(db.insert_synced_post(from_peer, testing::peer_key(1))));
  note(run(db.create_comment(user.id, {post.id, std::nullopt, "new"})));
  note(run(db.insert_synced_comment(
      Comment{Uuid::new_v4(), post.id, std::nullopt, Uuid::new_v4(), "peer", 0, 0, now_utc(), {}},
      testing::peer_key(2))));
  note(run(db.vote(user.id, post.id, VoteTarget::Post, 1)));
  note(engine.blocking_write()->train_profile(user.id, shared_once()));
  return errors;
}

// The store's state before the disk refused, the writes' errors, and what a
// later opening of the file shows.
void refused_and_unchanged(const fs::path& dir, bool read_only) {
  // Runs in a child process and never returns. Its exit status is the verdict: 0 when all checks
  // held, 1 when one failed or the store did not open, 2 when the disk could not be set up.
  ChildChecks checks;
  // Comes before any store is opened, since a process that already has threads may not enter a
  // user namespace of its own.
  if (!private_tmpfs(dir)) std::_Exit(2);
  User user;
  Post post;
  Community community;
  std::vector<std::string> before;
  {
    // The store is released at the end of this block. The kernel refuses to make a file system
    // read-only while a file on it is open for writing.
    auto opened = open_in(dir);
    user = ok(opened.db->create_user("kept"));
    community = ok(opened.db->create_community({"kept", std::nullopt}));
    post = ok(opened.db->create_post(user.id, {community.id, PostType::Text, "kept", {}, {}}));
    ok(opened.db->create_comment(user.id, {post.id, std::nullopt, "kept"}));
    checks.expect(
        opened.engine->blocking_write()->train_profile(user.id, shared_once()).has_value(),
        "the profile trains before the disk refuses");
    before = contents(*opened.db);
  }
  if (read_only && !remount_read_only(dir)) std::_Exit(2);
  {
    auto opened = open_in(dir);
    checks.expect(opened.db != nullptr, "the store opens");
    if (!opened.db) std::_Exit(1);
    // Compares two truths, so it works both ways: the read-only disk must bring exactly one such
    // line, and the full disk must not bring it.
    checks.expect(read_only == (opened.lines.size() == 1 &&
                                opened.lines[0].find("can only be read") != std::string::npos),
                  "a read-only store is reported as such");
    // The disk is filled only after the opening, so the opening has its room and the refusal falls
    // on the writes.
    if (!read_only) fill_up(dir / "filler");
    const auto errors = refused_writes(*opened.db, *opened.engine, user, post, community);
    for (const auto& error : errors)
      checks.expect(error.starts_with("Could not save to the community store: "),
                    "refused with the store's reason, not: " + error);
    // Reads the maps in memory, not the file: a refused write must not have changed them first and
    // left them ahead of the disk.
    checks.expect(contents(*opened.db) == before, "the maps are unchanged");
    auto stats = opened.engine->blocking_read()->get_stats(user.id);
    checks.expect(stats && stats->generation == 1, "the profile is unchanged");
    if (!read_only) {
      // The same open store has to recover once space is free, without being opened again.
      fs::remove(dir / "filler");
      auto again =
          run(opened.db->create_post(user.id, {community.id, PostType::Text, "x", {}, {}}));
      checks.expect(again.has_value(), "the store writes again once there is room");
      // The new post was answered as saved, so the file is now expected to hold it. On the
      // read-only disk the earlier picture still applies.
      before = contents(*opened.db);
    }
  }
  // A fresh opening shows what really reached the file, independent of the maps of the store
  // before it.
  auto reopened = open_in(dir);
  checks.expect(reopened.db && contents(*reopened.db) == before,
                "the file holds what was answered, and only that");
  std::_Exit(checks.failed ? 1 : 0);
}

// The parameter is true for a disk mounted read-only and false for a full one.
class StoreFileOnARefusingDisk : public ::testing::TestWithParam<bool> {};

TEST_P(StoreFileOnARefusingDisk, AWriteTheDiskRefusesFailsAndChangesNothing) {
  // Asked before the child is started, so a machine without such mounts skips the test and does
  // not fail it with status 2.
  if (auto why = refusing_disk_unavailable()) GTEST_SKIP() << *why;
  // The directory belongs to the parent. The child mounts over it in a namespace of its own, so
  // none of the child's files appear here.
  TempDir dir;
  const bool read_only = GetParam();
  EXPECT_EXIT(refused_and_unchanged(dir.path(), read_only), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(FullOrReadOnly, StoreFileOnARefusingDisk, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReadOnly" : "Full"; });

// The peers a user added come back after a restart, once each and in the
// order added; past the limit the oldest is forgotten.
TEST(PeerBookFile, KeepsAddedPeersAcrossOpensWithinItsLimit) {
  TempDir dir;
  const auto file = dir.path() / kPeerBookFileName;
  {
    auto book = PeerBook::open(file);
    ASSERT_TRUE(book) << book.error();
    // The first address is given again at the end. The list must keep it once and in its first
    // place, so the repeat neither adds an entry nor moves it.
    for (const char* address : {"127.0.1.2:7432", "127.0.1.3:7432", "127.0.1.2:7432"})
      ASSERT_TRUE((*book)->keep(address));
  }
  auto book = PeerBook::open(file);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(*(*book)->addresses(), (std::vector<std::string>{"127.0.1.2:7432", "127.0.1.3:7432"}));
  // Adds as many new peers as the list can hold on top of the two already there, so exactly those
  // two, the oldest, have to go.
  for (std::size_t i = 0; i < kPeerBookLimit; ++i)
    ASSERT_TRUE((*book)->keep("127.0.2." + std::to_string(i) + ":7432"));
  auto kept = *(*book)->addresses();
  ASSERT_EQ(kept.size(), kPeerBookLimit);
  // The first new peer now leads and the last one closes the list, so the order of adding survived
  // the forgetting.
  EXPECT_EQ(kept.front(), "127.0.2.0:7432");
  EXPECT_EQ(kept.back(), "127.0.2." + std::to_string(kPeerBookLimit - 1) + ":7432");
}

// Start-up opens the peer list beside the store.
TEST(PeerBookFile, StartUpPutsItInItsSlot) {
  TempDir dir;
  AppState state;
  install_community_services(state, dir.path(), [](std::string_view) {});
  auto book = *state.peer_book.blocking_read();
  ASSERT_TRUE(book);
  // Keeps a peer through the slot start-up filled, and only then looks for the file, which ties
  // the two together.
  ASSERT_TRUE(book->keep("127.0.1.2:7432"));
  EXPECT_TRUE(fs::exists(dir.path() / kPeerBookFileName));
}

}  // namespace
}  // namespace ovex::plinkor
