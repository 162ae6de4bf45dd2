#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"
#include "core/result.h"
#include "plinkor/zulip/models.h"

namespace ovex::plinkor::zulip {

struct ZulipClientSettings {
  // The whole exchange: connecting, sending and reading the full answer.
  std::chrono::milliseconds timeout{30'000};
  // Extra roots to trust; certificates are checked either way.
  std::optional<std::string> ca_file;
  // A longer answer counts as unreadable rather than filling memory.
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  // Of a refusal only the start is read: its text is shown as a short excerpt.
  std::size_t max_error_body_bytes = 4096;
};

// The parameters of one request, in the order sent: the query string of a GET,
// the application/x-www-form-urlencoded body of any other method, as the
// server's REST API takes them. A list or an object goes as its JSON text.
using ZulipParams = std::vector<std::pair<std::string, std::string>>;

// How much of a refusal's body its error text shows, cut at a character.
inline constexpr std::size_t kErrorExcerptBytes = 300;

// `text` is what callers show. `source` keeps the lower-level cause for
// debugging; it is never part of the shown text and never holds the API key.
struct ZulipError {
  std::string text;
  std::string source;
};

template <class T>
using ZulipResult = Result<T, ZulipError>;

// One configured connection to a Zulip server. Apart from the pause a
// rate-limited server asked for, which it and its copies keep in common, it
// never changes after it is built, so any number of requests may share it.
class ZulipClient {
 public:
  // Sends nothing and checks nothing about the server: a bad address shows up
  // on the first request.
  static ZulipResult<ZulipClient> create(std::string base_url, std::string email,
                                         std::string api_key, ZulipClientSettings settings = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& email() const { return email_; }

  // One exchange with the server below base_url + "/api/v1/"; the answer of a
  // 2xx status is read as T (SortedJson for any JSON value).
  template <class T>
  boost::asio::awaitable<ZulipResult<T>> request(std::string method, std::string endpoint,
                                                 ZulipParams params = {}) const {
    auto answer = co_await request_body(std::move(method), std::move(endpoint), std::move(params));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto parsed = read_response<T>(*answer);
    if (!parsed) co_return std::unexpected(ZulipError{"Failed to parse response", parsed.error()});
    co_return std::move(*parsed);
  }

  boost::asio::awaitable<ZulipResult<GetStreamsResponse>> get_streams() const;
  boost::asio::awaitable<ZulipResult<SortedJson>> subscribe_stream(std::string stream_name) const;
  boost::asio::awaitable<ZulipResult<GetMessagesResponse>> get_messages(
      std::string stream_name, std::string topic_name, std::int32_t num_before,
      std::int32_t num_after) const;
  boost::asio::awaitable<ZulipResult<SendMessageResponse>> send_message(std::string stream_name,
                                                                        std::string topic,
                                                                        std::string content) const;
  boost::asio::awaitable<ZulipResult<SortedJson>> add_reaction(std::int64_t message_id,
                                                               std::string emoji_name) const;
  boost::asio::awaitable<ZulipResult<SortedJson>> remove_reaction(std::int64_t message_id,
                                                                  std::string emoji_name) const;

 private:
  ZulipClient(std::string base_url, std::string email, std::string api_key,
              ZulipClientSettings settings);

  // The raw body of a 2xx answer, or the error for every other outcome.
  boost::asio::awaitable<ZulipResult<std::string>> request_body(std::string method,
                                                                std::string endpoint,
                                                                ZulipParams params) const;

  std::string base_url_;
  std::string email_;
  std::string api_key_;
  ZulipClientSettings settings_;
  HttpClient http_client_;
  // Until when (steady clock ticks) the server asked for no requests.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> resume_at_;
};

}  // namespace ovex::plinkor::zulip
