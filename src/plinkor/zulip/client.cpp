#include "plinkor/zulip/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <string_view>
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

using Clock = std::chrono::steady_clock;

// Waits a 429 asks for are taken up to this; a server asking for more is
// waited for no longer than that before requests go to it again.
constexpr std::chrono::seconds kLongestWait{3600};
// Sends of one request that a rate limit may take, the first included.
constexpr int kRateLimitedSends = 3;

std::optional<Clock::duration> wait_of(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  seconds = std::min(seconds, static_cast<double>(kLongestWait.count()));
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// How long a 429 asks the client to wait before its next request: its
// Retry-After field in seconds (RFC 9110 section 10.2.3), or else the
// "retry-after" of the refusal's body, which Zulip sends too. A Retry-After
// given as a date is not read.
std::optional<Clock::duration> retry_after(const HttpResponse& response) {
  if (auto field = response.header("retry-after")) {
    std::string_view text = *field;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    double seconds = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty() &&
        text.front() != '-')
      return wait_of(seconds);
  }
  if (response.body_cut) return std::nullopt;
  auto body = parse_json<SortedJson>(response.body);
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find("retry-after");
  if (it == body->end() || !it->is_number()) return std::nullopt;
  return wait_of(it->get<double>());
}

}  // namespace

ZulipClient::ZulipClient(std::string base_url, std::string email, std::string api_key,
                         ZulipClientSettings settings)
    : base_url_(std::move(base_url)),
      email_(std::move(email)),
      api_key_(std::move(api_key)),
      settings_(std::move(settings)),
      // One client per configured connection, so its requests share connections.
      http_client_(HttpClientSettings{.ca_file = settings_.ca_file, .reuse_connections = true}),
      resume_at_(std::make_shared<std::atomic<Clock::rep>>(0)) {}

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

  // The time-out covers the whole exchange, waits for a rate limit included.
  const auto deadline = Clock::now() + settings_.timeout;
  for (int send = 1;; ++send) {
    const Clock::time_point resume_at(Clock::duration(resume_at_->load()));
    if (Clock::now() < resume_at) {
      // The server would refuse this request as it did the last one.
      if (resume_at >= deadline) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(resume_at - Clock::now()).count();
        co_return std::unexpected(ZulipError{
            api_error_text(
                429, "the server asked for no requests for another " + std::to_string(left) + " s",
                false),
            {}});
      }
      boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, resume_at);
      co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                 std::chrono::milliseconds(1));
    request.timeout = left;
    request.connect_timeout = left;

    auto response = co_await http_client_.send_detailed(request);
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
    if (response->status == 429) {
      if (auto wait = retry_after(*response)) {
        const auto until = Clock::now() + *wait;
        // Of two waits asked for at once, the later one stands.
        auto known = resume_at_->load();
        while (known < until.time_since_epoch().count() &&
               !resume_at_->compare_exchange_weak(known, until.time_since_epoch().count())) {
        }
        if (until < deadline && send < kRateLimitedSends) continue;
      }
    }
    if (!response->success())
      co_return std::unexpected(
          ZulipError{api_error_text(response->status, response->body, response->body_cut), {}});
    if (response->body_too_large)
      co_return std::unexpected(
          ZulipError{"Failed to parse response", "answer body exceeds the size limit"});
    co_return std::move(response->body);
  }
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
