/*
 * Builds constexpr tables that tie each JSON name to a pointer to the member it fills. field()
 * makes one typed entry, and fields() gathers the entries of one record in a tuple, since their
 * member types differ. Code that walks a table unpacks the tuple with std::apply and reaches the
 * value as record.*member; read_fields in record_reader.cpp does so, and asks kIsOptional whether
 * an entry is required. Moving an entry changes which array element it reads.
 */
#pragma once
// The fields of each community record in the order of its wire form: the one
// list that the writers (to_json) and the readers walk, so that a field's
// name, its place and whether it may be left out are said once. A field may
// be left out (or null) exactly when its member is optional.
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "plinkor/models.h"

namespace ovex::plinkor {

// The member's type is kept as Type so that a walker can test it with kIsOptional.
template <class Record, class Member>
struct RecordField {
  using Type = Member;
  // A view, not a copy: the text must live as long as the table, as string literals do.
  std::string_view name;
  Member Record::*member;
};

template <class Record, class... Members>
struct RecordFields {
  // The record's name, as messages about a bad value give it.
  std::string_view record;
  // Entry i takes element i of an array form. There an absent optional still needs a null to hold
  // its place, while in an object its key may simply be missing.
  std::tuple<RecordField<Record, Members>...> fields;
};

template <class T>
inline constexpr bool kIsOptional = false;
// This match is what makes an entry optional; a member that is merely empty by default, such as a
// plain string, stays required.
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

namespace record_fields_detail {

// Both types are deduced from the pointer: &User::id gives User as Record and the declared type of
// id as Member.
template <class Record, class Member>
constexpr RecordField<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member};
}

// Record is deduced from each entry and must agree, so a member of another record in the list does
// not compile.
template <class Record, class... Members>
constexpr RecordFields<Record, Members...> fields(std::string_view record,
                                                  RecordField<Record, Members>... list) {
  return {record, std::tuple(list...)};
}

}  // namespace record_fields_detail

namespace record_fields {

using record_fields_detail::field;
using record_fields_detail::fields;

// A new entry needs a read_field overload for its member's type in record_reader.cpp, or read_user
// no longer compiles.
inline constexpr auto kUser =
    fields("User", field("id", &User::id), field("username", &User::username),
           field("display_name", &User::display_name), field("bio", &User::bio),
           field("avatar_url", &User::avatar_url), field("neural_genome", &User::neural_genome),
           field("reputation", &User::reputation), field("created_at", &User::created_at),
           field("is_admin", &User::is_admin), field("is_super_admin", &User::is_super_admin));

inline constexpr auto kCommunity = fields(
    "Community", field("id", &Community::id), field("name", &Community::name),
    field("description", &Community::description), field("member_count", &Community::member_count),
    field("neural_moderator", &Community::neural_moderator),
    field("created_at", &Community::created_at));

// In an array form title is element 4 and content element 5; an entry inserted before them would
// shift both.
inline constexpr auto kPost =
    fields("Post", field("id", &Post::id), field("community_id", &Post::community_id),
           field("author_id", &Post::author_id), field("post_type", &Post::post_type),
           field("title", &Post::title), field("content", &Post::content), field("url", &Post::url),
           field("vote_score", &Post::vote_score), field("comment_count", &Post::comment_count),
           field("neural_embedding", &Post::neural_embedding),
           field("created_at", &Post::created_at), field("author_username", &Post::author_username),
           field("community_name", &Post::community_name));

inline constexpr auto kComment =
    fields("Comment", field("id", &Comment::id), field("post_id", &Comment::post_id),
           field("parent_id", &Comment::parent_id), field("author_id", &Comment::author_id),
           field("content", &Comment::content), field("vote_score", &Comment::vote_score),
           field("depth", &Comment::depth), field("created_at", &Comment::created_at),
           field("author_username", &Comment::author_username));

// Describes a single element; read_interactions applies it to each item of a list.
inline constexpr auto kInteraction = fields(
    "Interaction", field("target_id", &Interaction::target_id),
    field("interaction_type", &Interaction::interaction_type),
    field("duration_ms", &Interaction::duration_ms), field("timestamp", &Interaction::timestamp));

inline constexpr auto kVoteRecord =
    fields("VoteRecord", field("user_id", &VoteRecord::user_id),
           field("target_id", &VoteRecord::target_id),
           field("target_type", &VoteRecord::target_type), field("value", &VoteRecord::value));

inline constexpr auto kMembership = fields(
    "Membership", field("community_id", &Membership::community_id),
    field("user_id", &Membership::user_id), field("joined_at", &Membership::joined_at),
    field("is_moderator", &Membership::is_moderator), field("is_banned", &Membership::is_banned));

// The requests are only ever read.
inline constexpr auto kCreatePostRequest = fields(
    "CreatePostRequest", field("community_id", &CreatePostRequest::community_id),
    field("post_type", &CreatePostRequest::post_type), field("title", &CreatePostRequest::title),
    field("content", &CreatePostRequest::content), field("url", &CreatePostRequest::url));

// A key outside this list, such as author_id, is skipped by the reader and never reaches the
// request.
inline constexpr auto kCreateCommentRequest =
    fields("CreateCommentRequest", field("post_id", &CreateCommentRequest::post_id),
           field("parent_id", &CreateCommentRequest::parent_id),
           field("content", &CreateCommentRequest::content));

inline constexpr auto kCreateCommunityRequest =
    fields("CreateCommunityRequest", field("name", &CreateCommunityRequest::name),
           field("description", &CreateCommunityRequest::description));

}  // namespace record_fields

}  // namespace ovex::plinkor
