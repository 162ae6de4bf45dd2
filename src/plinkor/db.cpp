/*
 * Keeps the community's records in maps in memory, each behind its own lock, with an optional
 * store file behind them. A change takes write_gate_, copies what it alters, hands the altered
 * copies to keep() as one batch and updates the maps when that succeeds, so a failed write leaves
 * memory as it was. Reads skip the gate, and names are filled into the answered copies once the
 * records' lock is released. Records of authors bound to a peer key are also counted in holdings_,
 * from which make_room plans what to drop before a new arrival is stored.
 */
#include "plinkor/db.h"

#include "plinkor/authorship.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "plinkor/peer_room.h"
#include "plinkor/store_file.h"
#include "plinkor/text_fold.h"

namespace ovex::plinkor {

namespace {

// One random key for the whole process, drawn on first use; the static's initialisation is
// thread-safe. Hash values therefore differ from run to run and must not be stored or compared
// across runs.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& hash_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    // sodium_init answers 1 when the library was already initialised, so just a negative value
    // counts as failure.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key;
}

// Ids can come from peers, and without the key nobody can choose ids that all land in one bucket.
// The memcpy takes as many of the hash's 8 bytes as a size_t holds.
std::size_t keyed_hash(const unsigned char* data, std::size_t size) {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, data, size, hash_key().data());
  std::size_t value;
  std::memcpy(&value, out, sizeof value);
  return value;
}

// Copies matching records in the map's own order, not sorted, and stops at the limit. The caller
// must hold the map's lock for the whole call.
template <class Record, class Map, class Keep>
std::vector<Record> collect_matches(const Map& map, std::uint32_t limit, Keep keep) {
  std::vector<Record> out;
  // Needed because the size is tested after a record is added: without this line a limit of 0
  // would answer one record.
  if (limit == 0) return out;
  for (const auto& [id, record] : map) {
    if (!keep(record)) continue;
    out.push_back(record);
    if (out.size() >= limit) break;
  }
  return out;
}

// What a create with a chosen id finds already stored under it: nothing (the
// create goes on), the same author's record (answered as it is), or another
// author's, which the create may not take.
template <class Record>
boost::asio::awaitable<Result<std::optional<Record>>> earlier_create(
    const AsyncRwLock<UuidMap<Record>>& map, const std::optional<Uuid>& id, const Uuid& author_id,
    std::string_view kind) {
  // A freshly drawn id has nothing to be compared with. With a chosen id, the caller must hold
  // write_gate_ from here until it stores its record, or another create could take the id in
  // between.
  if (!id) co_return std::optional<Record>{};
  std::optional<Record> earlier;
  {
    auto records = co_await map.read();
    auto it = records->find(*id);
    if (it == records->end()) co_return std::optional<Record>{};
    earlier = it->second;
  }
  if (earlier->author_id != author_id)
    co_return fail(fmt::format("the id {} is another author's {}", id->to_string(), kind));
  co_return earlier;
}

// An absent text matches nothing, not even an empty query. The query must already be folded, which
// the searches do once before they walk the map.
bool optional_contains(const std::optional<std::string>& text, const std::string& folded) {
  return text && folded_contains(*text, folded);
}

// A post's searched text is its title and content; its link is not searched.
bool post_holds(const Post& post, const std::string& folded) {
  return folded_contains(post.title, folded) || optional_contains(post.content, folded);
}

// A copy of the record stored under `id`, taken under the map's read lock.
template <class Map>
boost::asio::awaitable<std::optional<typename Map::mapped_type>> copy_of(
    const AsyncRwLock<Map>& locked, Uuid id) {
  // The lock is taken by reference and has to outlive the await, while the id is copied into the
  // coroutine. The caller gets its own copy, which it can change without touching the map.
  auto map = co_await locked.read();
  auto it = map->find(id);
  if (it == map->end()) co_return std::nullopt;
  co_return it->second;
}

// Stores a copy of a record under its own id, replacing any earlier one.
template <class Map>
boost::asio::awaitable<void> store_copy(AsyncRwLock<Map>& locked,
                                        const typename Map::mapped_type& record) {
  auto map = co_await locked.write();
  (*map)[record.id] = record;
}

}  // namespace

std::size_t SeededUuidHash::operator()(const Uuid& id) const noexcept {
  return keyed_hash(id.bytes().data(), id.bytes().size());
}

// Both ids are hashed as one block of 32 bytes in their order, so swapping the two ids of a pair
// gives a different input to the hash.
std::size_t SeededUuidPairHash::operator()(const UuidPair& key) const noexcept {
  unsigned char bytes[32];
  std::memcpy(bytes, key.first.bytes().data(), 16);
  std::memcpy(bytes + 16, key.second.bytes().data(), 16);
  return keyed_hash(bytes, sizeof bytes);
}

// Without a file, keep() succeeds at once and the records live in memory alone.
Database::Database()
    : users_(std::make_shared<AsyncRwLock<UuidMap<User>>>()),
      communities_(std::make_shared<AsyncRwLock<UuidMap<Community>>>()),
      posts_(std::make_shared<AsyncRwLock<UuidMap<Post>>>()),
      comments_(std::make_shared<AsyncRwLock<UuidMap<Comment>>>()),
      votes_(std::make_shared<AsyncRwLock<UuidPairMap<VoteRecord>>>()),
      memberships_(std::make_shared<AsyncRwLock<UuidPairMap<Membership>>>()),
      peer_authors_(std::make_shared<AsyncRwLock<UuidMap<PeerKey>>>()),
      author_keys_(std::make_shared<AsyncRwLock<UuidMap<PublicSigningKey>>>()),
      post_versions_(std::make_shared<AsyncRwLock<UuidMap<Timestamp>>>()),
      deleted_posts_(std::make_shared<AsyncRwLock<UuidMap<Timestamp>>>()) {}

// The maps are moved out of the loaded records, except peer_authors, which is copied because the
// recount in the body still looks authors up in it.
Database::Database(std::shared_ptr<CommunityStoreFile> file, StoredCommunity records)
    : file_(std::move(file)),
      users_(std::make_shared<AsyncRwLock<UuidMap<User>>>(std::move(records.users))),
      communities_(
          std::make_shared<AsyncRwLock<UuidMap<Community>>>(std::move(records.communities))),
      posts_(std::make_shared<AsyncRwLock<UuidMap<Post>>>(std::move(records.posts))),
      comments_(std::make_shared<AsyncRwLock<UuidMap<Comment>>>(std::move(records.comments))),
      votes_(std::make_shared<AsyncRwLock<UuidPairMap<VoteRecord>>>(std::move(records.votes))),
      memberships_(
          std::make_shared<AsyncRwLock<UuidPairMap<Membership>>>(std::move(records.memberships))),
      peer_authors_(std::make_shared<AsyncRwLock<UuidMap<PeerKey>>>(records.peer_authors)),
      author_keys_(
          std::make_shared<AsyncRwLock<UuidMap<PublicSigningKey>>>(std::move(records.author_keys))),
      post_versions_(
          std::make_shared<AsyncRwLock<UuidMap<Timestamp>>>(std::move(records.post_versions))),
      deleted_posts_(
          std::make_shared<AsyncRwLock<UuidMap<Timestamp>>>(std::move(records.deleted_posts))) {
  // What each peer's records take is counted again from what the file holds.
  auto count = [&](const auto& map) {
    for (const auto& [id, record] : map) {
      // A record whose author is bound to no peer key counts on nobody's share, so this copy's own
      // records do not use up the peers' bound.
      auto bound = records.peer_authors.find(record.author_id);
      if (bound != records.peer_authors.end()) hold(bound->second, stored_size(record));
    }
  };
  // Blocking is fine in the constructor: no one else has the object yet, so these locks are free.
  count(*posts_->blocking_read());
  count(*comments_->blocking_read());
}

Database::~Database() = default;

// Must be called with write_gate_ held and before any map is changed. Callers return its error at
// once, which is what keeps memory from running ahead of the file.
Result<void> Database::keep(const std::vector<StoredChange>& changes) const {
  if (!file_) return {};
  return file_->commit(changes);
}

// A create repeated with the same chosen id answers the user already stored, with the earlier
// username, and writes nothing. That makes a retry harmless.
boost::asio::awaitable<Result<User>> Database::create_user(std::string username,
                                                           std::optional<Uuid> id) {
  User user;
  user.id = id ? *id : Uuid::new_v4();
  user.username = std::move(username);
  user.created_at = now_utc();
  user.is_admin = false;
  user.is_super_admin = false;
  // Held from the lookup to the store, so two creates with the same id cannot both find it free.
  auto gate = co_await write_gate_.write();
  if (id) {
    auto earlier = co_await copy_of(*users_, *id);
    if (earlier) co_return std::move(*earlier);
  }
  if (auto kept = keep({stored(user)}); !kept) co_return fail(kept.error());
  co_await store_copy(*users_, user);
  co_return user;
}

// Not a coroutine itself: it hands on the awaitable of copy_of. That works because the reference
// passed is to a map the Database owns, not to a local, so the Database must live until the result
// is awaited.
boost::asio::awaitable<std::optional<User>> Database::get_user(Uuid id) const {
  return copy_of(*users_, id);
}

// Replaces all three fields together, so an argument left empty clears the stored value rather
// than keeping it. An unknown id succeeds and writes nothing.
boost::asio::awaitable<Result<void>> Database::update_user_profile(
    Uuid id, std::optional<std::string> display_name, std::optional<std::string> bio,
    std::optional<std::string> avatar_url) {
  auto gate = co_await write_gate_.write();
  auto user = co_await copy_of(*users_, id);
  if (!user) co_return Result<void>{};
  user->display_name = std::move(display_name);
  user->bio = std::move(bio);
  user->avatar_url = std::move(avatar_url);
  if (auto kept = keep({stored(*user)}); !kept) co_return fail(kept.error());
  co_await store_copy(*users_, *user);
  co_return Result<void>{};
}

boost::asio::awaitable<std::vector<User>> Database::search_users(std::string query,
                                                                 std::uint32_t limit) const {
  const std::string folded = fold_lower(query);
  auto users = co_await users_->read();
  co_return collect_matches<User>(*users, limit, [&](const User& user) {
    return folded_contains(user.username, folded) || optional_contains(user.display_name, folded) ||
           optional_contains(user.bio, folded);
  });
}

boost::asio::awaitable<Result<Community>> Database::create_community(CreateCommunityRequest request,
                                                                     std::optional<Uuid> id) {
  Community community;
  community.id = id ? *id : Uuid::new_v4();
  community.name = std::move(request.name);
  community.description = std::move(request.description);
  community.created_at = now_utc();
  auto gate = co_await write_gate_.write();
  // A community has no author: the one already under the id is the answer.
  if (id) {
    auto earlier = co_await copy_of(*communities_, *id);
    if (earlier) co_return std::move(*earlier);
  }
  if (auto kept = keep({stored(community)}); !kept) co_return fail(kept.error());
  co_await store_copy(*communities_, community);
  co_return community;
}

boost::asio::awaitable<std::optional<Community>> Database::get_community(Uuid id) const {
  return copy_of(*communities_, id);
}

boost::asio::awaitable<std::vector<Community>> Database::list_communities(
    std::uint32_t limit, std::uint32_t offset) const {
  auto communities = co_await communities_->read();
  std::vector<Community> out;
  // Counts the communities passed over. With offset 2 and limit 2, places 0 and 1 are skipped, 2
  // and 3 are copied and the loop ends on reaching place 4. The order is the map's, so pages fit
  // together just as long as the map does not change between calls.
  std::uint64_t index = 0;
  for (const auto& [id, community] : *communities) {
    if (out.size() >= limit) break;
    if (index++ < offset) continue;
    out.push_back(community);
  }
  co_return out;
}

boost::asio::awaitable<Result<void>> Database::join_community(Uuid community_id, Uuid user_id) {
  const Timestamp joined_at = now_utc();
  const Membership record{community_id, user_id, joined_at, false, false};
  auto gate = co_await write_gate_.write();
  // Whether the user is a member is settled under the gate, so two joins at once cannot both count
  // the same member.
  bool was_member = false;
  {
    auto memberships = co_await memberships_->read();
    was_member = memberships->contains(UuidPair{community_id, user_id});
  }
  // The community as it is to be stored: a new member counts on it once.
  std::optional<Community> counted;
  // A repeated join writes the membership again but leaves member_count alone. When the community
  // is not stored here, counted stays empty and the membership is written by itself.
  if (!was_member) {
    counted = co_await copy_of(*communities_, community_id);
    if (counted) counted->member_count = saturating_add(counted->member_count, 1);
  }
  std::vector<StoredChange> changes{stored(record)};
  if (counted) changes.push_back(stored(*counted));
  if (auto kept = keep(changes); !kept) co_return fail(kept.error());
  // Both locks are held while the two maps change, so the new count and the membership appear
  // together. No other operation here waits for one of these maps while holding the other, so this
  // nesting cannot deadlock; keep it that way.
  auto communities = co_await communities_->write();
  {
    auto memberships = co_await memberships_->write();
    memberships->insert_or_assign(UuidPair{community_id, user_id}, record);
    if (counted) (*communities)[community_id] = std::move(*counted);
  }  // memberships is released before communities.
  co_return Result<void>{};
}

// Memberships are keyed by community and then user, so a user's communities are found by walking
// all of them. The ids are gathered first to let go of one lock before taking the next; a
// community that is not stored is left out.
boost::asio::awaitable<std::vector<Community>> Database::get_user_communities(Uuid user_id) const {
  std::vector<Uuid> joined;
  {
    auto memberships = co_await memberships_->read();
    for (const auto& [key, membership] : *memberships)
      if (key.second == user_id) joined.push_back(key.first);
  }
  std::vector<Community> out;
  auto communities = co_await communities_->read();
  for (const auto& id : joined) {
    auto community = communities->find(id);
    if (community != communities->end()) out.push_back(community->second);
  }
  co_return out;
}

boost::asio::awaitable<std::vector<Community>> Database::search_communities(
    std::string query, std::uint32_t limit) const {
  const std::string folded = fold_lower(query);
  auto communities = co_await communities_->read();
  co_return collect_matches<Community>(*communities, limit, [&](const Community& community) {
    return folded_contains(community.name, folded) ||
           optional_contains(community.description, folded);
  });
}

// With a chosen id already used by the same author, the stored post is the answer and the new
// title, content and link are dropped. An id used by another author is an error.
boost::asio::awaitable<Result<Post>> Database::create_post(Uuid author_id,
                                                           CreatePostRequest request,
                                                           std::optional<Uuid> id) {
  Post post;
  post.id = id ? *id : Uuid::new_v4();
  post.created_at = now_utc();
  post.community_id = request.community_id;
  post.author_id = author_id;
  post.post_type = request.post_type;
  post.title = std::move(request.title);
  post.content = std::move(request.content);
  post.url = std::move(request.url);
  {
    // The gate covers the lookup and the store and ends before the names are filled in, since that
    // needs read locks alone.
    auto gate = co_await write_gate_.write();
    auto earlier = co_await earlier_create(*posts_, id, author_id, "post");
    if (!earlier) co_return fail(earlier.error());
    if (*earlier) {
      post = std::move(**earlier);
    } else {
      if (auto kept = keep({stored(post)}); !kept) co_return fail(kept.error());
      co_await store_copy(*posts_, post);
    }
  }
  auto shown = co_await named(std::optional<Post>(std::move(post)));
  co_return std::move(*shown);
}

boost::asio::awaitable<std::optional<Post>> Database::get_post(Uuid id) const {
  auto post = co_await copy_of(*posts_, id);
  co_return co_await named(std::move(post));
}

// Answers false both for a missing post and for one by another author, so the caller cannot tell
// the two apart. An error means that the file could not be written and the post is still there.
boost::asio::awaitable<Result<bool>> Database::delete_post(Uuid id, Uuid author_id) {
  auto gate = co_await write_gate_.write();
  auto post = co_await copy_of(*posts_, id);
  if (!post || post->author_id != author_id) co_return false;
  const Timestamp now = now_utc();
  // The deletion time goes into the same batch as the removals. It is what later makes
  // insert_synced_post refuse the post when a peer brings it again.
  if (auto kept = keep({removed_post(id), removed_version(id), stored_deletion(id, now)}); !kept)
    co_return fail(kept.error());
  // Has to come before the erase, because it reads the old post's author and size from the map.
  co_await release_replaced(*posts_, id);
  {
    auto deleted = co_await deleted_posts_->write();
    (*deleted)[id] = now;
  }
  {
    auto versions = co_await post_versions_->write();
    versions->erase(id);
  }
  // The post goes last, after its deletion is on record, so a reader that no longer finds it can
  // already learn from was_deleted that it was deleted.
  auto posts = co_await posts_->write();
  posts->erase(id);
  co_return true;
}

// The later of the edit time and the creation time. A post created at 10 with an edit recorded at
// 7 answers 10, and one that has no recorded edit answers its creation time.
boost::asio::awaitable<std::optional<Timestamp>> Database::post_version(Uuid id) const {
  auto post = co_await copy_of(*posts_, id);
  if (!post) co_return std::nullopt;
  auto edited = co_await copy_of(*post_versions_, id);
  co_return edited ? std::max(*edited, post->created_at) : post->created_at;
}

boost::asio::awaitable<bool> Database::was_deleted(Uuid id) const {
  auto deleted = co_await copy_of(*deleted_posts_, id);
  co_return deleted.has_value();
}

boost::asio::awaitable<std::vector<Post>> Database::search_posts(std::string query,
                                                                 std::uint32_t limit) const {
  const std::string folded = fold_lower(query);
  std::vector<Post> found;
  {
    auto posts = co_await posts_->read();
    found = collect_matches<Post>(*posts, limit,
                                  [&](const Post& post) { return post_holds(post, folded); });
  }
  co_await fill_names(found);
  co_return found;
}

boost::asio::awaitable<std::vector<Post>> Database::search_author_posts(Uuid author,
                                                                        std::string query,
                                                                        std::uint32_t limit) const {
  const std::string folded = fold_lower(query);
  std::vector<Post> page;
  {
    auto posts = co_await posts_->read();
    // These point into the map and are good just while the read lock is held. newest_first_page
    // copies the chosen posts before the block ends.
    std::vector<const Post*> own;
    for (const auto& [id, post] : *posts)
      if (post.author_id == author && post_holds(post, folded)) own.push_back(&post);
    page = newest_first_page(std::move(own), limit, 0);
  }
  co_await fill_names(page);
  co_return page;
}

// Without edited_at the text changes but the recorded version stays as it was. An unknown id
// succeeds and writes nothing.
boost::asio::awaitable<Result<void>> Database::update_post_content(
    Uuid id, std::string title, std::string content, std::optional<Timestamp> edited_at) {
  auto gate = co_await write_gate_.write();
  auto post = co_await copy_of(*posts_, id);
  if (!post) co_return Result<void>{};
  post->title = std::move(title);
  post->content = std::move(content);
  std::vector<StoredChange> changes{stored(*post)};
  if (edited_at) changes.push_back(stored_version(id, *edited_at));
  if (auto kept = keep(changes); !kept) co_return fail(kept.error());
  if (edited_at) {
    auto versions = co_await post_versions_->write();
    (*versions)[id] = *edited_at;
  }
  // A peer's post counts on its key at the size it has now; counted at the
  // size it came with, edits would grow what peers hold past its bound.
  auto key = co_await copy_of(*peer_authors_, post->author_id);
  if (key) {
    // The old size is taken off while the old post is still in the map, then the new size is
    // added. An edit from 300 to 500 bytes takes off one record and 300 bytes and adds one record
    // and 500, so the count of records stays the same.
    co_await release_replaced(*posts_, id);
    hold(*key, stored_size(*post));
  }
  co_await store_copy(*posts_, *post);
  co_return Result<void>{};
}

// Decides whether a record may be taken under this author id and what has to be stored with it. It
// changes nothing itself: holder says that no peer key is bound to the author yet, and tie that
// the signer should be recorded for it. The caller keeps write_gate_ so that both answers stay
// true until it acts on them.
boost::asio::awaitable<Result<Database::NewAuthor>> Database::check_author(
    Uuid author_id, const std::optional<PublicSigningKey>& signer) const {
  NewAuthor out;
  out.holder = !(co_await copy_of(*peer_authors_, author_id)).has_value();
  // Without a signer there is nothing to compare, and an id derived from the signer's own key
  // proves itself, so neither case needs a tie.
  if (!signer || author_id_for(*signer) == author_id) co_return out;
  // An id made from a key can belong to that key alone. Since it did not match the signer above,
  // another key made it.
  if (is_key_derived_id(author_id))
    co_return fail(fmt::format("its author {} is named by another key", author_id.to_string()));
  auto tied = co_await copy_of(*author_keys_, author_id);
  // For any other id the first signer accepted is remembered, and a later record under the same id
  // must be signed by the same key.
  if (tied && *tied != *signer)
    co_return fail(fmt::format("its author {} is tied to another key", author_id.to_string()));
  out.tie = !tied.has_value();
  co_return out;
}

boost::asio::awaitable<void> Database::tie_author(Uuid author_id, const PublicSigningKey& signer) {
  auto keys = co_await author_keys_->write();
  // emplace leaves an existing entry as it is, so a tie once made is not replaced.
  keys->emplace(author_id, signer);
}

// Adds one record to the key's share and to the total of all peers. The two must move together, as
// release_replaced does in the other direction, or make_room would work from a wrong total.
void Database::hold(const PeerKey& key, std::uint64_t bytes) {
  std::lock_guard lock(holdings_mutex_);
  auto& held = holdings_[key];
  held.records += 1;
  held.bytes += bytes;
  all_holdings_.records += 1;
  all_holdings_.bytes += bytes;
}

// Takes the record now stored under the id off its holder's share. It must run before that record
// is replaced or erased. A missing record, or one whose author is bound to no peer key, changes
// nothing.
template <class Record>
boost::asio::awaitable<void> Database::release_replaced(const AsyncRwLock<UuidMap<Record>>& map,
                                                        Uuid id) {
  auto previous = co_await copy_of(map, id);
  if (!previous) co_return;
  auto key = co_await copy_of(*peer_authors_, previous->author_id);
  if (!key) co_return;
  const std::uint64_t bytes = stored_size(*previous);
  // Locked after the last await, so this plain mutex is not held while the coroutine is suspended.
  std::lock_guard lock(holdings_mutex_);
  auto& held = holdings_[*key];
  // The subtractions stop at zero because the counters are unsigned. With 100 bytes held and 120
  // to release, the share becomes 0 instead of wrapping to a huge number.
  held.records -= std::min<std::uint64_t>(held.records, 1);
  held.bytes -= std::min(held.bytes, bytes);
  all_holdings_.records -= std::min<std::uint64_t>(all_holdings_.records, 1);
  all_holdings_.bytes -= std::min(all_holdings_.bytes, bytes);
}

// Plans the room for an incoming record without changing memory. The removals are appended to
// changes, to be written in the same batch as the record, and the chosen posts are returned for
// drop() to take out of the maps after the commit. The caller holds write_gate_, so the plan still
// fits when it is carried out. An empty answer means that nothing has to go.
boost::asio::awaitable<Result<std::vector<DroppablePost>>> Database::make_room(
    std::uint64_t incoming, std::uint64_t limit, std::optional<Uuid> kept_post,
    std::vector<StoredChange>& changes) const {
  const auto all = all_peer_holdings();
  // The first test keeps limit - incoming from wrapping below zero, and comparing with the
  // difference avoids a sum that could overflow.
  if (incoming <= limit && all.bytes <= limit - incoming) co_return std::vector<DroppablePost>{};
  // Room for more than this one record, so that a store at its bound does
  // not look for records to drop on every arrival.
  const std::uint64_t room = incoming + limit / 64;
  // With a limit of 6400 and 100 bytes coming in, room is 200 and the target 6200. A store holding
  // 6350 is cut to 6200 or less if enough can be dropped, and 6300 after the arrival leaves some
  // space for the next one.
  const std::uint64_t target = limit > room ? limit - room : 0;
  // One map at a time, as every operation here takes them.
  UuidMap<PeerKey> bindings;
  {
    auto locked = co_await peer_authors_->read();
    bindings = *locked;
  }
  std::vector<DroppablePost> droppable;
  std::unordered_map<Uuid, std::size_t, SeededUuidHash> index;
  {
    auto posts = co_await posts_->read();
    for (const auto& [id, post] : *posts) {
      auto bound = bindings.find(post.author_id);
      // Posts of authors bound to no peer are not up for dropping, nor is the post that the
      // incoming record is or belongs to. Dropping that one would remove what the same batch
      // writes.
      if (bound == bindings.end() || id == kept_post) continue;
      index[id] = droppable.size();
      droppable.push_back({id, bound->second, post.created_at, stored_size(post), {}});
    }
  }
  // Comments by authors without a peer key, each with the place of its post in droppable. Whether
  // such an author is a user here is looked up later, when the comments' lock is free.
  std::vector<std::pair<std::size_t, Uuid>> unbound_comments;
  {
    auto comments = co_await comments_->read();
    for (const auto& [id, comment] : *comments) {
      auto on = index.find(comment.post_id);
      if (on == index.end()) continue;
      auto bound = bindings.find(comment.author_id);
      if (bound == bindings.end())
        unbound_comments.emplace_back(on->second, comment.author_id);
      else
        droppable[on->second].comments.push_back({id, bound->second, stored_size(comment)});
    }
  }
  // A post one of this copy's users has commented on is part of the user's
  // own conversation, and stays.
  std::vector<bool> commented_here(droppable.size(), false);
  {
    auto users = co_await users_->read();
    for (const auto& [post, author] : unbound_comments)
      if (users->contains(author)) commented_here[post] = true;
  }
  // Filtered only now, because index and commented_here refer to places in droppable, which must
  // not shift before they have been used.
  std::vector<DroppablePost> candidates;
  for (std::size_t i = 0; i < droppable.size(); ++i)
    if (!commented_here[i]) candidates.push_back(std::move(droppable[i]));
  std::map<PeerKey, PeerHoldings> held;
  {
    std::lock_guard lock(holdings_mutex_);
    held = holdings_;
  }
  std::vector<DroppablePost> dropped;
  // The picks are pointers, so each post is copied into dropped, which outlives the candidates.
  // Its comments go with it. No deletion time is written, unlike in delete_post, so a peer may
  // bring a dropped post again.
  for (const auto* post : posts_to_drop(candidates, std::move(held), all.bytes, target)) {
    changes.push_back(removed_post(post->id));
    changes.push_back(removed_version(post->id));
    for (const auto& comment : post->comments)
      changes.push_back({StoredTable::Comments, comment.id.to_string(), std::nullopt});
    dropped.push_back(*post);
  }
  std::uint64_t freed = 0;
  for (const auto& post : dropped) {
    freed += post.bytes;
    for (const auto& comment : post.comments) freed += comment.bytes;
  }
  // Tested against the limit, not the lower target: missing the spare room is acceptable, passing
  // the limit is not. With a limit of 6400, 6350 held and 100 coming in, freeing 60 gives 6390 and
  // passes, while freeing 40 gives 6410 and fails. On failure changes already has removals in it,
  // so the caller must give up the whole batch.
  if (all.bytes - std::min(all.bytes, freed) + incoming > limit)
    co_return fail(fmt::format("this copy keeps at most {} bytes of all peers' records", limit));
  co_return dropped;
}

// Carries out in memory what make_room planned, and must run after the batch with the removals was
// kept. Each record is taken off its holder's share before it is erased, since the share is worked
// out from the stored record.
boost::asio::awaitable<void> Database::drop(const std::vector<DroppablePost>& dropped) {
  for (const auto& post : dropped) {
    for (const auto& comment : post.comments) {
      co_await release_replaced(*comments_, comment.id);
      // Released at the end of each round. Held longer, it would block the next release_replaced,
      // which reads the same map.
      auto comments = co_await comments_->write();
      comments->erase(comment.id);
    }
    co_await release_replaced(*posts_, post.id);
    {
      auto versions = co_await post_versions_->write();
      versions->erase(post.id);
    }
    auto posts = co_await posts_->write();
    posts->erase(post.id);
  }
}

// Looks up without inserting, so asking about an unknown key answers zeros and leaves no empty
// entry behind.
PeerHoldings Database::peer_holdings(const PeerKey& key) const {
  std::lock_guard lock(holdings_mutex_);
  auto it = holdings_.find(key);
  return it == holdings_.end() ? PeerHoldings{} : it->second;
}

PeerHoldings Database::all_peer_holdings() const {
  std::lock_guard lock(holdings_mutex_);
  return all_holdings_;
}

// There is one listener at a time: a new one replaces the earlier, and an empty function turns the
// announcements off.
void Database::on_peer_arrival(std::function<void(const PeerArrival&)> listener) {
  std::lock_guard lock(arrival_mutex_);
  arrival_listener_ = std::move(listener);
}

// The listener is copied and called outside the mutex, so it may itself call on_peer_arrival. The
// inserts call this while they still hold write_gate_, so a listener must not block waiting for
// another change to this Database to finish.
void Database::announce_arrival(const PeerArrival& arrival) const {
  std::function<void(const PeerArrival&)> listener;
  {
    std::lock_guard lock(arrival_mutex_);
    listener = arrival_listener_;
  }
  if (listener) listener(arrival);
}

boost::asio::awaitable<std::optional<PeerKey>> Database::author_key(Uuid author_id) const {
  return copy_of(*peer_authors_, author_id);
}

boost::asio::awaitable<std::optional<PublicSigningKey>> Database::author_signing_key(
    Uuid author_id) const {
  return copy_of(*author_keys_, author_id);
}

boost::asio::awaitable<bool> Database::is_local_user(Uuid id) const {
  auto users = co_await users_->read();
  co_return users->contains(id);
}

namespace {

// The sum of the votes this store holds for a target.
boost::asio::awaitable<std::int32_t> vote_total(const AsyncRwLock<UuidPairMap<VoteRecord>>& votes,
                                                Uuid target_id) {
  // Votes are keyed by user and then target, so the total needs a walk over all of them. Votes
  // that were stored before their target arrived are counted this way.
  auto map = co_await votes.read();
  std::int32_t total = 0;
  for (const auto& [key, vote] : *map)
    if (key.second == target_id) total = saturating_add(total, vote.value);
  co_return total;
}

}  // namespace

// Checks first, then plans, then writes the file, and only after that touches the maps. A refusal
// at any of the first steps leaves the store as it was. A post already held under the same id is
// replaced.
boost::asio::awaitable<Result<void>> Database::insert_synced_post(
    Post post, PeerKey origin, std::uint64_t all_held_limit,
    std::optional<PublicSigningKey> signer) {
  auto gate = co_await write_gate_.write();
  auto deleted = co_await copy_of(*deleted_posts_, post.id);
  if (deleted) co_return fail(fmt::format("post {} was deleted here", post.id.to_string()));
  auto author = co_await check_author(post.author_id, signer);
  if (!author) co_return fail(author.error());
  // The score and the comment count that came with the post are overwritten with what this copy
  // holds, so a peer's figures are not taken over. Comments that came before their post are
  // counted here.
  post.vote_score = co_await vote_total(*votes_, post.id);
  {
    auto comments = co_await comments_->read();
    std::int32_t count = 0;
    for (const auto& [id, comment] : *comments)
      if (comment.post_id == post.id) count = saturating_add(count, 1);
    post.comment_count = count;
  }
  // Built after the two counts are set, because the batch holds the post as it is at this point.
  std::vector<StoredChange> changes{stored(post)};
  if (author->holder) changes.push_back(stored_binding(post.author_id, origin));
  if (author->tie) changes.push_back(stored_author_key(post.author_id, *signer));
  // The incoming size is counted in full even when an older copy is about to be replaced, so the
  // need may be judged too high but not too low.
  auto dropped = co_await make_room(stored_size(post), all_held_limit, post.id, changes);
  if (!dropped) co_return fail(dropped.error());
  if (auto kept = keep(changes); !kept) co_return fail(kept.error());
  co_await drop(*dropped);
  if (author->tie) co_await tie_author(post.author_id, *signer);
  // Made before the post is moved away on the next line, and announced once the post can be found
  // in the map.
  const PeerArrival arrival{PeerArrival::Kind::Post, post.id, post.id};
  co_await take_from_peer(*posts_, std::move(post), origin, author->holder);
  announce_arrival(arrival);
  co_return Result<void>{};
}

// Puts a peer's record in its map and moves the count from the record it replaces to the new one.
// new_binding must be the holder answer of check_author: when true, the author becomes bound to
// origin.
template <class Record>
boost::asio::awaitable<void> Database::take_from_peer(AsyncRwLock<UuidMap<Record>>& map,
                                                      Record record, const PeerKey& origin,
                                                      bool new_binding) {
  co_await release_replaced(map, record.id);
  // The record counts on the share of the key that holds its author's
  // records, which may be another peer's than the one that brought it.
  PeerKey holder = origin;
  if (new_binding) {
    auto bindings = co_await peer_authors_->write();
    (*bindings)[record.author_id] = origin;
  } else if (auto bound = co_await copy_of(*peer_authors_, record.author_id)) {
    // An author stays with the key that first brought its records. If A brought the author first
    // and B brings the next post, that post counts on A's share.
    holder = *bound;
  }
  // Measured before the record is moved into the map. The release above must already have run, or
  // a replaced record would be counted twice.
  hold(holder, stored_size(record));
  auto records = co_await map.write();
  const Uuid id = record.id;
  (*records)[id] = std::move(record);
}

std::vector<Post> newest_first_page(std::vector<const Post*> posts, std::uint32_t limit,
                                    std::uint32_t offset) {
  // Only the first offset + limit places matter, so a partial sort suffices;
  // ties are broken by the incoming position, which makes it as stable as a
  // full stable sort.
  struct Entry {
    const Post* post;
    // The place in the incoming list, which decides between posts created at the same time.
    std::size_t position;
  };
  std::vector<Entry> entries;
  entries.reserve(posts.size());
  for (std::size_t i = 0; i < posts.size(); ++i) entries.push_back({posts[i], i});
  auto newer = [](const Entry& a, const Entry& b) {
    if (a.post->created_at != b.post->created_at) return a.post->created_at > b.post->created_at;
    return a.position < b.position;
  };
  // Summed in 64 bits, since an offset near the 32-bit maximum plus a limit would wrap to a small
  // number.
  const std::uint64_t wanted = static_cast<std::uint64_t>(offset) + limit;
  std::vector<Post> page;
  if (offset >= entries.size() || limit == 0) return page;
  // With 5 posts, offset 4 and limit 3, wanted is 7 and end becomes 5, so the page holds the one
  // post at place 4. The check above has made sure that offset is below the number of posts, so
  // end - offset cannot wrap.
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, entries.size()));
  std::partial_sort(entries.begin(), entries.begin() + end, entries.end(), newer);
  page.reserve(end - offset);
  for (std::size_t i = offset; i < end; ++i) page.push_back(*entries[i].post);
  return page;
}

// Gathers pointers rather than copies, so just the posts on the page are copied, while the read
// lock still keeps the pointers good.
boost::asio::awaitable<std::vector<Post>> Database::get_feed(std::uint32_t limit,
                                                             std::uint32_t offset) const {
  std::vector<Post> page;
  {
    auto posts = co_await posts_->read();
    std::vector<const Post*> all;
    all.reserve(posts->size());
    for (const auto& [id, post] : *posts) all.push_back(&post);
    page = newest_first_page(std::move(all), limit, offset);
  }
  co_await fill_names(page);
  co_return page;
}

boost::asio::awaitable<std::vector<Post>> Database::get_community_feed(Uuid community_id,
                                                                       std::uint32_t limit,
                                                                       std::uint32_t offset) const {
  // Limit and offset count within this community's posts, because the others are filtered out
  // before the page is cut.
  std::vector<Post> page;
  {
    auto posts = co_await posts_->read();
    std::vector<const Post*> matching;
    for (const auto& [id, post] : *posts)
      if (post.community_id == community_id) matching.push_back(&post);
    page = newest_first_page(std::move(matching), limit, offset);
  }
  co_await fill_names(page);
  co_return page;
}

namespace {

// The post a new comment is counted on, as it is to be stored, when it is there.
boost::asio::awaitable<std::optional<Post>> counted_post(const AsyncRwLock<UuidMap<Post>>& posts,
                                                         Uuid post_id) {
  // Changes a copy alone; the caller writes it to the file and then to the map. With write_gate_
  // held in between, no other change to the post can be lost.
  auto post = co_await copy_of(posts, post_id);
  if (post) post->comment_count = saturating_add(post->comment_count, 1);
  co_return post;
}

}  // namespace

// A retry with the same chosen id answers the stored comment and does not raise the post's comment
// count again.
boost::asio::awaitable<Result<Comment>> Database::create_comment(Uuid author_id,
                                                                 CreateCommentRequest request,
                                                                 std::optional<Uuid> id) {
  Comment comment;
  comment.id = id ? *id : Uuid::new_v4();
  comment.created_at = now_utc();
  comment.depth = 0;
  {
    auto gate = co_await write_gate_.write();
    auto earlier = co_await earlier_create(*comments_, id, author_id, "comment");
    if (!earlier) co_return fail(earlier.error());
    if (*earlier) {
      comment = std::move(**earlier);
    } else {
      if (request.parent_id) {
        // A reply lies one level below its parent, so a parent at depth 2 gives 3. When the parent
        // is not stored, the comment keeps its parent_id but has depth 0.
        auto parent = co_await copy_of(*comments_, *request.parent_id);
        if (parent) comment.depth = saturating_add(parent->depth, 1);
      }
      comment.post_id = request.post_id;
      comment.parent_id = request.parent_id;
      comment.content = std::move(request.content);
      comment.author_id = author_id;
      auto post = co_await counted_post(*posts_, comment.post_id);
      // The comment and the post's raised count go to the file in one batch, so that neither is
      // handed over without the other.
      std::vector<StoredChange> changes{stored(comment)};
      if (post) changes.push_back(stored(*post));
      if (auto kept = keep(changes); !kept) co_return fail(kept.error());
      co_await store_copy(*comments_, comment);
      if (post) co_await store_copy(*posts_, *post);
    }
  }
  // Names are put on the answered copy after the stored one was written. The optional given here
  // holds a value and named keeps it so, which is why the result can be taken without a check.
  auto shown = co_await named(std::optional<Comment>(std::move(comment)));
  co_return std::move(*shown);
}

boost::asio::awaitable<std::optional<Comment>> Database::get_comment(Uuid id) const {
  auto comment = co_await copy_of(*comments_, id);
  co_return co_await named(std::move(comment));
}

// Answers the comments in the map's order. A caller that wants them by time or as a tree has to
// arrange them.
boost::asio::awaitable<std::vector<Comment>> Database::get_comments(Uuid post_id) const {
  std::vector<Comment> out;
  {
    auto comments = co_await comments_->read();
    for (const auto& [id, comment] : *comments)
      if (comment.post_id == post_id) out.push_back(comment);
  }
  co_await fill_names(out);
  co_return out;
}

boost::asio::awaitable<Result<void>> Database::insert_synced_comment(
    Comment comment, PeerKey origin, std::uint64_t all_held_limit,
    std::optional<PublicSigningKey> signer) {
  // Copied out because the comment is moved into the map before the post's id is last needed.
  const Uuid post_id = comment.post_id;
  auto gate = co_await write_gate_.write();
  auto author = co_await check_author(comment.author_id, signer);
  if (!author) co_return fail(author.error());
  comment.vote_score = co_await vote_total(*votes_, comment.id);
  // The depth is worked out from the parent held here, whatever value the comment came with.
  comment.depth = 0;
  if (comment.parent_id) {
    auto parent = co_await copy_of(*comments_, *comment.parent_id);
    if (parent) comment.depth = saturating_add(parent->depth, 1);
  }
  // Empty when the comment came before its post. Then nothing is raised here, and
  // insert_synced_post counts the comment when the post arrives.
  auto post = co_await counted_post(*posts_, post_id);
  std::vector<StoredChange> changes{stored(comment)};
  if (post) changes.push_back(stored(*post));
  if (author->holder) changes.push_back(stored_binding(comment.author_id, origin));
  if (author->tie) changes.push_back(stored_author_key(comment.author_id, *signer));
  // The commented post is excluded from dropping, since this batch also writes it with its new
  // count and it is put back in the map below.
  auto dropped = co_await make_room(stored_size(comment), all_held_limit, post_id, changes);
  if (!dropped) co_return fail(dropped.error());
  if (auto kept = keep(changes); !kept) co_return fail(kept.error());
  co_await drop(*dropped);
  if (author->tie) co_await tie_author(comment.author_id, *signer);
  const PeerArrival arrival{PeerArrival::Kind::Comment, comment.id, post_id};
  co_await take_from_peer(*comments_, std::move(comment), origin, author->holder);
  if (post) co_await store_copy(*posts_, *post);
  announce_arrival(arrival);
  co_return Result<void>{};
}

// Works on copies about to be answered and takes the users' and the communities' locks one after
// the other. A name that cannot be found leaves the field as it was.
boost::asio::awaitable<void> Database::fill_names(std::vector<Post>& posts) const {
  if (posts.empty()) co_return;
  {
    auto users = co_await users_->read();
    for (auto& post : posts)
      if (auto it = users->find(post.author_id); it != users->end())
        post.author_username = it->second.username;
  }
  auto communities = co_await communities_->read();
  for (auto& post : posts)
    if (auto it = communities->find(post.community_id); it != communities->end())
      post.community_name = it->second.name;
}

boost::asio::awaitable<void> Database::fill_names(std::vector<Comment>& comments) const {
  if (comments.empty()) co_return;
  auto users = co_await users_->read();
  for (auto& comment : comments)
    if (auto it = users->find(comment.author_id); it != users->end())
      comment.author_username = it->second.username;
}

template <class Record>
boost::asio::awaitable<std::optional<Record>> Database::named(std::optional<Record> record) const {
  if (!record) co_return record;
  // A list of one, so that single records take their names from the same code as whole pages. An
  // empty record passes straight through above.
  std::vector<Record> one{std::move(*record)};
  co_await fill_names(one);
  co_return std::move(one.front());
}

namespace {

// The target of a vote as it is to be stored after the change, when it is there.
template <class Record>
boost::asio::awaitable<std::optional<Record>> scored_target(
    const AsyncRwLock<UuidMap<Record>>& targets, Uuid target_id, std::int32_t change) {
  // The change is a difference, not the vote itself, so a changed vote does not need the whole sum
  // again. A missing target gives nothing, and the vote is then stored alone.
  auto target = co_await copy_of(targets, target_id);
  if (target) target->vote_score = saturating_add(target->vote_score, change);
  co_return target;
}

}  // namespace

// Each user has one vote per target, and a new one replaces it. The gate is held from reading the
// old vote to storing the new score, so two votes on the same target cannot overwrite each other's
// change.
boost::asio::awaitable<Result<void>> Database::vote(Uuid user_id, Uuid target_id,
                                                    VoteTarget target_type, std::int8_t value) {
  const VoteRecord record{user_id, target_id, target_type, value};
  auto gate = co_await write_gate_.write();
  std::int32_t change = value;
  {
    auto votes = co_await votes_->read();
    auto it = votes->find(UuidPair{user_id, target_id});
    // Going from 1 to -1 is a change of -2, so a score of 5 becomes 3. Voting the same value again
    // changes the score by 0, and a value of 0 takes the earlier vote back.
    if (it != votes->end()) change = static_cast<std::int32_t>(value) - it->second.value;
  }
  std::optional<Post> post;
  std::optional<Comment> comment;
  if (target_type == VoteTarget::Post)
    post = co_await scored_target(*posts_, target_id, change);
  else
    comment = co_await scored_target(*comments_, target_id, change);
  // The vote and the new score of its target are written together, so the stored score does not
  // drift from the stored votes when the write fails.
  std::vector<StoredChange> changes{stored(record)};
  if (post) changes.push_back(stored(*post));
  if (comment) changes.push_back(stored(*comment));
  if (auto kept = keep(changes); !kept) co_return fail(kept.error());
  {
    auto votes = co_await votes_->write();
    votes->insert_or_assign(UuidPair{user_id, target_id}, record);
  }
  if (post) co_await store_copy(*posts_, *post);
  if (comment) co_await store_copy(*comments_, *comment);
  co_return Result<void>{};
}

}  // namespace ovex::plinkor
