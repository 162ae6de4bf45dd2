/*
 * Turns JSON into community records and enums, or into an error text for the first thing that does
 * not fit. The read_ functions take a parsed value; the parse_ functions take text, parse it
 * strictly, run the same readers and add a position to their errors. For a record, read_fields
 * walks its table from record_fields.h: read_record matches keys or positions to an index, and the
 * index leads to the member, whose type picks the read_field overload. A failed read returns no
 * partly filled record.
 */
#include "plinkor/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "ipc/arg_reader.h"
#include "plinkor/record_fields.h"

namespace ovex::plinkor {

namespace {

using ipc::invalid_length;
using ipc::invalid_type;
using ipc::invalid_value;
using ipc::missing_field;
using ipc::unknown_variant;

// Where a record read from text stopped short of its fields, serde-style readers
// blame the end of the value; values read from arguments have no text to point into.
enum class Source { Value, Text };

// What read_record needs to know of a field, without its member type, so that fields of different
// types fit in one plain array.
struct Field {
  std::string_view name;
  bool required;
};

// Visits the fields that are present (object members in the order they appear, or
// array elements in field order), then names the first required field that is
// missing, so that a bad value is reported before an absent one.
template <class Assign>
Result<void> read_record(const Json& value, std::string_view record, std::span<const Field> fields,
                         Source source, Assign&& assign) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // An array may not stop early, even before optional fields: three elements for a record of
      // four fill fields 0 to 2, then fail with length 3.
      if (i >= value.size())
        return fail(
            invalid_length(i, fmt::format("struct {} with {} elements", record, fields.size())));
      if (auto ok = assign(i, value[i]); !ok) return ok;
    }
    // Checked after the loop, so a bad element is reported before a surplus one.
    if (value.size() > fields.size()) {
      if (source == Source::Text) return fail("trailing characters");
      return fail(invalid_length(value.size(), "fewer elements in array"));
    }
    return {};
  }
  if (!value.is_object()) return fail(invalid_type(value, fmt::format("struct {}", record)));
  std::vector<bool> seen(fields.size(), false);
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A key that matches no field runs through the inner loop and is skipped without an error.
      if (fields[i].name != it.key()) continue;
      // Marked even if the value is null, so a required field given as null fails in its type's
      // reader, not as a missing field.
      seen[i] = true;
      if (auto ok = assign(i, it.value()); !ok) return ok;
      break;
    }
  }
  // With several required fields missing, the one that comes first in the table is named, whatever
  // the order of the keys.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].name));
  return {};
}

// The position of a name becomes the enumerator's value, so the names must stand in the order of
// the enum, whose values must run from 0 without gaps. A variant N may be written as the string
// "N" or as {"N":null}.
template <class E, std::size_t N>
Result<E> read_enum(const Json& value, const std::string_view (&names)[N]) {
  const std::span<const std::string_view> all(names, N);
  auto by_name = [&](const std::string& text) -> Result<E> {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == text) return static_cast<E>(i);
    return fail(unknown_variant(text, all));
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // This also refuses the empty object, so begin() below is valid.
    if (value.size() != 1) return fail(invalid_value(value, "map with a single key"));
    auto variant = by_name(value.begin().key());
    if (!variant) return variant;
    // The name is checked first, so an unknown variant is reported before a payload that is not
    // null.
    if (!value.begin().value().is_null()) return fail(invalid_type(value.begin().value(), "unit"));
    return variant;
  }
  return fail(invalid_type(value, "string or map"));
}

// Timestamps are held as signed 64-bit nanoseconds since 1970, which spans the
// years 1678 to 2261; a text outside that span would wrap around silently.
bool representable_year(std::string_view text) {
  if (text.size() < 4) return true;  // the parser reports the short text itself
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Not a year in digits: let through, so that the parser reports the malformed text instead of
    // a range error.
    if (text[i] < '0' || text[i] > '9') return true;
    year = year * 10 + (text[i] - '0');
  }
  // Only whole years pass. The 64-bit span begins during 1677 and ends during 2262, so dates in
  // those two years are refused even where they would fit.
  return year >= 1678 && year <= 2261;
}

// The parser's reason is kept behind a fixed prefix, so the caller sees why the text was refused.
Result<Uuid> read_uuid(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a UUID string"));
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return fail("UUID parsing failed: " + id.error());
  return *id;
}

// Only a string is read; a number gets the type error. The year is checked before parsing because
// an overflow would not show in the parsed result.
Result<Timestamp> read_timestamp(const Json& value) {
  if (!value.is_string())
    return fail(invalid_type(value, "a formatted date and time string or a unix timestamp"));
  const auto& text = value.get_ref<const std::string&>();
  if (!representable_year(text)) return fail("input is out of range");
  return parse_rfc3339(text);
}

Result<std::string> read_text(const Json& value) {
  return ipc::ArgReader<std::string>::read(&value);
}

template <class Int>
Result<Int> read_int(const Json& value) {
  return ipc::IntegerReader<Int>::read(&value);
}

// Null and a missing key both mean "absent"; anything else must read as T.
template <class T, class Reader>
Result<void> assign_optional(std::optional<T>& slot, const Json& value, Reader reader) {
  if (value.is_null()) {
    // Clears a value the slot may already hold, so null means absent whatever was there before.
    slot.reset();
    return {};
  }
  auto read = reader(value);
  if (!read) return fail(read.error());
  slot = std::move(*read);
  return {};
}

// The slot is written only after a successful read; on an error it keeps its old value.
template <class T, class Reader>
Result<void> assign(T& slot, const Json& value, Reader reader) {
  auto read = reader(value);
  if (!read) return fail(read.error());
  slot = std::move(*read);
  return {};
}

Result<std::vector<float>> read_f32_list(const Json& value) {
  return ipc::ArgReader<std::vector<float>>::read(&value);
}

// Bytes are a JSON array of numbers, such as [0, 17, 255], not a string. The first element that
// does not read as an 8-bit unsigned integer fails the whole list.
Result<std::vector<std::uint8_t>> read_bytes(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto byte = read_int<std::uint8_t>(element);
    if (!byte) return fail(byte.error());
    out.push_back(*byte);
  }
  return out;
}

Result<bool> read_flag(const Json& value) {
  return ipc::ArgReader<bool>::read(&value);
}

// One member read from its JSON form; null leaves an optional one absent.
Result<void> read_field(Uuid& slot, const Json& value) {
  return assign(slot, value, read_uuid);
}
Result<void> read_field(std::string& slot, const Json& value) {
  return assign(slot, value, read_text);
}
Result<void> read_field(std::int32_t& slot, const Json& value) {
  return assign(slot, value, read_int<std::int32_t>);
}
Result<void> read_field(std::int8_t& slot, const Json& value) {
  return assign(slot, value, read_int<std::int8_t>);
}
Result<void> read_field(std::uint64_t& slot, const Json& value) {
  return assign(slot, value, read_int<std::uint64_t>);
}
Result<void> read_field(bool& slot, const Json& value) {
  return assign(slot, value, read_flag);
}
Result<void> read_field(Timestamp& slot, const Json& value) {
  return assign(slot, value, read_timestamp);
}
// The enum readers are defined further down, outside the unnamed namespace, since they are also
// called directly with a value.
Result<void> read_field(PostType& slot, const Json& value) {
  return assign(slot, value, read_post_type);
}
Result<void> read_field(VoteTarget& slot, const Json& value) {
  return assign(slot, value, read_vote_target);
}
Result<void> read_field(InteractionType& slot, const Json& value) {
  return assign(slot, value, read_interaction_type);
}
Result<void> read_field(std::vector<float>& slot, const Json& value) {
  return assign(slot, value, read_f32_list);
}
Result<void> read_field(std::vector<std::uint8_t>& slot, const Json& value) {
  return assign(slot, value, read_bytes);
}
// Unwraps the optional and goes back to the overload for T, so a type needs only its plain
// overload to work in both forms. Overloads for built-in and standard types must be declared above
// this template: argument-dependent lookup would not find later ones.
template <class T>
Result<void> read_field(std::optional<T>& slot, const Json& value) {
  return assign_optional(slot, value, [](const Json& v) -> Result<T> {
    T read{};
    if (auto ok = read_field(read, v); !ok) return fail(ok.error());
    return read;
  });
}

// A record read field by field from its list (see read_record).
template <class Record, class... Members>
Result<Record> read_fields(const Json& value, const RecordFields<Record, Members...>& list,
                           Source source) {
  // Flattens the typed entries into names and required flags: a member of type
  // std::optional<std::string> gives required = false, a plain std::string gives true.
  const std::array<Field, sizeof...(Members)> table = std::apply(
      [](const auto&... field) {
        return std::array<Field, sizeof...(Members)>{
            Field{field.name, !kIsOptional<typename std::decay_t<decltype(field)>::Type>}...};
      },
      list.fields);
  // Fields left out of an object keep what this default construction gives them, which for an
  // optional is empty.
  Record record;
  auto ok = read_record(
      value, list.record, table, source, [&](std::size_t index, const Json& v) -> Result<void> {
        Result<void> read;
        std::size_t at = 0;
        // Turns the run-time index into a typed member: the fold visits the entries in order while
        // `at` counts up, and only the entry where both are equal is read. For a comment, index 2
        // skips id and post_id and reads parent_id.
        std::apply(
            [&](const auto&... field) {
              ((at++ == index ? (read = read_field(record.*field.member, v), 0) : 0), ...);
            },
            list.fields);
        return read;
      });
  // Checked before the record is handed out, because fields read before the error are already set
  // in it.
  if (!ok) return fail(ok.error());
  return record;
}

// The source is passed in, since the same list serves values and text and only the message about
// surplus elements differs.
Result<Interaction> read_interaction_from(const Json& value, Source source) {
  return read_fields(value, record_fields::kInteraction, source);
}

Result<std::vector<Interaction>> read_interactions_from(const Json& value, Source source) {
  // Checked first, because iterating over a JSON object would visit its member values as if they
  // were list elements.
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<Interaction> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // One bad element fails the whole list; an empty array gives an empty list.
    auto interaction = read_interaction_from(element, source);
    if (!interaction) return fail(interaction.error());
    out.push_back(std::move(*interaction));
  }
  return out;
}

// A peer's text: parsed strictly (a key repeated inside one object is refused),
// then read as a value; a reader's own message gains the position where the
// value ends, the JSON library's messages already carry theirs.
Result<Json> parse_strict(std::string_view text) {
  return parse_json(text, JsonLimits{.refuse_duplicate_keys = true});
}

std::string position_suffix(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  // One past the last character, so that on the first line `end` is itself the column; text of
  // white space alone gives 0.
  end = end == std::string_view::npos ? 0 : end + 1;
  std::size_t line = 1 + std::count(text.begin(), text.begin() + end, '\n');
  // Searches backwards from the value's last character, so line breaks after the value do not
  // count.
  std::size_t line_start = text.rfind('\n', end == 0 ? 0 : end - 1);
  std::size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
  return fmt::format(" at line {} column {}", line, column);
}

template <class T, class Reader>
Result<T> parse_with(std::string_view text, Reader reader) {
  auto json = parse_strict(text);
  if (!json) return fail(json.error());
  auto value = reader(*json);
  // The position is the end of the whole value, not the place of the field that failed.
  if (!value) return fail(value.error() + position_suffix(text));
  return value;
}

}  // namespace

// Takes the string and the single-key object form alike, as the other enum readers do through
// read_enum.
Result<PostType> read_post_type(const Json& value) {
  return read_enum<PostType>(value, kPostTypeNames);
}
Result<VoteTarget> read_vote_target(const Json& value) {
  return read_enum<VoteTarget>(value, kVoteTargetNames);
}
Result<FeedAlgorithm> read_feed_algorithm(const Json& value) {
  return read_enum<FeedAlgorithm>(value, kFeedAlgorithmNames);
}
Result<InteractionType> read_interaction_type(const Json& value) {
  return read_enum<InteractionType>(value, kInteractionTypeNames);
}

// Source::Value makes an array with too many elements fail with its length; parse_post reports
// trailing characters for the same array.
Result<Post> read_post(const Json& value) {
  return read_fields(value, record_fields::kPost, Source::Value);
}
Result<Comment> read_comment(const Json& value) {
  return read_fields(value, record_fields::kComment, Source::Value);
}
Result<Interaction> read_interaction(const Json& value) {
  return read_interaction_from(value, Source::Value);
}
// An error from an element is passed on as it is, without the element's index.
Result<std::vector<Interaction>> read_interactions(const Json& value) {
  return read_interactions_from(value, Source::Value);
}

Result<User> read_user(const Json& value) {
  return read_fields(value, record_fields::kUser, Source::Value);
}
Result<Community> read_community(const Json& value) {
  return read_fields(value, record_fields::kCommunity, Source::Value);
}
Result<VoteRecord> read_vote_record(const Json& value) {
  return read_fields(value, record_fields::kVoteRecord, Source::Value);
}
Result<Membership> read_membership(const Json& value) {
  return read_fields(value, record_fields::kMembership, Source::Value);
}

// The requests follow the same rules as stored records: unknown keys are skipped, and a missing
// required field fails.
Result<CreatePostRequest> read_create_post_request(const Json& value) {
  return read_fields(value, record_fields::kCreatePostRequest, Source::Value);
}
Result<CreateCommentRequest> read_create_comment_request(const Json& value) {
  return read_fields(value, record_fields::kCreateCommentRequest, Source::Value);
}
Result<CreateCommunityRequest> read_create_community_request(const Json& value) {
  return read_fields(value, record_fields::kCreateCommunityRequest, Source::Value);
}

// Goes to read_fields directly instead of through read_post, because that one fixes the source as
// Value.
Result<Post> parse_post(std::string_view text) {
  return parse_with<Post>(
      text, [](const Json& v) { return read_fields(v, record_fields::kPost, Source::Text); });
}
Result<Comment> parse_comment(std::string_view text) {
  return parse_with<Comment>(
      text, [](const Json& v) { return read_fields(v, record_fields::kComment, Source::Text); });
}
Result<Interaction> parse_interaction(std::string_view text) {
  return parse_with<Interaction>(
      text, [](const Json& v) { return read_interaction_from(v, Source::Text); });
}
// The position added to an error is the end of the whole list, even when an early element is at
// fault.
Result<std::vector<Interaction>> parse_interactions(std::string_view text) {
  return parse_with<std::vector<Interaction>>(
      text, [](const Json& v) { return read_interactions_from(v, Source::Text); });
}
// No source is needed here, as read_enum words its errors the same way for text and values. The
// text must be JSON, so a bare name without its quotes is refused by the parser.
Result<PostType> parse_post_type(std::string_view text) {
  return parse_with<PostType>(text, read_post_type);
}
Result<VoteTarget> parse_vote_target(std::string_view text) {
  return parse_with<VoteTarget>(text, read_vote_target);
}
Result<InteractionType> parse_interaction_type(std::string_view text) {
  return parse_with<InteractionType>(text, read_interaction_type);
}

}  // namespace ovex::plinkor
