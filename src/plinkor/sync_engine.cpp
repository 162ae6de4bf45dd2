/*
 * Exchanges posts and comments between the local database and the node's peers. start() spawns two
 * loops on the executor, one taking in messages and one dropping failed entries from the pending
 * map, and both work on the Parts the engine's copies share. An incoming message is sorted by its
 * type; a new post is stored together with the key of the peer that sent it, and later changes to
 * that post are accepted from that key only. Outgoing records pass through announce(), which sends
 * nothing unless the running flag is set.
 */
#include "plinkor/sync_engine.h"

#include <fmt/format.h>

#include <iostream>
#include <mutex>

#include "core/interval.h"
#include "core/runtime.h"

namespace ovex::plinkor {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// A static local is made on first use, and thread-safely, so engines may print at any time. One
// mutex serves both standard streams, which keeps lines from different threads whole.
std::mutex& print_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The shared pointers are taken by value, so the coroutine's frame keeps the engine and its parts
// alive after the caller has let go of them.
awaitable<void> receiver_task(std::shared_ptr<OxmIPSyncEngine> engine,
                              std::shared_ptr<OxmIPSyncEngine::Parts> parts) {
  Interval interval(co_await asio::this_coro::executor, parts->options.receive_period);
  while (!parts->stopped.load()) {
    co_await interval.tick();
    // stop() may have been called during the wait, so the flag is read again before any work. Each
    // tick handles at most one message: a backlog of five needs five ticks.
    if (parts->stopped.load()) break;
    co_await engine->receive_once();
  }
}

// Built like receiver_task, but on its own period, so a slow receive does not hold up the clearing
// of failed entries.
awaitable<void> retry_task(std::shared_ptr<OxmIPSyncEngine> engine,
                           std::shared_ptr<OxmIPSyncEngine::Parts> parts) {
  Interval interval(co_await asio::this_coro::executor, parts->options.retry_period);
  while (!parts->stopped.load()) {
    co_await interval.tick();
    if (parts->stopped.load()) break;
    co_await engine->retry_failed_syncs_once();
  }
}

}  // namespace

// The window's start and the amount used sit behind shared pointers, so copies of a limiter count
// against the same window. The window opens at construction with nothing used.
BandwidthLimiter::BandwidthLimiter(std::uint64_t limit)
    : window_start_(std::make_shared<AsyncRwLock<std::chrono::system_clock::time_point>>(
          std::chrono::system_clock::now())),
      used_(std::make_shared<AsyncRwLock<std::uint64_t>>(0)),
      limit_(limit) {}

ReputationManager::ReputationManager(std::uint64_t bandwidth_limit)
    : reputations_(
          std::make_shared<AsyncRwLock<std::unordered_map<std::string, PeerReputation>>>()),
      limiter_(std::make_shared<BandwidthLimiter>(bandwidth_limit)) {}

OxmIPSyncEngine::Parts::Parts(std::shared_ptr<OxmIPNode> n, std::shared_ptr<Database> d,
                              SyncEngineOptions o)
    : node(std::move(n)), db(std::move(d)), options(std::move(o)) {
  // start() spawns on this executor, so an empty one has to be filled in before then; the global
  // runtime's is the fallback.
  if (!options.executor) options.executor = Runtime::global().executor();
}

void OxmIPSyncEngine::Parts::out(std::string_view line) const {
  // A supplied print function replaces both streams, and its flag tells them apart: false here,
  // true in err(). It is called without print_mutex, so it has to do its own locking if several
  // threads may print.
  if (options.print) return options.print(line, false);
  std::lock_guard lock(print_mutex());
  std::cout << line << '\n' << std::flush;
}

void OxmIPSyncEngine::Parts::err(std::string_view line) const {
  if (options.print) return options.print(line, true);
  std::lock_guard lock(print_mutex());
  std::cerr << line << '\n' << std::flush;
}

OxmIPSyncEngine::OxmIPSyncEngine(std::shared_ptr<OxmIPNode> node, std::shared_ptr<Database> db,
                                 SyncEngineOptions options)
    : parts_(std::make_shared<Parts>(std::move(node), std::move(db), std::move(options))) {}

// Each call spawns another pair of loops, so one call per engine is enough. Nothing here clears
// the stopped flag, so loops spawned after stop() end before their first tick.
void OxmIPSyncEngine::start() {
  parts_->out("[SyncEngine] Starting sync engine...");
  // The tasks work on a copy that shares this engine's parts.
  auto copy = std::make_shared<OxmIPSyncEngine>(*this);
  asio::co_spawn(parts_->options.executor, receiver_task(copy, parts_), asio::detached);
  asio::co_spawn(parts_->options.executor, retry_task(copy, parts_), asio::detached);
  parts_->out("[SyncEngine] Sync engine started");
}

// Only sets the flag and does not wait. A loop notices it after its current tick or message, so
// work already under way is finished first.
void OxmIPSyncEngine::stop() {
  parts_->stopped.store(true);
}

// False means there was nothing to take. True means a message was taken and handled, even if its
// content was refused, as refusals are logged and not returned.
awaitable<bool> OxmIPSyncEngine::receive_once() {
  auto received = co_await parts_->node->receive();
  if (!received) co_return false;
  parts_->out("[SyncEngine] Received message from: " + oxmip::endpoint_text(received->from));
  co_await handle_incoming_message(std::move(*received));
  co_return true;
}

awaitable<void> OxmIPSyncEngine::handle_incoming_message(ReceivedSyncMessage received) {
  auto& p = *parts_;
  // Refers into received, which was passed by value and lives in this coroutine's frame, so the
  // key stays valid across the awaits below.
  const auto& key = received.peer_key;
  if (auto* m = std::get_if<PostCreated>(&received.message)) {
    p.out(fmt::format("[SyncEngine] Received new post: {} from {}", m->post.id.to_string(),
                      m->author_id.to_string()));
    // The author is named twice, in the message and in the post, and both must agree. A message
    // from author A that carries a post by B ends here, before the database is touched.
    if (m->author_id != m->post.author_id) {
      p.err(fmt::format("[SyncEngine] Refused post {}: author_id {} is not its author",
                        m->post.id.to_string(), m->author_id.to_string()));
      co_return;
    }
    auto merged = co_await merge_post_from_sync(std::move(m->post), key);
    if (!merged) p.err("[SyncEngine] Failed to merge post: " + merged.error());
  } else if (auto* m = std::get_if<PostUpdated>(&received.message)) {
    p.out("[SyncEngine] Received post update: " + m->post_id.to_string());
    auto applied = co_await apply_post_update(m->post_id, std::move(m->changes), key);
    if (!applied) p.err("[SyncEngine] Failed to apply post update: " + applied.error());
  } else if (auto* m = std::get_if<CommentCreated>(&received.message)) {
    p.out(fmt::format("[SyncEngine] Received new comment: {} from {}", m->comment.id.to_string(),
                      m->author_id.to_string()));
    if (m->author_id != m->comment.author_id) {
      p.err(fmt::format("[SyncEngine] Refused comment {}: author_id {} is not its author",
                        m->comment.id.to_string(), m->author_id.to_string()));
      co_return;
    }
    auto merged = co_await merge_comment_from_sync(std::move(m->comment));
    if (!merged) p.err("[SyncEngine] Failed to merge comment: " + merged.error());
  } else if (auto* m = std::get_if<VoteCast>(&received.message)) {
    const auto target = debug_name(m->target_type);
    p.out(fmt::format("[SyncEngine] Received vote from {}: {} for {}", m->user_id.to_string(),
                      m->value, target));
    p.out(fmt::format("[SyncEngine] Merging vote: {} for {}", m->value, target));
  } else if (auto* m = std::get_if<NeuralProfileUpdated>(&received.message)) {
    p.out("[SyncEngine] Received neural profile update: " + m->user_id.to_string());
  }
}

// Has three ways to go: an unknown post is inserted and its sender remembered, one that is not
// newer is skipped as a success, and a newer one is applied only if it comes from the remembered
// sender.
awaitable<Result<void>> OxmIPSyncEngine::merge_post_from_sync(Post post,
                                                              const oxmip::VerifyingKey& origin) {
  auto& p = *parts_;
  auto stored = co_await p.db->get_post(post.id);
  if (!stored) {
    p.out("[SyncEngine] Inserting new synced post");
    // Copied out because the post is moved into the database call, and the id is still needed for
    // the origins entry.
    const Uuid id = post.id;
    co_await p.db->insert_synced_post(std::move(post));
    auto origins = co_await p.origins.write();
    (*origins)[id] = origin;
    co_return Result<void>{};
  }
  // Strictly newer: with 10:00 stored, an incoming 10:00 is skipped and 10:01 goes on. A post sent
  // again unchanged is therefore no error, whoever sends it.
  if (!(post.created_at > stored->created_at)) {
    p.out("[SyncEngine] Skipping post update (older version)");
    co_return Result<void>{};
  }
  // Only a change needs a sender with the right to make it.
  bool from_origin = false;
  {
    // The inner block releases the read lock before the database is awaited. A post with no entry
    // in origins leaves from_origin false, so no peer can change it through here.
    auto origins = co_await p.origins.read();
    auto it = origins->find(post.id);
    from_origin = it != origins->end() && it->second == origin;
  }
  if (!from_origin)
    co_return fail(
        fmt::format("post {} may only be changed by the peer it came from", post.id.to_string()));
  p.out("[SyncEngine] Updating existing post (newer version)");
  // A post without content is stored with an empty text. Only the title and the content are taken
  // over; other differences in the incoming post are ignored.
  std::string content = post.content ? std::move(*post.content) : std::string();
  co_await p.db->update_post_content(post.id, std::move(post.title), std::move(content));
  co_return Result<void>{};
}

awaitable<Result<void>> OxmIPSyncEngine::apply_post_update(Uuid post_id, PostUpdate changes,
                                                           const oxmip::VerifyingKey& origin) {
  auto& p = *parts_;
  // An update must carry both a title and a content to have effect. One with a part missing, or
  // for a post not held here, returns success and changes nothing.
  if (!changes.title || !changes.content) co_return Result<void>{};
  if (!co_await p.db->get_post(post_id)) co_return Result<void>{};
  bool from_origin = false;
  {
    // The same sender check as in merge_post_from_sync. No times are compared on this path, so
    // updates take effect in the order they arrive.
    auto origins = co_await p.origins.read();
    auto it = origins->find(post_id);
    from_origin = it != origins->end() && it->second == origin;
  }
  if (!from_origin)
    co_return fail(
        fmt::format("post {} may only be changed by the peer it came from", post_id.to_string()));
  co_await p.db->update_post_content(post_id, std::move(*changes.title),
                                     std::move(*changes.content));
  co_return Result<void>{};
}

// Inserts only: a comment whose id is already stored is left as it is, even if the new text
// differs, and the call still succeeds.
awaitable<Result<void>> OxmIPSyncEngine::merge_comment_from_sync(Comment comment) {
  auto& p = *parts_;
  // Looked up by id across the store: a comment re-sent under another post id
  // must not be stored twice or counted on a second post.
  if (co_await p.db->get_comment(comment.id)) co_return Result<void>{};
  p.out("[SyncEngine] Inserting new synced comment");
  co_await p.db->insert_synced_comment(std::move(comment));
  co_return Result<void>{};
}

awaitable<void> OxmIPSyncEngine::retry_failed_syncs_once() {
  auto& p = *parts_;
  std::vector<Uuid> failed;
  {
    // The ids are copied out so that the read lock is gone before the write lock below is asked
    // for; asking while still reading would wait on itself. It also avoids erasing from the map
    // while walking it.
    auto pending = co_await p.pending.read();
    for (const auto& [id, item] : *pending)
      if (std::holds_alternative<SyncFailed>(item.status)) failed.push_back(id);
  }
  if (failed.empty()) co_return;
  p.out(fmt::format("[SyncEngine] Retrying {} failed syncs", failed.size()));
  for (const Uuid& id : failed) {
    auto pending = co_await p.pending.write();
    pending->erase(id);
  }
}

// The message is a named local rather than a temporary in the co_await: the
// compiler destroys such a temporary argument of a coroutine twice, which
// frees the post's texts twice.
awaitable<Result<void>> OxmIPSyncEngine::broadcast_post(const Post& post) {
  // The author is taken from the post itself, so the message passes the check that
  // handle_incoming_message makes on the receiving side.
  SyncMessage message(PostCreated{post, post.author_id});
  co_return co_await announce("post", "Post", post.id, std::move(message));
}

awaitable<Result<void>> OxmIPSyncEngine::broadcast_comment(const Comment& comment) {
  SyncMessage message(CommentCreated{comment, comment.author_id});
  co_return co_await announce("comment", "Comment", comment.id, std::move(message));
}

// Both names are views kept across awaits, so they must outlive the coroutine; the callers pass
// literals. The lower-case one is for the middle of a log line, the capitalized one for its start.
awaitable<Result<void>> OxmIPSyncEngine::announce(std::string_view kind, std::string_view Kind,
                                                  Uuid id, SyncMessage message) {
  auto& p = *parts_;
  {
    auto running = co_await p.running.read();
    // Not running counts as success, so a caller can announce a record without first checking
    // whether the engine is up.
    if (!*running) co_return Result<void>{};
  }
  p.out(fmt::format("[SyncEngine] Broadcasting {}: {}", kind, id.to_string()));
  auto sent = co_await p.node->broadcast(std::move(message));
  if (!sent) co_return sent;
  // Asked for after the broadcast, so the logged number is the peers connected at that moment, not
  // a count of deliveries.
  const std::size_t count = co_await p.node->connected_peer_count();
  p.out(fmt::format("[SyncEngine] {} broadcasted to {} peers", Kind, count));
  co_return Result<void>{};
}

// Tallies under one read lock, so the numbers belong together: two pending entries and one failed
// give pending 2, failed 1, total 3 and zero for the rest. A status type added later would still
// compile here but count in the total alone until it gets its own branch.
awaitable<std::vector<std::pair<std::string, std::uint64_t>>> OxmIPSyncEngine::get_sync_stats() {
  std::uint64_t pending = 0, in_progress = 0, completed = 0, failed = 0, total = 0;
  {
    auto items = co_await parts_->pending.read();
    for (const auto& [_, item] : *items) {
      ++total;
      std::visit(
          [&](const auto& status) {
            using S = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<S, SyncPending>) ++pending;
            if constexpr (std::is_same_v<S, SyncInProgress>) ++in_progress;
            if constexpr (std::is_same_v<S, SyncCompleted>) ++completed;
            if constexpr (std::is_same_v<S, SyncFailed>) ++failed;
          },
          item.status);
    }
  }
  co_return std::vector<std::pair<std::string, std::uint64_t>>{{"pending", pending},
                                                               {"in_progress", in_progress},
                                                               {"completed", completed},
                                                               {"failed", failed},
                                                               {"total", total}};
}

}  // namespace ovex::plinkor
