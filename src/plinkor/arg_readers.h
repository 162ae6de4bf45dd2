/*
 * Connects the command router's argument reading to the community's JSON readers. Each ArgReader
 * specialization inherits its static read from MemberReader, which is given the matching plinkor
 * read function at compile time, and adds a type_name of its own. A JSON member thus passes
 * through read to that function, whose Result comes back unchanged, error included.
 */
#pragma once

#include <string_view>

#include "ipc/arg_reader.h"
#include "plinkor/models.h"
#include "plinkor/record_reader.h"

// How the router reads the community's records and enumerations from command
// arguments; the type names are the command table's.
namespace ovex::ipc {

namespace plinkor_detail {
// Read is a template argument and not a stored pointer, so the reader holds no state and each type
// gets its own read. The function given must fit exactly: a const Json& in, a Result of the same T
// out.
template <class T, Result<T> (*Read)(const Json&)>
struct MemberReader {
  static Result<T> read(const Json* value) {
    // The router words a missing required key itself; this is for callers that
    // hand a missing member over anyway.
    if (!value) return fail(missing_key_cause("a value"));
    return Read(*value);
  }
};
}  // namespace plinkor_detail

template <>
struct ArgReader<plinkor::CreatePostRequest>
    : plinkor_detail::MemberReader<plinkor::CreatePostRequest, plinkor::read_create_post_request> {
  static constexpr std::string_view type_name = "CreatePostRequest";
};
template <>
struct ArgReader<plinkor::CreateCommentRequest>
    : plinkor_detail::MemberReader<plinkor::CreateCommentRequest,
                                   plinkor::read_create_comment_request> {
  static constexpr std::string_view type_name = "CreateCommentRequest";
};
template <>
struct ArgReader<plinkor::CreateCommunityRequest>
    : plinkor_detail::MemberReader<plinkor::CreateCommunityRequest,
                                   plinkor::read_create_community_request> {
  static constexpr std::string_view type_name = "CreateCommunityRequest";
};
template <>
struct ArgReader<plinkor::Interaction>
    : plinkor_detail::MemberReader<plinkor::Interaction, plinkor::read_interaction> {
  static constexpr std::string_view type_name = "Interaction";
};
// An enumeration takes the same path as a record: its read function gets the JSON value and can
// refuse it through a failed Result.
template <>
struct ArgReader<plinkor::FeedAlgorithm>
    : plinkor_detail::MemberReader<plinkor::FeedAlgorithm, plinkor::read_feed_algorithm> {
  static constexpr std::string_view type_name = "FeedAlgorithm";
};
template <>
struct ArgReader<plinkor::VoteTarget>
    : plinkor_detail::MemberReader<plinkor::VoteTarget, plinkor::read_vote_target> {
  static constexpr std::string_view type_name = "VoteTarget";
};
template <>
struct ArgReader<plinkor::PostType>
    : plinkor_detail::MemberReader<plinkor::PostType, plinkor::read_post_type> {
  static constexpr std::string_view type_name = "PostType";
};
template <>
struct ArgReader<plinkor::InteractionType>
    : plinkor_detail::MemberReader<plinkor::InteractionType, plinkor::read_interaction_type> {
  static constexpr std::string_view type_name = "InteractionType";
};

}  // namespace ovex::ipc
