#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ovex::plinkor::zulip {

// Records of the Zulip REST API v1 as far as the chat bridge reads them. Reading
// is strict about the keys listed here (a required key that is missing, or any
// listed key with a value of another type, fails the whole read), refuses an
// object that gives any key twice, and ignores every other key the server sends.

struct ZulipReaction {
  std::string emoji_name;
  std::string emoji_code;
  std::string reaction_type;
  std::int64_t user_id = 0;
};

struct ZulipStream {
  std::int64_t stream_id = 0;
  std::string name;
  std::string description;
  bool invite_only = false;
  bool is_web_public = false;
  // Absent from servers before Zulip 4.0, which do not send it.
  std::optional<std::int64_t> date_created;
  std::optional<std::int64_t> first_message_id;
  bool is_announcement_only = false;
};

struct ZulipMessage {
  std::int64_t id = 0;
  std::int64_t sender_id = 0;
  std::string sender_full_name;
  std::string sender_email;
  std::int64_t timestamp = 0;
  std::string content;
  std::string subject;
  std::string type;
  std::optional<std::int64_t> stream_id;
  std::vector<ZulipReaction> reactions;
};

struct GetStreamsResponse {
  std::string result;
  std::vector<ZulipStream> streams;
};

struct GetMessagesResponse {
  std::string result;
  std::vector<ZulipMessage> messages;
};

struct SendMessageResponse {
  std::int64_t id = 0;
  std::string msg;
  std::string result;
};

// The forms written to the page: keys in the order the records list them,
// absent optional integers as null.
Json to_json(const ZulipReaction& reaction);
Json to_json(const ZulipStream& stream);
Json to_json(const ZulipMessage& message);

// Reads a whole response body as T. The error names the first key that did not
// read ("missing field `content`"); callers decide how much of it to show.
// SortedJson stands for "any well-formed JSON value".
template <class T>
Result<T> read_response(std::string_view body);

template <>
Result<SortedJson> read_response<SortedJson>(std::string_view body);
template <>
Result<GetStreamsResponse> read_response<GetStreamsResponse>(std::string_view body);
template <>
Result<GetMessagesResponse> read_response<GetMessagesResponse>(std::string_view body);
template <>
Result<SendMessageResponse> read_response<SendMessageResponse>(std::string_view body);

}  // namespace ovex::plinkor::zulip
