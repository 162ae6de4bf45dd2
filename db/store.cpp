/*
 * Keeps collections and their records in one SQLite database and answers list, read and write
 * requests as JSON. Schemas are loaded at open into collections_ and looked up there; each
 * collection has a table whose columns follow its field list. Writes run on db_ under mutex_,
 * while record reads take the schema under that mutex and then query through a pooled reader
 * connection. A record write checks the whole body, runs its statement and then tells the listener
 * with the lock still held. Rows are laid out as id, created, updated, then the fields in schema
 * order, and several functions index by that layout.
 */
#include "db/store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/log.h"
#include "db/filter.h"

namespace ovex::db {

namespace {

constexpr std::string_view kLogTarget = "ovex_db";

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char may give for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The cause goes to the log only; the client gets a fixed text with status 500.
std::unexpected<ApiError> internal_error(std::string_view cause) {
  log::error(kLogTarget, "request failed: {}", cause);
  return api_fail(500, "Something went wrong while processing your request.");
}

// 507 Insufficient Storage (RFC 4918): the client is told the change was not
// stored for want of room, not that something unknown went wrong.
constexpr int kInsufficientStorage = 507;

// Index names live in one namespace per database file; ":" cannot occur in a
// collection or index name, so the combination never collides.
std::string index_sql(const Collection& collection, const IndexSpec& index) {
  // An index by_date of collection posts on column day, descending, is named "i:posts:by_date" and
  // gets the column list "day" DESC.
  std::string columns;
  for (const auto& column : index.columns) {
    if (!columns.empty()) columns += ", ";
    columns += sqlite::quote_identifier(column.name);
    columns += column.descending ? " DESC" : " ASC";
  }
  return fmt::format("CREATE {}INDEX {} ON {} ({})", index.unique ? "UNIQUE " : "",
                     sqlite::quote_identifier("i:" + collection.name + ":" + index.name),
                     collection.table(), columns);
}

// Each column is NOT NULL, which is why the record writers swap a null for default_value() before
// binding. The Json default is the text null, so that even an untouched column holds text that
// parses.
std::string column_definition(const Field& field) {
  switch (field.type) {
    case FieldType::Number:
      return fmt::format("{} REAL NOT NULL DEFAULT 0", sqlite::quote_identifier(field.name));
    case FieldType::Bool:
      return fmt::format("{} INTEGER NOT NULL DEFAULT 0", sqlite::quote_identifier(field.name));
    case FieldType::Json:
      return fmt::format("{} TEXT NOT NULL DEFAULT 'null'", sqlite::quote_identifier(field.name));
    default:
      return fmt::format("{} TEXT NOT NULL DEFAULT ''", sqlite::quote_identifier(field.name));
  }
}

bool valid_record_id(std::string_view id) {
  return id.size() == 15 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return std::islower(c) || std::isdigit(c);
         });
}

// Page count rounds up: 61 items at 30 per page give (61 + 29) / 30 = 3, and no items give 0.
// Needs per_page above zero, as normalise_paging() leaves it. With skip_total both totals are -1,
// meaning not counted.
Json list_body(std::int64_t page, std::int64_t per_page, std::int64_t total, bool skip_total,
               Json items) {
  std::int64_t pages = skip_total ? -1 : (total + per_page - 1) / per_page;
  return Json{{"page", page},
              {"perPage", per_page},
              {"totalItems", skip_total ? -1 : total},
              {"totalPages", pages},
              {"items", std::move(items)}};
}

// A page size of zero or less means 30, and a page below 1 means the first.
void normalise_paging(const ListQuery& query, std::int64_t& page, std::int64_t& per_page) {
  per_page = query.per_page <= 0 ? 30 : std::min(query.per_page, kMaxPerPage);
  // The cap keeps the offset far from overflow; no list is that long.
  page = std::clamp<std::int64_t>(query.page, 1, 1'000'000'000);
}

// The server's files are its own: main sets a umask of 077 before anything is
// made, so a new database takes SQLite's mode under it.
Result<std::unique_ptr<sqlite::Connection>> open_connection(const std::filesystem::path& path) {
  // NOMUTEX leaves locking to the Store: db_ is used under mutex_, and a reader is lent to one
  // request at a time.
  auto db = sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      sqlite::NewFile::ProcessUmask);
  if (!db) return fail(fmt::format("Failed to open database {}: {}", path.string(), db.error()));
  return std::make_unique<sqlite::Connection>(std::move(*db));
}

// A body key that changes a number field instead of setting it ("n+": 2
// adds 2, "n-": 2 takes 2 away), applied after the plain values of the same
// body. The API's other modifiers ("+name" and "name+" of list fields) have
// no field here to act on, so they are refused by name rather than ignored;
// a key that names no field is ignored as a plain one is.
struct NumberChange {
  // The same field sits at index + 3 in a full row of values, after id, created and updated.
  std::size_t index;  // of the field in the collection's schema
  // Signed: "n-": 2 is held as -2.
  double delta;
};

// Problems are entered in `errors` under the full key, modifier included, and the walk goes on, so
// one answer can name several bad keys. Nothing is applied here; the callers do that once the
// plain values are in place.
std::vector<NumberChange> number_changes(const Collection& collection, const Json& body,
                                         Json& errors) {
  std::vector<NumberChange> changes;
  for (const auto& [key, value] : body.items()) {
    // A lone "+" or "-" would leave no field name.
    if (key.size() < 2) continue;
    const bool prepend = key.front() == '+';
    const char last = key.back();
    if (!prepend && last != '+' && last != '-') continue;
    // The prefix wins when a key has both: "+tags-" is looked up as "tags-".
    const std::string_view name =
        prepend ? std::string_view(key).substr(1) : std::string_view(key).substr(0, key.size() - 1);
    const Field* field = collection.field(name);
    if (!field) continue;
    if (prepend || field->type != FieldType::Number) {
      errors[key] = field_error(
          "validation_unsupported_modifier",
          fmt::format("The {} modifier is not supported for a {} field.",
                      prepend ? "+ prefix" : std::string(1, last), field_type_name(field->type)));
      continue;
    }
    // The operand goes through the same coercion as a plain value of the field. A result that
    // holds no double is refused below like a failed coercion.
    auto delta = coerce_value(*field, value);
    const double* number = delta ? std::get_if<double>(&*delta) : nullptr;
    if (!number) {
      errors[key] = field_error("validation_invalid_number", "Must be a number.");
      continue;
    }
    // The index is the pointer's distance from the first field, so field() has to return an
    // element of collection.fields and not a copy.
    const auto index = static_cast<std::size_t>(field - collection.fields.data());
    changes.push_back({index, last == '+' ? *number : -*number});
  }
  return changes;
}

// Applies `change` to `value`, the field's number as this write leaves it.
bool apply_change(const NumberChange& change, sqlite::Value& value, Json& errors,
                  const Field& field) {
  // A value that holds no double counts as 0.
  const double* base = std::get_if<double>(&value);
  const double result = (base ? *base : 0.0) + change.delta;
  // Two finite numbers can still overflow, as 1e308 + 1e308 does. The error is then filed under
  // the plain field name and `value` stays as it was.
  if (!std::isfinite(result)) {
    errors[field.name] = field_error("validation_invalid_number", "Must be a number.");
    return false;
  }
  value = result;
  return true;
}

}  // namespace

// From here on the Store owns lock_fd and closes it in its destructor.
Store::Store(std::unique_ptr<sqlite::Connection> db, std::filesystem::path path, int lock_fd)
    : db_(std::move(db)), path_(std::move(path)), lock_fd_(lock_fd) {}

// The lock goes last: closing its descriptor lets another server take the directory, so the idle
// readers and the main connection are closed before that.
Store::~Store() {
  idle_readers_.clear();
  db_.reset();
  if (lock_fd_ >= 0) close(lock_fd_);
}

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& dir) {
  // Has to come before create_collection() draws random ids. A positive result only means that the
  // library was initialised already.
  if (sodium_init() < 0) return fail("Failed to initialise the random source");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return fail(fmt::format("Failed to create data directory {}: {}", dir.string(), ec.message()));
  // Replacing the mode also narrows a directory that existed before this run.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);

  // Two servers on one directory would each cache the schema and miss the
  // other's changes; the lock makes the second one wait or give up.
  auto lock_path = dir / "ovex-db.lock";
  // An flock belongs to the open file, not to the process. Without O_CLOEXEC a program started
  // from this one could inherit the descriptor and keep the directory locked after the Store has
  // closed it.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("Failed to open {}", lock_path.string()));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return fail(fmt::format("Data directory {} is in use by another server", dir.string()));
  }

  auto db = open_connection(dir / "data.db");
  if (!db) {
    // No Store owns the descriptor yet, so this path closes it by hand; after the next step the
    // destructor does.
    close(fd);
    return fail(db.error());
  }
  std::unique_ptr<Store> store(new Store(std::move(*db), dir / "data.db", fd));
  // A full disk is said as such: the program tells its user, who can make
  // room, rather than passing on SQLite's words.
  auto failed = [&store](const std::string& cause) {
    // The low byte of an extended result code is its primary code: 2067, a unique constraint
    // failure, gives 2067 & 0xff = 19, the plain constraint code. The mask therefore matches a
    // full disk whichever form is reported.
    return fail((store->db_->last_error_code() & 0xff) == SQLITE_FULL ? std::string(kDiskFullError)
                                                                      : cause);
  };
  // WAL lets readers go on while db_ writes, which the separate reader connections count on. That
  // mode is stored in the database file, but the busy timeout belongs to a connection, so
  // take_reader() sets it again.
  for (std::string_view pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                  "PRAGMA busy_timeout=5000", "PRAGMA foreign_keys=OFF"}) {
    if (auto r = store->db_->execute_batch(pragma); !r) return failed(r.error());
  }
  // NOCASE on the unique name matches find(), which compares names without regard to case.
  if (auto r = store->db_->execute_batch(
          "CREATE TABLE IF NOT EXISTS _collections (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT "
          "NULL UNIQUE COLLATE NOCASE, definition TEXT NOT NULL)");
      !r) {
    return failed(r.error());
  }
  if (auto r = store->load_collections(); !r) return fail(r.error());
  return store;
}

// Runs once, from open(), before the Store is handed out, hence no lock. New rows get a rowid
// above the highest present, so this order agrees with the push_back in create_collection(). A
// single unreadable definition fails the whole open.
Result<void> Store::load_collections() {
  auto stmt = db_->prepare("SELECT definition FROM _collections ORDER BY rowid");
  if (!stmt) return fail(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto text = stmt->column_text(0);
    if (!text) return fail("Stored collection definition is damaged: " + text.error());
    auto definition = parse_json(*text);
    if (!definition) return fail("Stored collection definition is damaged: " + definition.error());
    auto collection = parse_collection(*definition);
    if (!collection)
      return fail("Stored collection definition is invalid: " + collection.error().message);
    // The id and dates are taken from the stored text, where create_collection() put the values it
    // had settled on.
    collection->id = definition->value("id", "");
    collection->created = definition->value("created", "");
    collection->updated = definition->value("updated", "");
    // Shared and const: a request can go on using a definition after releasing mutex_, even if the
    // collection is deleted meanwhile.
    collections_.push_back(std::make_shared<const Collection>(std::move(*collection)));
  }
  return {};
}

// The lock covers only the idle list; a new connection is opened outside it, so a slow open does
// not hold up others. Nothing here limits how many readers are in use at once.
Result<std::unique_ptr<sqlite::Connection>> Store::take_reader() {
  {
    std::lock_guard lock(readers_mutex_);
    if (!idle_readers_.empty()) {
      auto reader = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return reader;
    }
  }
  auto reader = open_connection(path_);
  if (!reader) return reader;
  // Busy timeouts are per connection, and this one starts without open()'s setting.
  if (auto r = (*reader)->execute_batch("PRAGMA busy_timeout=5000"); !r) return fail(r.error());
  return reader;
}

// At most 8 idle readers are kept; a further one is closed when the parameter goes away. The
// caller must have reset its statements and ended its transaction first, or the next borrower
// would inherit them.
void Store::give_back(std::unique_ptr<sqlite::Connection> reader) {
  std::lock_guard lock(readers_mutex_);
  if (idle_readers_.size() < 8) idle_readers_.push_back(std::move(reader));
}

// For callers that do not hold mutex_. find() takes no lock itself, so elsewhere it is called with
// the mutex already held.
std::shared_ptr<const Collection> Store::find_locked(std::string_view id_or_name) {
  std::lock_guard lock(mutex_);
  return find(id_or_name);
}

// Record writes call the listener while holding mutex_, so the time it takes is added to the wait
// of other writers.
void Store::set_change_listener(ChangeListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Ids match exactly, names without regard to case, and the first hit in creation order wins. Ids
// and names share one lookup, which is why create_collection() tests both its new name and its new
// id here.
std::shared_ptr<const Collection> Store::find(std::string_view id_or_name) const {
  std::string name = lower(id_or_name);
  for (const auto& c : collections_) {
    if (c->id == id_or_name || lower(c->name) == name) return c;
  }
  return nullptr;
}

bool Store::has_collection(std::string_view id_or_name) {
  std::lock_guard lock(mutex_);
  return find(id_or_name) != nullptr;
}

ApiResult<Json> Store::list_collections(const ListQuery& query) {
  if (!query.filter.empty() || !query.sort.empty()) {
    return api_fail(400, "Filtering and sorting collections is not supported.");
  }
  std::lock_guard lock(mutex_);
  std::int64_t page = 1, per_page = 30;
  normalise_paging(query, page, per_page);
  Json items = Json::array();
  auto total = static_cast<std::int64_t>(collections_.size());
  // Page 2 at 30 per page covers indexes 30 to 59. A page past the end starts at or above the
  // total, so it yields an empty list and no error.
  for (std::int64_t i = (page - 1) * per_page; i < total && i < page * per_page; ++i) {
    items.push_back(collection_json(*collections_[static_cast<std::size_t>(i)]));
  }
  return list_body(page, per_page, total, query.skip_total, std::move(items));
}

ApiResult<Json> Store::get_collection(std::string_view id_or_name) {
  std::lock_guard lock(mutex_);
  auto collection = find(id_or_name);
  if (!collection) return not_found();
  return collection_json(*collection);
}

// The row in _collections, the table and its indexes are made in one transaction, and the list in
// memory changes only after the commit. An early return leaves the transaction uncommitted and
// collections_ as it was.
ApiResult<Json> Store::create_collection(const Json& body) {
  auto parsed = parse_collection(body);
  if (!parsed) return std::unexpected(parsed.error());
  Collection collection = std::move(*parsed);

  std::lock_guard lock(mutex_);
  if (find(collection.name)) {
    return api_fail(
        400, "Failed to create collection.",
        Json{{"name", field_error("validation_collection_name_exists",
                                  "Collection name must be unique (case insensitive).")}});
  }
  // A free id from the body is kept; a missing or taken one is silently replaced, not refused. The
  // draw repeats until find() knows no such id or name.
  if (collection.id.empty() || find(collection.id)) {
    do {
      collection.id = fmt::format("pbc_{}", randombytes_uniform(4000000000U));
    } while (find(collection.id));
  }
  collection.created = collection.updated = format_db_date(now_utc());

  std::string columns;
  for (const auto& field : collection.fields) columns += ", " + column_definition(field);
  // Built after the id and dates are set, because load_collections() reads them back from this
  // very text. It is also the answer to the client.
  Json definition = collection_json(collection);

  auto tx = sqlite::Transaction::begin(*db_);
  if (!tx) return internal_error(tx.error());
  auto insert = db_->prepare("INSERT INTO _collections (id, name, definition) VALUES (?, ?, ?)");
  if (!insert) return internal_error(insert.error());
  if (auto r = insert->bind_all({collection.id, collection.name, dump(definition)}); !r) {
    return internal_error(r.error());
  }
  // An INSERT gives no row, so step() returning false is success here; only an error counts.
  if (auto r = insert->step(); !r) return storage_error(r.error());
  if (auto r = db_->execute_batch(
          fmt::format("CREATE TABLE {} (\"id\" TEXT PRIMARY KEY NOT NULL, "
                      "\"created\" TEXT NOT NULL DEFAULT '', \"updated\" TEXT NOT "
                      "NULL DEFAULT ''{})",
                      collection.table(), columns));
      !r) {
    return storage_error(r.error());
  }
  for (const auto& index : collection.indexes) {
    if (auto r = db_->execute_batch(index_sql(collection, index)); !r)
      return storage_error(r.error());
  }
  if (auto r = tx->commit(); !r) return storage_error(r.error());
  // Pushed after the commit, so that lookups do not find a collection whose table was not stored.
  collections_.push_back(std::make_shared<const Collection>(collection));
  return definition;
}

// The table and its row go in one transaction, and the entry in memory is dropped only once that
// has committed.
ApiResult<void> Store::delete_collection(std::string_view id_or_name) {
  std::lock_guard lock(mutex_);
  auto collection = find(id_or_name);
  if (!collection) return not_found();
  auto tx = sqlite::Transaction::begin(*db_);
  if (!tx) return internal_error(tx.error());
  // Cached statements on the table would keep it from being dropped.
  db_->forget_statements();
  if (auto r = db_->execute_batch(fmt::format("DROP TABLE {}", collection->table())); !r) {
    return internal_error(r.error());
  }
  auto remove = db_->prepare("DELETE FROM _collections WHERE id = ?");
  if (!remove) return internal_error(remove.error());
  if (auto r = remove->bind_all({collection->id}); !r) return internal_error(r.error());
  if (auto r = remove->step(); !r) return storage_error(r.error());
  if (auto r = tx->commit(); !r) return storage_error(r.error());
  // Compares pointers, so exactly the entry that find() returned goes. Requests holding the shared
  // definition keep it alive.
  std::erase(collections_, collection);
  return {};
}

// This order is a contract: append_record() reads values by position, and create_record() binds
// them in the same order.
std::string Store::select_columns(const Collection& collection) const {
  std::string columns = "\"id\", \"created\", \"updated\"";
  for (const auto& field : collection.fields)
    columns += ", " + sqlite::quote_identifier(field.name);
  return columns;
}

// Takes a full row in select_columns() order: values[0] is the id, values[1] and values[2] the
// dates, and field i is values[i + 3]. The text is written directly, without a Json tree, which is
// what lets a list be assembled from many rows as one string.
void Store::append_record(std::string& out, const Collection& collection,
                          const std::vector<sqlite::Value>& values) const {
  out += "{\"collectionId\":";
  append_json_string(out, collection.id);
  out += ",\"collectionName\":";
  append_json_string(out, collection.name);
  out += ",\"id\":";
  append_stored_json(out, FieldType::Text, values[0]);
  for (std::size_t i = 0; i < collection.fields.size(); ++i) {
    out += ',';
    append_json_string(out, collection.fields[i].name);
    out += ':';
    append_stored_json(out, collection.fields[i].type, values[i + 3]);
  }
  out += ",\"created\":";
  append_stored_json(out, FieldType::Text, values[1]);
  out += ",\"updated\":";
  append_stored_json(out, FieldType::Text, values[2]);
  out += '}';
}

namespace {

void read_row(const sqlite::Statement& row, std::vector<sqlite::Value>& values) {
  // Resizing keeps the vector's storage, so the list loop can reuse one buffer for all its rows.
  values.resize(static_cast<std::size_t>(row.column_count()));
  for (int i = 0; i < row.column_count(); ++i)
    values[static_cast<std::size_t>(i)] = row.column_value(i);
}

}  // namespace

// Goes through the same writer as the lists, so a record looks alike in both. Text that does not
// parse gives a null Json.
Json Store::row_json(const Collection& collection, const sqlite::Statement& row) const {
  std::vector<sqlite::Value> values;
  read_row(row, values);
  std::string text;
  append_record(text, collection, values);
  return parse_json(text).value_or(Json());
}

// The connection is a parameter because get_record() reads through a reader, while the writers
// pass db_, whose own changes they have to see.
ApiResult<Json> Store::fetch_record(sqlite::Connection& db, const Collection& collection,
                                    std::string_view id) {
  auto stmt = db.cached(fmt::format("SELECT {} FROM {} WHERE \"id\" = ?",
                                    select_columns(collection), collection.table()));
  if (!stmt) return internal_error(stmt.error());
  // Declared after `stmt`, so the reset happens before this reference to the statement is let go,
  // and after the row has been turned into the returned Json.
  sqlite::ResetGuard guard(**stmt);
  if (auto r = (*stmt)->bind_all({std::string(id)}); !r) return internal_error(r.error());
  auto row = (*stmt)->step();
  if (!row) return internal_error(row.error());
  if (!*row) return not_found();
  return row_json(collection, **stmt);
}

// For callers that want a tree: the finished text is parsed again rather than built a second way.
ApiResult<Json> Store::list_records(std::string_view name, const ListQuery& query) {
  auto text = list_records_text(name, query);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_json(*text);
  if (!parsed) return internal_error(parsed.error());
  return std::move(*parsed);
}

ApiResult<std::string> Store::list_records_text(std::string_view name, const ListQuery& query) {
  auto collection = find_locked(name);
  if (!collection) return not_found();
  // Filter and sort names are resolved against this collection's columns. The lambda refers to the
  // local `collection` and must not outlive this call.
  auto resolve = [&](std::string_view column) { return collection->column(column); };

  // Stays empty without a filter, so that both queries below can insert it unconditionally.
  SqlFragment where;
  if (!query.filter.empty()) {
    auto compiled = compile_filter(query.filter, resolve);
    if (!compiled) {
      return api_fail(400, fmt::format("Invalid filter: {}.", compiled.error()),
                      Json{{"filter", field_error("validation_invalid_filter", compiled.error())}});
    }
    where = std::move(*compiled);
    where.sql = " WHERE " + where.sql;
  }
  auto order = compile_sort(query.sort, resolve);
  if (!order) {
    return api_fail(400, fmt::format("Invalid sort: {}.", order.error()),
                    Json{{"sort", field_error("validation_invalid_sort", order.error())}});
  }
  std::int64_t page = 1, per_page = 30;
  normalise_paging(query, page, per_page);

  // Taken only after filter and sort have compiled, so a bad request uses no connection.
  auto reader = take_reader();
  if (!reader) return internal_error(reader.error());
  sqlite::Connection& db = **reader;
  // The page and the total come from one snapshot, whatever is written meanwhile.
  // The reader goes back to the idle ones after the snapshot has ended.
  struct GiveBack {
    Store& store;
    std::unique_ptr<sqlite::Connection>& connection;
    ~GiveBack() { store.give_back(std::move(connection)); }
  } returned{*this, *reader};
  // A deferred transaction takes no write lock and fixes its snapshot at the first read, which is
  // the page query; the count then sees the same state.
  auto snapshot = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Deferred);
  if (!snapshot) return internal_error(snapshot.error());

  auto stmt =
      db.cached(fmt::format("SELECT {} FROM {}{} ORDER BY {} LIMIT ? OFFSET ?",
                            select_columns(*collection), collection->table(), where.sql, *order));
  if (!stmt) return internal_error(stmt.error());
  // Declared after the snapshot, so it is destroyed first: the statement is reset, then the
  // transaction ends, then the reader goes back.
  sqlite::ResetGuard guard(**stmt);
  // Copied, since the count below needs the filter's values without the two paging ones. Those
  // come last, as LIMIT and OFFSET follow the filter in the text: page 3 at 20 per page binds 20
  // and 40.
  std::vector<sqlite::Value> params = where.params;
  params.emplace_back(per_page);
  params.emplace_back((page - 1) * per_page);
  if (auto r = (*stmt)->bind_all(params); !r) return internal_error(r.error());
  std::string items = "[";
  std::vector<sqlite::Value> values;
  while (true) {
    auto row = (*stmt)->step();
    if (!row) return internal_error(row.error());
    if (!*row) break;
    // Anything beyond the opening bracket means that a record came before this one.
    if (items.size() > 1) items += ',';
    read_row(**stmt, values);
    append_record(items, *collection, values);
  }
  items += ']';

  std::int64_t total = 0;
  if (!query.skip_total) {
    auto count =
        db.cached(fmt::format("SELECT COUNT(*) FROM {}{}", collection->table(), where.sql));
    if (!count) return internal_error(count.error());
    sqlite::ResetGuard count_guard(**count);
    if (auto r = (*count)->bind_all(where.params); !r) return internal_error(r.error());
    auto row = (*count)->step();
    // COUNT(*) gives one row even for an empty table, so a missing row is treated as a failure.
    if (!row || !*row) return internal_error(row ? "no count" : row.error());
    auto counted = (*count)->column_int64(0);
    if (!counted) return internal_error(counted.error());
    total = *counted;
  }
  // Must stay the same rounding as in list_body(), so that record lists and collection lists count
  // pages alike. Doubled braces in the format are literal ones.
  std::int64_t pages = query.skip_total ? -1 : (total + per_page - 1) / per_page;
  return fmt::format(R"({{"page":{},"perPage":{},"totalItems":{},"totalPages":{},"items":{}}})",
                     page, per_page, query.skip_total ? -1 : total, pages, items);
}

ApiResult<Json> Store::get_record(std::string_view name, std::string_view id) {
  auto collection = find_locked(name);
  if (!collection) return not_found();
  auto reader = take_reader();
  if (!reader) return internal_error(reader.error());
  auto record = fetch_record(**reader, *collection, id);
  // Reached on failure too, since fetch_record() returns its error as a value. Its guard has
  // already reset the statement by now.
  give_back(std::move(*reader));
  return record;
}

// Reads the last error of db_, so it must be called right after the failing call on that
// connection, under mutex_, and not for an error of a reader. A full disk becomes 507; anything
// else is the general 500.
std::unexpected<ApiError> Store::storage_error(std::string_view cause) {
  if ((db_->last_error_code() & 0xff) != SQLITE_FULL) return internal_error(cause);
  log::error(kLogTarget, "request refused: {}", cause);
  return api_fail(kInsufficientStorage, std::string(kDiskFullError));
}

// Only a clash on a unique index or the primary key is the client's doing and answered with 400;
// other failures go on to storage_error(). The caller must still hold mutex_, or another write
// could replace the last error.
std::unexpected<ApiError> Store::write_error(const Collection& collection,
                                             std::string_view message) {
  int code = db_->last_error_code();
  if (code != SQLITE_CONSTRAINT_UNIQUE && code != SQLITE_CONSTRAINT_PRIMARYKEY) {
    return storage_error(db_->last_error());
  }
  // SQLite names the columns of the broken index: "UNIQUE constraint failed:
  // r_x.a, r_x.b". Each one is reported as a field of the record.
  std::string text = db_->last_error();
  Json data = Json::object();
  auto colon = text.find(": ");
  std::string_view rest =
      colon == std::string::npos ? std::string_view() : std::string_view(text).substr(colon + 2);
  // With the text above, the first round takes "r_x.a", cuts it after the dot to "a" and leaves
  // "r_x.b"; the second finds no comma, takes "b" and ends. A message without ": " skips the loop,
  // leaving `data` empty.
  while (!rest.empty()) {
    auto comma = rest.find(", ");
    std::string_view item = rest.substr(0, comma);
    auto dot = item.rfind('.');
    std::string column(dot == std::string_view::npos ? item : item.substr(dot + 1));
    // Names that are neither the id nor a field of the schema are left out of the answer.
    if (column == "id" || collection.field(column)) {
      data[column] = field_error("validation_not_unique", "Value must be unique.");
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return api_fail(400, std::string(message), std::move(data));
}

// Problems are collected across the whole body, so the client gets them together, and nothing is
// written unless `errors` is empty.
ApiResult<Json> Store::create_record(std::string_view name, const Json& body) {
  std::lock_guard lock(mutex_);
  auto collection = find(name);
  if (!collection) return not_found();

  Json errors = Json::object();
  std::string id;
  // A missing, null or empty id means that the server picks one.
  if (auto it = body.find("id"); it != body.end() && !it->is_null() &&
                                 !(it->is_string() && it->get_ref<const std::string&>().empty())) {
    if (!it->is_string() || !valid_record_id(it->get_ref<const std::string&>())) {
      errors["id"] =
          field_error("validation_invalid_format", "Must be 15 lower-case letters or digits.");
    } else {
      id = it->get<std::string>();
    }
  }
  // A refused id also passes here, but its entry in `errors` stops the write further down.
  if (id.empty()) id = random_id();

  std::vector<sqlite::Value> values;
  values.reserve(collection->fields.size() + 3);
  std::string now = format_db_date(now_utc());
  values.emplace_back(id);
  values.emplace_back(now);
  values.emplace_back(now);
  for (const auto& field : collection->fields) {
    // A field absent from the body stays null, so the required check below catches it just like an
    // explicit null.
    sqlite::Value value = nullptr;
    if (auto it = body.find(field.name); it != body.end()) {
      auto coerced = coerce_value(field, *it);
      if (!coerced) {
        errors[field.name] = coerced.error();
        // Skipping leaves `values` shorter than the schema, so its positions no longer match the
        // fields. That is harmless only because a non-empty `errors` bars all later use of them.
        continue;
      }
      value = std::move(*coerced);
    }
    if (field.required && is_blank(field, value)) {
      errors[field.name] = field_error("validation_required", "Cannot be blank.");
      continue;
    }
    // The columns are NOT NULL, so a null may not reach the statement.
    if (std::holds_alternative<std::nullptr_t>(value)) value = default_value(field.type);
    values.push_back(std::move(value));
  }
  for (const auto& change : number_changes(*collection, body, errors)) {
    // With an error noted, values[index + 3] may be another field or past the end, hence the test
    // before each change. Otherwise "n": 5 with "n+": 2 stores 7, and "n+": 2 alone adds to the
    // field's default.
    if (errors.empty())
      apply_change(change, values[change.index + 3], errors, collection->fields[change.index]);
  }
  if (!errors.empty()) return api_fail(400, "Failed to create record.", std::move(errors));

  std::string placeholders = "?, ?, ?";
  for (std::size_t i = 0; i < collection->fields.size(); ++i) placeholders += ", ?";
  auto stmt = db_->cached(fmt::format("INSERT INTO {} ({}) VALUES ({})", collection->table(),
                                      select_columns(*collection), placeholders));
  if (!stmt) return internal_error(stmt.error());
  sqlite::ResetGuard guard(**stmt);
  if (auto r = (*stmt)->bind_all(values); !r) return internal_error(r.error());
  if (auto r = (*stmt)->step(); !r) return write_error(*collection, "Failed to create record.");

  // The answer is made from the bound values, which saves reading the row back.
  std::string text;
  append_record(text, *collection, values);
  Json record = parse_json(text).value_or(Json());
  // Called once the insert has succeeded and with mutex_ still held, so listeners hear of changes
  // in the order they were made.
  if (listener_) listener_(*collection, "create", record);
  return record;
}

// Only fields named in the body change. The stored record is read first, both to answer not found
// and to give number changes a starting value.
ApiResult<Json> Store::update_record(std::string_view name, std::string_view id, const Json& body) {
  std::lock_guard lock(mutex_);
  auto collection = find(name);
  if (!collection) return not_found();
  auto existing = fetch_record(*db_, *collection, id);
  if (!existing) return existing;

  Json errors = Json::object();
  // The new value of each field the body sets, by the field's place in the schema.
  std::vector<std::optional<sqlite::Value>> set(collection->fields.size());
  for (std::size_t i = 0; i < collection->fields.size(); ++i) {
    const Field& field = collection->fields[i];
    auto it = body.find(field.name);
    // Absent fields are not checked, so a required one can be left out of an update but not be
    // blanked by it.
    if (it == body.end()) continue;
    auto coerced = coerce_value(field, *it);
    if (!coerced) {
      errors[field.name] = coerced.error();
      continue;
    }
    if (field.required && is_blank(field, *coerced)) {
      errors[field.name] = field_error("validation_required", "Cannot be blank.");
      continue;
    }
    if (std::holds_alternative<std::nullptr_t>(*coerced)) *coerced = default_value(field.type);
    set[i] = std::move(*coerced);
  }
  for (const auto& change : number_changes(*collection, body, errors)) {
    if (!errors.empty()) break;
    auto& value = set[change.index];
    // Without a plain value in the body, the change starts from the stored number. With 5 stored,
    // "n+": 2 makes 7 and a following "n-": 1 makes 6, because the slot is filled by then.
    if (!value) value = (*existing)[collection->fields[change.index].name].get<double>();
    apply_change(change, *value, errors, collection->fields[change.index]);
  }
  if (!errors.empty()) return api_fail(400, "Failed to update record.", std::move(errors));

  // The values must follow the placeholders: the set fields in schema order, then the date, then
  // the id for the WHERE clause.
  std::string assignments;
  std::vector<sqlite::Value> values;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (!set[i]) continue;
    assignments += sqlite::quote_identifier(collection->fields[i].name) + " = ?, ";
    values.push_back(std::move(*set[i]));
  }
  // Added last and without a comma, so a body that sets no field still gives a valid statement and
  // only moves the date.
  assignments += "\"updated\" = ?";
  values.emplace_back(format_db_date(now_utc()));
  values.emplace_back(std::string(id));
  auto stmt = db_->cached(
      fmt::format("UPDATE {} SET {} WHERE \"id\" = ?", collection->table(), assignments));
  if (!stmt) return internal_error(stmt.error());
  {
    // The inner scope resets the UPDATE before the record is read back and the listener runs.
    sqlite::ResetGuard guard(**stmt);
    if (auto r = (*stmt)->bind_all(values); !r) return internal_error(r.error());
    if (auto r = (*stmt)->step(); !r) return write_error(*collection, "Failed to update record.");
  }
  // Read again through the same connection, so that the answer also carries the fields the body
  // did not name.
  auto record = fetch_record(*db_, *collection, id);
  if (record && listener_) listener_(*collection, "update", *record);
  return record;
}

// The caller must hold mutex_. The record is fetched before its row goes because the listener
// needs its content. Calling the listener is left to the callers, since a batch has to wait for
// its commit.
ApiResult<Json> Store::delete_locked(const Collection& collection, std::string_view id) {
  auto record = fetch_record(*db_, collection, id);
  if (!record) return std::unexpected(record.error());
  auto stmt = db_->cached(fmt::format("DELETE FROM {} WHERE \"id\" = ?", collection.table()));
  if (!stmt) return internal_error(stmt.error());
  sqlite::ResetGuard guard(**stmt);
  if (auto r = (*stmt)->bind_all({std::string(id)}); !r) return internal_error(r.error());
  if (auto r = (*stmt)->step(); !r) return storage_error(r.error());
  return record;
}

ApiResult<void> Store::delete_record(std::string_view name, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto collection = find(name);
  if (!collection) return not_found();
  auto record = delete_locked(*collection, id);
  if (!record) return std::unexpected(record.error());
  if (listener_) listener_(*collection, "delete", *record);
  return {};
}

// All or nothing: the first failure returns with the transaction uncommitted and names the
// position of the record at fault. A record listed twice fails the batch, since its second lookup
// finds nothing. Failures to begin or commit belong to no record and are reported at index 0.
Result<void, BatchFailure> Store::delete_records(const std::vector<RecordRef>& records) {
  auto failed = [](std::size_t index, ApiError error) {
    return std::unexpected(BatchFailure{index, std::move(error)});
  };
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(*db_);
  if (!tx) return failed(0, internal_error(tx.error()).error());
  // Each record is kept with its shared collection, so the listener calls after the commit need no
  // further lookup.
  std::vector<std::pair<std::shared_ptr<const Collection>, Json>> deleted;
  deleted.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto collection = find(records[i].collection);
    if (!collection) return failed(i, not_found().error());
    auto record = delete_locked(*collection, records[i].id);
    if (!record) return failed(i, record.error());
    deleted.emplace_back(std::move(collection), std::move(*record));
  }
  if (auto r = tx->commit(); !r) return failed(0, storage_error(r.error()).error());
  // Only after the commit, so that no listener hears of a deletion that was undone; the calls
  // follow the order of the request.
  if (listener_) {
    for (const auto& [collection, record] : deleted) listener_(*collection, "delete", record);
  }
  return {};
}

}  // namespace ovex::db
