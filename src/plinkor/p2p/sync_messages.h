#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"
#include "plinkor/authorship.h"
#include "plinkor/models.h"

// What community peers tell each other, as one JSON document per OxmIP message.
namespace ovex::plinkor {

struct PostUpdate {
  std::optional<std::string> title;
  std::optional<std::string> content;
  // When the author made the edit: the edit's version, which must pass the
  // post's. Sent as "edited_at" (RFC 3339) only when present, so readers that
  // do not know it skip it; an edit without it is not applied.
  std::optional<Timestamp> edited_at;
  bool operator==(const PostUpdate&) const = default;
};

// A post, an edit and a comment carry their author's key and signature
// ("author_key" and "signature", Base64, beside the other fields of the
// object form) when the author signed them; readers that do not know the two
// keys skip them, and the array form has no room for them.
struct PostCreated {
  Post post;
  Uuid author_id;
  std::optional<Authorship> authorship;
};
struct PostUpdated {
  Uuid post_id;
  PostUpdate changes;
  std::optional<Authorship> authorship;
};
struct CommentCreated {
  Comment comment;
  Uuid author_id;
  std::optional<Authorship> authorship;
};
struct VoteCast {
  Uuid user_id;
  Uuid target_id;
  VoteTarget target_type = VoteTarget::Post;
  std::int8_t value = 0;
};
struct NeuralProfileUpdated {
  Uuid user_id;
  std::vector<Interaction> interactions;
};

using SyncMessage =
    std::variant<PostCreated, PostUpdated, CommentCreated, VoteCast, NeuralProfileUpdated>;

// Documents nested deeper than this are refused before any field is read.
inline constexpr int SYNC_MESSAGE_MAX_DEPTH = 128;

// Compact JSON, externally tagged: {"VoteCast":{"user_id":...}}. Fails only when
// an embedded text cannot be written (invalid UTF-8), with the writer's text.
Result<std::string> encode_sync_message(const SyncMessage& message);

// Exactly one object with one known tag; its value an object (fields in any
// order, unknown keys skipped, none repeated or missing) or an array of exactly
// the variant's fields in order. A key repeated anywhere is refused.
Result<SyncMessage> decode_sync_message(std::string_view bytes);

// What the author of the message's record signs: the record's signed form
// (an edit's form for PostUpdated); none for votes and profiles.
std::optional<std::string> signed_form_of(const SyncMessage& message);

// For debug log lines only.
std::string debug_text(const PostUpdate& update);
std::string debug_text(const SyncMessage& message);
std::string_view tag_of(const SyncMessage& message);

}  // namespace ovex::plinkor
