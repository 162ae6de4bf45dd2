/*
 * Answers the page's community commands: users, communities, posts, feeds, comments, votes, peers,
 * semantic search, neural profiles and the oscillator network. A handler parses its text ids
 * first, so a malformed one is refused before any slot is locked, then fetches its service from
 * AppState, calls it and turns the result into JSON or an error text. Handlers are coroutines that
 * take their arguments and the shared state by value, which keeps both alive across each
 * suspension. New posts and comments are also announced through the sync engine once stored.
 * register_community_commands makes the handlers reachable by name.
 */
#include "plinkor/commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "plinkor/app_state.h"
#include "plinkor/arg_readers.h"
#include "plinkor/feed.h"

namespace ovex::plinkor {

namespace {

using Answer = boost::asio::awaitable<Result<Json>>;
using State = std::shared_ptr<AppState>;

constexpr std::string_view kLogTarget = "ovex_browser_lib::plinkor";
// Also what broadcast_post answers when the sync engine's slot is empty, not only what the peer
// commands say without a node.
constexpr const char* kNoP2p = "P2P network not initialized";

// The largest number of groups get_oscillator_communities answers; each group is
// a list in the answer, so an unbounded count would be an unbounded allocation.
constexpr std::uint64_t kMaxCommunities = 4096;

// A write's record as the page's JSON, or the store's reason for refusing it.
template <class Record>
Result<Json> answer(Result<Record> written) {
  if (!written) return fail(written.error());
  return to_json(*written);
}

// For writes that yield no record: success is JSON null, and a refusal keeps the store's own
// wording.
Result<Json> null_answer(const Result<void>& written) {
  if (!written) return fail(written.error());
  return Json(nullptr);
}

Json search_answer(const SearchResult& results) {
  Json out = Json::array();
  // Each hit becomes a pair, so one document "a" scoring 0.5 gives [["a", 0.5]]; the order of the
  // results is kept, and no hits give an empty list.
  for (const auto& [id, score] : results) out.push_back(Json::array({id, f32_json(score)}));
  return out;
}

// Users.

Answer create_user(std::string username, State state) {
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  auto user = co_await (*db)->create_user(std::move(username));
  co_return answer(std::move(user));
}

Answer get_user(std::string id, State state) {
  auto user_id = Uuid::parse(id);
  if (!user_id) co_return fail(user_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // An id that no user has is not an error here: the store's empty answer goes to to_json as it
  // is.
  co_return to_json(co_await (*db)->get_user(*user_id));
}

// The profile's own user, for the page to act as; null until the identity is known.
Answer get_local_user(State state) {
  // Although it reads like a query, this can write: local_user creates the user when the store has
  // none under the identity's id, so a refused write can surface here as an error.
  auto user = co_await local_user(*state);
  if (!user) co_return fail(user.error());
  co_return to_json(*user);
}

Answer update_user_profile(std::string id, std::optional<std::string> display_name,
                           std::optional<std::string> bio, std::optional<std::string> avatar_url,
                           State state) {
  auto user_id = Uuid::parse(id);
  if (!user_id) co_return fail(user_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // The three optional texts go on as they were given; what an absent one means for the stored
  // field is the store's decision.
  auto updated = co_await (*db)->update_user_profile(*user_id, std::move(display_name),
                                                     std::move(bio), std::move(avatar_url));
  co_return null_answer(updated);
}

Answer search_users(std::string query, std::uint32_t limit, State state) {
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->search_users(std::move(query), limit));
}

// The id a create was given, read as a UUID; none when it was given none.
Result<std::optional<Uuid>> chosen_id(const std::optional<std::string>& text) {
  // Three outcomes: no text is a successful empty id, a well-formed text is that id, and a
  // malformed one is an error. Callers therefore test the Result first and the optional inside it
  // second, and a mistyped id is never taken for a create without an id.
  if (!text) return std::optional<Uuid>{};
  auto id = Uuid::parse(*text);
  if (!id) return fail(id.error());
  return std::optional<Uuid>(*id);
}

// Communities.

Answer create_community(CreateCommunityRequest request, std::optional<std::string> id_text,
                        State state) {
  auto id = chosen_id(id_text);
  if (!id) co_return fail(id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // *id is still an optional here: an empty one tells the store that the page chose no id.
  auto community = co_await (*db)->create_community(std::move(request), *id);
  co_return answer(std::move(community));
}

Answer get_community(std::string id, State state) {
  auto community_id = Uuid::parse(id);
  if (!community_id) co_return fail(community_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->get_community(*community_id));
}

Answer list_communities(std::uint32_t limit, std::uint32_t offset, State state) {
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->list_communities(limit, offset));
}

Answer search_communities(std::string query, std::uint32_t limit, State state) {
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->search_communities(std::move(query), limit));
}

Answer join_community(std::string community_text, std::string user_text, State state) {
  // The ids are checked in turn, so when both are malformed the error is about the community's.
  auto community_id = Uuid::parse(community_text);
  if (!community_id) co_return fail(community_id.error());
  auto user_id = Uuid::parse(user_text);
  if (!user_id) co_return fail(user_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  auto joined = co_await (*db)->join_community(*community_id, *user_id);
  co_return null_answer(joined);
}

// The communities a user has joined, so that a view can say so after a restart.
Answer get_user_communities(std::string user_text, State state) {
  auto user_id = Uuid::parse(user_text);
  if (!user_id) co_return fail(user_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->get_user_communities(*user_id));
}

// Posts.

Answer create_post(CreatePostRequest request, std::string author_text,
                   std::optional<std::string> id_text, State state) {
  auto author_id = Uuid::parse(author_text);
  if (!author_id) co_return fail(author_id.error());
  auto id = chosen_id(id_text);
  if (!id) co_return fail(id.error());
  // Optional because the result is produced inside the block below but read after that block has
  // released the slot.
  std::optional<Result<Post>> created;
  // A create sent again finds its post stored, and peers have had it announced.
  bool announced = false;
  {
    // The slot stays read-locked while the post is stored, so the store cannot be
    // swapped out from under the insert.
    auto slot = co_await state->db.read();
    if (!*slot) {
      // The slot is read directly here and not through get_db, so the empty case has to fetch the
      // same error text itself.
      auto missing = co_await db_missing_text(*state);
      co_return fail(missing);
    }
    // The look-up has to come before create_post; afterwards the post would be found whether it
    // was new or not. Without a chosen id there is nothing to look up, and announced stays false.
    if (*id) announced = (co_await (*slot)->get_post(**id)).has_value();
    created = co_await (*slot)->create_post(*author_id, std::move(request), *id);
  }
  if (!*created) co_return fail(created->error());
  const Post& post = **created;
  if (!announced) {
    // The store's slot was released above, so slow peers do not hold up a change of the store; the
    // sync engine's own slot stays read-locked until the send has ended. An empty slot skips the
    // announcement without an error.
    auto slot = co_await state->sync_engine.read();
    if (*slot) {
      auto sent = co_await (*slot)->broadcast_post(post);
      // Announcing is best effort: the post is stored whatever the peers hear.
      if (!sent)
        log::warn(kLogTarget, "[SyncEngine] Failed to broadcast post: {}", sent.error());
      else
        log::info(kLogTarget, "[SyncEngine] Post broadcasted to peers");
    }
  }
  co_return to_json(post);
}

Answer get_post(std::string id, State state) {
  auto post_id = Uuid::parse(id);
  if (!post_id) co_return fail(post_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->get_post(*post_id));
}

Answer delete_post(std::string id, std::string author_text, State state) {
  auto post_id = Uuid::parse(id);
  if (!post_id) co_return fail(post_id.error());
  auto author_id = Uuid::parse(author_text);
  if (!author_id) co_return fail(author_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  auto deleted = co_await (*db)->delete_post(*post_id, *author_id);
  if (!deleted) co_return fail(deleted.error());
  // Unlike the writes that answer null, a delete passes the store's own value on to the page. The
  // author id goes along with the post id, so the store can judge the request by both.
  co_return Json(*deleted);
}

// The query is always searched as text. A profile lists its user's posts by
// naming the author, never by words in the query that a user could type too.
Answer search_posts(std::string query, std::uint32_t limit, std::optional<std::string> author_text,
                    State state) {
  std::optional<Uuid> author;
  // A malformed author is an error and does not fall back to a search over all authors, which
  // would show the page posts it did not ask for.
  if (author_text) {
    auto parsed = Uuid::parse(*author_text);
    if (!parsed) co_return fail(parsed.error());
    author = *parsed;
  }
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // The query moves into whichever search runs; with an author given it still goes along, so the
  // text narrows that author's posts. Only one of the two moves is ever reached.
  if (author)
    co_return to_json(co_await (*db)->search_author_posts(*author, std::move(query), limit));
  co_return to_json(co_await (*db)->search_posts(std::move(query), limit));
}

Answer broadcast_post(std::string id, State state) {
  auto post_id = Uuid::parse(id);
  if (!post_id) co_return fail(post_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  auto post = co_await (*db)->get_post(*post_id);
  // The post is looked up before the engine is touched, so an unknown id gets its own message even
  // when there is no sync engine.
  if (!post) co_return fail(fmt::format("Post {} not found", post_id->to_string()));
  // A post a peer sent is its author's to announce: this copy holds no key
  // that could sign it.
  if (co_await (*db)->author_key(post->author_id))
    co_return fail(fmt::format("Post {} came from a peer; only this copy's own posts are sent",
                               post_id->to_string()));
  // Sent through the engine, which signs it with its author's key.
  auto slot = co_await state->sync_engine.read();
  // Here a missing engine and a failed send are both errors, because sending is all this command
  // does; create_post only logs a failed send, since its post is already stored.
  if (!*slot) co_return fail(kNoP2p);
  auto sent = co_await (*slot)->broadcast_post(*post);
  if (!sent) co_return fail(sent.error());
  log::info(kLogTarget, "[OxmIP] Broadcasted post {}", post_id->to_string());
  co_return Json(nullptr);
}

// Feeds.

Answer get_feed(FeedAlgorithm algorithm, std::uint32_t limit, std::uint32_t offset, State state) {
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // The store cuts the page by limit and offset first, and sort_feed then orders only the records
  // of that page. The algorithm therefore decides the order within a page, not which posts are on
  // it.
  auto page = co_await (*db)->get_feed(limit, offset);
  co_return to_json(sort_feed(std::move(page), algorithm));
}

Answer get_community_feed(std::string community_text, std::uint32_t limit, std::uint32_t offset,
                          State state) {
  auto community_id = Uuid::parse(community_text);
  if (!community_id) co_return fail(community_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // No algorithm is applied here: the posts keep the order in which the store returns them.
  co_return to_json(co_await (*db)->get_community_feed(*community_id, limit, offset));
}

// Comments and votes.

Answer create_comment(CreateCommentRequest request, std::string author_text,
                      std::optional<std::string> id_text, State state) {
  auto author_id = Uuid::parse(author_text);
  if (!author_id) co_return fail(author_id.error());
  auto id = chosen_id(id_text);
  if (!id) co_return fail(id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  bool announced = false;
  // As in create_post, this must run before the create, or a new comment would look like one sent
  // again. The store is used through the handle from get_db, which keeps it alive without holding
  // the slot's lock.
  if (*id) announced = (co_await (*db)->get_comment(**id)).has_value();
  auto comment = co_await (*db)->create_comment(*author_id, std::move(request), *id);
  if (!comment) co_return fail(comment.error());
  if (!announced) {
    // Reached only for a comment that was not stored before this call; without a sync engine the
    // command still succeeds and nothing is sent.
    auto slot = co_await state->sync_engine.read();
    if (*slot) {
      auto sent = co_await (*slot)->broadcast_comment(*comment);
      // As for posts: the comment is stored whatever the peers hear.
      if (!sent)
        log::warn(kLogTarget, "[SyncEngine] Failed to broadcast comment: {}", sent.error());
    }
  }
  co_return to_json(*comment);
}

Answer get_comments(std::string post_text, State state) {
  auto post_id = Uuid::parse(post_text);
  if (!post_id) co_return fail(post_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  co_return to_json(co_await (*db)->get_comments(*post_id));
}

Answer vote(std::string user_text, std::string target_text, VoteTarget target_type,
            std::int8_t value, State state) {
  auto user_id = Uuid::parse(user_text);
  if (!user_id) co_return fail(user_id.error());
  auto target_id = Uuid::parse(target_text);
  if (!target_id) co_return fail(target_id.error());
  auto db = co_await get_db(*state);
  if (!db) co_return fail(db.error());
  // One command serves posts and comments alike: target_type tells the store which kind of record
  // target_id names.
  auto voted = co_await (*db)->vote(*user_id, *target_id, target_type, value);
  co_return null_answer(voted);
}

// Peers.

Answer get_connected_peers(State state) {
  // Waits until the program's start of the node has ended, so a page that loads early is not told
  // that there is no network while the node is still coming up.
  auto node = co_await started_p2p_node(*state);
  if (!node) co_return fail(kNoP2p);
  const auto peers = co_await node->get_peers();
  // A running node without peers answers an empty list, which the page can tell from the error
  // given when there is no node.
  Json out = Json::array();
  for (const auto& peer : peers) out.push_back(peer.to_string());
  co_return out;
}

Answer get_oxmip_stats(State state) {
  auto node = co_await started_p2p_node(*state);
  if (!node) co_return fail(kNoP2p);
  const auto stats = co_await node->get_stats();
  Json out = Json::object();
  // The peer's text form is the key, so the page gets one object and looks a peer up by the same
  // text that get_connected_peers lists.
  for (const auto& [peer, text] : stats) out[peer.to_string()] = text;
  co_return out;
}

// Semantic search.

Answer add_document_to_search(std::string id, std::string content, State state) {
  auto search = co_await get_semantic_search(*state);
  if (!search) co_return fail(search.error());
  {
    // Two locks are involved: the slot's was released inside get_semantic_search, and this one
    // guards the index itself. Adding changes the index, so it needs the write side and waits for
    // running searches.
    auto index = co_await (*search)->write();
    index->add_document(std::move(id), content);
  }
  co_return Json(nullptr);
}

Answer semantic_search(std::string query, std::uint64_t top_k, State state) {
  auto search = co_await get_semantic_search(*state);
  if (!search) co_return fail(search.error());
  // Declared outside the block so that the results outlive the lock: the search runs under the
  // read lock, and the JSON is built after its release, which keeps a waiting
  // add_document_to_search from waiting longer than it must.
  SearchResult results;
  {
    auto index = co_await (*search)->read();
    results = index->search(query, top_k);
  }
  co_return search_answer(results);
}

Answer find_similar_documents(std::string doc_id, std::uint64_t top_k, State state) {
  auto search = co_await get_semantic_search(*state);
  if (!search) co_return fail(search.error());
  SearchResult results;
  {
    auto index = co_await (*search)->read();
    // Starts from a document's id where semantic_search starts from a query text; locking and the
    // shape of the answer are the same.
    results = index->find_similar(doc_id, top_k);
  }
  co_return search_answer(results);
}

// Neural profiles.

Answer get_neural_stats(std::string user_text, State state) {
  auto user_id = Uuid::parse(user_text);
  if (!user_id) co_return fail(user_id.error());
  auto engine = co_await get_neural_engine(*state);
  if (!engine) co_return fail(engine.error());
  // The optional is passed to to_json as it is, so a user without stats gets an answer and not an
  // error.
  std::optional<NeuralStats> stats;
  {
    auto held = co_await (*engine)->read();
    stats = held->get_stats(*user_id);
  }
  co_return to_json(stats);
}

Answer train_neural_profile(std::string user_text, std::vector<Interaction> interactions,
                            State state) {
  auto user_id = Uuid::parse(user_text);
  if (!user_id) co_return fail(user_id.error());
  auto engine = co_await get_neural_engine(*state);
  if (!engine) co_return fail(engine.error());
  // Filled under the lock and read after it; the optional stands for "not yet made", while a
  // failed training is a failed Result inside it.
  std::optional<Result<NeuralGenome>> genome;
  {
    // Training changes the engine, so it takes the write side and runs to its end there without
    // suspending; get_neural_stats and calculate_resonance wait for the whole of it.
    auto held = co_await (*engine)->write();
    genome = held->train_profile(*user_id, std::move(interactions));
  }
  co_return answer(std::move(*genome));
}

Answer calculate_resonance(std::string a_text, std::string b_text, State state) {
  auto a = Uuid::parse(a_text);
  if (!a) co_return fail(a.error());
  auto b = Uuid::parse(b_text);
  if (!b) co_return fail(b.error());
  auto engine = co_await get_neural_engine(*state);
  if (!engine) co_return fail(engine.error());
  // Left unset on purpose: the block below assigns it on the only path that leads to the return.
  float score;
  {
    // Comparing two profiles takes only the read side, so several comparisons and stats queries
    // can run side by side.
    auto held = co_await (*engine)->read();
    score = held->calculate_resonance(*a, *b);
  }
  co_return f32_json(score);
}

// The oscillator network.

Answer add_oscillator_to_network(std::string user_text, std::vector<float> interests, State state) {
  auto user_id = Uuid::parse(user_text);
  if (!user_id) co_return fail(user_id.error());
  auto network = co_await get_neuroresonance(*state);
  if (!network) co_return fail(network.error());
  {
    // Both adding an oscillator and stepping the network take the write side, so a step never
    // meets a half-added member.
    auto held = co_await (*network)->write();
    held->add_oscillator(NeuralOscillator::create(*user_id, std::move(interests)));
  }
  co_return Json(nullptr);
}

Answer step_neuroresonance_network(float dt, State state) {
  auto network = co_await get_neuroresonance(*state);
  if (!network) co_return fail(network.error());
  {
    auto held = co_await (*network)->write();
    // The network advances only by the dt the page passes in; this command reads no clock, so the
    // pace is the caller's.
    held->step(dt);
  }
  co_return Json(nullptr);
}

Answer get_network_coherence(State state) {
  auto network = co_await get_neuroresonance(*state);
  if (!network) co_return fail(network.error());
  float coherence;
  {
    auto held = co_await (*network)->read();
    // A reading between two steps: the read lock keeps step_neuroresonance_network out until the
    // value has been copied.
    coherence = held->coherence();
  }
  co_return f32_json(coherence);
}

Answer get_oscillator_communities(std::uint64_t count, State state) {
  // Checked before a lock is taken or a list is built: 4096 is accepted, 4097 is refused, and 0
  // goes on to answer an empty list.
  if (count > kMaxCommunities)
    co_return fail(
        fmt::format("numCommunities too large: {} (maximum {})", count, kMaxCommunities));
  auto network = co_await get_neuroresonance(*state);
  if (!network) co_return fail(network.error());
  Json out = Json::array();
  // One list per requested group is laid out in advance, so groups without members still appear. A
  // count of 3 with a in group 0 and b in group 2 gives [[a], [], [b]], and a position in the
  // answer is the group's index.
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(Json::array());
  {
    auto held = co_await (*network)->read();
    for (const auto& [index, members] : held->get_community_clusters(count)) {
      // out holds exactly count lists, so an index at or past count has no place in it and its
      // members are left out.
      if (index >= count) continue;
      for (const Uuid& id : members) out[index].push_back(id.to_string());
    }
  }
  co_return out;
}

}  // namespace

// Binds each command name the page calls to its handler. The handlers are private to this source
// file, so a new one stays unreachable until it is added here, and renaming a string breaks the
// pages that call it. The ArgReader specializations must be declared before these calls, because a
// template specialization has to be visible before its first use; that is why arg_readers.h is
// included above.
void register_community_commands(ipc::CommandRouter& router) {
  router.add_async("create_user", create_user);
  router.add_async("get_user", get_user);
  router.add_async("get_local_user", get_local_user);
  router.add_async("update_user_profile", update_user_profile);
  router.add_async("search_users", search_users);
  router.add_async("create_community", create_community);
  router.add_async("get_community", get_community);
  router.add_async("list_communities", list_communities);
  router.add_async("search_communities", search_communities);
  router.add_async("join_community", join_community);
  router.add_async("get_user_communities", get_user_communities);
  router.add_async("create_post", create_post);
  router.add_async("get_post", get_post);
  router.add_async("delete_post", delete_post);
  router.add_async("get_feed", get_feed);
  router.add_async("get_community_feed", get_community_feed);
  router.add_async("search_posts", search_posts);
  router.add_async("create_comment", create_comment);
  router.add_async("get_comments", get_comments);
  router.add_async("vote", vote);
  router.add_async("broadcast_post", broadcast_post);
  router.add_async("get_connected_peers", get_connected_peers);
  router.add_async("get_oxmip_stats", get_oxmip_stats);
  router.add_async("add_document_to_search", add_document_to_search);
  router.add_async("semantic_search", semantic_search);
  router.add_async("find_similar_documents", find_similar_documents);
  router.add_async("get_neural_stats", get_neural_stats);
  router.add_async("train_neural_profile", train_neural_profile);
  router.add_async("calculate_resonance", calculate_resonance);
  router.add_async("add_oscillator_to_network", add_oscillator_to_network);
  router.add_async("step_neuroresonance_network", step_neuroresonance_network);
  router.add_async("get_network_coherence", get_network_coherence);
  router.add_async("get_oscillator_communities", get_oscillator_communities);
}

}  // namespace ovex::plinkor
