#pragma once

#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "plinkor/models.h"

// Readers for the community records. Two entry points exist because the records
// arrive two ways: as values inside a command's already parsed arguments (the
// messages carry no position), and as the JSON text of a peer's sync message,
// where a repeated key is refused and every message names where reading stopped.
namespace ovex::plinkor {

Result<PostType> read_post_type(const Json& value);
Result<VoteTarget> read_vote_target(const Json& value);
Result<FeedAlgorithm> read_feed_algorithm(const Json& value);
Result<InteractionType> read_interaction_type(const Json& value);

Result<Post> read_post(const Json& value);
Result<Comment> read_comment(const Json& value);
Result<Interaction> read_interaction(const Json& value);
Result<std::vector<Interaction>> read_interactions(const Json& value);
// The store's own forms of the records that never travel as arguments or in
// messages (the writers are to_json in models.h).
Result<User> read_user(const Json& value);
Result<Community> read_community(const Json& value);
Result<VoteRecord> read_vote_record(const Json& value);
Result<Membership> read_membership(const Json& value);

Result<CreatePostRequest> read_create_post_request(const Json& value);
Result<CreateCommentRequest> read_create_comment_request(const Json& value);
Result<CreateCommunityRequest> read_create_community_request(const Json& value);

Result<Post> parse_post(std::string_view text);
Result<Comment> parse_comment(std::string_view text);
Result<Interaction> parse_interaction(std::string_view text);
Result<std::vector<Interaction>> parse_interactions(std::string_view text);
Result<PostType> parse_post_type(std::string_view text);
Result<VoteTarget> parse_vote_target(std::string_view text);
Result<InteractionType> parse_interaction_type(std::string_view text);

}  // namespace ovex::plinkor
