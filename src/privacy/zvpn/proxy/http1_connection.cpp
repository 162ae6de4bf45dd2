#include "privacy/zvpn/proxy/http1_connection.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "privacy/zvpn/proxy/http1_framing.h"
#include "privacy/zvpn/proxy/proxy_connection.h"
#include "privacy/zvpn/proxy/request_target.h"

namespace ovex::privacy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A body is read into its place in pieces of at most this size.
constexpr std::size_t kBodyReadSize = 1024 * 1024;

// The connection waits on its client while this lives: for a body, or for the
// client to take an answer. At the cap such a connection can be told to make
// room, as one that waits for a request can; only relaying keeps it busy.
class WaitingOnClient {
 public:
  explicit WaitingOnClient(ConnectionSlot& slot) : slot_(slot) { slot_.set_waiting(true); }
  ~WaitingOnClient() { slot_.set_waiting(false); }
  WaitingOnClient(const WaitingOnClient&) = delete;
  WaitingOnClient& operator=(const WaitingOnClient&) = delete;

 private:
  ConnectionSlot& slot_;
};

http::response<http::string_body> http1_response(ProxyAnswer answer, bool keep_alive,
                                                 bool head_request) {
  http::response<http::string_body> response;
  response.version(11);
  response.result(answer.status);
  for (const auto& [name, value] : answer.headers) response.insert(name, value);
  if (!answer_has_no_body(answer.status)) {
    // Framing always follows the decoded body, whatever the service relayed.
    response.content_length(answer.body.size());
    if (!head_request) response.body() = std::move(answer.body);
  }
  response.keep_alive(keep_alive);
  return response;
}

std::string_view string_of(const beast::string_view& text) {
  return {text.data(), text.size()};
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Closing with request bytes still unread makes the kernel reset the
// connection, which can destroy our answer before the client reads it. So the
// sending side is shut first and what the client still sends is read and
// dropped for a short while.
asio::awaitable<void> linger_close(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(std::chrono::seconds(2));
  std::vector<char> sink(64 * 1024);
  std::size_t drained = 0;
  while (drained <= 2 * kProxyBodyLimit) {
    auto outcome = co_await (socket.async_read_some(asio::buffer(sink), use_tuple) ||
                             deadline.async_wait(use_tuple));
    if (outcome.index() == 1) break;
    auto [error, n] = std::get<0>(outcome);
    if (error) break;
    drained += n;
  }
  socket.close(ignored);
}

// A request refused before its body is read: the answer, then the connection
// ends, since the unread body cannot be told from a next request.
asio::awaitable<void> send_refusal(beast::tcp_stream& stream, ProxyAnswer answer,
                                   const ProxyServerSettings& settings) {
  auto response = http1_response(std::move(answer), false, false);
  stream.expires_after(settings.body_timeout);
  co_await http::async_write(stream, response, use_tuple);
}

// Reads a body of `length` bytes straight into its buffer, after what the
// head's read left over: a large body is copied once.
asio::awaitable<Result<std::string, ProxyAnswer>> read_length_body(beast::tcp_stream& stream,
                                                                   beast::flat_buffer& buffer,
                                                                   std::size_t length,
                                                                   ByteShare& share) {
  std::string body;
  body.reserve(length);
  auto held = buffer.data();
  const std::size_t ready = std::min(length, held.size());
  body.append(static_cast<const char*>(held.data()), ready);
  buffer.consume(ready);
  if (!share.grow(ready)) co_return std::unexpected(busy_answer());
  while (body.size() < length) {
    const std::size_t start = body.size();
    body.resize(start + std::min(length - start, kBodyReadSize));
    auto [error, n] = co_await stream.async_read_some(
        asio::buffer(body.data() + start, body.size() - start), use_tuple);
    body.resize(start + n);
    if (error) co_return std::unexpected(too_large_answer());
    if (!share.grow(n)) co_return std::unexpected(busy_answer());
  }
  co_return body;
}

asio::awaitable<Result<std::string, ProxyAnswer>> read_chunked_body(beast::tcp_stream& stream,
                                                                    beast::flat_buffer& buffer,
                                                                    ByteShare& share) {
  std::string body;
  ChunkedDecoder decoder;
  for (;;) {
    auto held = buffer.data();
    std::string_view input(static_cast<const char*>(held.data()), held.size());
    const std::size_t before = input.size();
    const auto status = decoder.feed(input, body);
    buffer.consume(before - input.size());
    if (body.size() > share.held() && !share.grow(body.size() - share.held()))
      co_return std::unexpected(busy_answer());
    if (status == ChunkedDecoder::Status::done) co_return body;
    if (status == ChunkedDecoder::Status::too_large) co_return std::unexpected(too_large_answer());
    if (status == ChunkedDecoder::Status::malformed)
      co_return std::unexpected(built_answer(400, "Malformed chunked body", true));
    auto [error, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), use_tuple);
    if (error) co_return std::unexpected(too_large_answer());
    buffer.commit(n);
  }
}

}  // namespace

asio::awaitable<void> serve_http1(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  ServerShared& shared, ConnectionSlot& slot) {
  const auto& settings = shared.settings;
  // The first head runs on the deadline that began when the connection came.
  bool first = true;
  for (;;) {
    // Only the head goes through the HTTP layer's parser; how the body is
    // framed is decided and read below, strictly.
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kProxyBodyLimit);
    if (!first) stream.expires_after(settings.head_timeout);
    first = false;
    slot.set_waiting(true);
    auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    slot.set_waiting(false);
    // The time-out has closed the socket already; so has an eviction.
    if (read_error == beast::error::timeout || read_error == asio::error::operation_aborted)
      co_return;
    // A declared length beyond the limit stops the parser right after the head;
    // the request is still answered, with its body counted as too large.
    const bool declared_too_large = read_error == http::error::body_limit;
    if (read_error && !declared_too_large) {
      // A head that does not parse gets an answer; a closed connection none.
      if (read_error.category() == http::make_error_code(http::error::bad_target).category() &&
          read_error != http::error::end_of_stream && read_error != http::error::partial_message)
        co_await send_refusal(stream, built_answer(400, "Bad Request", true), settings);
      break;
    }
    stream.expires_never();

    auto& head = parser.get();
    const auto declared = parser.content_length();
    auto framing =
        http1_framing(head, declared ? std::optional<std::uint64_t>(*declared) : std::nullopt);
    if (!framing) {
      co_await send_refusal(stream, std::move(framing.error()), settings);
      break;
    }
    ProxyRequest request;
    request.method = std::string(string_of(head.method_string()));
    request.target = std::string(string_of(head.target()));
    for (const auto& field : head)
      request.headers.emplace_back(std::string(string_of(field.name_string())),
                                   std::string(string_of(field.value())));
    if (auto refusal = admit_request(request, shared.port)) {
      co_await send_refusal(stream, std::move(*refusal), settings);
      break;
    }
    const bool head_request = head.method() == http::verb::head;
    // HTTP/1.0 has no interim answers, so its clients' Expect is ignored
    // (RFC 9110 section 10.1.1).
    const bool wants_continue =
        head.version() >= 11 && iequals(string_of(head[http::field::expect]), "100-continue");
    const bool keep_alive_requested = head.keep_alive();

    // Counted as it arrives, so that all connections together hold no more
    // than the bound; given back once the answer is built.
    ByteShare share(*shared.requests);
    ProxyBodyReader body = [&]() -> asio::awaitable<Result<std::string, ProxyAnswer>> {
      if (declared_too_large) co_return std::unexpected(too_large_answer());
      if (framing->kind == Http1Framing::Kind::none) co_return std::string();
      WaitingOnClient waiting(slot);
      stream.expires_after(settings.body_timeout);
      if (wants_continue && buffer.size() == 0) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [error, n] =
            co_await asio::async_write(stream, asio::buffer(go_on.data(), go_on.size()), use_tuple);
        if (error) co_return std::unexpected(too_large_answer());
      }
      Result<std::string, ProxyAnswer> bytes;
      if (framing->kind == Http1Framing::Kind::length)
        bytes = co_await read_length_body(stream, buffer, framing->length, share);
      else
        bytes = co_await read_chunked_body(stream, buffer, share);
      stream.expires_never();
      co_return bytes;
    };

    // The relay's answer counts against the answer budget from its first byte
    // until the client has taken it.
    RelayShares relay{ByteShare(*shared.answers), ByteShare(*shared.answers), {}};
    RelayInFlight in_flight(shared.idle_trim);
    ProxyAnswer answer = co_await proxy_request(*shared.manager, std::move(request), body, &relay);
    share.release();
    hold_answer(answer, relay.answer, head_request);
    const bool keep_alive = keep_alive_requested && !answer.close_connection;
    auto response = http1_response(std::move(answer), keep_alive, head_request);
    stream.expires_after(settings.body_timeout);
    slot.set_waiting(true);
    auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
    if (write_error) co_return;
    if (!keep_alive) break;
  }
  stream.expires_never();
  co_await linger_close(stream.socket());
}

}  // namespace ovex::privacy
