/*
 * Merges posts, edits and comments sent by peers into the local store, and signs and announces
 * records to those peers. A periodic task takes messages from the node and hands each to a merge
 * step, which checks the author's signature before sizes and rates, and writes last. The sender is
 * charged under both its key and its address, in counters that start afresh with each time window.
 * A comment that arrives before its post or parent is set aside, tried again when that record is
 * stored, and refused if it waits too long. All state sits in one shared Parts object, so copies
 * of an engine act as one.
 */
#include "plinkor/p2p/sync_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "core/interval.h"
#include "core/runtime.h"
#include "plinkor/authorship.h"
#include "plinkor/store_file.h"

namespace ovex::plinkor {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// One mutex for both streams and for all engines of the process, so that lines printed from
// different threads do not mix. As a function-local static it is made on first use.
std::mutex& print_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The coroutine takes both pointers by value, so its frame keeps the engine copy and its parts
// alive until the loop ends, even when the owner has let go of its engine.
awaitable<void> receiver_task(std::shared_ptr<OxmIPSyncEngine> engine,
                              std::shared_ptr<OxmIPSyncEngine::Parts> parts) {
  Interval interval(co_await asio::this_coro::executor, parts->options.receive_period);
  while (!parts->stopped.load()) {
    co_await interval.tick();
    // stop() may be called during the wait, so the flag is read again: no new batch begins once it
    // is set.
    if (parts->stopped.load()) break;
    co_await engine->receive_batch();
  }
}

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

BandwidthLimiter::BandwidthLimiter(std::uint64_t limit) : limit_(limit) {}

// A window is open only while something has been counted in it and its time has not run out. With
// nothing used the start time means nothing, so the first use opens a window at its own moment.
bool BandwidthLimiter::current(std::chrono::steady_clock::time_point now,
                               std::chrono::steady_clock::duration window) const {
  return used_ > 0 && now - window_start_ < window;
}

bool BandwidthLimiter::fits(std::uint64_t amount, std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::duration window) const {
  const std::uint64_t used = current(now, window) ? used_ : 0;
  // The amount is compared with the limit first, so that the subtraction cannot wrap below zero.
  // Filling the limit exactly is allowed: with a limit of 100 and 70 used, 30 fits (70 <= 70) and
  // 31 does not (70 <= 69 fails).
  return amount <= limit_ && used <= limit_ - amount;
}

// A window that has run out reads as 0 here without being reset; the reset itself waits for the
// next use().
std::uint64_t BandwidthLimiter::used(std::chrono::steady_clock::time_point now,
                                     std::chrono::steady_clock::duration window) const {
  return current(now, window) ? used_ : 0;
}

// Counts without checking the limit: the caller asks fits() first. admit() may on purpose count
// past the limit shared by all peers, and fits() then answers false until the window ends.
void BandwidthLimiter::use(std::uint64_t amount, std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::duration window) {
  if (!current(now, window)) {
    window_start_ = now;
    used_ = 0;
  }
  used_ += amount;
}

// The two totals over all peers live as long as the manager, while the limiters of a single key or
// address are made by entry() when it is first needed.
ReputationManager::ReputationManager(PeerLimits limits)
    : limits_(limits), all_records_(limits.all_records), all_bytes_(limits.all_bytes) {}

// Finds the record of a key or address, or makes one with fresh limiters. The caller holds mutex_.
// The reference is good until a later call on the same map, which may erase the entry to make
// room.
template <class Map>
PeerReputation& ReputationManager::entry(Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  if (map.size() >= limits_.tracked) {
    // Whoever has been quiet longest makes room; with a window that has
    // passed it loses nothing but its refusal count.
    auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
      return a.second.records.window_start() < b.second.records.window_start();
    });
    map.erase(oldest);
  }
  return map.try_emplace(key, limits_.peer_records, limits_.peer_bytes).first->second;
}

// Answers nothing when the record may come in, or the reason why not. All checks run before
// anything is counted, so a refused record uses up no allowance. The key and the address must both
// have room: a new key from the same address does not start from zero, nor does the same key from
// a new address.
std::optional<std::string> ReputationManager::admit(const PeerKey& key,
                                                    const boost::asio::ip::address& address,
                                                    std::uint64_t bytes,
                                                    std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto window = limits_.window;
  // A fractional count, so that a window of 90 s is reported as 1.5 min rather than cut to 1.
  const auto minutes = std::chrono::duration<double, std::ratio<60>>(window).count();
  auto& own = entry(by_key_, key);
  auto& from = entry(by_address_, address);
  if (!own.records.fits(1, now, window) || !from.records.fits(1, now, window))
    return fmt::format("the peer sent more than {} records in {} min", limits_.peer_records,
                       minutes);
  if (!own.bytes.fits(bytes, now, window) || !from.bytes.fits(bytes, now, window))
    return fmt::format("the peer sent more than {} bytes of records in {} min", limits_.peer_bytes,
                       minutes);
  if (!all_records_.fits(1, now, window) || !all_bytes_.fits(bytes, now, window)) {
    // Past the whole, an address still within an even share of it (the whole
    // over the addresses heard from in the window) is let in, so that many
    // flooders cannot use up what an honest peer needs.
    std::uint64_t active = 0;
    for (const auto& [_, reputation] : by_address_)
      if (reputation.records.used(now, window) > 0) ++active;
    // The sender's address is added when it has sent nothing in this window, since the loop above
    // did not count it. The result is at least 1, as it is divided by below.
    active = std::max<std::uint64_t>(active + (from.records.used(now, window) == 0 ? 1 : 0), 1);
    // With a whole of 1000 records and 4 active addresses the share is 250: an address that has
    // sent 249 gets one more in, and at 250 it is refused (251 > 250). The share of bytes must
    // hold as well.
    if (from.records.used(now, window) + 1 > limits_.all_records / active ||
        from.bytes.used(now, window) + bytes > limits_.all_bytes / active)
      return fmt::format("all peers together sent more than {} records or {} bytes in {} min",
                         limits_.all_records, limits_.all_bytes, minutes);
  }
  // A record let in under the even share is counted in the totals too, so these can go above their
  // limits.
  for (auto* limiter : {&own.records, &from.records, &all_records_}) limiter->use(1, now, window);
  for (auto* limiter : {&own.bytes, &from.bytes, &all_bytes_}) limiter->use(bytes, now, window);
  return std::nullopt;
}

// Goes through entry(), so a key not seen before gets an entry here, and at the bound on tracked
// peers another one gives way to it.
void ReputationManager::count_refusal(const PeerKey& key) {
  std::lock_guard lock(mutex_);
  entry(by_key_, key).refused += 1;
}

// Looks the key up without entry(), so that asking about an unknown peer neither adds it nor
// pushes another out.
std::uint64_t ReputationManager::refused(const PeerKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = by_key_.find(key);
  return it == by_key_.end() ? 0 : it->second.refused;
}

// The reputation is built from the member options, not from the parameter, which has been moved
// from by then. Members are initialised in the order of their declaration, so options must stay
// declared before reputation.
OxmIPSyncEngine::Parts::Parts(std::shared_ptr<OxmIPNode> n, std::shared_ptr<Database> d,
                              SyncEngineOptions o)
    : node(std::move(n)), db(std::move(d)), options(std::move(o)), reputation(options.limits) {
  if (!options.executor) options.executor = Runtime::global().executor();
}

// A print function given in the options takes the place of the console; its second argument is
// false here and true for err(). It is called without the print mutex, so it has to do its own
// locking if it needs some.
void OxmIPSyncEngine::Parts::out(std::string_view line) const {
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

// Each call spawns a further pair of tasks, so it is meant to be called once for an engine.
void OxmIPSyncEngine::start() {
  parts_->out("[SyncEngine] Starting sync engine...");
  // The tasks work on a copy that shares this engine's parts.
  auto copy = std::make_shared<OxmIPSyncEngine>(*this);
  asio::co_spawn(parts_->options.executor, receiver_task(copy, parts_), asio::detached);
  asio::co_spawn(parts_->options.executor, retry_task(copy, parts_), asio::detached);
  parts_->out("[SyncEngine] Sync engine started");
}

// Only raises a flag and does not wait: each task ends at its next look at it, and a batch under
// way still finishes. Nothing here lowers the flag again, so after a stop a new engine is needed.
void OxmIPSyncEngine::stop() {
  parts_->stopped.store(true);
}

// False means that the node had no message to give. A message that was refused still answers true,
// since it was taken and handled.
awaitable<bool> OxmIPSyncEngine::receive_once() {
  auto received = co_await parts_->node->receive();
  if (!received) co_return false;
  parts_->out("[SyncEngine] Received message from: " + oxmip::endpoint_text(received->from));
  co_await handle_incoming_message(std::move(*received));
  co_return true;
}

awaitable<std::size_t> OxmIPSyncEngine::receive_batch() {
  // The node takes each message from the next peer in turn, so a peer that
  // floods gets its turn and no more while the others' messages go through.
  refuse_stale_waiting();
  std::size_t merged = 0;
  // Refused messages count towards the bound too, so it limits the work of one tick, not the
  // records stored. With a bound of 10 and 25 messages queued, three ticks take 10, 10 and 5.
  while (merged < parts_->options.merges_per_tick) {
    const bool got = co_await receive_once();
    if (!got) break;
    ++merged;
  }
  co_return merged;
}

// Counted in two places: by key in the reputation, and by address and kind at the node when there
// is one.
void OxmIPSyncEngine::count_refusal(const PeerOrigin& origin, Refusal why) {
  parts_->reputation.count_refusal(origin.key);
  if (parts_->node) parts_->node->count_refused(origin.address, why);
}

// Counts the refusal and turns the reason into the failed result, so that a merge step can do both
// in its return. Skips that are not the peer's fault must not come through here.
Result<void> OxmIPSyncEngine::refuse(const PeerOrigin& origin, Refusal why, std::string reason) {
  count_refusal(origin, why);
  return fail(std::move(reason));
}

// Answers nothing when the record is shown to be its author's, or the reason why not. After a pass
// authorship has a value, and the callers rely on that when they read its key. The form is only a
// view, so the caller must keep its text alive until the co_await is over.
awaitable<std::optional<std::string>> OxmIPSyncEngine::vet_author(
    Uuid author, std::string_view form, const std::optional<Authorship>& authorship) {
  auto& db = *parts_->db;
  const std::string name = author.to_string();
  // Asked before the signature is looked at: a record in the name of a local user is refused from
  // a peer even when it is signed correctly.
  if (co_await db.is_local_user(author))
    co_return fmt::format("its author {} is a user of this copy", name);
  if (!authorship) co_return fmt::format("it is not signed by its author {}", name);
  if (!signature_verifies(form, *authorship))
    co_return fmt::format("its signature does not verify: it is not as author {} wrote it", name);
  // An id derived from the signing key proves itself, with no need to ask the store.
  if (author_id_for(authorship->key) == author) co_return std::nullopt;
  if (is_key_derived_id(author))
    co_return fmt::format("its author {} is named by another key than the one that signed it",
                          name);
  // An id made before ids were derived from keys belongs to the key that
  // signed the first record of it this copy stored.
  auto tied = co_await db.author_signing_key(author);
  // An id not tied yet passes. The tie comes with the insert, which is given the signing key.
  if (tied && *tied != authorship->key)
    co_return fmt::format("its author {} is tied to another key than the one that signed it", name);
  co_return std::nullopt;
}

// Without an identity the record goes out unsigned, and a peer running the same checks refuses it
// in vet_author().
std::optional<Authorship> OxmIPSyncEngine::sign_local(Uuid author, std::string_view form) const {
  const auto& identity = parts_->options.identity;
  if (!identity) return std::nullopt;
  if (author == identity->user_id()) return identity->sign_form(form);
  // Another user of this copy signs with a key of its own, derived from the
  // profile's for its id, so that its records, too, can be told from a
  // stranger's; its id is tied to that key by the first record a peer takes.
  return identity->for_user(author)->sign_form(form);
}

// Answers nothing when the record has room, or the reason why not. Bytes are held against the peer
// that sent the record, which need not be its author.
std::optional<std::string> OxmIPSyncEngine::vet_room(const PeerOrigin& origin,
                                                     std::uint64_t bytes) {
  const auto& limits = parts_->options.limits;
  if (bytes > limits.record_bytes)
    return fmt::format("{} bytes, more than the {} a peer's record may take", bytes,
                       limits.record_bytes);
  const auto own = parts_->db->peer_holdings(origin.key);
  if (own.bytes + bytes > limits.peer_bytes_held)
    return fmt::format("this copy keeps at most {} bytes of one peer's records",
                       limits.peer_bytes_held);
  // All peers' share of the store is not checked here: at its bound the
  // store makes room by dropping the oldest records of those that hold most.
  return parts_->reputation.admit(origin.key, origin.address.address(), bytes);
}

// Checks a record about to be stored for the first time and overwrites what the sender may not
// decide. It changes the record, so it must run after vet_author(), whose signed form is made from
// the record as it was received. The names come as pointers because an initializer_list would copy
// the strings.
template <class Record>
std::optional<std::string> OxmIPSyncEngine::vet_new(
    Record& record, std::initializer_list<const std::optional<std::string>*> names,
    const PeerOrigin& origin) {
  const auto limit = parts_->options.limits.name_bytes;
  for (const auto* name : names)
    if (*name && (*name)->size() > limit) return fmt::format("a name longer than {} bytes", limit);
  // A record dated ahead would stay first in every order for ever.
  record.created_at = std::min(record.created_at, now_utc());
  record.vote_score = 0;
  return vet_room(origin, stored_size(record));
}

// Sends each kind of message to its handler. A failure is printed and goes no further, so one bad
// message does not end the batch.
awaitable<void> OxmIPSyncEngine::handle_incoming_message(ReceivedSyncMessage received) {
  auto& p = *parts_;
  const PeerOrigin origin{received.peer_key, received.from};
  if (auto* m = std::get_if<PostCreated>(&received.message)) {
    p.out(fmt::format("[SyncEngine] Received new post: {} from {}", m->post.id.to_string(),
                      m->author_id.to_string()));
    // The message names an author beside the one inside the post. The two must agree, or the post
    // would be announced under one name and stored under another.
    if (m->author_id != m->post.author_id) {
      count_refusal(origin, Refusal::NotItsName);
      p.err(fmt::format("[SyncEngine] Refused post {}: author_id {} is not its author",
                        m->post.id.to_string(), m->author_id.to_string()));
      co_return;
    }
    auto merged =
        co_await merge_post_from_sync(std::move(m->post), origin, std::move(m->authorship));
    if (!merged) p.err("[SyncEngine] Failed to merge post: " + merged.error());
  } else if (auto* m = std::get_if<PostUpdated>(&received.message)) {
    p.out("[SyncEngine] Received post update: " + m->post_id.to_string());
    auto applied = co_await apply_post_update(m->post_id, std::move(m->changes), origin,
                                              std::move(m->authorship));
    if (!applied) p.err("[SyncEngine] Failed to apply post update: " + applied.error());
  } else if (auto* m = std::get_if<CommentCreated>(&received.message)) {
    p.out(fmt::format("[SyncEngine] Received new comment: {} from {}", m->comment.id.to_string(),
                      m->author_id.to_string()));
    if (m->author_id != m->comment.author_id) {
      count_refusal(origin, Refusal::NotItsName);
      p.err(fmt::format("[SyncEngine] Refused comment {}: author_id {} is not its author",
                        m->comment.id.to_string(), m->author_id.to_string()));
      co_return;
    }
    auto merged =
        co_await merge_comment_from_sync(std::move(m->comment), origin, std::move(m->authorship));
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

// A post not in the store is vetted as new; one that is there can only be changed by a later,
// signed version from its author. Skipped posts are a success, refused ones a failure.
awaitable<Result<void>> OxmIPSyncEngine::merge_post_from_sync(
    Post post, PeerOrigin origin, std::optional<Authorship> authorship) {
  auto& p = *parts_;
  const std::string id = post.id.to_string();
  auto stored = co_await p.db->get_post(post.id);
  if (!stored) {
    // The user deleted it; a peer that still has it is not at fault.
    if (co_await p.db->was_deleted(post.id)) {
      p.out(fmt::format("[SyncEngine] Skipping post {} (deleted here)", id));
      co_return Result<void>{};
    }
    if (auto why = co_await vet_author(post.author_id, signed_form(post), authorship))
      co_return refuse(origin, Refusal::NotItsName, fmt::format("post {}: {}", id, *why));
    // The sender's count is dropped, as it speaks of the comments in its own store.
    post.comment_count = 0;
    if (auto why = vet_new(post, {&post.author_username, &post.community_name}, origin))
      co_return refuse(origin, Refusal::PastBounds, fmt::format("post {}: {}", id, *why));
    p.out("[SyncEngine] Inserting new synced post");
    // The id is copied out because the post is moved into the insert, and the waiting comments are
    // looked up by it afterwards.
    const Uuid stored_id = post.id;
    auto inserted = co_await p.db->insert_synced_post(
        std::move(post), origin.key, p.options.limits.all_bytes_held, authorship->key);
    if (inserted) co_await merge_waiting(stored_id);
    co_return inserted;
  }
  // A post sent again with a later date is an edit, dated by that date; it
  // must pass the last edit applied, not only the post's first date, or an
  // older edit sent again would undo a newer one. A copy of what is stored
  // changes nothing, whoever passes it on.
  const auto version = co_await p.db->post_version(post.id);
  // With the last applied edit dated 10:05, a post dated 10:03 or 10:05 is skipped and one dated
  // 10:06 goes on. This comes before the author checks, so a peer that passes on an old copy gets
  // no refusal counted.
  if (!version || !(post.created_at > *version)) {
    p.out("[SyncEngine] Skipping post update (older version)");
    co_return Result<void>{};
  }
  // Only the post's author may change it, and only with its signature.
  if (post.author_id != stored->author_id)
    co_return refuse(origin, Refusal::NotItsName,
                     fmt::format("post {} may only be changed by its author", id));
  if (auto why = co_await vet_author(post.author_id, signed_form(post), authorship))
    co_return refuse(origin, Refusal::NotItsName, fmt::format("post {}: {}", id, *why));
  // Starts from the stored post and takes over just the title and the text, so that a new version
  // cannot change the community, the votes or the other fields.
  Post changed = *stored;
  changed.title = std::move(post.title);
  // A version without text empties it. The content therefore has a value, which the dereference in
  // the update below needs.
  changed.content = post.content ? std::move(*post.content) : std::string();
  if (auto why = vet_room(origin, stored_size(changed)))
    co_return refuse(origin, Refusal::PastBounds, fmt::format("post {}: {}", id, *why));
  p.out("[SyncEngine] Updating existing post (newer version)");
  auto updated = co_await p.db->update_post_content(changed.id, std::move(changed.title),
                                                    std::move(*changed.content), post.created_at);
  if (!updated) co_return fail("Failed to update post: " + updated.error());
  co_return Result<void>{};
}

// The message does not say who wrote the edit, so the signature is checked against the author of
// the stored post. An edit lacking a title or a text, or of a post not in the store, is dropped
// without a refusal.
awaitable<Result<void>> OxmIPSyncEngine::apply_post_update(Uuid post_id, PostUpdate changes,
                                                           PeerOrigin origin,
                                                           std::optional<Authorship> authorship) {
  auto& p = *parts_;
  if (!changes.title || !changes.content) co_return Result<void>{};
  auto stored = co_await p.db->get_post(post_id);
  if (!stored) co_return Result<void>{};
  // Built before the title and the text are moved out further down. The edit's time goes into the
  // form too, so a peer passing the edit on cannot give it a later one.
  const std::string form =
      signed_edit_form(post_id, changes.title, changes.content, changes.edited_at);
  if (auto why = co_await vet_author(stored->author_id, form, authorship))
    co_return refuse(
        origin, Refusal::NotItsName,
        fmt::format("an edit of post {} not made by its author: {}", post_id.to_string(), *why));
  // Without its own time an edit could be sent again after a newer one and
  // undo it.
  const auto version = co_await p.db->post_version(post_id);
  // An edit without a time is skipped like an old one, and an edit with the same time as the last
  // one applied is skipped as well.
  if (!changes.edited_at || !version || !(*changes.edited_at > *version)) {
    p.out("[SyncEngine] Skipping post update (older version)");
    co_return Result<void>{};
  }
  Post changed = *stored;
  changed.title = std::move(*changes.title);
  changed.content = std::move(*changes.content);
  if (auto why = vet_room(origin, stored_size(changed)))
    co_return refuse(origin, Refusal::PastBounds,
                     fmt::format("post {}: {}", post_id.to_string(), *why));
  auto updated = co_await p.db->update_post_content(post_id, std::move(changed.title),
                                                    std::move(*changed.content), changes.edited_at);
  if (!updated) co_return fail("Failed to update post: " + updated.error());
  co_return Result<void>{};
}

// Stores a comment once its author is proven and its post and parent are there. It also runs for
// comments that have waited, which pass all the checks again because the store may have changed
// since.
awaitable<Result<void>> OxmIPSyncEngine::merge_comment_from_sync(
    Comment comment, PeerOrigin origin, std::optional<Authorship> authorship) {
  auto& p = *parts_;
  const std::string id = comment.id.to_string();
  // Looked up by id across the store: a comment re-sent under another post id
  // must not be stored twice or counted on a second post.
  if (co_await p.db->get_comment(comment.id)) co_return Result<void>{};
  if (auto why = co_await vet_author(comment.author_id, signed_form(comment), authorship))
    co_return refuse(origin, Refusal::NotItsName, fmt::format("comment {}: {}", id, *why));
  // A comment is kept only where it can be shown: on a post this copy has,
  // under a parent of that post.
  if (!co_await p.db->get_post(comment.post_id)) {
    // The post may still be on its way: the comment waits for it a while.
    std::string reason = fmt::format("comment {}: its post {} is not in this store", id,
                                     comment.post_id.to_string());
    // Copied first, as wait_for() takes the id and moves the comment in the same call.
    const Uuid post_id = comment.post_id;
    if (wait_for(post_id, comment, origin, authorship, reason)) co_return Result<void>{};
    co_return refuse(origin, Refusal::Other, std::move(reason));
  }
  if (comment.parent_id) {
    auto parent = co_await p.db->get_comment(*comment.parent_id);
    std::string reason = fmt::format("comment {}: its parent {} is not a comment of its post", id,
                                     comment.parent_id->to_string());
    // A missing parent may still come, so the comment waits if there is room and is refused if
    // not. A parent that is there but belongs to another post will not change, so that is refused
    // at once.
    if (!parent) {
      const Uuid parent_id = *comment.parent_id;
      if (wait_for(parent_id, comment, origin, authorship, reason)) co_return Result<void>{};
    }
    if (!parent || parent->post_id != comment.post_id)
      co_return refuse(origin, Refusal::Other, std::move(reason));
  }
  comment.depth = 0;
  if (auto why = vet_new(comment, {&comment.author_username}, origin))
    co_return refuse(origin, Refusal::PastBounds, fmt::format("comment {}: {}", id, *why));
  p.out("[SyncEngine] Inserting new synced comment");
  const Uuid stored_id = comment.id;
  auto inserted = co_await p.db->insert_synced_comment(
      std::move(comment), origin.key, p.options.limits.all_bytes_held, authorship->key);
  if (!inserted) co_return fail("Failed to insert synced comment: " + inserted.error());
  // Storing a comment may free its replies, and theirs in turn. If reply B is tried before its
  // parent A, B is set aside under A's id; once A is stored, this call brings B in.
  co_await merge_waiting(stored_id);
  co_return Result<void>{};
}

// Sets a comment aside under the id of the record it needs. The comment is moved from only when
// the answer is true; on false it is untouched and the caller goes on to refuse it. The bound for
// one key keeps a single peer from taking all the places.
bool OxmIPSyncEngine::wait_for(Uuid needed, Comment& comment, const PeerOrigin& origin,
                               const std::optional<Authorship>& authorship, std::string reason) {
  auto& p = *parts_;
  std::lock_guard lock(p.waiting_mutex);
  if (p.waiting.size() >= MAX_WAITING_COMMENTS) return false;
  const auto from_key = std::count_if(p.waiting.begin(), p.waiting.end(), [&](const auto& entry) {
    return entry.second.origin.key == origin.key;
  });
  if (static_cast<std::size_t>(from_key) >= MAX_WAITING_COMMENTS_PER_KEY) return false;
  p.out(fmt::format("[SyncEngine] Comment {} waits for {}", comment.id.to_string(),
                    needed.to_string()));
  // The time starts anew each time a comment is set aside, so one that waited for its post and
  // then waits for its parent gets the full wait again. The reason is kept for the refusal if the
  // time runs out.
  p.waiting.emplace(needed,
                    Parts::WaitingComment{std::move(comment), origin, authorship,
                                          std::chrono::steady_clock::now(), std::move(reason)});
  return true;
}

awaitable<void> OxmIPSyncEngine::merge_waiting(Uuid arrived) {
  auto& p = *parts_;
  std::vector<Parts::WaitingComment> ready;
  {
    // The entries are taken out under the lock and merged after it is released: a merge suspends,
    // and it may call wait_for(), which takes the same mutex.
    std::lock_guard lock(p.waiting_mutex);
    auto [begin, end] = p.waiting.equal_range(arrived);
    for (auto it = begin; it != end; ++it) ready.push_back(std::move(it->second));
    p.waiting.erase(begin, end);
  }
  for (auto& entry : ready) {
    auto merged = co_await merge_comment_from_sync(std::move(entry.comment), entry.origin,
                                                   std::move(entry.authorship));
    if (!merged) p.err("[SyncEngine] Failed to merge comment: " + merged.error());
  }
}

// Called at the start of each receive batch, so a comment is refused at the first tick after its
// time has run out. One that has waited exactly comment_wait is still kept.
void OxmIPSyncEngine::refuse_stale_waiting() {
  auto& p = *parts_;
  std::vector<Parts::WaitingComment> stale;
  {
    std::lock_guard lock(p.waiting_mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = p.waiting.begin(); it != p.waiting.end();) {
      if (now - it->second.since <= p.options.comment_wait) {
        ++it;
        continue;
      }
      stale.push_back(std::move(it->second));
      it = p.waiting.erase(it);
    }
  }
  // The refusal is counted only now, against the peer that sent the comment, with the reason saved
  // when it was set aside.
  for (auto& entry : stale) {
    auto refused = refuse(entry.origin, Refusal::Other, std::move(entry.reason));
    p.err("[SyncEngine] Failed to merge comment: " + refused.error());
  }
}

awaitable<void> OxmIPSyncEngine::retry_failed_syncs_once() {
  auto& p = *parts_;
  // The ids are collected under the read lock, which is let go before the write lock is asked for;
  // asking while still holding it would wait for itself.
  std::vector<Uuid> failed;
  {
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
  SyncMessage message(
      PostCreated{post, post.author_id, sign_local(post.author_id, signed_form(post))});
  co_return co_await announce("post", "Post", post.id, std::move(message));
}

awaitable<Result<void>> OxmIPSyncEngine::broadcast_comment(const Comment& comment) {
  SyncMessage message(CommentCreated{comment, comment.author_id,
                                     sign_local(comment.author_id, signed_form(comment))});
  co_return co_await announce("comment", "Comment", comment.id, std::move(message));
}

// Shared by posts and comments; the two spellings of the kind serve the middle and the start of a
// log line. When the engine is not marked as running this is a success with nothing sent, so
// success does not mean that a peer got the record.
awaitable<Result<void>> OxmIPSyncEngine::announce(std::string_view kind, std::string_view Kind,
                                                  Uuid id, SyncMessage message) {
  auto& p = *parts_;
  {
    // The guard is released before the broadcast, so that a slow send does not hold up whoever
    // wants to change the flag.
    auto running = co_await p.running.read();
    if (!*running) co_return Result<void>{};
  }
  p.out(fmt::format("[SyncEngine] Broadcasting {}: {}", kind, id.to_string()));
  auto sent = co_await p.node->broadcast(std::move(message));
  if (!sent) co_return fail(sent.error());
  p.out(fmt::format("[SyncEngine] {} broadcasted to {} peers", Kind, *sent));
  co_return Result<void>{};
}

// Counts all items under one read lock, so the numbers belong to the same moment. The five pairs
// come in a fixed order, zeros included.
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
