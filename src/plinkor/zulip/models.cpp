/*
 * Turns JSON answers into typed records, and reactions, streams and messages back into JSON. The
 * body is parsed under limits into a tree; then a describe overload names a record's keys and
 * hands each field to a visitor, which is Reader when filling a record and Writer when emitting
 * one. Nested lists recurse through the same overloads. The first failure ends the reading and
 * becomes the error of the whole answer, so no partly filled record gets out. Keys that no
 * describe names are ignored.
 */
#include "plinkor/zulip/models.h"

#include <fmt/format.h>

#include <concepts>
#include <limits>

namespace ovex::plinkor::zulip {

namespace {

// Deeper nesting than this is no Zulip answer; refusing it keeps a hostile
// server from making us build (and later tear down) an enormous tree.
constexpr int kMaxDepth = 128;

// A key given twice has no one meaning (`{"id":1,"id":2}`), so such an answer
// is refused rather than read by whichever copy the parser keeps.
Result<SortedJson> parse_body(std::string_view body) {
  return parse_json<SortedJson>(body,
                                JsonLimits{.max_depth = kMaxDepth, .refuse_duplicate_keys = true});
}

// Says what a missing key does: Required makes it an error, Optional leaves the field at its
// default. A key that is present is type-checked either way.
enum class Need { Required, Optional };

// Each record lists its keys once, in page order; the reader and the writer
// below walk that same list. R is the record, const when writing.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <class R, class V>
requires RecordOf<R, ZulipReaction>
void describe(R& r, V& v) {
  v.text("emoji_name", r.emoji_name);
  v.text("emoji_code", r.emoji_code);
  v.text("reaction_type", r.reaction_type);
  v.integer("user_id", r.user_id);
}

template <class R, class V>
requires RecordOf<R, ZulipStream>
void describe(R& s, V& v) {
  v.integer("stream_id", s.stream_id);
  v.text("name", s.name);
  v.text("description", s.description);
  v.flag("invite_only", s.invite_only);
  v.flag("is_web_public", s.is_web_public);
  v.optional_integer("date_created", s.date_created);
  v.optional_integer("first_message_id", s.first_message_id);
  v.flag("is_announcement_only", s.is_announcement_only);
}

template <class R, class V>
requires RecordOf<R, ZulipMessage>
void describe(R& m, V& v) {
  v.integer("id", m.id);
  v.integer("sender_id", m.sender_id);
  v.text("sender_full_name", m.sender_full_name);
  v.text("sender_email", m.sender_email);
  v.integer("timestamp", m.timestamp);
  v.text("content", m.content);
  v.text("subject", m.subject);
  v.text("type", m.type);
  v.optional_integer("stream_id", m.stream_id);
  // A message without this key reads as having no reactions; Writer ignores the Need and emits an
  // empty array.
  v.list("reactions", m.reactions, Need::Optional);
}

// The response records are taken as plain non-const references because only Reader visits them;
// Writer::write passes a const record, which would not match.
template <class V>
void describe(GetStreamsResponse& r, V& v) {
  v.text("result", r.result);
  v.list("streams", r.streams, Need::Required);
}

template <class V>
void describe(GetMessagesResponse& r, V& v) {
  v.text("result", r.result);
  v.list("messages", r.messages, Need::Required);
}

template <class V>
void describe(SendMessageResponse& r, V& v) {
  v.integer("id", r.id);
  v.text("msg", r.msg);
  v.text("result", r.result);
}

// Reads the listed keys of one object, keeping the first failure; once one key
// has failed the rest are skipped.
class Reader {
 public:
  explicit Reader(const SortedJson& object) : object_(object) {
    // find() returns null once an error is set, so a non-object keeps this message instead of
    // ending with a `missing field` one.
    if (!object.is_object()) error_ = "invalid type: expected a struct";
  }

  template <class T>
  static Result<T> read(const SortedJson& value) {
    T record{};
    Reader reader(value);
    describe(record, reader);
    if (reader.error_) return fail(std::move(*reader.error_));
    return record;
  }

  void text(std::string_view key, std::string& out) {
    const SortedJson* value = find(key, Need::Required);
    if (!value) return;
    if (!value->is_string()) return wrong_type(key, "a string");
    out = value->get<std::string>();
  }

  void integer(std::string_view key, std::int64_t& out) {
    const SortedJson* value = find(key, Need::Required);
    if (!value) return;
    if (auto read = as_i64(*value))
      out = *read;
    else
      wrong_type(key, "i64");
  }

  // Null reads as absent, like a missing key.
  void optional_integer(std::string_view key, std::optional<std::int64_t>& out) {
    const SortedJson* value = find(key, Need::Optional);
    if (!value || value->is_null()) return;
    if (auto read = as_i64(*value))
      out = *read;
    else
      wrong_type(key, "i64");
  }

  // A missing flag keeps the record's default (false).
  void flag(std::string_view key, bool& out) {
    // Unlike optional_integer, null is not taken as absent here: `"invite_only": null` fails with
    // a type error.
    const SortedJson* value = find(key, Need::Optional);
    if (!value) return;
    if (!value->is_boolean()) return wrong_type(key, "a boolean");
    out = value->get<bool>();
  }

  template <class T>
  void list(std::string_view key, std::vector<T>& out, Need need) {
    const SortedJson* value = find(key, need);
    if (!value) return;
    if (!value->is_array()) return wrong_type(key, "a sequence");
    out.reserve(value->size());
    for (const auto& element : *value) {
      // Each element gets its own Reader, and its error is passed up unchanged, without the list's
      // key or the index. For example, `{"result":"success","streams":[{"stream_id":"7"}]}` fails
      // with "invalid type for field `stream_id`, expected i64".
      auto item = read<T>(element);
      if (!item) {
        error_ = std::move(item.error());
        return;
      }
      out.push_back(std::move(*item));
    }
  }

 private:
  static std::optional<std::int64_t> as_i64(const SortedJson& value) {
    // This test must come first, since is_number_integer() is also true for unsigned values.
    // 9223372036854775807 is accepted, while 9223372036854775808 is refused rather than wrapping
    // to a negative number. A float such as 5.0 passes neither test and is refused too.
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
  }

  const SortedJson* find(std::string_view key, Need need) {
    if (error_) return nullptr;
    auto it = object_.find(key);
    // The pointer leads into the parsed tree, so it is good only while that tree lives unchanged.
    if (it != object_.end()) return &*it;
    if (need == Need::Required) error_ = fmt::format("missing field `{}`", key);
    return nullptr;
  }

  void wrong_type(std::string_view key, std::string_view expected) {
    error_ = fmt::format("invalid type for field `{}`, expected {}", key, expected);
  }

  const SortedJson& object_;
  std::optional<std::string> error_;
};

// Counterpart of Reader: its methods share Reader's names and argument order, so that one describe
// can drive both. A new kind of field in a record that is also written needs a method in each
// class.
class Writer {
 public:
  template <class T>
  static Json write(const T& record) {
    Writer writer;
    describe(record, writer);
    // A member is not moved implicitly on return; without std::move the whole tree would be
    // copied.
    return std::move(writer.out_);
  }

  void text(std::string_view key, const std::string& value) { out_[std::string(key)] = value; }
  void integer(std::string_view key, std::int64_t value) { out_[std::string(key)] = value; }
  void optional_integer(std::string_view key, const std::optional<std::int64_t>& value) {
    // An empty optional is written as null rather than left out; Reader takes null as absent, so
    // the value survives a round trip.
    out_[std::string(key)] = value ? Json(*value) : Json(nullptr);
  }
  void flag(std::string_view key, bool value) { out_[std::string(key)] = value; }
  template <class T>
  void list(std::string_view key, const std::vector<T>& values, Need) {
    Json items = Json::array();
    for (const auto& value : values) items.push_back(write(value));
    out_[std::string(key)] = std::move(items);
  }

 private:
  Json out_ = Json::object();
};

template <class T>
Result<T> read_whole(std::string_view body) {
  // The tree must outlive the Reader, which holds a reference to it; the finished record owns
  // copies of its values and needs the tree no longer.
  auto json = parse_body(body);
  if (!json) return fail(std::move(json.error()));
  return Reader::read<T>(*json);
}

}  // namespace

Json to_json(const ZulipReaction& reaction) {
  return Writer::write(reaction);
}
Json to_json(const ZulipStream& stream) {
  return Writer::write(stream);
}
Json to_json(const ZulipMessage& message) {
  return Writer::write(message);
}

// Accepts any JSON value, not just objects, and checks no fields; the depth and duplicate-key
// limits still apply.
template <>
Result<SortedJson> read_response<SortedJson>(std::string_view body) {
  return parse_body(body);
}

template <>
Result<GetStreamsResponse> read_response<GetStreamsResponse>(std::string_view body) {
  return read_whole<GetStreamsResponse>(body);
}

template <>
Result<GetMessagesResponse> read_response<GetMessagesResponse>(std::string_view body) {
  return read_whole<GetMessagesResponse>(body);
}

template <>
Result<SendMessageResponse> read_response<SendMessageResponse>(std::string_view body) {
  return read_whole<SendMessageResponse>(body);
}

}  // namespace ovex::plinkor::zulip
