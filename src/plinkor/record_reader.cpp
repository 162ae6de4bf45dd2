#include "plinkor/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>

#include "ipc/arg_reader.h"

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
      if (i >= value.size())
        return fail(
            invalid_length(i, fmt::format("struct {} with {} elements", record, fields.size())));
      if (auto ok = assign(i, value[i]); !ok) return ok;
    }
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
      if (fields[i].name != it.key()) continue;
      seen[i] = true;
      if (auto ok = assign(i, it.value()); !ok) return ok;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].name));
  return {};
}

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
    if (value.size() != 1) return fail(invalid_value(value, "map with a single key"));
    auto variant = by_name(value.begin().key());
    if (!variant) return variant;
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
    if (text[i] < '0' || text[i] > '9') return true;
    year = year * 10 + (text[i] - '0');
  }
  return year >= 1678 && year <= 2261;
}

Result<Uuid> read_uuid(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a UUID string"));
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return fail("UUID parsing failed: " + id.error());
  return *id;
}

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
    slot.reset();
    return {};
  }
  auto read = reader(value);
  if (!read) return fail(read.error());
  slot = std::move(*read);
  return {};
}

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

constexpr Field kPostFields[] = {
    {"id", true},
    {"community_id", true},
    {"author_id", true},
    {"post_type", true},
    {"title", true},
    {"content", false},
    {"url", false},
    {"vote_score", true},
    {"comment_count", true},
    {"neural_embedding", false},
    {"created_at", true},
    {"author_username", false},
    {"community_name", false},
};

Result<Post> read_post_from(const Json& value, Source source) {
  Post post;
  auto ok = read_record(value, "Post", kPostFields, source,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(post.id, v, read_uuid);
                            case 1:
                              return assign(post.community_id, v, read_uuid);
                            case 2:
                              return assign(post.author_id, v, read_uuid);
                            case 3:
                              return assign(post.post_type, v, read_post_type);
                            case 4:
                              return assign(post.title, v, read_text);
                            case 5:
                              return assign_optional(post.content, v, read_text);
                            case 6:
                              return assign_optional(post.url, v, read_text);
                            case 7:
                              return assign(post.vote_score, v, read_int<std::int32_t>);
                            case 8:
                              return assign(post.comment_count, v, read_int<std::int32_t>);
                            case 9:
                              return assign_optional(post.neural_embedding, v, read_f32_list);
                            case 10:
                              return assign(post.created_at, v, read_timestamp);
                            case 11:
                              return assign_optional(post.author_username, v, read_text);
                            default:
                              return assign_optional(post.community_name, v, read_text);
                          }
                        });
  if (!ok) return fail(ok.error());
  return post;
}

constexpr Field kCommentFields[] = {
    {"id", true},        {"post_id", true},    {"parent_id", false},
    {"author_id", true}, {"content", true},    {"vote_score", true},
    {"depth", true},     {"created_at", true}, {"author_username", false},
};

Result<Comment> read_comment_from(const Json& value, Source source) {
  Comment comment;
  auto ok = read_record(value, "Comment", kCommentFields, source,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(comment.id, v, read_uuid);
                            case 1:
                              return assign(comment.post_id, v, read_uuid);
                            case 2:
                              return assign_optional(comment.parent_id, v, read_uuid);
                            case 3:
                              return assign(comment.author_id, v, read_uuid);
                            case 4:
                              return assign(comment.content, v, read_text);
                            case 5:
                              return assign(comment.vote_score, v, read_int<std::int32_t>);
                            case 6:
                              return assign(comment.depth, v, read_int<std::int32_t>);
                            case 7:
                              return assign(comment.created_at, v, read_timestamp);
                            default:
                              return assign_optional(comment.author_username, v, read_text);
                          }
                        });
  if (!ok) return fail(ok.error());
  return comment;
}

constexpr Field kInteractionFields[] = {
    {"target_id", true},
    {"interaction_type", true},
    {"duration_ms", false},
    {"timestamp", true},
};

Result<Interaction> read_interaction_from(const Json& value, Source source) {
  Interaction interaction;
  auto ok =
      read_record(value, "Interaction", kInteractionFields, source,
                  [&](std::size_t field, const Json& v) -> Result<void> {
                    switch (field) {
                      case 0:
                        return assign(interaction.target_id, v, read_uuid);
                      case 1:
                        return assign(interaction.interaction_type, v, read_interaction_type);
                      case 2:
                        return assign_optional(interaction.duration_ms, v, read_int<std::uint64_t>);
                      default:
                        return assign(interaction.timestamp, v, read_timestamp);
                    }
                  });
  if (!ok) return fail(ok.error());
  return interaction;
}

Result<std::vector<Interaction>> read_interactions_from(const Json& value, Source source) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<Interaction> out;
  out.reserve(value.size());
  for (const auto& element : value) {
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
  end = end == std::string_view::npos ? 0 : end + 1;
  std::size_t line = 1 + std::count(text.begin(), text.begin() + end, '\n');
  std::size_t line_start = text.rfind('\n', end == 0 ? 0 : end - 1);
  std::size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
  return fmt::format(" at line {} column {}", line, column);
}

template <class T, class Reader>
Result<T> parse_with(std::string_view text, Reader reader) {
  auto json = parse_strict(text);
  if (!json) return fail(json.error());
  auto value = reader(*json);
  if (!value) return fail(value.error() + position_suffix(text));
  return value;
}

}  // namespace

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

Result<Post> read_post(const Json& value) {
  return read_post_from(value, Source::Value);
}
Result<Comment> read_comment(const Json& value) {
  return read_comment_from(value, Source::Value);
}
Result<Interaction> read_interaction(const Json& value) {
  return read_interaction_from(value, Source::Value);
}
Result<std::vector<Interaction>> read_interactions(const Json& value) {
  return read_interactions_from(value, Source::Value);
}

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

constexpr Field kUserFields[] = {
    {"id", true},          {"username", true},        {"display_name", false}, {"bio", false},
    {"avatar_url", false}, {"neural_genome", false},  {"reputation", true},    {"created_at", true},
    {"is_admin", false},   {"is_super_admin", false},
};

Result<User> read_user(const Json& value) {
  User user;
  auto ok = read_record(value, "User", kUserFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(user.id, v, read_uuid);
                            case 1:
                              return assign(user.username, v, read_text);
                            case 2:
                              return assign_optional(user.display_name, v, read_text);
                            case 3:
                              return assign_optional(user.bio, v, read_text);
                            case 4:
                              return assign_optional(user.avatar_url, v, read_text);
                            case 5:
                              return assign_optional(user.neural_genome, v, read_bytes);
                            case 6:
                              return assign(user.reputation, v, read_int<std::int32_t>);
                            case 7:
                              return assign(user.created_at, v, read_timestamp);
                            case 8:
                              return assign_optional(user.is_admin, v, read_flag);
                            default:
                              return assign_optional(user.is_super_admin, v, read_flag);
                          }
                        });
  if (!ok) return fail(ok.error());
  return user;
}

constexpr Field kCommunityFields[] = {
    {"id", true},
    {"name", true},
    {"description", false},
    {"member_count", true},
    {"neural_moderator", false},
    {"created_at", true},
};

Result<Community> read_community(const Json& value) {
  Community community;
  auto ok = read_record(value, "Community", kCommunityFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(community.id, v, read_uuid);
                            case 1:
                              return assign(community.name, v, read_text);
                            case 2:
                              return assign_optional(community.description, v, read_text);
                            case 3:
                              return assign(community.member_count, v, read_int<std::int32_t>);
                            case 4:
                              return assign_optional(community.neural_moderator, v, read_bytes);
                            default:
                              return assign(community.created_at, v, read_timestamp);
                          }
                        });
  if (!ok) return fail(ok.error());
  return community;
}

constexpr Field kVoteFields[] = {
    {"user_id", true},
    {"target_id", true},
    {"target_type", true},
    {"value", true},
};

Result<VoteRecord> read_vote_record(const Json& value) {
  VoteRecord vote;
  auto ok = read_record(value, "VoteRecord", kVoteFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(vote.user_id, v, read_uuid);
                            case 1:
                              return assign(vote.target_id, v, read_uuid);
                            case 2:
                              return assign(vote.target_type, v, read_vote_target);
                            default:
                              return assign(vote.value, v, read_int<std::int8_t>);
                          }
                        });
  if (!ok) return fail(ok.error());
  return vote;
}

constexpr Field kMembershipFields[] = {
    {"community_id", true}, {"user_id", true},   {"joined_at", true},
    {"is_moderator", true}, {"is_banned", true},
};

Result<Membership> read_membership(const Json& value) {
  Membership membership;
  auto ok = read_record(value, "Membership", kMembershipFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(membership.community_id, v, read_uuid);
                            case 1:
                              return assign(membership.user_id, v, read_uuid);
                            case 2:
                              return assign(membership.joined_at, v, read_timestamp);
                            case 3:
                              return assign(membership.is_moderator, v, read_flag);
                            default:
                              return assign(membership.is_banned, v, read_flag);
                          }
                        });
  if (!ok) return fail(ok.error());
  return membership;
}

constexpr Field kCreatePostFields[] = {
    {"community_id", true}, {"post_type", true}, {"title", true},
    {"content", false},     {"url", false},
};

Result<CreatePostRequest> read_create_post_request(const Json& value) {
  CreatePostRequest request;
  auto ok = read_record(value, "CreatePostRequest", kCreatePostFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(request.community_id, v, read_uuid);
                            case 1:
                              return assign(request.post_type, v, read_post_type);
                            case 2:
                              return assign(request.title, v, read_text);
                            case 3:
                              return assign_optional(request.content, v, read_text);
                            default:
                              return assign_optional(request.url, v, read_text);
                          }
                        });
  if (!ok) return fail(ok.error());
  return request;
}

constexpr Field kCreateCommentFields[] = {
    {"post_id", true},
    {"parent_id", false},
    {"content", true},
};

Result<CreateCommentRequest> read_create_comment_request(const Json& value) {
  CreateCommentRequest request;
  auto ok = read_record(value, "CreateCommentRequest", kCreateCommentFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          switch (field) {
                            case 0:
                              return assign(request.post_id, v, read_uuid);
                            case 1:
                              return assign_optional(request.parent_id, v, read_uuid);
                            default:
                              return assign(request.content, v, read_text);
                          }
                        });
  if (!ok) return fail(ok.error());
  return request;
}

constexpr Field kCreateCommunityFields[] = {
    {"name", true},
    {"description", false},
};

Result<CreateCommunityRequest> read_create_community_request(const Json& value) {
  CreateCommunityRequest request;
  auto ok = read_record(value, "CreateCommunityRequest", kCreateCommunityFields, Source::Value,
                        [&](std::size_t field, const Json& v) -> Result<void> {
                          if (field == 0) return assign(request.name, v, read_text);
                          return assign_optional(request.description, v, read_text);
                        });
  if (!ok) return fail(ok.error());
  return request;
}

Result<Post> parse_post(std::string_view text) {
  return parse_with<Post>(text, [](const Json& v) { return read_post_from(v, Source::Text); });
}
Result<Comment> parse_comment(std::string_view text) {
  return parse_with<Comment>(text,
                             [](const Json& v) { return read_comment_from(v, Source::Text); });
}
Result<Interaction> parse_interaction(std::string_view text) {
  return parse_with<Interaction>(
      text, [](const Json& v) { return read_interaction_from(v, Source::Text); });
}
Result<std::vector<Interaction>> parse_interactions(std::string_view text) {
  return parse_with<std::vector<Interaction>>(
      text, [](const Json& v) { return read_interactions_from(v, Source::Text); });
}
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
