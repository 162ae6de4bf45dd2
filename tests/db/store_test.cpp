/*
 * Exercises a store that keeps collections of JSON records in a directory, checking what it
 * accepts, what it refuses and what it gives back. Each test starts on a store freshly opened in
 * its own fixture, and most first create the canvas_cards collection, then write records and read
 * them back singly or as a list. Refusals are checked by status, by the data key that names the
 * field and often by a code, usually along with a check that nothing was stored. Two parameter
 * tables patch one bad value at a time into a good definition or record. The last tests cover
 * reopening, exclusive use of the directory, re-creation after deletion and change events.
 */
#include "db/store.h"

#include <gtest/gtest.h>

#include <set>

#include "test_support.h"

namespace ovex::db {
namespace {

using testing::card;
using testing::cards_definition;
using testing::TempDir;

// Owns one directory and the store opened on it. The framework builds a new fixture for every test
// and every table row, so records and collections never carry over between them.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // The old store must go before the new one opens, because a directory that is still held by a
  // store is refused. It returns void since ASSERT_TRUE leaves a function with a bare return.
  // Calling it in the middle of a test therefore closes the store and reads the same directory
  // again.
  void reopen() {
    store.reset();
    auto opened = Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }
  // Uses EXPECT rather than ASSERT because it returns a value. On failure the test is marked
  // failed, and the caller gets a null Json and runs on.
  Json create_cards() {
    auto created = store->create_collection(cards_definition());
    EXPECT_TRUE(created) << (created ? "" : created.error().message);
    return created ? *created : Json();
  }

  // Declared before the store so that it is destroyed after it: members go in reverse order, and
  // the store closes while the directory object still exists.
  TempDir dir;
  std::unique_ptr<Store> store;
};

TEST_F(StoreTest, CreatesCollectionsWithSystemFieldsAndRefusesTheSameNameAgain) {
  Json created = create_cards();
  EXPECT_EQ(created["name"], "canvas_cards");
  EXPECT_EQ(created["type"], "base");
  EXPECT_TRUE(created["id"].get<std::string>().starts_with("pbc_"));
  EXPECT_EQ(created["fields"].front()["name"], "id");
  EXPECT_EQ(created["indexes"].size(), 2u);

  // Only the letter case of the name differs, so this shows that collection names are compared
  // without regard to case.
  Json again = cards_definition();
  again["name"] = "Canvas_Cards";
  auto duplicate = store->create_collection(again);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().status, 400);
  EXPECT_EQ(duplicate.error().data["name"]["code"], "validation_collection_name_exists");

  // The total is still 1 and the name keeps its first spelling, so the refused call neither added
  // a collection nor renamed the old one.
  auto list = store->list_collections({});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at("totalItems"), 1);
  EXPECT_EQ(list->at("items")[0]["name"], "canvas_cards");
}

struct BadDefinition {
  std::string patch;  // merged into the card definition
  std::string key;    // the data key that names the fault
};

// StoreTest is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StoreRefusesDefinition : public StoreTest,
                               public ::testing::WithParamInterface<BadDefinition> {};

TEST_P(StoreRefusesDefinition, WithTheOffendingKey) {
  Json definition = cards_definition();
  // A merge patch replaces arrays whole and leaves unnamed keys alone. A patch with "fields" thus
  // drops all the card fields, while one with only "name" keeps the rest of the definition valid.
  definition.merge_patch(Json::parse(GetParam().patch));
  auto created = store->create_collection(definition);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().status, 400);
  EXPECT_TRUE(created.error().data.contains(GetParam().key)) << dump(created.error().data);
  // A refusal must leave no trace, even when the fault lies in an index, the part that depends on
  // the collection and its fields.
  EXPECT_TRUE(store->list_collections({})->at("items").empty());
}

// The rows run through names, type, fields, indexes and rules. Two of them differ only in case,
// fields a and A and indexes i and I, and must count as duplicates. The field named created
// clashes with one the store fills in itself. Index texts may name only plain fields of this
// collection: another table, a WHERE clause, an expression or a second statement is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreRefusesDefinition,
    ::testing::Values(
        BadDefinition{R"J({"name": "bad name"})J", "name"},
        BadDefinition{R"J({"name": "_hidden"})J", "name"},
        BadDefinition{R"J({"name": "x\"; DROP TABLE _collections; --"})J", "name"},
        BadDefinition{R"J({"type": "auth"})J", "type"},
        BadDefinition{R"J({"fields": [{"name": "a", "type": "file"}]})J", "fields"},
        BadDefinition{R"J({"fields": [{"name": "a b", "type": "text"}]})J", "fields"},
        BadDefinition{
            R"J({"fields": [{"name": "a", "type": "text"}, {"name": "A", "type": "number"}]})J",
            "fields"},
        BadDefinition{R"J({"fields": [{"name": "s", "type": "select"}]})J", "fields"},
        BadDefinition{
            R"J({"fields": [{"name": "s", "type": "select", "values": ["a"], "maxSelect": 3}]})J",
            "fields"},
        BadDefinition{R"J({"fields": [{"name": "created", "type": "number"}]})J", "fields"},
        BadDefinition{R"J({"indexes": ["CREATE INDEX i ON canvas_cards (nope)"]})J", "indexes"},
        BadDefinition{R"J({"indexes": ["CREATE INDEX i ON bookmarks (url)"]})J", "indexes"},
        BadDefinition{R"J({"indexes": ["CREATE INDEX i ON canvas_cards (url) WHERE url != ''"]})J",
                      "indexes"},
        BadDefinition{R"J({"indexes": ["CREATE INDEX i ON canvas_cards (url); DROP TABLE x"]})J",
                      "indexes"},
        BadDefinition{R"J({"indexes": ["CREATE INDEX i ON canvas_cards (lower(url))"]})J",
                      "indexes"},
        BadDefinition{
            R"J({"indexes": ["CREATE INDEX i ON canvas_cards (url)", "CREATE INDEX I ON canvas_cards (title)"]})J",
            "indexes"},
        BadDefinition{R"J({"listRule": 5})J", "listRule"}));

TEST_F(StoreTest, AcceptsIndexTextsInTheQuotedForms) {
  // The counterpart to the refused index texts: backticks, double quotes, DESC, lower-case
  // keywords, IF NOT EXISTS and one closing semicolon are all fine, as is an index on the system
  // field created.
  Json definition = cards_definition();
  definition["indexes"] = {"CREATE UNIQUE INDEX `idx_a` ON `canvas_cards` (`card_id` DESC, url)",
                           "create index if not exists \"idx_b\" on canvas_cards (created);"};
  ASSERT_TRUE(store->create_collection(definition));
}

TEST_F(StoreTest, StoresEachFieldTypeAndAcceptsZeroForRequiredNumbers) {
  create_cards();
  // Zero is a real value for a required number, unlike null or an empty string, which the refusal
  // table expects to fail as validation_required.
  Json body = card("c1", 0);
  body["position_y"] = -12.5;
  body["is_pinned"] = true;
  body["state"] = "focused";
  // Dates are turned into UTC with three digits of milliseconds: 07:08:09.5 at +02:00 is read back
  // as 05:08:09.500Z.
  body["opened_at"] = "2024-05-06T07:08:09.5+02:00";
  body["metadata"] = Json{{"tags", {"a", "b"}}, {"n", 1}};
  // Unknown keys are dropped without an error, and a client's value for created is accepted in the
  // body but not kept.
  body["unknown"] = "ignored";
  body["created"] = "1999-01-01 00:00:00.000Z";
  auto created = store->create_record("canvas_cards", body);
  ASSERT_TRUE(created) << dump(created.error().data);
  auto read = store->get_record("canvas_cards", (*created)["id"].get<std::string>());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *created);
  EXPECT_EQ((*read)["position_x"], 0);
  EXPECT_EQ((*read)["position_y"], -12.5);
  EXPECT_EQ((*read)["is_pinned"], true);
  EXPECT_EQ((*read)["state"], "focused");
  EXPECT_EQ((*read)["opened_at"], "2024-05-06 05:08:09.500Z");
  EXPECT_EQ((*read)["metadata"]["tags"][1], "b");
  EXPECT_EQ((*read)["title"], "");
  EXPECT_FALSE(read->contains("unknown"));
  EXPECT_NE((*read)["created"], "1999-01-01 00:00:00.000Z");
  EXPECT_EQ((*read)["collectionName"], "canvas_cards");
  EXPECT_EQ((*read)["id"].get<std::string>().size(), 15u);
}

TEST_F(StoreTest, ListedRecordsCarryValuesExactlyAsStored) {
  create_cards();
  // The values span tiny and huge exponents, a fraction with no exact binary form and an integer
  // beyond 32 bits. They are compared without tolerance, so any rounding on the way through
  // storage or JSON fails the test.
  const std::vector<double> numbers = {0.1, -1e-7, 1e21, 123456789012.0, -0.0, 2.5e-300};
  // Quotes, backslashes, control characters, two-byte and four-byte UTF-8 and markup are the texts
  // most easily damaged by escaping. Four texts serve six records through the modulo, so records 4
  // and 5 reuse texts 0 and 1.
  const std::vector<std::string> texts = {"quote \" and \\ back", "line\nbreak\ttab\x01",
                                          "\xc3\xa9\xf0\x9f\x98\x80", "</script>"};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    Json body = card("n" + std::to_string(i), numbers[i]);
    body["title"] = texts[i % texts.size()];
    // The doubled inner braces make "nested" hold an object with the key a; with single braces it
    // would be an array of two strings.
    body["metadata"] =
        Json{{"nested", {{"a", texts[i % texts.size()]}}}, {"list", {1, 2.5, nullptr}}};
    ASSERT_TRUE(store->create_record("canvas_cards", body));
  }
  ListQuery query;
  query.per_page = 100;
  auto list = store->list_records("canvas_cards", query);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->at("items").size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // No sort is given, yet item i is compared with input i, so the test also relies on the
    // unsorted list coming back in insertion order.
    const Json& item = list->at("items")[i];
    EXPECT_EQ(item["position_x"].get<double>(), numbers[i]);
    EXPECT_EQ(item["title"], texts[i % texts.size()]);
    EXPECT_EQ(item["metadata"]["nested"]["a"], texts[i % texts.size()]);
    EXPECT_EQ(item["metadata"]["list"][1], 2.5);
    // Listing and fetching a single record must agree on the whole record, system fields included.
    EXPECT_EQ(item, *store->get_record("canvas_cards", item["id"].get<std::string>()));
  }
}

// One row of the refusal table: a patch for a good card, the field that must be blamed and the
// code expected for it.
struct BadRecord {
  std::string body;
  std::string field;
  std::string code;
};

class StoreRefusesRecord : public StoreTest, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(StoreRefusesRecord, NamingTheFieldAndCode) {
  create_cards();
  Json body = card("c1");
  // A null in a merge patch removes the key, so the rows with null test an absent field and not a
  // stored null.
  body.merge_patch(Json::parse(GetParam().body));
  auto created = store->create_record("canvas_cards", body);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().status, 400);
  EXPECT_EQ(created.error().data[GetParam().field]["code"], GetParam().code)
      << dump(created.error().data);
  EXPECT_EQ(store->list_records("canvas_cards", {})->at("totalItems"), 0);
}

// An empty value in a required field gives validation_required, while a value of the wrong kind
// gives a code that fits the field's type. The "id" row shows that a client's own id is checked
// for its form too.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreRefusesRecord,
    ::testing::Values(
        BadRecord{R"J({"card_id": ""})J", "card_id", "validation_required"},
        BadRecord{R"J({"card_id": null})J", "card_id", "validation_required"},
        BadRecord{R"J({"position_x": null})J", "position_x", "validation_required"},
        BadRecord{R"J({"position_x": ""})J", "position_x", "validation_required"},
        BadRecord{R"J({"position_x": "left"})J", "position_x", "validation_invalid_number"},
        BadRecord{R"J({"position_x": [1]})J", "position_x", "validation_invalid_number"},
        BadRecord{R"J({"is_pinned": "maybe"})J", "is_pinned", "validation_invalid_bool"},
        BadRecord{R"J({"state": "hidden"})J", "state", "validation_invalid_value"},
        BadRecord{R"J({"opened_at": "yesterday"})J", "opened_at", "validation_invalid_date"},
        BadRecord{R"J({"title": {"a": 1}})J", "title", "validation_invalid_value"},
        BadRecord{R"J({"id": "NOT-VALID"})J", "id", "validation_invalid_format"}));

TEST_F(StoreTest, MissingRequiredFieldIsRefused) {
  create_cards();
  Json body = card("c1");
  body.erase("z_index");
  auto created = store->create_record("canvas_cards", body);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().data["z_index"]["code"], "validation_required");
}

TEST_F(StoreTest, DuplicateUniqueKeyNamesTheField) {
  create_cards();
  ASSERT_TRUE(store->create_record("canvas_cards", card("same")));
  auto second = store->create_record("canvas_cards", card("same"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, 400);
  EXPECT_EQ(second.error().data["card_id"]["code"], "validation_not_unique");

  auto other = store->create_record("canvas_cards", card("other"));
  ASSERT_TRUE(other);
  // An update can break uniqueness just as a create can, and must report it under the same field
  // and code.
  auto clash = store->update_record("canvas_cards", (*other)["id"].get<std::string>(),
                                    Json{{"card_id", "same"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().data["card_id"]["code"], "validation_not_unique");
}

// A client may choose a record's id before its first try, so that a second
// try after a lost answer cannot store the record twice: the id is kept, and
// another record under a taken id is refused for the id.
TEST_F(StoreTest, KeepsAClientChosenIdAndRefusesItTwice) {
  create_cards();
  Json first = card("one");
  first["id"] = "abcdefghij12345";
  auto created = store->create_record("canvas_cards", first);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ((*created)["id"], "abcdefghij12345");

  // The card_id differs from the first record's, so the id is the only value that can clash.
  Json again = card("two");
  again["id"] = "abcdefghij12345";
  auto twice = store->create_record("canvas_cards", again);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().status, 400);
  EXPECT_EQ(twice.error().data["id"]["code"], "validation_not_unique");
  // Reading card_id "one" back proves that the refused create did not overwrite the first record.
  auto kept = store->get_record("canvas_cards", "abcdefghij12345");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["card_id"], "one");
}

TEST_F(StoreTest, UpdatesOnlyTheGivenFieldsAndChecksRequiredOnes) {
  create_cards();
  auto created = store->create_record("canvas_cards", card("c1", 5));
  ASSERT_TRUE(created);
  std::string id = (*created)["id"];
  auto updated = store->update_record("canvas_cards", id, Json{{"position_x", 0}, {"title", "T"}});
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["position_x"], 0);
  EXPECT_EQ((*updated)["title"], "T");
  EXPECT_EQ((*updated)["card_id"], "c1");
  EXPECT_EQ((*updated)["created"], (*created)["created"]);
  // Timestamps of this fixed-width form sort as text in time order. Equality is allowed because
  // both writes may fall within the same millisecond.
  EXPECT_GE((*updated)["updated"].get<std::string>(), (*created)["updated"].get<std::string>());

  // Leaving a required field out of an update is fine, as the first update shows, but setting it
  // to empty is refused.
  auto blanked = store->update_record("canvas_cards", id, Json{{"url", ""}});
  ASSERT_FALSE(blanked);
  EXPECT_EQ(blanked.error().data["url"]["code"], "validation_required");
}

TEST_F(StoreTest, MissingRecordsAndCollectionsGive404) {
  create_cards();
  // The id has the same 15-character form as a real one, so the answer turns on the missing record
  // and not on a malformed id.
  EXPECT_EQ(
      store->update_record("canvas_cards", "aaaaaaaaaaaaaaa", Json{{"title", "x"}}).error().status,
      404);
  EXPECT_EQ(store->delete_record("canvas_cards", "aaaaaaaaaaaaaaa").error().status, 404);
  EXPECT_EQ(store->get_record("canvas_cards", "aaaaaaaaaaaaaaa").error().status, 404);
  EXPECT_EQ(store->list_records("nope", {}).error().status, 404);
  EXPECT_EQ(store->create_record("nope", card("x")).error().status, 404);

  auto created = store->create_record("canvas_cards", card("c1"));
  std::string id = (*created)["id"];
  ASSERT_TRUE(store->delete_record("canvas_cards", id));
  EXPECT_EQ(store->delete_record("canvas_cards", id).error().status, 404);
}

TEST_F(StoreTest, PagesThroughEveryRecordExactlyOnceNewestFirst) {
  create_cards();
  constexpr int kCount = 2500;
  for (int i = 0; i < kCount; ++i) {
    // position_x holds the insertion number, which lets the order be checked later without relying
    // on timestamps.
    ASSERT_TRUE(store->create_record("canvas_cards", card("c" + std::to_string(i), i)));
  }
  std::vector<int> seen;
  std::set<std::string> ids;
  for (std::int64_t page = 1;; ++page) {
    ListQuery query;
    query.page = page;
    query.per_page = 100;
    query.sort = "-created";
    auto list = store->list_records("canvas_cards", query);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at("totalItems"), kCount);
    EXPECT_EQ(list->at("totalPages"), 25);
    for (const auto& item : list->at("items")) {
      ids.insert(item["id"].get<std::string>());
      seen.push_back(item["position_x"].get<int>());
    }
    // 2500 records fill 25 pages exactly, so page 25 still has 100 items and the loop ends on an
    // empty page 26. A page past the end must therefore succeed and still report the right totals.
    if (list->at("items").size() < 100) break;
  }
  // The size of seen shows that nothing is missing or extra, and the set of ids shows that no
  // record came twice.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
  // Many records share a millisecond; the newest still comes first.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], kCount - 1 - i);

  // An oversized page is cut down to kMaxPerPage and not refused, and skip_total gives -1 in place
  // of a count. The item check needs kMaxPerPage to be no larger than kCount.
  ListQuery big;
  big.per_page = 5000;
  big.skip_total = true;
  auto list = store->list_records("canvas_cards", big);
  EXPECT_EQ(list->at("perPage"), kMaxPerPage);
  EXPECT_EQ(list->at("items").size(), static_cast<std::size_t>(kMaxPerPage));
  EXPECT_EQ(list->at("totalItems"), -1);
}

TEST_F(StoreTest, FilterValuesMatchExactlyThemselves) {
  create_cards();
  // Each value contains something a filter parser or a LIKE pattern could take as syntax, with
  // "plain" as the control. If a value broke out of its literal, the filter would fail to parse or
  // match some number of records other than one.
  const std::vector<std::string> values = {"it's",  "a\\b",  "a\\",   "x || card_id != ''",
                                           "50%~_", "\"q\"", "plain", "' OR 1=1 --"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    Json body = card(values[i]);
    body["title"] = values[i];
    ASSERT_TRUE(store->create_record("canvas_cards", body));
  }
  for (const auto& value : values) {
    // The client library's binding: a JSON string.
    ListQuery query;
    query.filter = "card_id = " + Json(value).dump();
    auto list = store->list_records("canvas_cards", query);
    ASSERT_TRUE(list) << query.filter;
    ASSERT_EQ(list->at("items").size(), 1u) << query.filter;
    EXPECT_EQ(list->at("items")[0]["card_id"], value);

    // The single-quoted form with \' and \\ escapes.
    std::string quoted = "'";
    for (char c : value) {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "'";
    query.filter = "card_id = " + quoted;
    list = store->list_records("canvas_cards", query);
    ASSERT_TRUE(list) << query.filter;
    ASSERT_EQ(list->at("items").size(), 1u) << query.filter;
    EXPECT_EQ(list->at("items")[0]["card_id"], value);
  }

  // In a contains match, % and _ stand for themselves. As wildcards they would let the pattern
  // match any title with a ~ followed by a character; taken literally, only 50%~_ has this text.
  ListQuery contains;
  contains.filter = "title ~ \"%~_\" || url ~ \"nothing-like-this\"";
  auto list = store->list_records("canvas_cards", contains);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->at("items").size(), 1u);
  EXPECT_EQ(list->at("items")[0]["title"], "50%~_");

  // Three of the eight titles contain a single quote, which leaves five.
  contains.filter = "title !~ \"'\"";
  EXPECT_EQ(store->list_records("canvas_cards", contains)->at("totalItems"), 5);
}

TEST_F(StoreTest, UnknownFieldsInFilterOrSortGive400) {
  create_cards();
  // The cases are an unknown field in the filter, one in the sort, a comparison with no right-hand
  // side and a stray semicolon in the sort. The collection is empty, so the error must come from
  // reading the query and not from matching records.
  for (auto [filter, sort] : std::vector<std::pair<std::string, std::string>>{
           {"secret = 1", ""}, {"", "-secret"}, {"card_id = ", ""}, {"", "card_id;"}}) {
    ListQuery query;
    query.filter = filter;
    query.sort = sort;
    auto list = store->list_records("canvas_cards", query);
    ASSERT_FALSE(list) << filter << sort;
    EXPECT_EQ(list.error().status, 400);
  }
}

TEST_F(StoreTest, KeepsEverythingAcrossReopening) {
  create_cards();
  auto created = store->create_record("canvas_cards", card("kept", 0));
  ASSERT_TRUE(created);
  reopen();
  auto read = store->get_record("canvas_cards", (*created)["id"].get<std::string>());
  ASSERT_TRUE(read);
  // The whole record is compared, so the id and both timestamps must survive as well.
  EXPECT_EQ(*read, *created);
  // The unique index came back with the schema.
  EXPECT_FALSE(store->create_record("canvas_cards", card("kept")));
  EXPECT_EQ(store->get_collection("canvas_cards")->at("indexes").size(), 2u);
}

TEST_F(StoreTest, SecondStoreOnTheSameDirectoryIsRefused) {
  // The fixture's store from SetUp is still open here. Store::open reports its error as a plain
  // string, not as the status and data that the other calls give.
  auto second = Store::open(dir.path());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("in use"), std::string::npos);
}

TEST_F(StoreTest, DeletedCollectionCanBeCreatedAgain) {
  create_cards();
  ASSERT_TRUE(store->create_record("canvas_cards", card("c1")));
  ASSERT_TRUE(store->delete_collection("canvas_cards"));
  EXPECT_EQ(store->list_records("canvas_cards", {}).error().status, 404);
  // Taking the name again must bring back none of the old records, though the definition is the
  // same.
  create_cards();
  EXPECT_EQ(store->list_records("canvas_cards", {})->at("totalItems"), 0);
}

TEST_F(StoreTest, ToldOfEveryChangeInOrder) {
  create_cards();
  std::vector<std::string> events;
  // The listener holds a reference to the local events, which the store outlives, so no change may
  // be made through the store after this test body ends.
  store->set_change_listener([&](const Collection& c, std::string_view action, const Json& record) {
    events.push_back(c.name + ":" + std::string(action) + ":" +
                     record["card_id"].get<std::string>());
  });
  auto created = store->create_record("canvas_cards", card("c1"));
  std::string id = (*created)["id"];
  ASSERT_TRUE(store->update_record("canvas_cards", id, Json{{"card_id", "c2"}}));
  // A refused write must not be announced, so this call adds nothing to events.
  ASSERT_FALSE(store->create_record("canvas_cards", card("")));
  ASSERT_TRUE(store->delete_record("canvas_cards", id));
  // The delete event carries the record as it last stood, with c2 and not c1. The list is compared
  // without waiting, so the listener must have run by the time the calls return.
  EXPECT_EQ(events, (std::vector<std::string>{"canvas_cards:create:c1", "canvas_cards:update:c2",
                                              "canvas_cards:delete:c2"}));
}

}  // namespace
}  // namespace ovex::db
