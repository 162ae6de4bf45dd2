#include "core/http_client.h"

#include <curl/curl.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/text.h"

namespace ovex {

namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderState {
  HttpResponse* response;
  long block_status = 0;
  bool head_received = false;
};

struct BodySink {
  CURL* handle;
  std::string* body;
  std::optional<std::size_t> limit;
  std::optional<std::size_t> error_limit;
  const HeaderState* head;
  const std::function<bool(std::size_t)>* admit;
  bool too_large = false;
  bool cut = false;
  bool refused = false;
};

// The capacity the body's buffer takes to hold `needed` bytes. It at least
// doubles, as the string would by itself, and reserving exactly that makes the
// allocation what a caller counting it was told. A declared length within the
// bound is taken at once, so a body of known size is held in one buffer of
// its size.
std::size_t grown_capacity(const BodySink& sink, std::size_t needed) {
  std::size_t capacity = std::max(needed, 2 * sink.body->capacity());
  curl_off_t declared = -1;
  if (sink.body->empty() && sink.limit &&
      curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
      declared > 0 && static_cast<std::uint64_t>(declared) <= *sink.limit)
    capacity = std::max(needed, static_cast<std::size_t>(declared));
  return capacity;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  const std::size_t length = size * count;
  std::string& body = *sink->body;
  // Body bytes only come after the final head, so its status is the answer's.
  const long status = sink->head->block_status;
  if (sink->error_limit && (status < 200 || status > 299)) {
    const std::size_t room = *sink->error_limit - std::min(body.size(), *sink->error_limit);
    body.append(data, std::min(length, room));
    if (length <= room) return length;
    sink->cut = true;
    return 0;  // curl ends the transfer with a write error
  }
  if (sink->limit && body.size() + length > *sink->limit) {
    sink->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  const std::size_t needed = body.size() + length;
  const std::size_t capacity = needed > body.capacity() ? grown_capacity(*sink, needed) : 0;
  if (*sink->admit && !(*sink->admit)(capacity == 0 ? 0 : capacity - body.capacity())) {
    sink->refused = true;
    return 0;
  }
  if (capacity != 0) body.reserve(capacity);
  body.append(data, length);
  return length;
}

std::size_t append_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* state = static_cast<HeaderState*>(target);
  auto* response = state->response;
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts a new header block.
  if (line.starts_with("HTTP/")) {
    response->headers.clear();
    state->block_status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
      state->block_status = code;
    }
    return size * count;
  }
  // The blank line ends a block; only a final (non-1xx) block is the response head.
  if (line == "\r\n" || line == "\n") {
    if (state->block_status >= 200) state->head_received = true;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  response->headers.emplace_back(std::move(name), std::string(value));
  return size * count;
}

}  // namespace

// Idle curl handles keep their connection caches. A transfer borrows one and
// gives it back, so a handle is only ever used by one thread at a time (curl's
// shared connection cache is not safe across threads).
class HttpClient::HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  CURL* take() {
    std::lock_guard guard(mutex_);
    if (idle_.empty()) return curl_easy_init();
    CURL* handle = idle_.back();
    idle_.pop_back();
    curl_easy_reset(handle);  // keeps the handle's open connections
    return handle;
  }

  void give_back(CURL* handle) {
    std::lock_guard guard(mutex_);
    if (idle_.size() < kMaxIdle)
      idle_.push_back(handle);
    else
      curl_easy_cleanup(handle);
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {
  if (settings_.reuse_connections) pool_ = std::make_shared<HandlePool>();
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size(); ++i)
      if (key[i] != std::tolower(static_cast<unsigned char>(name[i]))) same = false;
    if (same) return value;
  }
  return std::nullopt;
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request) const {
  auto result = perform_detailed(request);
  if (!result) return fail(std::move(result.error().message));
  return std::move(*result);
}

Result<HttpResponse, HttpTransferError> HttpClient::perform_detailed(
    const HttpRequest& request) const {
  ensure_curl_initialised();
  // The pool is held for the whole transfer, even if the client goes first.
  auto release = [pool = pool_](CURL* handle) {
    if (pool)
      pool->give_back(handle);
    else
      curl_easy_cleanup(handle);
  };
  std::unique_ptr<CURL, decltype(release)> curl(pool_ ? pool_->take() : curl_easy_init(),
                                                std::move(release));
  if (!curl) return std::unexpected(HttpTransferError{"could not create an HTTP transfer"});

  HttpResponse response;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (settings_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file->c_str());
  if (request.proxy)
    curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->c_str());
  else
    curl_easy_setopt(h, CURLOPT_PROXY, "");

  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (request.basic_auth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_auth->first.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
  }

  curl_slist* header_list = nullptr;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    if (name == "Expect") has_expect = true;
  }
  // curl would otherwise wait for 100 Continue on large bodies.
  if (!has_expect) header_list = curl_slist_append(header_list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list,
                                                                      curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  HeaderState header_state{&response};
  BodySink body_sink{h,
                     &response.body,
                     request.max_body_bytes,
                     request.max_error_body_bytes,
                     &header_state,
                     &request.admit_body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_state);

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_WRITE_ERROR && (body_sink.too_large || body_sink.refused)) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // The buffer goes too, not only its contents.
    std::string().swap(response.body);
    response.body_too_large = body_sink.too_large;
    response.body_refused = body_sink.refused;
    return response;
  }
  if (code == CURLE_WRITE_ERROR && body_sink.cut) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body_cut = true;
    return response;
  }
  if (code != CURLE_OK) {
    HttpTransferError error{curl_easy_strerror(code), header_state.head_received};
    if (error.head_received) error.status = header_state.block_status;
    error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    return std::unexpected(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

boost::asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  auto result = co_await send_detailed(std::move(request));
  if (!result) co_return fail(std::move(result.error().message));
  co_return std::move(*result);
}

boost::asio::awaitable<Result<HttpResponse, HttpTransferError>> HttpClient::send_detailed(
    HttpRequest request) const {
  using Outcome = Result<HttpResponse, HttpTransferError>;
  // A transfer blocks for up to its time-out, so it gets its own thread rather
  // than holding one of the runtime's workers. This is deliberately not a
  // coroutine: g++ 12 mishandles init-captures of coroutine parameters and frees
  // the moved request twice.
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Outcome)>(
      [this](auto handler, HttpRequest request) {
        auto executor = boost::asio::get_associated_executor(handler);
        std::thread([this, executor, request = std::move(request),
                     handler = std::move(handler)]() mutable {
          auto result = perform_detailed(request);
          boost::asio::post(executor,
                            [handler = std::move(handler), result = std::move(result)]() mutable {
                              std::move(handler)(std::move(result));
                            });
        }).detach();
      },
      boost::asio::use_awaitable, std::move(request));
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  ensure_curl_initialised();
  auto escaped = [](const std::string& text) {
    // curl has ignored the handle since 7.82. A length of 0 would make it
    // measure the text with strlen, which for an empty text is 0 as well.
    std::unique_ptr<char, decltype(&curl_free)> out(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    // It fails only when it cannot allocate the result.
    if (!out) throw std::bad_alloc();
    return std::string(out.get());
  };
  std::string encoded;
  for (const auto& [name, value] : fields) {
    if (!encoded.empty()) encoded += '&';
    encoded += escaped(name);
    encoded += '=';
    encoded += escaped(value);
  }
  return encoded;
}

std::string canonical_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string server_text_excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(leading_bytes(text, limit)) + "\u2026";
}

std::string status_line_text(long status) {
  std::string reason = canonical_reason(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

}  // namespace ovex
