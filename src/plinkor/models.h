#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"

// The community records, their enumerations and the JSON text the page and the
// peers see. Field order is part of the wire form: writers emit keys in the order
// the members are declared here, every key present, absent values as null.
namespace ovex::plinkor {

enum class PostType : std::uint8_t { Text, Link, Image, Video };
enum class VoteTarget : std::uint8_t { Post, Comment };
enum class FeedAlgorithm : std::uint8_t { Hot, New, Top, Neural, Resonance };
enum class InteractionType : std::uint8_t { View, Click, Vote, Comment, Share };

// Lower-case wire names, in declaration order.
inline constexpr std::string_view kPostTypeNames[] = {"text", "link", "image", "video"};
inline constexpr std::string_view kVoteTargetNames[] = {"post", "comment"};
inline constexpr std::string_view kFeedAlgorithmNames[] = {"hot", "new", "top", "neural",
                                                           "resonance"};
inline constexpr std::string_view kInteractionTypeNames[] = {"view", "click", "vote", "comment",
                                                             "share"};

std::string_view to_text(PostType value);
std::string_view to_text(VoteTarget value);
std::string_view to_text(FeedAlgorithm value);
std::string_view to_text(InteractionType value);

// The names the peer-to-peer side prints in its diagnostic lines ("Post", "Comment").
std::string_view debug_name(VoteTarget value);

struct User {
  Uuid id;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> bio;
  std::optional<std::string> avatar_url;
  std::optional<std::vector<std::uint8_t>> neural_genome;
  std::int32_t reputation = 0;
  Timestamp created_at;
  std::optional<bool> is_admin;
  std::optional<bool> is_super_admin;
};

struct Community {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::int32_t member_count = 0;
  std::optional<std::vector<std::uint8_t>> neural_moderator;
  Timestamp created_at;
};

struct Post {
  Uuid id;
  Uuid community_id;
  Uuid author_id;
  PostType post_type = PostType::Text;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> url;
  std::int32_t vote_score = 0;
  std::int32_t comment_count = 0;
  std::optional<std::vector<float>> neural_embedding;
  Timestamp created_at;
  std::optional<std::string> author_username;
  std::optional<std::string> community_name;
};

struct Comment {
  Uuid id;
  Uuid post_id;
  std::optional<Uuid> parent_id;
  Uuid author_id;
  std::string content;
  std::int32_t vote_score = 0;
  std::int32_t depth = 0;
  Timestamp created_at;
  std::optional<std::string> author_username;
};

struct Interaction {
  Uuid target_id;
  InteractionType interaction_type = InteractionType::View;
  std::optional<std::uint64_t> duration_ms;
  Timestamp timestamp;
};

struct NeuralStats {
  std::uint64_t total_neurons = 0;
  std::uint64_t total_synapses = 0;
  float avg_firing_rate = 0.0f;
  float learning_rate = 0.0f;
  float exploration_rate = 0.0f;
  std::uint32_t generation = 0;
  float fitness = 0.0f;
};

struct CreatePostRequest {
  Uuid community_id;
  PostType post_type = PostType::Text;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> url;
};

struct CreateCommentRequest {
  Uuid post_id;
  std::optional<Uuid> parent_id;
  std::string content;
};

struct CreateCommunityRequest {
  std::string name;
  std::optional<std::string> description;
};

// Store-only records; their JSON form is written only into the store's file.
struct VoteRecord {
  Uuid user_id;
  Uuid target_id;
  VoteTarget target_type = VoteTarget::Post;
  std::int8_t value = 0;
};

struct Membership {
  Uuid community_id;
  Uuid user_id;
  Timestamp joined_at;
  bool is_moderator = false;
  bool is_banned = false;
};

Json to_json(PostType value);
Json to_json(VoteTarget value);
Json to_json(InteractionType value);
Json to_json(const User& user);
Json to_json(const Community& community);
Json to_json(const Post& post);
Json to_json(const Comment& comment);
Json to_json(const Interaction& interaction);
Json to_json(const NeuralStats& stats);
Json to_json(const VoteRecord& vote);
Json to_json(const Membership& membership);

template <class Record>
Json to_json(const std::optional<Record>& record) {
  return record ? to_json(*record) : Json(nullptr);
}

template <class Record>
Json to_json(const std::vector<Record>& records) {
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

// Adds with the 32-bit counters pinned at their limits instead of wrapping, so a
// flood of votes or synced comments can never flip a score's sign.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);

}  // namespace ovex::plinkor
