#include "plinkor/zulip/client.h"

#include <fstream>
#include <utility>

namespace ovex::plinkor::zulip {

namespace {

bool is_supported_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

}  // namespace

ZulipClient::ZulipClient(std::string base_url, std::string email, std::string api_key,
                         ZulipClientSettings settings)
    : base_url_(std::move(base_url)),
      email_(std::move(email)),
      api_key_(std::move(api_key)),
      settings_(std::move(settings)),
      // One client per configured connection, so its requests share connections.
      http_client_(HttpClientSettings{.ca_file = settings_.ca_file, .reuse_connections = true}) {}

ZulipResult<ZulipClient> ZulipClient::create(std::string base_url, std::string email,
                                             std::string api_key, ZulipClientSettings settings) {
  // A time-out of zero would mean "wait for ever" to curl, and a CA file that
  // cannot be read would fail every https request later with a vaguer cause.
  if (settings.timeout.count() <= 0)
    return std::unexpected(ZulipError{"Failed to create HTTP client", "time-out must be positive"});
  if (settings.ca_file && !std::ifstream(*settings.ca_file).good())
    return std::unexpected(
        ZulipError{"Failed to create HTTP client", "CA file cannot be read: " + *settings.ca_file});
  return ZulipClient(std::move(base_url), std::move(email), std::move(api_key),
                     std::move(settings));
}

boost::asio::awaitable<ZulipResult<std::string>> ZulipClient::request_body(
    std::string method, std::string endpoint, std::optional<SortedJson> body) const {
  if (!is_supported_method(method))
    co_return std::unexpected(ZulipError{"Unsupported HTTP method: " + method, {}});

  HttpRequest request;
  request.method = std::move(method);
  // Joined as plain text: the server sees exactly what the user configured.
  request.url = base_url_ + "/api/v1/" + endpoint;
  request.basic_auth.emplace(email_, api_key_);
  request.timeout = settings_.timeout;
  request.connect_timeout = settings_.timeout;
  request.max_body_bytes = settings_.max_body_bytes;
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump(*body);
  }

  auto response = co_await http_client_.send_detailed(std::move(request));
  if (!response) {
    const HttpTransferError& error = response.error();
    if (!error.head_received)
      co_return std::unexpected(ZulipError{"Failed to send request", error.message});
    // The head arrived but its body did not: an error status still counts as
    // the server's refusal, only without its text.
    if (error.status < 200 || error.status > 299)
      co_return std::unexpected(ZulipError{"API error: Unknown error", error.message});
    co_return std::unexpected(ZulipError{"Failed to parse response", error.message});
  }
  if (response->body_too_large) {
    const char* text =
        response->success() ? "Failed to parse response" : "API error: Unknown error";
    co_return std::unexpected(ZulipError{text, "answer body exceeds the size limit"});
  }
  if (!response->success())
    co_return std::unexpected(ZulipError{"API error: " + response->body, {}});
  co_return std::move(response->body);
}

boost::asio::awaitable<ZulipResult<GetStreamsResponse>> ZulipClient::get_streams() const {
  return request<GetStreamsResponse>("GET", "streams", std::nullopt);
}

boost::asio::awaitable<ZulipResult<SortedJson>> ZulipClient::subscribe_stream(
    std::string stream_name) const {
  SortedJson subscription = SortedJson::object();
  subscription["name"] = std::move(stream_name);
  SortedJson body = SortedJson::object();
  body["subscriptions"] = SortedJson::array({std::move(subscription)});
  return request<SortedJson>("POST", "users/me/subscriptions", std::move(body));
}

boost::asio::awaitable<ZulipResult<GetMessagesResponse>> ZulipClient::get_messages(
    std::string stream_name, std::string topic_name, std::int32_t num_before,
    std::int32_t num_after) const {
  SortedJson stream = SortedJson::object();
  stream["operator"] = "stream";
  stream["operand"] = std::move(stream_name);
  SortedJson topic = SortedJson::object();
  topic["operator"] = "topic";
  topic["operand"] = std::move(topic_name);
  SortedJson body = SortedJson::object();
  body["anchor"] = "newest";
  // The server takes the narrow as JSON text inside the body, not as an array.
  body["narrow"] = dump(SortedJson::array({std::move(stream), std::move(topic)}));
  body["num_before"] = num_before;
  body["num_after"] = num_after;
  return request<GetMessagesResponse>("GET", "messages", std::move(body));
}

boost::asio::awaitable<ZulipResult<SendMessageResponse>> ZulipClient::send_message(
    std::string stream_name, std::string topic, std::string content) const {
  SortedJson body = SortedJson::object();
  body["type"] = "stream";
  body["to"] = std::move(stream_name);
  body["topic"] = std::move(topic);
  body["content"] = std::move(content);
  return request<SendMessageResponse>("POST", "messages", std::move(body));
}

namespace {

std::string reaction_endpoint(std::int64_t message_id) {
  return "messages/" + std::to_string(message_id) + "/reactions";
}

SortedJson reaction_body(std::string emoji_name) {
  SortedJson body = SortedJson::object();
  body["emoji_name"] = std::move(emoji_name);
  return body;
}

}  // namespace

boost::asio::awaitable<ZulipResult<SortedJson>> ZulipClient::add_reaction(
    std::int64_t message_id, std::string emoji_name) const {
  return request<SortedJson>("POST", reaction_endpoint(message_id),
                             reaction_body(std::move(emoji_name)));
}

boost::asio::awaitable<ZulipResult<SortedJson>> ZulipClient::remove_reaction(
    std::int64_t message_id, std::string emoji_name) const {
  return request<SortedJson>("DELETE", reaction_endpoint(message_id),
                             reaction_body(std::move(emoji_name)));
}

}  // namespace ovex::plinkor::zulip
