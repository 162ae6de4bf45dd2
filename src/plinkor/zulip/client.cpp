#include "plinkor/zulip/client.h"

#include <fstream>
#include <utility>

namespace ovex::plinkor::zulip {

namespace {

bool is_supported_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

// What a refusal is shown as: its status and the start of the text the server
// sent with it. Only an excerpt is kept, however much the server sent.
std::string api_error_text(long status, std::string_view body, bool cut) {
  std::string text = "API error: " + status_line_text(status);
  if (body.empty()) return text;
  const std::string excerpt = server_text_excerpt(body, kErrorExcerptBytes);
  text += ": ";
  text += excerpt;
  // A body that fits the excerpt may still be only the start of what was sent.
  if (cut && excerpt.size() == body.size()) text += "\u2026";
  return text;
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
    std::string method, std::string endpoint, ZulipParams params) const {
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
  request.max_error_body_bytes = settings_.max_error_body_bytes;
  // The server reads a GET's parameters from its query string only, and those
  // of the other methods from a form body only; a JSON body it does not read.
  std::string encoded = form_encode(params);
  if (request.method == "GET") {
    if (!encoded.empty()) request.url += "?" + encoded;
  } else {
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(encoded);
  }

  auto response = co_await http_client_.send_detailed(std::move(request));
  if (!response) {
    const HttpTransferError& error = response.error();
    if (!error.head_received)
      co_return std::unexpected(ZulipError{"Failed to send request", error.message});
    // The head arrived but its body did not: an error status still counts as
    // the server's refusal, only without its text.
    if (error.status < 200 || error.status > 299)
      co_return std::unexpected(
          ZulipError{api_error_text(error.status, "Unknown error", false), error.message});
    co_return std::unexpected(ZulipError{"Failed to parse response", error.message});
  }
  if (!response->success())
    co_return std::unexpected(
        ZulipError{api_error_text(response->status, response->body, response->body_cut), {}});
  if (response->body_too_large)
    co_return std::unexpected(
        ZulipError{"Failed to parse response", "answer body exceeds the size limit"});
  co_return std::move(response->body);
}

boost::asio::awaitable<ZulipResult<GetStreamsResponse>> ZulipClient::get_streams() const {
  return request<GetStreamsResponse>("GET", "streams");
}

boost::asio::awaitable<ZulipResult<SortedJson>> ZulipClient::subscribe_stream(
    std::string stream_name) const {
  SortedJson subscription = SortedJson::object();
  subscription["name"] = std::move(stream_name);
  ZulipParams params{{"subscriptions", dump(SortedJson::array({std::move(subscription)}))}};
  return request<SortedJson>("POST", "users/me/subscriptions", std::move(params));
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
  ZulipParams params{
      {"anchor", "newest"},
      {"narrow", dump(SortedJson::array({std::move(stream), std::move(topic)}))},
      {"num_after", std::to_string(num_after)},
      {"num_before", std::to_string(num_before)},
  };
  return request<GetMessagesResponse>("GET", "messages", std::move(params));
}

boost::asio::awaitable<ZulipResult<SendMessageResponse>> ZulipClient::send_message(
    std::string stream_name, std::string topic, std::string content) const {
  // The recipient goes as JSON: a name as a JSON string, so that a stream
  // named like a number is never taken for a stream id.
  ZulipParams params{
      {"content", std::move(content)},
      {"to", dump(SortedJson(std::move(stream_name)))},
      {"topic", std::move(topic)},
      {"type", "stream"},
  };
  return request<SendMessageResponse>("POST", "messages", std::move(params));
}

namespace {

std::string reaction_endpoint(std::int64_t message_id) {
  return "messages/" + std::to_string(message_id) + "/reactions";
}

}  // namespace

boost::asio::awaitable<ZulipResult<SortedJson>> ZulipClient::add_reaction(
    std::int64_t message_id, std::string emoji_name) const {
  return request<SortedJson>("POST", reaction_endpoint(message_id),
                             {{"emoji_name", std::move(emoji_name)}});
}

boost::asio::awaitable<ZulipResult<SortedJson>> ZulipClient::remove_reaction(
    std::int64_t message_id, std::string emoji_name) const {
  return request<SortedJson>("DELETE", reaction_endpoint(message_id),
                             {{"emoji_name", std::move(emoji_name)}});
}

}  // namespace ovex::plinkor::zulip
