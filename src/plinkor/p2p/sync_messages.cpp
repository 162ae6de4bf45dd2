/*
 * Turns sync messages into JSON text and back, and gives the text form that an author's signature
 * covers. A message travels as an object with a single key, the variant's tag, over an object
 * holding that variant's fields and, for posts, edits and comments, the author's key and signature
 * beside them. Encoding picks a body_json overload by the variant's type; decoding parses the
 * text, turns the tag into an index and lets read_body check the fields one by one, where the
 * first failure becomes the result. The position in the tag table ties both directions together.
 * Signatures are only carried here, not verified.
 */
#include "plinkor/p2p/sync_messages.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "ipc/arg_reader.h"
#include "plinkor/record_reader.h"

namespace ovex::plinkor {

namespace {

// The order must match the alternatives of SyncMessage: tag_of indexes this table with the
// variant's index, and read_body switches on the same positions. Swapping two entries would send a
// body under another variant's tag.
constexpr std::array<std::string_view, 5> kTags = {"PostCreated", "PostUpdated", "CommentCreated",
                                                   "VoteCast", "NeuralProfileUpdated"};

Json uuid_json(const Uuid& id) {
  return Json(id.to_string());
}

// An absent text is written as null instead of being left out, while an empty string stays a
// string, so the two remain distinct on the wire.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Writes into the variant's own object, next to its fields, which is where read_authorship looks.
// An unsigned message gets neither key, so the reader never meets half a pair from here.
void add_authorship(Json& out, const std::optional<Authorship>& authorship) {
  if (!authorship) return;
  out["author_key"] = key_text(authorship->key);
  out["signature"] = signature_text(authorship->signature);
}

Json body_json(const PostCreated& m) {
  Json out = Json::object();
  out["post"] = to_json(m.post);
  out["author_id"] = uuid_json(m.author_id);
  add_authorship(out, m.authorship);
  return out;
}
// Title and content are present even when unchanged, as null; edited_at is left out when unset,
// which read_post_update takes the same way as null.
Json body_json(const PostUpdated& m) {
  Json changes = Json::object();
  changes["title"] = optional_text(m.changes.title);
  changes["content"] = optional_text(m.changes.content);
  if (m.changes.edited_at) changes["edited_at"] = format_rfc3339(*m.changes.edited_at);
  Json out = Json::object();
  out["post_id"] = uuid_json(m.post_id);
  out["changes"] = std::move(changes);
  add_authorship(out, m.authorship);
  return out;
}
Json body_json(const CommentCreated& m) {
  Json out = Json::object();
  out["comment"] = to_json(m.comment);
  out["author_id"] = uuid_json(m.author_id);
  add_authorship(out, m.authorship);
  return out;
}
// Votes carry no authorship, and neither do neural profiles: nothing is added here, read_body
// looks for none, and signed_form_of has no form for them.
Json body_json(const VoteCast& m) {
  Json out = Json::object();
  out["user_id"] = uuid_json(m.user_id);
  out["target_id"] = uuid_json(m.target_id);
  out["target_type"] = to_json(m.target_type);
  out["value"] = m.value;
  return out;
}
Json body_json(const NeuralProfileUpdated& m) {
  Json out = Json::object();
  out["user_id"] = uuid_json(m.user_id);
  out["interactions"] = to_json(m.interactions);
  return out;
}

// One document, refusing a key repeated within an object and nesting past the
// limit; the reader refuses anything after the value.
Result<Json> parse_document(std::string_view text) {
  return parse_json(text,
                    JsonLimits{.max_depth = SYNC_MESSAGE_MAX_DEPTH, .refuse_duplicate_keys = true});
}

// A variant's fields, from an object (any order, unknown keys skipped) or an
// array of exactly their number. Absent fields come back null.
Result<std::vector<const Json*>> fields_of(const Json& value, std::string_view shape,
                                           std::span<const std::string_view> names,
                                           bool missing_allowed) {
  // The pointers lead into the caller's value, so that value must outlive the result. The names
  // are only read during the call and may be temporaries.
  std::vector<const Json*> out(names.size(), nullptr);
  if (value.is_array()) {
    // The array form needs the exact count even when missing fields are allowed. With two names,
    // one element is reported against the shape "with 2 elements", and three as "fewer elements in
    // array".
    if (value.size() != names.size()) {
      if (value.size() < names.size())
        return fail(ipc::invalid_length(value.size(),
                                        fmt::format("{} with {} elements", shape, names.size())));
      return fail(ipc::invalid_length(value.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return fail(ipc::invalid_type(value, shape));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = value.find(std::string(names[i]));
    if (it != value.end())
      out[i] = &*it;
    else if (!missing_allowed)
      return fail(ipc::missing_field(names[i]));
  }
  return out;
}

// The type is checked first because get_ref throws on a value that is not a string; bad input has
// to come back as an error instead.
Result<Uuid> read_uuid_field(const Json& value) {
  if (!value.is_string()) return fail(ipc::invalid_type(value, "a UUID string"));
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return fail("UUID parsing failed: " + id.error());
  return *id;
}

Result<std::optional<std::string>> read_optional_text(const Json* value) {
  return ipc::ArgReader<std::optional<std::string>>::read(value);
}

// Both texts may be missing, so an empty object passes fields_of with two null pointers, which
// read_optional_text receives as they are.
Result<PostUpdate> read_post_update(const Json& value) {
  static constexpr std::array<std::string_view, 2> names = {"title", "content"};
  auto fields = fields_of(value, "struct PostUpdate", names, true);
  if (!fields) return fail(fields.error());
  PostUpdate update;
  auto title = read_optional_text((*fields)[0]);
  if (!title) return fail(title.error());
  auto content = read_optional_text((*fields)[1]);
  if (!content) return fail(content.error());
  update.title = std::move(*title);
  update.content = std::move(*content);
  // The two-element array form has no room for it.
  const auto edited = value.is_object() ? value.find("edited_at") : value.end();
  if (value.is_object() && edited != value.end() && !edited->is_null()) {
    if (!edited->is_string()) return fail(ipc::invalid_type(*edited, "an RFC 3339 time"));
    auto at = parse_rfc3339(edited->get_ref<const std::string&>());
    if (!at) return fail(at.error());
    update.edited_at = *at;
  }
  return update;
}

// The author's key and signature of a variant's object form: both or
// neither; null stands for absent.
Result<std::optional<Authorship>> read_authorship(const Json& value) {
  // The array form has no place for a key and signature, so a body sent that way always decodes as
  // unsigned.
  if (!value.is_object()) return std::optional<Authorship>{};
  const auto key = value.find("author_key");
  const auto signature = value.find("signature");
  // Null is folded into absent before the pair is compared: a null key with no signature is simply
  // unsigned, while a null key with a real signature is an error.
  const bool has_key = key != value.end() && !key->is_null();
  const bool has_signature = signature != value.end() && !signature->is_null();
  if (!has_key && !has_signature) return std::optional<Authorship>{};
  if (!has_key || !has_signature) return fail("author_key and signature go together");
  if (!key->is_string()) return fail(ipc::invalid_type(*key, "a Base64 key"));
  if (!signature->is_string()) return fail(ipc::invalid_type(*signature, "a Base64 signature"));
  auto read_key = read_key_text(key->get_ref<const std::string&>());
  if (!read_key) return fail(read_key.error());
  auto read_signature = read_signature_text(signature->get_ref<const std::string&>());
  if (!read_signature) return fail(read_signature.error());
  return std::optional<Authorship>(Authorship{*read_key, *read_signature});
}

std::string shape_of(std::string_view tag) {
  return fmt::format("struct variant SyncMessage::{}", tag);
}

// Missing fields are refused here, so on success every pointer is set, in the order of the names.
// That is what lets read_body dereference them without a check.
template <std::size_t N>
Result<std::vector<const Json*>> variant_fields(const Json& value, std::string_view tag,
                                                const std::array<std::string_view, N>& names) {
  return fields_of(value, shape_of(tag), names, false);
}

// Declares var in the enclosing scope and returns from the enclosing function on failure, so each
// case needs its own braces. Commas in expr must sit inside parentheses, or the preprocessor would
// count them as further arguments.
#define OVEX_TRY(var, expr) \
  auto var = (expr);        \
  if (!var) return fail(std::move(var).error())

// The tag must be an index into kTags as found by decode_sync_message; the default branch stands
// for the last one, 4. Names are listed in the order the array form uses, so reordering them
// changes which element is read as which field.
Result<SyncMessage> read_body(std::size_t tag, const Json& value) {
  switch (tag) {
    case 0: {
      OVEX_TRY(
          f, variant_fields(value, kTags[0], std::array<std::string_view, 2>{"post", "author_id"}));
      OVEX_TRY(post, read_post(*(*f)[0]));
      OVEX_TRY(author, read_uuid_field(*(*f)[1]));
      OVEX_TRY(authorship, read_authorship(value));
      return SyncMessage(PostCreated{std::move(*post), *author, *authorship});
    }
    case 1: {
      OVEX_TRY(f, variant_fields(value, kTags[1],
                                 std::array<std::string_view, 2>{"post_id", "changes"}));
      OVEX_TRY(id, read_uuid_field(*(*f)[0]));
      OVEX_TRY(changes, read_post_update(*(*f)[1]));
      OVEX_TRY(authorship, read_authorship(value));
      return SyncMessage(PostUpdated{*id, std::move(*changes), *authorship});
    }
    case 2: {
      OVEX_TRY(f, variant_fields(value, kTags[2],
                                 std::array<std::string_view, 2>{"comment", "author_id"}));
      OVEX_TRY(comment, read_comment(*(*f)[0]));
      OVEX_TRY(author, read_uuid_field(*(*f)[1]));
      OVEX_TRY(authorship, read_authorship(value));
      return SyncMessage(CommentCreated{std::move(*comment), *author, *authorship});
    }
    case 3: {
      OVEX_TRY(f, variant_fields(value, kTags[3],
                                 std::array<std::string_view, 4>{"user_id", "target_id",
                                                                 "target_type", "value"}));
      OVEX_TRY(user, read_uuid_field(*(*f)[0]));
      OVEX_TRY(target, read_uuid_field(*(*f)[1]));
      OVEX_TRY(kind, read_vote_target(*(*f)[2]));
      // Read straight into eight signed bits, the width that bounds what a vote can carry in this
      // message.
      OVEX_TRY(vote, ipc::IntegerReader<std::int8_t>::read((*f)[3]));
      return SyncMessage(VoteCast{*user, *target, *kind, *vote});
    }
    default: {
      OVEX_TRY(f, variant_fields(value, kTags[4],
                                 std::array<std::string_view, 2>{"user_id", "interactions"}));
      OVEX_TRY(user, read_uuid_field(*(*f)[0]));
      OVEX_TRY(interactions, read_interactions(*(*f)[1]));
      return SyncMessage(NeuralProfileUpdated{*user, std::move(*interactions)});
    }
  }
}

#undef OVEX_TRY

}  // namespace

std::string_view tag_of(const SyncMessage& message) {
  return kTags[message.index()];
}

Result<std::string> encode_sync_message(const SyncMessage& message) {
  Json document = Json::object();
  document[std::string(tag_of(message))] =
      std::visit([](const auto& m) { return body_json(m); }, message);
  // dump throws when a string is not valid UTF-8, which text inside a record could cause; the
  // exception becomes an error result.
  try {
    return document.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// The parsed document stays alive until read_body returns, as the tag and all field pointers refer
// into it.
Result<SyncMessage> decode_sync_message(std::string_view bytes) {
  auto document = parse_document(bytes);
  if (!document) return fail(document.error());
  const Json& value = *document;
  auto tag_index = [](const std::string& tag) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < kTags.size(); ++i)
      if (kTags[i] == tag) return i;
    return std::nullopt;
  };
  // No variant goes without a body, so a bare string always fails. "PostCreated" is told that a
  // struct variant was expected, and an unlisted word is reported as an unknown variant.
  if (value.is_string()) {
    const auto& tag = value.get_ref<const std::string&>();
    auto index = tag_index(tag);
    if (!index) return fail(ipc::unknown_variant(tag, kTags));
    return fail("invalid type: unit variant, expected " + shape_of(tag));
  }
  if (!value.is_object()) return fail(ipc::invalid_type(value, "enum SyncMessage"));
  // Guards the use of begin() below, which needs an entry. As repeated keys are refused in
  // parsing, a size of one also means the text held one tag, not two equal ones collapsed.
  if (value.size() != 1) return fail(ipc::invalid_value(value, "map with a single key"));
  const std::string& tag = value.begin().key();
  auto index = tag_index(tag);
  if (!index) return fail(ipc::unknown_variant(tag, kTags));
  return read_body(*index, value.begin().value());
}

// Built from the decoded record, not from the received text, so the key order of the JSON does not
// affect it. An edit's form takes in the post's id, which binds the changes to that post. Nothing
// is returned for variants that are not signed.
std::optional<std::string> signed_form_of(const SyncMessage& message) {
  if (const auto* m = std::get_if<PostCreated>(&message)) return signed_form(m->post);
  if (const auto* m = std::get_if<CommentCreated>(&message)) return signed_form(m->comment);
  if (const auto* m = std::get_if<PostUpdated>(&message))
    return signed_edit_form(m->post_id, m->changes.title, m->changes.content, m->changes.edited_at);
  return std::nullopt;
}

// The {:?} format quotes and escapes the text, so a line break in a title does not split the
// output. A title of hi without content gives PostUpdate { title: Some("hi"), content: None }.
std::string debug_text(const PostUpdate& update) {
  auto show = [](const std::optional<std::string>& text) {
    return text ? fmt::format("Some({:?})", *text) : std::string("None");
  };
  return fmt::format("PostUpdate {{ title: {}, content: {} }}", show(update.title),
                     show(update.content));
}

std::string debug_text(const SyncMessage& message) {
  // One overload per alternative and no catch-all, so a variant added to SyncMessage fails to
  // compile until it gets its text here.
  struct Visitor {
    std::string operator()(const PostCreated& m) const {
      return fmt::format("PostCreated {{ post: {}, author_id: {} }}", dump(to_json(m.post)),
                         m.author_id.to_string());
    }
    std::string operator()(const PostUpdated& m) const {
      return fmt::format("PostUpdated {{ post_id: {}, changes: {} }}", m.post_id.to_string(),
                         debug_text(m.changes));
    }
    std::string operator()(const CommentCreated& m) const {
      return fmt::format("CommentCreated {{ comment: {}, author_id: {} }}",
                         dump(to_json(m.comment)), m.author_id.to_string());
    }
    std::string operator()(const VoteCast& m) const {
      return fmt::format("VoteCast {{ user_id: {}, target_id: {}, target_type: {}, value: {} }}",
                         m.user_id.to_string(), m.target_id.to_string(), debug_name(m.target_type),
                         m.value);
    }
    std::string operator()(const NeuralProfileUpdated& m) const {
      return fmt::format("NeuralProfileUpdated {{ user_id: {}, interactions: {} }}",
                         m.user_id.to_string(), dump(to_json(m.interactions)));
    }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace ovex::plinkor
