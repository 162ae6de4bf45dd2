#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "core/time.h"
#include "db/api_error.h"

namespace ovex::db {

enum class FieldType { Text, Number, Bool, Date, Json, Select };

std::string_view field_type_name(FieldType type);
std::optional<FieldType> parse_field_type(std::string_view name);

struct Field {
  std::string id;
  std::string name;
  FieldType type = FieldType::Text;
  bool required = false;
  std::vector<std::string> values;  // the allowed values of a select field
};

struct IndexColumn {
  std::string name;
  bool descending = false;
};

// An index exactly as the client wrote it (`text`) and as we understood it; the
// SQL that builds it is always written by the server from the parsed parts.
struct IndexSpec {
  std::string name;
  bool unique = false;
  std::vector<IndexColumn> columns;
  std::string text;
};

// A column that a filter or sort may name: its SQL (an identifier quoted by
// the server, taken from the schema, never from the request) and its type.
struct ColumnRef {
  std::string sql;
  FieldType type;
};

inline constexpr std::array<std::string_view, 5> kRuleNames = {"listRule", "viewRule", "createRule",
                                                               "updateRule", "deleteRule"};

struct Collection {
  std::string id;
  std::string name;
  std::string type = "base";
  std::vector<Field> fields;  // the collection's own fields, without id/created/updated
  std::vector<IndexSpec> indexes;
  std::array<std::optional<std::string>, 5> rules;
  std::string created;
  std::string updated;

  const Field* field(std::string_view field_name) const;
  // Any name a filter, sort or index may use: the own fields plus id, created, updated.
  std::optional<ColumnRef> column(std::string_view column_name) const;
  std::string table() const;  // quoted table name
};

// Letters, digits and "_", not starting with a digit, at most `max` bytes.
bool is_identifier(std::string_view text, std::size_t max = 64);

// Reads the body of a create request (or a stored definition). Validation
// faults come back as 400 with one data entry per offending key.
ApiResult<Collection> parse_collection(const Json& body);
Json collection_json(const Collection& collection);

// Accepts only "CREATE [UNIQUE] INDEX name ON collection (column [ASC|DESC], ...)"
// with names checked against the collection.
Result<IndexSpec> parse_index(std::string_view text, const Collection& collection);

// Date-times are kept as "YYYY-MM-DD HH:MM:SS.mmmZ" (UTC) so that text order is
// time order; an empty text means no date.
std::string format_db_date(MillisTimestamp t);
std::string format_db_date(Timestamp t);
std::optional<std::string> normalize_date(std::string_view text);

// Turns a JSON value from a request into the stored value of the field, or a
// field error ({code, message}).
Result<sqlite::Value, Json> coerce_value(const Field& field, const Json& input);
bool is_blank(const Field& field, const sqlite::Value& value);
sqlite::Value default_value(FieldType type);
// JSON text of a stored value as the API shows it, appended to `out`.
void append_stored_json(std::string& out, FieldType type, const sqlite::Value& value);
void append_json_string(std::string& out, std::string_view text);

std::string random_id(std::size_t length = 15);

}  // namespace ovex::db
