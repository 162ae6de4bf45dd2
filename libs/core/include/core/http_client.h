#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ovex {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // HTTP Basic authentication; the password never reaches a log line or error text.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Proxy URL for this request, or none for a direct connection.
  std::optional<std::string> proxy;
  // Bound on the reply body. A longer body ends the transfer; the answer then
  // comes back with `body_too_large` set and an empty body.
  std::optional<std::size_t> max_body_bytes;
  // Bound on the body of an answer whose status is not 2xx, for callers that
  // only show the start of a refusal: once this much has come the transfer
  // ends, and the answer keeps what came with `body_cut` set.
  std::optional<std::size_t> max_error_body_bytes;
  // Asked, on the transfer's thread, before each piece of the reply body is
  // kept, with the bytes by which the body's buffer must grow to hold it (0
  // when it fits); answering false ends the transfer, and the answer comes
  // back with `body_refused` set and an empty body. With it a caller counts
  // the reply's memory against a budget while it arrives, and stops reading a
  // reply nobody waits for any more.
  std::function<bool(std::size_t growth)> admit_body;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
  bool body_too_large = false;
  bool body_cut = false;  // only the first max_error_body_bytes of the body are kept
  bool body_refused = false;

  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status < 300; }
};

// How far a failed transfer got. Callers that must tell a server that never
// answered from one whose answer broke off look at `head_received`.
struct HttpTransferError {
  std::string message;  // curl's description of the failure
  bool head_received = false;
  long status = 0;         // status of the head that arrived, 0 when none did
  bool timed_out = false;  // the request's time-out ended it
};

struct HttpClientSettings {
  // Certificates are always verified; this only says which roots to trust.
  std::optional<std::string> ca_file;
  std::string user_agent = "ovex-browser/1.0.0";
  // Keep each finished transfer's connection open for the next request of this
  // client (and of its copies) instead of connecting afresh every time.
  bool reuse_connections = false;
};

// A thin wrapper over libcurl that only speaks http and https, always checks
// certificates and host names, and follows no redirects.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {});

  // Blocks the calling thread; the error is curl's description of the failure.
  Result<HttpResponse> perform(const HttpRequest& request) const;

  // Runs the transfer off the runtime's threads and resumes the caller when done.
  boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request) const;

  // The same two, failing with how far the transfer got.
  Result<HttpResponse, HttpTransferError> perform_detailed(const HttpRequest& request) const;
  boost::asio::awaitable<Result<HttpResponse, HttpTransferError>> send_detailed(
      HttpRequest request) const;

  const HttpClientSettings& settings() const { return settings_; }

 private:
  class HandlePool;

  HttpClientSettings settings_;
  std::shared_ptr<HandlePool> pool_;  // only when reusing connections
};

// Percent-encodes each name and value as curl does (every byte but ASCII
// letters, digits and "-._~") and joins them as "name=value&name=value": the
// form of a query string and of an application/x-www-form-urlencoded body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// What the program keeps or shows of a text a server sent (an error message,
// an address it reports): at most this many bytes of it.
inline constexpr std::size_t kServerTextExcerptBytes = 1024;

// The text itself when it fits in `limit` bytes; otherwise its start, cut at a
// character boundary, followed by "…" to say that the rest was dropped.
std::string server_text_excerpt(std::string_view text, std::size_t limit = kServerTextExcerptBytes);

// "503 Service Unavailable": the code with its canonical reason phrase.
std::string status_line_text(long status);
std::string canonical_reason(long status);

}  // namespace ovex
