#include "plinkor/models.h"

#include <limits>

namespace ovex::plinkor {

namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json optional_bytes(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return nullptr;
  Json out = Json::array();
  for (auto byte : *bytes) out.push_back(static_cast<unsigned>(byte));
  return out;
}

Json optional_flag(const std::optional<bool>& flag) {
  return flag ? Json(*flag) : Json(nullptr);
}

}  // namespace

std::string_view to_text(PostType value) {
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
  Json out = Json::object();
  out["id"] = user.id.to_string();
  out["username"] = user.username;
  out["display_name"] = optional_text(user.display_name);
  out["bio"] = optional_text(user.bio);
  out["avatar_url"] = optional_text(user.avatar_url);
  out["neural_genome"] = optional_bytes(user.neural_genome);
  out["reputation"] = user.reputation;
  out["created_at"] = format_rfc3339(user.created_at);
  out["is_admin"] = optional_flag(user.is_admin);
  out["is_super_admin"] = optional_flag(user.is_super_admin);
  return out;
}

Json to_json(const Community& community) {
  Json out = Json::object();
  out["id"] = community.id.to_string();
  out["name"] = community.name;
  out["description"] = optional_text(community.description);
  out["member_count"] = community.member_count;
  out["neural_moderator"] = optional_bytes(community.neural_moderator);
  out["created_at"] = format_rfc3339(community.created_at);
  return out;
}

Json to_json(const Post& post) {
  Json out = Json::object();
  out["id"] = post.id.to_string();
  out["community_id"] = post.community_id.to_string();
  out["author_id"] = post.author_id.to_string();
  out["post_type"] = to_json(post.post_type);
  out["title"] = post.title;
  out["content"] = optional_text(post.content);
  out["url"] = optional_text(post.url);
  out["vote_score"] = post.vote_score;
  out["comment_count"] = post.comment_count;
  if (post.neural_embedding) {
    Json values = Json::array();
    for (float value : *post.neural_embedding) values.push_back(f32_json(value));
    out["neural_embedding"] = std::move(values);
  } else {
    out["neural_embedding"] = nullptr;
  }
  out["created_at"] = format_rfc3339(post.created_at);
  out["author_username"] = optional_text(post.author_username);
  out["community_name"] = optional_text(post.community_name);
  return out;
}

Json to_json(const Comment& comment) {
  Json out = Json::object();
  out["id"] = comment.id.to_string();
  out["post_id"] = comment.post_id.to_string();
  out["parent_id"] = comment.parent_id ? Json(comment.parent_id->to_string()) : Json(nullptr);
  out["author_id"] = comment.author_id.to_string();
  out["content"] = comment.content;
  out["vote_score"] = comment.vote_score;
  out["depth"] = comment.depth;
  out["created_at"] = format_rfc3339(comment.created_at);
  out["author_username"] = optional_text(comment.author_username);
  return out;
}

Json to_json(const Interaction& interaction) {
  Json out = Json::object();
  out["target_id"] = interaction.target_id.to_string();
  out["interaction_type"] = to_json(interaction.interaction_type);
  out["duration_ms"] = interaction.duration_ms ? Json(*interaction.duration_ms) : Json(nullptr);
  out["timestamp"] = format_rfc3339(interaction.timestamp);
  return out;
}

Json to_json(const NeuralStats& stats) {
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
  Json out = Json::object();
  out["user_id"] = vote.user_id.to_string();
  out["target_id"] = vote.target_id.to_string();
  out["target_type"] = to_json(vote.target_type);
  out["value"] = static_cast<int>(vote.value);
  return out;
}

Json to_json(const Membership& membership) {
  Json out = Json::object();
  out["community_id"] = membership.community_id.to_string();
  out["user_id"] = membership.user_id.to_string();
  out["joined_at"] = format_rfc3339(membership.joined_at);
  out["is_moderator"] = membership.is_moderator;
  out["is_banned"] = membership.is_banned;
  return out;
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

}  // namespace ovex::plinkor
