/*
 * Converts the community's records and enums to JSON and to text. Most records go through
 * record_json, which walks a field list from record_fields.h and lets overload resolution pick the
 * field_json that suits each member's type. Enum names come from tables, and the JSON forms reuse
 * them. A saturating addition for 32-bit integers stands at the end.
 */
#include "plinkor/models.h"

#include <limits>
#include <tuple>

#include "plinkor/record_fields.h"

namespace ovex::plinkor {

namespace {

// One member's JSON form; an absent optional one is null.
Json field_json(const Uuid& id) {
  return id.to_string();
}
Json field_json(const std::string& text) {
  return text;
}
Json field_json(std::int32_t value) {
  return value;
}
Json field_json(std::int8_t value) {
  // Widened so that it is written as a number; std::int8_t is usually a character type.
  return static_cast<int>(value);
}
Json field_json(std::uint64_t value) {
  return value;
}
Json field_json(bool flag) {
  return flag;
}
Json field_json(const Timestamp& time) {
  return format_rfc3339(time);
}
Json field_json(PostType value) {
  return to_json(value);
}
Json field_json(VoteTarget value) {
  return to_json(value);
}
Json field_json(InteractionType value) {
  return to_json(value);
}
Json field_json(const std::vector<std::uint8_t>& bytes) {
  // Bytes become an array of numbers, so {1, 255} is written as [1,255], and an empty vector as
  // [].
  Json out = Json::array();
  for (auto byte : bytes) out.push_back(static_cast<unsigned>(byte));
  return out;
}
Json field_json(const std::vector<float>& values) {
  Json out = Json::array();
  for (float value : values) out.push_back(f32_json(value));
  return out;
}
// Forwards to the overload for the contained type. The overloads for built-in and standard library
// types must stay above this template, since argument-dependent lookup would not find them later.
template <class T>
Json field_json(const std::optional<T>& value) {
  return value ? field_json(*value) : Json(nullptr);
}

// Every field of the record, in its list's order.
template <class Record, class... Members>
Json record_json(const Record& record, const RecordFields<Record, Members...>& list) {
  Json out = Json::object();
  // The comma fold runs from left to right, which is what assigns the keys in list order. A member
  // added to a list needs a field_json overload that accepts its type.
  std::apply(
      [&](const auto&... field) {
        ((out[std::string(field.name)] = field_json(record.*field.member)), ...);
      },
      list.fields);
  return out;
}

}  // namespace

std::string_view to_text(PostType value) {
  // The enumerator's value is the index into the table, so the names must stand in the same order
  // as the enumerators; this holds for the three functions below too.
  return kPostTypeNames[static_cast<int>(value)];
}
std::string_view to_text(VoteTarget value) {
  return kVoteTargetNames[static_cast<int>(value)];
}
std::string_view to_text(FeedAlgorithm value) {
  return kFeedAlgorithmNames[static_cast<int>(value)];
}
std::string_view to_text(InteractionType value) {
  return kInteractionTypeNames[static_cast<int>(value)];
}

std::string_view debug_name(VoteTarget value) {
  return value == VoteTarget::Post ? "Post" : "Comment";
}

Json to_json(PostType value) {
  return std::string(to_text(value));
}
Json to_json(VoteTarget value) {
  return std::string(to_text(value));
}
Json to_json(InteractionType value) {
  return std::string(to_text(value));
}

Json to_json(const User& user) {
  return record_json(user, record_fields::kUser);
}

Json to_json(const Community& community) {
  return record_json(community, record_fields::kCommunity);
}

Json to_json(const Post& post) {
  return record_json(post, record_fields::kPost);
}

Json to_json(const Comment& comment) {
  return record_json(comment, record_fields::kComment);
}

Json to_json(const Interaction& interaction) {
  return record_json(interaction, record_fields::kInteraction);
}

Json to_json(const NeuralStats& stats) {
  // Written out by hand instead of from a field list, so a new statistic appears in the JSON only
  // once it is added here.
  Json out = Json::object();
  out["total_neurons"] = stats.total_neurons;
  out["total_synapses"] = stats.total_synapses;
  out["avg_firing_rate"] = f32_json(stats.avg_firing_rate);
  out["learning_rate"] = f32_json(stats.learning_rate);
  out["exploration_rate"] = f32_json(stats.exploration_rate);
  out["generation"] = stats.generation;
  out["fitness"] = f32_json(stats.fitness);
  return out;
}

Json to_json(const VoteRecord& vote) {
  return record_json(vote, record_fields::kVoteRecord);
}

Json to_json(const Membership& membership) {
  return record_json(membership, record_fields::kMembership);
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  // The sum of two 32-bit values always fits in 64 bits, so the limits can be tested after adding:
  // 2147483647 + 1 stays 2147483647, and -2147483648 - 1 stays -2147483648.
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

}  // namespace ovex::plinkor
