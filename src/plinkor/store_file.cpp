/*
 * Keeps community records in SQLite tables of two text columns, a key and the record's JSON, and
 * reads them back into maps. open() sets up the connection and checks or creates the tables before
 * a store object exists. load() walks the tables and hands each row to a reader that parses it
 * and, except for profiles, compares its ids with the row's key. The free functions turn a record
 * into a StoredChange without touching the database, and commit() writes a batch of those in one
 * transaction. Both load() and commit() hold the one mutex while they use the connection.
 */
#include "plinkor/store_file.h"

#include <fmt/format.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "plinkor/authorship.h"
#include "plinkor/record_reader.h"

namespace ovex::plinkor {

namespace {

// Bumped whenever the tables or a record's stored form change incompatibly; a
// file of a later version is refused rather than misread.
constexpr std::int64_t kSchemaVersion = 1;

// Indexed by the numeric value of StoredTable, so the order must follow the enum: Profiles is 6
// and gives "neural_profiles". A name left out would still compile and leave an empty name at the
// end of the array.
constexpr std::array<std::string_view, 11> kTableNames = {
    "users",         "communities",   "posts",           "comments",
    "votes",         "memberships",   "neural_profiles", "peer_authors",
    "post_versions", "deleted_posts", "author_keys"};

// Tables added since the format's version was last bumped: made when missing,
// so that files of earlier builds gain them and stay readable by those
// builds, which ignore them. A file that can only be read may lack them.
constexpr std::array<StoredTable, 4> kAddedTables = {
    StoredTable::PeerAuthors, StoredTable::PostVersions, StoredTable::DeletedPosts,
    StoredTable::AuthorKeys};

std::string_view table_name(StoredTable table) {
  return kTableNames[static_cast<std::size_t>(table)];
}

// Without the rollback journal fully synced before the file itself, a crash
// in the middle of a commit could leave neither the old nor the new state.
constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;";

// Takes the first column of the first row. A query that gives no row is a failure here, not a
// zero, so callers can trust a zero to be an answer.
Result<std::int64_t> single_integer(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no answer to " + std::string(sql));
  return stmt->column_int64(0);
}

// The name is pasted in because SQL cannot bind a table name as a parameter; callers pass names
// from kTableNames only. WITHOUT ROWID keeps the rows in the primary key's own tree, so a lookup
// by key needs no second index.
std::string create_table_sql(std::string_view name) {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(key TEXT PRIMARY KEY NOT NULL, record TEXT NOT NULL) WITHOUT "
      "ROWID;",
      name);
}

// The version number is set in the same transaction as the tables. A crash part way leaves a file
// with version 0 and no tables, which prepare_schema treats as new the next time.
Result<void> create_schema(sqlite::Connection& db) {
  std::string sql;
  for (auto name : kTableNames) sql += create_table_sql(name);
  sql += fmt::format("PRAGMA user_version={};", kSchemaVersion);
  return sqlite::in_transaction(db, [&] { return db.execute_batch(sql); });
}

// Checks what the file is before anything is read from or written to it.
Result<void> prepare_schema(sqlite::Connection& db) {
  // The first read of the schema is where a file that is no database says so.
  auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
  if (!tables) return fail(tables.error());
  auto version = single_integer(db, "PRAGMA user_version");
  if (!version) return fail(version.error());
  if (*version == kSchemaVersion) {
    // A read-only file cannot take CREATE TABLE, so it is accepted as it stands and load_table
    // copes with the tables it may lack.
    if (sqlite3_db_readonly(db.handle(), "main") == 1) return {};
    std::string sql;
    for (auto table : kAddedTables) sql += create_table_sql(table_name(table));
    return db.execute_batch(sql);
  }
  // With kSchemaVersion at 1, a file marked 2 stops here, before any statement that writes a
  // table.
  if (*version > kSchemaVersion)
    return fail(
        fmt::format("it was written by a newer version of the program (format {})", *version));
  // What is left has a version below 1, and 0 is what SQLite reports when nobody has set one. If
  // such a file has tables they belong to something else; if it has none it is new or empty and
  // gets the schema.
  if (*tables != 0) return fail("it is not a community store (it holds other tables)");
  return create_schema(db);
}

// The two overloads let keyed_by compare a single id or a pair with a row's key through the same
// call.
std::string key_text(const Uuid& id) {
  return id.to_string();
}
std::string key_text(const UuidPair& pair) {
  return pair_key(pair);
}

// Reads every row of `table`; `read` turns a row's key and record into the
// map's key and value. The first row that does not read ends the load.
template <class Map, class Read>
Result<void> load_table(sqlite::Connection& db, StoredTable table, Map& into, Read read) {
  // The added tables can be absent only where prepare_schema could not create them. A missing one
  // leaves its map empty and counts as success, while a missing table of the first set makes the
  // SELECT below fail.
  if (std::ranges::find(kAddedTables, table) != kAddedTables.end()) {
    auto present = single_integer(
        db, fmt::format("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '{}'",
                        table_name(table)));
    if (!present) return fail(present.error());
    if (*present == 0) return {};
  }
  auto stmt = db.prepare(fmt::format("SELECT key, record FROM {}", table_name(table)));
  if (!stmt) return fail(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    // The helper below quotes the key, so a key that cannot be read is reported with the table's
    // name alone.
    auto key = stmt->column_text(0);
    if (!key) return fail(fmt::format("{}: {}", table_name(table), key.error()));
    auto where = [&](const std::string& cause) {
      return fmt::format("{} row {}: {}", table_name(table), *key, cause);
    };
    auto text = stmt->column_text(1);
    if (!text) return fail(where(text.error()));
    auto json = parse_json(*text);
    if (!json) return fail(where(json.error()));
    auto entry = read(*key, *json);
    if (!entry) return fail(where(entry.error()));
    into.insert_or_assign(entry->first, std::move(entry->second));
  }
}

// A reader of rows whose record names its own key, which must be the row's.
template <class Record, class KeyOf>
auto keyed_by(Result<Record> (*read)(const Json&), KeyOf key_of) {
  using Key = decltype(key_of(std::declval<const Record&>()));
  // Key follows from what key_of returns: Uuid for records with their own id, UuidPair for votes
  // and memberships. The lambda holds copies of both functions, so it may outlive this call.
  return
      [read, key_of](const std::string& key, const Json& json) -> Result<std::pair<Key, Record>> {
        auto record = read(json);
        if (!record) return fail(record.error());
        // Taken before the record is moved into the result. The comparison is between texts, so a
        // vote under "A/B" loads only if its record names user A and target B, written just as
        // pair_key writes them.
        Key own = key_of(*record);
        if (key_text(own) != key) return fail("the key does not match the record");
        return std::pair<Key, Record>(own, std::move(*record));
      };
}

// sodium_bin2hex writes two digits for each byte and then a terminating NUL, so 32 bytes need room
// for 65 characters. pop_back drops the NUL and leaves 64.
std::string key_hex(const PeerKey& key) {
  std::string out(key.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), key.data(), key.size());
  out.pop_back();
  return out;
}

// Reads what stored_binding writes. The author stands both in the row's key and in the record, and
// the two must agree, so a record copied under another author's key is refused.
Result<std::pair<Uuid, PeerKey>> read_binding_row(const std::string& key, const Json& json) {
  auto author = Uuid::parse(key);
  if (!author) return fail(author.error());
  const auto own = json.find("author_id");
  const auto hex = json.find("peer_key");
  if (!json.is_object() || own == json.end() || hex == json.end() || !own->is_string() ||
      !hex->is_string())
    return fail("a binding needs an author_id and a peer_key");
  if (own->get<std::string>() != author->to_string())
    return fail("the key does not match the record");
  const auto text = hex->get<std::string>();
  PeerKey peer{};
  std::size_t length = 0;
  // The text's size is checked first, so the decoder never gets more digits than the key has room
  // for. With no characters set to be ignored, decoding stops at the first one that is not a hex
  // digit, and the check on length then refuses a key that came out short.
  if (text.size() != peer.size() * 2 ||
      sodium_hex2bin(peer.data(), peer.size(), text.data(), text.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != peer.size())
    return fail("peer_key is not 64 hexadecimal digits");
  return std::pair<Uuid, PeerKey>(*author, peer);
}

// Reads what stored_author_key writes, with the same agreement between key and record as in
// read_binding_row. read_key_text has to accept the form that key_text gives there.
Result<std::pair<Uuid, PublicSigningKey>> read_author_key_row(const std::string& key,
                                                              const Json& json) {
  auto author = Uuid::parse(key);
  if (!author) return fail(author.error());
  const auto own = json.find("author_id");
  const auto text = json.find("author_key");
  if (!json.is_object() || own == json.end() || text == json.end() || !own->is_string() ||
      !text->is_string())
    return fail("a tie needs an author_id and an author_key");
  if (own->get<std::string>() != author->to_string())
    return fail("the key does not match the record");
  auto signing_key = read_key_text(text->get<std::string>());
  if (!signing_key) return fail(signing_key.error());
  return std::pair<Uuid, PublicSigningKey>(*author, *signing_key);
}

// A post's row holding one time: {"post_id": <the row's key>, <field>: RFC 3339}.
auto post_time_row(std::string field) {
  // The field name is captured by value because the lambda is used after post_time_row has
  // returned. It must be the name the writer used, "edited_at" in stored_version and "deleted_at"
  // in stored_deletion, or rows already saved will no longer load.
  return [field](const std::string& key, const Json& json) -> Result<std::pair<Uuid, Timestamp>> {
    auto post = Uuid::parse(key);
    if (!post) return fail(post.error());
    const auto own = json.find("post_id");
    const auto time = json.find(field);
    if (!json.is_object() || own == json.end() || time == json.end() || !own->is_string() ||
        !time->is_string())
      return fail(fmt::format("the row needs a post_id and {}", field));
    if (own->get<std::string>() != post->to_string())
      return fail("the key does not match the record");
    auto at = parse_rfc3339(time->get<std::string>());
    if (!at) return fail(at.error());
    return std::pair<Uuid, Timestamp>(*post, *at);
  };
}

// The writing half of post_time_row: the id goes in both as the row's key and as post_id, which
// the reader compares.
StoredChange post_time_change(StoredTable table, Uuid post_id, std::string_view field,
                              Timestamp at) {
  Json record = Json::object();
  record["post_id"] = post_id.to_string();
  record[std::string(field)] = format_rfc3339(at);
  return {table, post_id.to_string(), dump(record)};
}

// The user id comes from the row's key alone. keep_profile stores the genome's JSON without adding
// an id, so there is no second copy to compare.
Result<std::pair<Uuid, NeuralGenome>> read_profile_row(const std::string& key, const Json& json) {
  auto user = Uuid::parse(key);
  if (!user) return fail(user.error());
  auto genome = read_genome(json);
  if (!genome) return fail(genome.error());
  return std::pair<Uuid, NeuralGenome>(*user, std::move(*genome));
}

}  // namespace

// The order of the pair is part of the stored format. Swapping it for votes or memberships would
// make existing rows fail the key check in load(). A UUID's text holds no slash, so the two halves
// cannot run together.
std::string pair_key(const UuidPair& pair) {
  return pair.first.to_string() + "/" + pair.second.to_string();
}

// A change that carries a record inserts the row or replaces the one with the same key, so the
// same call serves for new and edited records.
StoredChange stored(const User& user) {
  return {StoredTable::Users, user.id.to_string(), dump(to_json(user))};
}
StoredChange stored(const Community& community) {
  return {StoredTable::Communities, community.id.to_string(), dump(to_json(community))};
}
StoredChange stored(const Post& post) {
  return {StoredTable::Posts, post.id.to_string(), dump(to_json(post))};
}
StoredChange stored(const Comment& comment) {
  return {StoredTable::Comments, comment.id.to_string(), dump(to_json(comment))};
}
StoredChange stored(const VoteRecord& vote) {
  // Keyed by user and target, so a user has at most one row for each target and a second vote
  // there replaces the first.
  return {StoredTable::Votes, pair_key({vote.user_id, vote.target_id}), dump(to_json(vote))};
}
StoredChange stored(const Membership& membership) {
  // The community comes first here, and the key function load() uses for memberships must build
  // its pair in the same order.
  return {StoredTable::Memberships, pair_key({membership.community_id, membership.user_id}),
          dump(to_json(membership))};
}
// The empty record is what makes write_locked issue a DELETE. It covers the row in the posts table
// alone; rows about the post in other tables need changes of their own, best put in the same
// commit.
StoredChange removed_post(Uuid id) {
  return {StoredTable::Posts, id.to_string(), std::nullopt};
}
StoredChange stored_binding(Uuid author_id, const PeerKey& key) {
  Json record = Json::object();
  record["author_id"] = author_id.to_string();
  record["peer_key"] = key_hex(key);
  return {StoredTable::PeerAuthors, author_id.to_string(), dump(record)};
}

StoredChange stored_author_key(Uuid author_id, const PublicSigningKey& key) {
  Json record = Json::object();
  record["author_id"] = author_id.to_string();
  record["author_key"] = key_text(key);
  return {StoredTable::AuthorKeys, author_id.to_string(), dump(record)};
}

// One row per post: a later call replaces the earlier time without comparing the two.
StoredChange stored_version(Uuid post_id, Timestamp edited_at) {
  return post_time_change(StoredTable::PostVersions, post_id, "edited_at", edited_at);
}
StoredChange removed_version(Uuid post_id) {
  return {StoredTable::PostVersions, post_id.to_string(), std::nullopt};
}
StoredChange stored_deletion(Uuid post_id, Timestamp deleted_at) {
  return post_time_change(StoredTable::DeletedPosts, post_id, "deleted_at", deleted_at);
}

// Counts the bytes of the same JSON text that stored() would save, without the row's key. The
// whole record is serialized on each call.
std::uint64_t stored_size(const Post& post) {
  return dump(to_json(post)).size();
}
std::uint64_t stored_size(const Comment& comment) {
  return dump(to_json(comment)).size();
}

Result<std::shared_ptr<CommunityStoreFile>> CommunityStoreFile::open(
    const std::filesystem::path& file) {
  std::error_code ec;
  // The error code is not looked at here: if the folder could not be made, opening the file in it
  // is what fails and gives the cause.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  auto db = sqlite::Connection::open(file);
  if (!db) return fail(db.error());
  // In milliseconds: a statement that meets another connection's lock waits up to five seconds
  // before it gives up.
  if (auto timeout = db->set_busy_timeout(5000); !timeout) return fail(timeout.error());
  // A failure here is let pass on a read-only file, which can still be loaded. The settings come
  // before prepare_schema so that creating the tables already runs under them.
  if (auto settings = db->execute_batch(kConnectionSettings);
      !settings && !sqlite3_db_readonly(db->handle(), "main"))
    return fail(settings.error());
  if (auto schema = prepare_schema(*db); !schema) return fail(schema.error());
  return std::make_shared<CommunityStoreFile>(file, std::move(*db));
}

bool CommunityStoreFile::read_only() const {
  return sqlite3_db_readonly(connection_.handle(), "main") == 1;
}

Result<StoredCommunity> CommunityStoreFile::load() {
  std::lock_guard guard(mutex_);
  StoredCommunity out;
  auto& db = connection_;
  auto by_id = [](const auto& record) { return record.id; };
  // ok carries the first failure through the chain: once it is set, the later tables are skipped
  // and the maps filled so far are dropped with out.
  Result<void> ok = load_table(db, StoredTable::Users, out.users, keyed_by(read_user, by_id));
  if (ok)
    ok = load_table(db, StoredTable::Communities, out.communities, keyed_by(read_community, by_id));
  if (ok) ok = load_table(db, StoredTable::Posts, out.posts, keyed_by(read_post, by_id));
  if (ok) ok = load_table(db, StoredTable::Comments, out.comments, keyed_by(read_comment, by_id));
  if (ok)
    ok = load_table(db, StoredTable::Votes, out.votes,
                    keyed_by(read_vote_record, [](const VoteRecord& v) {
                      return UuidPair{v.user_id, v.target_id};
                    }));
  if (ok)
    ok = load_table(db, StoredTable::Memberships, out.memberships,
                    keyed_by(read_membership, [](const Membership& m) {
                      return UuidPair{m.community_id, m.user_id};
                    }));
  if (ok) ok = load_table(db, StoredTable::Profiles, out.profiles, read_profile_row);
  if (ok) ok = load_table(db, StoredTable::PeerAuthors, out.peer_authors, read_binding_row);
  if (ok)
    ok = load_table(db, StoredTable::PostVersions, out.post_versions, post_time_row("edited_at"));
  if (ok)
    ok = load_table(db, StoredTable::DeletedPosts, out.deleted_posts, post_time_row("deleted_at"));
  if (ok) ok = load_table(db, StoredTable::AuthorKeys, out.author_keys, read_author_key_row);
  if (!ok) return fail(ok.error());
  return out;
}

Result<void> CommunityStoreFile::commit(std::span<const StoredChange> changes) {
  std::lock_guard guard(mutex_);
  // write_locked must not take mutex_ itself, since a std::mutex locked twice by one thread
  // deadlocks.
  auto done = sqlite::in_transaction(connection_, [&] { return write_locked(changes); });
  if (done) return done;
  return fail("Could not save to the community store: " + done.error());
}

// Changes run in the order given, so the last one for a key wins: stored(post) followed by
// removed_post(post.id) leaves no row. The first failure ends the loop and is returned to the
// transaction around it.
Result<void> CommunityStoreFile::write_locked(std::span<const StoredChange> changes) {
  for (const auto& change : changes) {
    const auto table = table_name(change.table);
    // Prepared anew for each change, because both the table and the kind of statement can differ
    // from one to the next. Deleting a key that is not there matches no row and still succeeds.
    auto stmt = connection_.prepare(
        change.record ? fmt::format("INSERT OR REPLACE INTO {}(key, record) VALUES(?1, ?2)", table)
                      : fmt::format("DELETE FROM {} WHERE key = ?1", table));
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, change.key); !bound) return bound;
    if (change.record)
      if (auto bound = stmt->bind(2, *change.record); !bound) return bound;
    if (auto ran = stmt->run(); !ran) return ran;
  }
  return {};
}

// Goes through commit() and so takes no lock of its own. The span points at a local, which is
// enough because commit() has finished with it by the time it returns.
Result<void> CommunityStoreFile::keep_profile(Uuid user_id, const NeuralGenome& genome) {
  const StoredChange change{StoredTable::Profiles, user_id.to_string(), dump(to_json(genome))};
  return commit(std::span(&change, 1));
}

}  // namespace ovex::plinkor
