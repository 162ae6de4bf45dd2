/*
 * Turns a collection definition sent as JSON into a checked Collection and back, and converts
 * record values between JSON and the form SQLite stores. parse_collection reads the name, fields
 * and rules first and the indexes last, because parse_index looks columns up in the collection
 * built so far. For records, coerce_value turns input into a stored value, is_blank tells whether
 * that value counts as empty, and append_stored_json writes it out again. These three must agree
 * on each type's stored form, such as an empty text for no date. Nothing here keeps state between
 * calls.
 */
#include "db/schema.h"

#include <sodium.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

namespace ovex::db {

namespace {

// Read in both directions, by field_type_name and parse_field_type. A type left out of the table
// would be refused in definitions and shown as "text".
constexpr std::array<std::pair<FieldType, std::string_view>, 6> kTypeNames = {{
    {FieldType::Text, "text"},
    {FieldType::Number, "number"},
    {FieldType::Bool, "bool"},
    {FieldType::Date, "date"},
    {FieldType::Json, "json"},
    {FieldType::Select, "select"},
}};

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold for bytes from 0x80 up.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// Names the server owns in every record; a client field may not take them.
bool is_reserved_field(std::string_view name) {
  for (std::string_view reserved : {"collectionId", "collectionName", "expand"}) {
    if (iequals(name, reserved)) return true;
  }
  return false;
}

// A client may send the system fields back (for example a definition it read
// from us); they are accepted when they have their system type and skipped.
std::optional<bool> is_system_field_entry(std::string_view name, std::string_view type) {
  // There are three answers: true means skip the entry, false means refuse it, and nothing means
  // it is no system field. "ID" with type "text" is skipped, while "id" with type "number" is an
  // error.
  if (iequals(name, "id")) return type == "text";
  if (iequals(name, "created") || iequals(name, "updated")) {
    return type == "autodate" || type == "date";
  }
  return std::nullopt;
}

// The type name in front makes the id start with a letter, so it passes is_identifier and is kept
// when a client sends the definition back. Uniqueness rests on the random number alone; nothing
// here compares it with other ids.
std::string new_field_id(FieldType type) {
  return fmt::format("{}{}", field_type_name(type), randombytes_uniform(4000000000U));
}

// What is written here must pass parse_field again. The constant false values ask for nothing, and
// maxSelect is 1 because parse_field takes single-value selects only.
Json field_json(const Field& field) {
  Json out = {{"id", field.id},
              {"name", field.name},
              {"type", field_type_name(field.type)},
              {"required", field.required},
              {"system", false},
              {"hidden", false},
              {"presentable", false}};
  if (field.type == FieldType::Select) {
    out["values"] = field.values;
    out["maxSelect"] = 1;
  }
  return out;
}

// The two calls differ in shape: true gives one object, the id field, and false gives an array
// with created and updated. collection_json puts the first before the client's fields and the
// others after them.
Json system_fields_json(bool head) {
  if (head) {
    // Limits such as min and pattern would be refused on a client's field. They do no harm when
    // sent back, as parse_field skips system fields before it looks at options.
    return Json{{"id", "text3208210256"},
                {"name", "id"},
                {"type", "text"},
                {"required", true},
                {"system", true},
                {"primaryKey", true},
                {"hidden", false},
                {"presentable", false},
                {"pattern", "^[a-z0-9]+$"},
                {"min", 15},
                {"max", 15},
                {"autogeneratePattern", "[a-z0-9]{15}"}};
  }
  return Json::array({Json{{"id", "autodate2990389176"},
                           {"name", "created"},
                           {"type", "autodate"},
                           {"system", false},
                           {"hidden", false},
                           {"presentable", false},
                           {"onCreate", true},
                           {"onUpdate", false}},
                      Json{{"id", "autodate3332085495"},
                           {"name", "updated"},
                           {"type", "autodate"},
                           {"system", false},
                           {"hidden", false},
                           {"presentable", false},
                           {"onCreate", true},
                           {"onUpdate", true}}});
}

// Options that would change what a field takes or shows (min, max, pattern,
// onlyInt, hidden, ...) are kept by none of the fields here, so one that asks
// for something is refused by name rather than stored and ignored. One that
// asks for nothing (0, "", false, null, [], {}) is what an exported schema
// holds for "no limit", and is accepted.
std::optional<std::string> unsupported_field_option(const Json& object, FieldType type) {
  // Keys that parse_field reads itself or that change nothing here. "options" is among them
  // because the caller passes that object in separately.
  static constexpr std::array<std::string_view, 7> kept = {
      "id", "name", "type", "required", "options", "system", "presentable"};
  for (const auto& [key, value] : object.items()) {
    if (std::find(kept.begin(), kept.end(), key) != kept.end()) continue;
    if (type == FieldType::Select && (key == "values" || key == "maxSelect")) continue;
    // So {"min": 0} and {"pattern": ""} pass, while {"min": 3} makes the function return "min" for
    // the error message.
    const bool asks_nothing = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                              (value.is_number() && value.get<double>() == 0) ||
                              (value.is_string() && value.get_ref<const std::string&>().empty()) ||
                              ((value.is_array() || value.is_object()) && value.empty());
    if (!asks_nothing) return key;
  }
  return std::nullopt;
}

// Reads one entry of "fields" (or of the older "schema" form, whose select
// values and limits sit under "options").
Result<std::optional<Field>, std::string> parse_field(const Json& entry) {
  // The result has three forms: an error text, an empty optional for a system field the caller
  // should skip, or a finished field.
  if (!entry.is_object()) return std::unexpected("each field must be an object");
  auto name_it = entry.find("name");
  auto type_it = entry.find("type");
  if (name_it == entry.end() || !name_it->is_string()) {
    return std::unexpected("each field needs a name");
  }
  if (type_it == entry.end() || !type_it->is_string()) {
    return std::unexpected(fmt::format("field {} needs a type", name_it->get<std::string>()));
  }
  std::string name = name_it->get<std::string>();
  std::string type_name = type_it->get<std::string>();
  // This comes before the name and option checks, since a system field sent back would fail them:
  // "autodate" is no type of parse_field_type, and the id field carries a pattern.
  if (auto system = is_system_field_entry(name, type_name)) {
    if (*system) return std::optional<Field>{};
    return std::unexpected(fmt::format("{} is a system field", name));
  }
  if (!is_identifier(name) || is_reserved_field(name)) {
    return std::unexpected(fmt::format("invalid field name {}", name));
  }
  auto type = parse_field_type(type_name);
  if (!type) return std::unexpected(fmt::format("unsupported field type {}", type_name));

  Field field;
  field.name = name;
  field.type = *type;
  if (auto it = entry.find("required"); it != entry.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(fmt::format("{}: required must be a bool", name));
    field.required = it->get<bool>();
  }
  // A missing or unusable id is no error; the field gets a new one. A valid id is kept, so a
  // definition that is read and sent back keeps its field ids.
  if (auto it = entry.find("id");
      it != entry.end() && it->is_string() && is_identifier(it->get<std::string>(), 100)) {
    field.id = it->get<std::string>();
  } else {
    field.id = new_field_id(field.type);
  }

  // Without an "options" object the pointer stays on the entry itself. The loop below then checks
  // the same object twice, and the later lookups need no null test.
  const Json* options = &entry;
  if (auto it = entry.find("options"); it != entry.end() && it->is_object()) options = &*it;
  for (const Json* object : {&entry, options}) {
    if (auto option = unsupported_field_option(*object, field.type))
      return std::unexpected(
          fmt::format("{}: the field option {} is not supported", name, *option));
  }
  if (field.type == FieldType::Select) {
    // The entry's own "values" wins over the one under "options"; the same order holds for
    // maxSelect below.
    const Json* values = nullptr;
    if (auto it = entry.find("values"); it != entry.end()) values = &*it;
    if (!values) {
      if (auto it = options->find("values"); it != options->end()) values = &*it;
    }
    if (!values || !values->is_array() || values->empty()) {
      return std::unexpected(fmt::format("{}: a select field needs its values", name));
    }
    // insert reports false for a text already seen, so ["a", "b", "a"] fails at the third value.
    // The empty text is refused because coerce_value takes it to mean that nothing is chosen.
    std::set<std::string> seen;
    for (const auto& v : *values) {
      if (!v.is_string() || v.get<std::string>().empty() ||
          !seen.insert(v.get<std::string>()).second) {
        return std::unexpected(
            fmt::format("{}: select values must be distinct, non-empty texts", name));
      }
      field.values.push_back(v.get<std::string>());
    }
    const Json* max_select = nullptr;
    if (auto it = entry.find("maxSelect"); it != entry.end()) max_select = &*it;
    if (!max_select) {
      if (auto it = options->find("maxSelect"); it != options->end()) max_select = &*it;
    }
    // Absent, null, 0 and 1 all pass as single-value; 2 is refused, and so is the text "1", as it
    // is no number.
    if (max_select && !max_select->is_null() &&
        !(max_select->is_number() && max_select->get<double>() <= 1)) {
      return std::unexpected(fmt::format("{}: only single-value selects are supported", name));
    }
  }
  return std::optional<Field>{std::move(field)};
}

}  // namespace

// The fallback is reached only for a value outside the table.
std::string_view field_type_name(FieldType type) {
  for (auto& [t, name] : kTypeNames) {
    if (t == type) return name;
  }
  return "text";
}

// The match is exact, so "Text" is not a type although field names are compared without regard to
// case.
std::optional<FieldType> parse_field_type(std::string_view name) {
  for (auto& [t, type_name] : kTypeNames) {
    if (type_name == name) return t;
  }
  return std::nullopt;
}

// The limit is inclusive: with max 3, "a_1" passes and "a_12" does not, and "1a" fails on its
// first character. Bare words in split_index use the same characters, so a name that passes here
// can stand unquoted in an index text, unless it reads as a keyword there.
bool is_identifier(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// The pointer leads into the fields vector and is valid only until that vector changes. The
// comparison is exact: "Title" does not find "title".
const Field* Collection::field(std::string_view field_name) const {
  for (const auto& f : fields) {
    if (f.name == field_name) return &f;
  }
  return nullptr;
}

// System columns are answered first and cannot hide a client's field, because parse_field never
// lets one through under these names. The name comes back already quoted for SQL, so a caller must
// not quote it again.
std::optional<ColumnRef> Collection::column(std::string_view column_name) const {
  if (column_name == "id") return ColumnRef{sqlite::quote_identifier("id"), FieldType::Text};
  if (column_name == "created" || column_name == "updated") {
    return ColumnRef{sqlite::quote_identifier(column_name), FieldType::Date};
  }
  if (const Field* f = field(column_name))
    return ColumnRef{sqlite::quote_identifier(f->name), f->type};
  return std::nullopt;
}

// The prefix goes inside the quotes, so collection "posts" has the table r_posts. An index text
// names the collection, not this table.
std::string Collection::table() const {
  return sqlite::quote_identifier("r_" + name);
}

// Faults are gathered by key and reported together, so one answer can cover the name, a rule and
// the fields at once. A body that is not an object finds no keys and fails on the missing name.
ApiResult<Collection> parse_collection(const Json& body) {
  Json errors = Json::object();
  Collection collection;

  auto name_it = body.find("name");
  if (name_it == body.end() || !name_it->is_string() || name_it->get<std::string>().empty()) {
    errors["name"] = field_error("validation_required", "Cannot be blank.");
  } else {
    collection.name = name_it->get<std::string>();
    if (!is_identifier(collection.name, 100) || collection.name.front() == '_') {
      errors["name"] = field_error(
          "validation_invalid_name",
          "Use letters, digits and underscores only, not starting with a digit or underscore.");
    }
  }

  if (auto it = body.find("type"); it != body.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>() != "base") {
      errors["type"] =
          field_error("validation_invalid_value", "Only base collections are supported.");
    }
  }

  // "schema" is read only when "fields" is absent or null. With neither, the collection has just
  // its system columns.
  const Json* fields = nullptr;
  if (auto it = body.find("fields"); it != body.end() && !it->is_null()) {
    fields = &*it;
  } else if (auto legacy = body.find("schema"); legacy != body.end() && !legacy->is_null()) {
    fields = &*legacy;
  }
  if (fields) {
    if (!fields->is_array() || fields->size() > 200) {
      errors["fields"] = field_error("validation_invalid_value", "Must be a list of fields.");
    } else {
      std::set<std::string> seen;
      for (const auto& entry : *fields) {
        auto field = parse_field(entry);
        if (!field) {
          // All field faults share one key, so reading stops at the first; a later one would
          // overwrite its message.
          errors["fields"] = field_error("validation_invalid_value", field.error());
          break;
        }
        // A system field sent back: it is neither stored nor counted as a duplicate.
        if (!*field) continue;
        // Column names are case-insensitive in SQLite, so are field names here.
        if (!seen.insert(lower((*field)->name)).second) {
          errors["fields"] = field_error("validation_duplicated_field_name",
                                         fmt::format("Duplicate field name {}.", (*field)->name));
          break;
        }
        collection.fields.push_back(std::move(**field));
      }
    }
  }

  // kRuleNames and rules share their index, so their order must match. A null or absent rule stays
  // unset, which differs from an empty text: that is stored, and collection_json shows it as ""
  // rather than null.
  for (std::size_t i = 0; i < kRuleNames.size(); ++i) {
    auto it = body.find(std::string(kRuleNames[i]));
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_string() || it->get<std::string>().size() > 10000) {
      errors[std::string(kRuleNames[i])] =
          field_error("validation_invalid_rule", "Must be a text or null.");
      continue;
    }
    collection.rules[i] = it->get<std::string>();
  }

  // Indexes wait until everything else is valid. Checked against a half-read field list, they
  // would report unknown columns that are merely a result of the first error.
  if (auto it = body.find("indexes"); it != body.end() && !it->is_null() && errors.empty()) {
    if (!it->is_array() || it->size() > 100) {
      errors["indexes"] = field_error("validation_invalid_value", "Must be a list of texts.");
    } else {
      std::set<std::string> names;
      // Index faults are keyed by position, so each bad text gets its own message: if the second
      // of three fails, the error sits under "1" and the third is still checked.
      Json index_errors = Json::object();
      for (std::size_t i = 0; i < it->size(); ++i) {
        const Json& text = (*it)[i];
        if (!text.is_string()) {
          index_errors[std::to_string(i)] =
              field_error("validation_invalid_index", "Must be a text.");
          continue;
        }
        auto index = parse_index(text.get<std::string>(), collection);
        if (!index) {
          index_errors[std::to_string(i)] = field_error("validation_invalid_index", index.error());
          continue;
        }
        // SQLite treats index names as case-insensitive, so "ix_a" and "IX_A" clash. This compares
        // names within one definition only.
        if (!names.insert(lower(index->name)).second) {
          index_errors[std::to_string(i)] =
              field_error("validation_invalid_index", "Duplicate index name.");
          continue;
        }
        collection.indexes.push_back(std::move(*index));
      }
      if (!index_errors.empty()) errors["indexes"] = index_errors;
    }
  }

  if (!errors.empty()) {
    return api_fail(400, "Failed to create collection.", std::move(errors));
  }
  // Read only once the definition is valid. An unusable id is passed over without an error and the
  // collection's id stays unset, so the caller has to check for that.
  if (auto it = body.find("id");
      it != body.end() && it->is_string() && is_identifier(it->get<std::string>(), 100)) {
    collection.id = it->get<std::string>();
  }
  return collection;
}

// Fields go out in a fixed order: id, the client's fields as defined, then created and updated.
// Indexes go out as the text the client sent, not rebuilt from their parsed columns.
Json collection_json(const Collection& collection) {
  Json fields = Json::array({system_fields_json(true)});
  for (const auto& f : collection.fields) fields.push_back(field_json(f));
  for (auto& f : system_fields_json(false)) fields.push_back(f);
  Json indexes = Json::array();
  for (const auto& index : collection.indexes) indexes.push_back(index.text);
  Json out = {{"id", collection.id},         {"name", collection.name},
              {"type", collection.type},     {"system", false},
              {"fields", std::move(fields)}, {"indexes", std::move(indexes)}};
  for (std::size_t i = 0; i < kRuleNames.size(); ++i) {
    out[std::string(kRuleNames[i])] =
        collection.rules[i] ? Json(*collection.rules[i]) : Json(nullptr);
  }
  out["created"] = collection.created;
  out["updated"] = collection.updated;
  return out;
}

namespace {

// Words of an index text: identifiers (bare or quoted with `...`, "..." or
// [...]), and the punctuation "(", ")", "," and ";".
struct IndexToken {
  std::string text;
  // Lets the parser tell the keyword ON from a name written as "on".
  bool quoted = false;
};

// Any character outside these groups ends the split with an error, so expressions such as a + 1 or
// a dotted name never reach the parser. Each branch moves i forward, which is what ends the loop.
Result<std::vector<IndexToken>> split_index(std::string_view text) {
  std::vector<IndexToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '(' || c == ')' || c == ',' || c == ';') {
      tokens.push_back({std::string(1, c), false});
      ++i;
    } else if (c == '`' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      // The name ends at the first closing mark. A doubled quote is not read as an escape: "a""b"
      // gives the two tokens a and b.
      auto end = text.find(close, i + 1);
      if (end == std::string_view::npos) return fail("unterminated quoted name");
      tokens.push_back({std::string(text.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = i;
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
        ++i;
      }
      tokens.push_back({std::string(text.substr(start, i - start)), false});
    } else {
      return fail(fmt::format("unexpected character '{}'", c));
    }
  }
  return tokens;
}

}  // namespace

// Walks the tokens once from left to right with pos as the cursor. keyword, punct and name move it
// only when they match, so an optional word can be tried and passed over. The accepted form is
// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON collection (column [ASC|DESC], ...) with an
// optional semicolon.
Result<IndexSpec> parse_index(std::string_view text, const Collection& collection) {
  auto tokens = split_index(text);
  if (!tokens) return fail(tokens.error());
  std::size_t pos = 0;
  auto keyword = [&](std::string_view word) {
    if (pos < tokens->size() && !(*tokens)[pos].quoted && iequals((*tokens)[pos].text, word)) {
      ++pos;
      return true;
    }
    return false;
  };
  auto punct = [&](std::string_view p) {
    if (pos < tokens->size() && !(*tokens)[pos].quoted && (*tokens)[pos].text == p) {
      ++pos;
      return true;
    }
    return false;
  };
  // Takes quoted and bare words alike, but the text inside quotes must still be an identifier.
  // Punctuation fails the same test, so a missing name is noticed here.
  auto name = [&]() -> std::optional<std::string> {
    if (pos >= tokens->size() || !is_identifier((*tokens)[pos].text)) return std::nullopt;
    return (*tokens)[pos++].text;
  };

  IndexSpec index;
  index.text = std::string(text);
  if (!keyword("CREATE")) return fail("an index must start with CREATE");
  index.unique = keyword("UNIQUE");
  if (!keyword("INDEX")) return fail("expected INDEX");
  // A bare IF is always taken as the keyword here; an index of that name has to be quoted. The
  // clause itself is accepted but leaves no trace in the parsed fields.
  if (keyword("IF")) {
    if (!keyword("NOT") || !keyword("EXISTS")) return fail("expected IF NOT EXISTS");
  }
  auto index_name = name();
  if (!index_name) return fail("expected an index name");
  index.name = *index_name;
  if (!keyword("ON")) return fail("expected ON");
  auto table = name();
  // The collection name is compared without regard to case, but column names below go through
  // Collection::column and must match exactly.
  if (!table || !iequals(*table, collection.name)) {
    return fail(fmt::format("an index of {} must be ON {}", collection.name, collection.name));
  }
  if (!punct("(")) return fail("expected a column list");
  // The first column is read before any comma is looked for, so "()" fails, and so does a trailing
  // comma, as in "(a,)".
  do {
    auto column = name();
    if (!column) return fail("expected a column name");
    if (!collection.column(*column)) return fail(fmt::format("unknown column {}", *column));
    bool descending = false;
    if (keyword("DESC")) {
      descending = true;
    } else {
      // The answer is ignored because ascending is the default; the call just steps over the word.
      keyword("ASC");
    }
    index.columns.push_back({*column, descending});
  } while (punct(","));
  if (!punct(")")) return fail("expected ) after the columns");
  punct(";");
  // Whatever is left makes the index invalid, so a WHERE clause or a second statement after the
  // semicolon is refused rather than dropped.
  if (pos != tokens->size()) return fail("unexpected text after the column list");
  return index;
}

// Every part has a fixed width, so for years 0 to 9999 comparing two texts compares their times.
std::string format_db_date(MillisTimestamp t) {
  using namespace std::chrono;
  // floor, unlike a plain cast, also rounds down before 1970: one millisecond before the epoch
  // gives the day 1969-12-31 and the time 23:59:59.999, not a negative time.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> time{t - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

// Digits below a millisecond are cut, never rounded up, so the text is never later than the time
// given.
std::string format_db_date(Timestamp t) {
  return format_db_date(std::chrono::floor<std::chrono::milliseconds>(t));
}

// An empty text means no date and stays empty. The length alone marks a bare date: "2024-05-01"
// has 10 characters and becomes "2024-05-01 00:00:00Z" before it is parsed.
std::optional<std::string> normalize_date(std::string_view text) {
  if (text.empty()) return std::string();
  std::string candidate(text);
  if (candidate.size() == 10) candidate += " 00:00:00Z";
  auto parsed = parse_rfc3339_millis(candidate);
  // Dates written without a zone are taken as UTC, as the client library's own
  // date binding leaves no zone out.
  if (!parsed) parsed = parse_rfc3339_millis(candidate + "Z");
  if (!parsed) return std::nullopt;
  // Stored dates compare as text, which holds only for four-digit years; an
  // offset that carries a date past either end is refused, not rewritten.
  auto year = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*parsed)}.year();
  // For example, 23:30 on 9999-12-31 at offset -01:00 is 00:30 UTC on the first day of year 10000,
  // so it is refused.
  if (year < std::chrono::year(0) || year > std::chrono::year(9999)) return std::nullopt;
  return format_db_date(*parsed);
}

namespace {

std::optional<double> parse_number_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "12px" fails, and the finite test stops "inf", "nan" and an
  // overflow such as "1e999". strtod itself skips leading spaces, so " 5" is taken.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// Gives the value in the form the column stores, or a field error ready for the client. For Number
// and Bool, null and the empty text become SQL null, so that is_blank can tell "not given" from 0
// or false. The other types stay texts, and for all but Json no value is the empty text.
Result<sqlite::Value, Json> coerce_value(const Field& field, const Json& input) {
  auto invalid = [](std::string_view code, std::string_view message) {
    return std::unexpected<Json>(field_error(code, message));
  };
  switch (field.type) {
    case FieldType::Text:
      if (input.is_null()) return sqlite::Value(std::string());
      if (input.is_string()) return sqlite::Value(input.get<std::string>());
      // A text field takes 12 as "12" and true as "true"; arrays and objects are refused.
      if (input.is_number() || input.is_boolean()) return sqlite::Value(input.dump());
      return invalid("validation_invalid_value", "Must be a text.");
    case FieldType::Number:
      if (input.is_null()) return sqlite::Value(nullptr);
      if (input.is_number()) {
        double value = input.get<double>();
        if (!std::isfinite(value)) return invalid("validation_invalid_number", "Must be a number.");
        return sqlite::Value(value);
      }
      if (input.is_string()) {
        const auto& text = input.get_ref<const std::string&>();
        if (text.empty()) return sqlite::Value(nullptr);
        if (auto value = parse_number_text(text)) return sqlite::Value(*value);
      }
      return invalid("validation_invalid_number", "Must be a number.");
    case FieldType::Bool:
      if (input.is_null()) return sqlite::Value(nullptr);
      if (input.is_boolean()) return sqlite::Value(std::int64_t{input.get<bool>() ? 1 : 0});
      if (input.is_string()) {
        const auto& text = input.get_ref<const std::string&>();
        if (text.empty()) return sqlite::Value(nullptr);
        if (text == "true" || text == "1") return sqlite::Value(std::int64_t{1});
        if (text == "false" || text == "0") return sqlite::Value(std::int64_t{0});
      }
      // Of the numbers, just 0 and 1 count as booleans; 2 is an error rather than true.
      if (input.is_number() && (input.get<double>() == 0 || input.get<double>() == 1)) {
        return sqlite::Value(std::int64_t{input.get<double>() == 1 ? 1 : 0});
      }
      return invalid("validation_invalid_bool", "Must be a boolean.");
    case FieldType::Date: {
      if (input.is_null()) return sqlite::Value(std::string());
      if (!input.is_string()) return invalid("validation_invalid_date", "Must be a valid date.");
      auto date = normalize_date(input.get_ref<const std::string&>());
      if (!date) return invalid("validation_invalid_date", "Must be a valid date.");
      return sqlite::Value(std::move(*date));
    }
    case FieldType::Select: {
      if (input.is_null()) return sqlite::Value(std::string());
      if (!input.is_string()) return invalid("validation_invalid_value", "Must be a text.");
      const auto& text = input.get_ref<const std::string&>();
      // The empty text passes though it is never among the values, as it stands for no choice.
      // Whether a choice is required is not decided here.
      if (text.empty() ||
          std::find(field.values.begin(), field.values.end(), text) != field.values.end()) {
        return sqlite::Value(text);
      }
      return invalid("validation_invalid_value",
                     fmt::format("Must be one of: {}.", fmt::join(field.values, ", ")));
    }
    case FieldType::Json:
      // Null is stored as the text "null" and a string keeps its quotes, so the column holds JSON
      // text that can be written out unchanged.
      return sqlite::Value(input.dump());
  }
  return invalid("validation_invalid_value", "Invalid value.");
}

// Expects a value as coerce_value made it. The numbers 0 and false are not blank, because they are
// held as a number and not as a null.
bool is_blank(const Field& field, const sqlite::Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return true;
  const auto* text = std::get_if<std::string>(&value);
  if (!text) return false;
  if (field.type == FieldType::Json) {
    // Plain comparison is enough since dump writes compact JSON: an empty array has no spaces
    // inside.
    return *text == "null" || *text == "\"\"" || *text == "[]" || *text == "{}";
  }
  return text->empty();
}

// Each default has its column's stored form, which is why Json gets the text "null" and not an SQL
// null. Text, date and select share the empty text.
sqlite::Value default_value(FieldType type) {
  switch (type) {
    case FieldType::Number:
      return 0.0;
    case FieldType::Bool:
      return std::int64_t{0};
    case FieldType::Json:
      return std::string("null");
    default:
      return std::string();
  }
}

// Appends to out rather than returning a new text. Bytes from 0x80 up are copied as they are, so
// UTF-8 stays intact.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, such a byte would be negative and fall under the 0x20 test below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes the stored form as JSON and always appends a value, even for a null or an unexpected
// stored type, so the surrounding object stays well formed.
void append_stored_json(std::string& out, FieldType type, const sqlite::Value& value) {
  switch (type) {
    case FieldType::Number: {
      // Stays 0 when the column holds null, so an unset number is shown as 0.
      double number = 0;
      if (auto* d = std::get_if<double>(&value)) number = *d;
      if (auto* i = std::get_if<std::int64_t>(&value)) number = static_cast<double>(*i);
      // Whole numbers go out without a fraction, as the client wrote them;
      // others in their shortest form that reads back the same.
      if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0) {
        // So 3.0 goes out as 3 and 2.5 as 2.5. The size limit, 2 to the power 53, also keeps the
        // cast within the range of int64, outside which it would be undefined.
        fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(number));
      } else if (std::isfinite(number)) {
        fmt::format_to(std::back_inserter(out), "{}", number);
      } else {
        out += "null";
      }
      return;
    }
    case FieldType::Bool: {
      // Anything but a non-zero integer, a null included, is shown as false.
      auto* i = std::get_if<std::int64_t>(&value);
      out += i && *i != 0 ? "true" : "false";
      return;
    }
    case FieldType::Json: {
      // The server wrote this text itself as compact JSON when it stored it.
      auto* text = std::get_if<std::string>(&value);
      // Copied without escaping, since escaping would turn the JSON value into a string.
      out += text && !text->empty() ? *text : std::string("null");
      return;
    }
    default:
      if (auto* text = std::get_if<std::string>(&value)) {
        append_json_string(out, *text);
      } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        append_json_string(out, std::to_string(*i));
      } else {
        out += "\"\"";
      }
  }
}

// randombytes_uniform picks each of the 36 characters with equal chance, which a plain remainder
// would not. The id is not checked against existing ones; a caller that needs that must do it, as
// RealtimeHub::connect does.
std::string random_id(std::size_t length) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(length, 'a');
  for (auto& c : id) c = kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))];
  return id;
}

}  // namespace ovex::db
