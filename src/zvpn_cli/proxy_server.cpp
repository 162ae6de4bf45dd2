/*
 * Accepts TCP connections and answers each request on them with what proxy_request returns. The
 * first bytes of a connection decide between a sequential HTTP/1.1 loop built on Beast and an
 * HTTP/2 connection driven by nghttp2, where many streams are relayed at once. Both turn the
 * client's message into a ProxyRequest plus a body reader, and turn the ProxyAnswer back into
 * their own framing. Each connection runs on its own strand, which takes the place of locks around
 * its state.
 */
#include "zvpn_cli/proxy_server.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstring>
#include <map>

#include "core/log.h"
#include "zvpn_cli/proxy_request.h"

namespace ovex::privacy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Completes with the error code as part of the result instead of throwing it, so each wait below
// can decide for itself what an error means.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The 24 bytes every HTTP/2 client sends first when it starts without an upgrade.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kHeadLimit = 64 * 1024;

// HTTP forbids a body with these statuses, so both protocols leave out the body and the content
// length for them.
bool answer_has_no_body(unsigned status) {
  return status == 204 || status == 304;
}

// ---- HTTP/1.1 ---------------------------------------------------------------

http::response<http::string_body> http1_response(ProxyAnswer answer, bool keep_alive,
                                                 bool head_request) {
  http::response<http::string_body> response;
  response.version(11);
  response.result(answer.status);
  // These go in before the length and keep-alive are set below, so the values computed here win
  // over relayed ones of the same name.
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  if (!answer_has_no_body(answer.status)) {
    // Framing always follows the decoded body, whatever the service relayed.
    response.content_length(answer.body.size());
    // A HEAD answer states the length a GET would have had but carries no body, so the length is
    // set above from the full body before it is dropped.
    if (!head_request) response.body() = std::move(answer.body);
  }
  response.keep_alive(keep_alive);
  return response;
}

// The result only points into the parser's storage; callers copy it into a std::string when it has
// to outlive the parser.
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
  // Set once for the whole drain, not for each read, so a client that keeps trickling bytes cannot
  // hold the socket longer than two seconds.
  deadline.expires_after(std::chrono::seconds(2));
  std::vector<char> sink(64 * 1024);
  std::size_t drained = 0;
  // The second bound is on volume: draining stops once more than 20,971,520 bytes, twice the body
  // limit, have been dropped.
  while (drained <= 2 * kProxyBodyLimit) {
    // Whichever finishes first cancels the other; index 0 is the read and index 1 the deadline.
    auto outcome = co_await (socket.async_read_some(asio::buffer(sink), use_tuple) ||
                             deadline.async_wait(use_tuple));
    if (outcome.index() == 1) break;
    auto [error, n] = std::get<0>(outcome);
    if (error) break;
    drained += n;
  }
  socket.close(ignored);
}

// Serves the requests of one connection strictly one after another. The buffer is shared across
// rounds because a read may already hold the start of the next request; the parser is made anew
// for each, since it handles a single message.
asio::awaitable<void> serve_http1(tcp::socket& socket, beast::flat_buffer& buffer,
                                  std::shared_ptr<ZvpnManager> manager) {
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kProxyBodyLimit);
    auto [read_error, read] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
    // A declared length beyond the limit stops the parser right after the head;
    // the request is still answered, with its body counted as too large.
    const bool declared_too_large = read_error == http::error::body_limit;
    if (read_error && !declared_too_large) {
      // A head that does not parse gets an answer; a closed connection none.
      if (read_error.category() == http::make_error_code(http::error::bad_target).category() &&
          read_error != http::error::end_of_stream && read_error != http::error::partial_message) {
        auto response = http1_response(built_answer(400, "Bad Request", true), false, false);
        co_await http::async_write(socket, response, use_tuple);
      }
      break;
    }

    auto& head = parser.get();
    ProxyRequest request;
    request.method = std::string(string_of(head.method_string()));
    request.target = std::string(string_of(head.target()));
    for (const auto& field : head)
      request.headers.emplace_back(std::string(string_of(field.name_string())),
                                   std::string(string_of(field.value())));
    const bool head_request = head.method() == http::verb::head;
    const bool wants_continue = iequals(string_of(head[http::field::expect]), "100-continue");
    const bool keep_alive_requested = head.keep_alive();

    // Reads the body only when proxy_request asks for it. It captures by reference, which holds
    // because the call that uses it is awaited within the same round of the loop.
    ProxyBodyReader body = [&]() -> asio::awaitable<std::optional<std::string>> {
      if (declared_too_large) co_return std::nullopt;
      // A request without a body is complete once its head is parsed, and then there is nothing to
      // read or to invite.
      if (!parser.is_done()) {
        // Such a client holds its body back until it gets this interim answer, so waiting for the
        // body without sending it could stall both sides.
        if (wants_continue) {
          static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [error, n] = co_await asio::async_write(
              socket, asio::buffer(go_on.data(), go_on.size()), use_tuple);
          if (error) co_return std::nullopt;
        }
        auto [error, n] = co_await http::async_read(socket, buffer, parser, use_tuple);
        if (error) co_return std::nullopt;
      }
      co_return std::move(parser.get().body());
    };

    ProxyAnswer answer = co_await proxy_request(*manager, std::move(request), body);
    // The connection is kept only if the client wants it and the answer allows it: unread body
    // bytes would otherwise be parsed as the next request's head.
    const bool keep_alive = keep_alive_requested && !answer.close_connection;
    auto response = http1_response(std::move(answer), keep_alive, head_request);
    auto [write_error, written] = co_await http::async_write(socket, response, use_tuple);
    // With the sending side broken there is no answer left to protect, so the lingering close is
    // skipped.
    if (write_error) co_return;
    if (!keep_alive) break;
  }
  co_await linger_close(socket);
}

// ---- HTTP/2 -----------------------------------------------------------------

// One HTTP/2 connection. Every member is touched only from the connection's
// strand: the reader, the writer and the request tasks all run there, and the
// relaying itself waits off the strand inside the HTTP client.
class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  // Sets up the nghttp2 server session with this object as the callbacks' user data. The settings
  // and window update are only queued here; write_loop sends them once run has started it.
  Http2Connection(tcp::socket socket, std::shared_ptr<ZvpnManager> manager,
                  asio::any_io_executor strand)
      : socket_(std::move(socket)), manager_(std::move(manager)), strand_(strand), wake_(strand) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
    nghttp2_session_server_new(&session_, callbacks, this);
    // The session keeps its own copy of the callbacks, so the table can go at once.
    nghttp2_session_callbacks_del(callbacks);
    // Large windows let a 10 MiB body arrive without a round trip per 64 KiB.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 24},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // The setting above covers single streams only; stream 0 stands for the whole connection. A
    // stream's 16,777,216 bytes hold a full body of 10,485,760, and the connection's 67,108,864
    // hold four full stream windows.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 26);
  }

  ~Http2Connection() { nghttp2_session_del(session_); }

  // The reading half. It starts the writer and feeds nghttp2 until the connection ends. It must be
  // called on the strand and on an object owned by a shared_ptr, because the writer takes a
  // reference of its own and may outlast this call.
  asio::awaitable<void> run(beast::flat_buffer& already_read) {
    asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
    // The bytes read while telling the protocols apart include the preface, which nghttp2 expects
    // to see itself.
    auto initial = already_read.data();
    if (!feed(static_cast<const std::uint8_t*>(initial.data()), initial.size())) co_return;
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (!closed_) {
      auto [error, n] = co_await socket_.async_read_some(asio::buffer(chunk), use_tuple);
      if (error) {
        close();
        break;
      }
      if (!feed(chunk.data(), n)) break;
    }
  }

 private:
  // What is kept for one stream: first the request as it arrives, then the answer body while it is
  // sent, with `sent` marking how much nghttp2 has taken.
  struct Stream {
    std::string method, scheme, authority, path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool too_large = false;
    std::string answer_body;
    std::size_t sent = 0;
  };

  static Http2Connection* self(void* user_data) { return static_cast<Http2Connection*>(user_data); }

  // Hands received bytes to nghttp2, which runs the callbacks below before it returns. False means
  // the connection is over and has been marked closed.
  bool feed(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && nghttp2_session_mem_recv(session_, data, size) < 0) {
      close();
      return false;
    }
    // Received frames can produce output of their own, such as settings acknowledgements, ping
    // replies and window updates, so the writer has to look.
    wake();
    // Neither wanted means the session has ended, for instance after a GOAWAY with no streams
    // left.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      close();
      return false;
    }
    return true;
  }

  // Only marks the end; the socket itself is closed by write_loop, the one place that does so,
  // which in turn ends a pending read.
  void close() {
    closed_ = true;
    wake();
  }

  // Cancelling reaches the writer only while it waits on the timer. The flag keeps a wake that
  // comes while it is busy writing, so that one is not lost.
  void wake() {
    wake_pending_ = true;
    wake_.cancel();
  }

  // The only sender on the socket, so writes never overlap. It takes the connection by shared_ptr,
  // which keeps the session alive until the loop is done.
  static asio::awaitable<void> write_loop(std::shared_ptr<Http2Connection> connection) {
    std::string out;
    for (;;) {
      out.clear();
      // Gathers many small frames into one write. The bytes nghttp2 hands out are valid only until
      // its next call, hence the copy into `out`; the size bound is checked between pieces, so the
      // last one may pass 256 KiB.
      while (!connection->closed_ && out.size() < 256 * 1024) {
        const std::uint8_t* data = nullptr;
        auto n = nghttp2_session_mem_send(connection->session_, &data);
        if (n < 0) connection->closed_ = true;
        if (n <= 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!out.empty()) {
        auto [error, n] =
            co_await asio::async_write(connection->socket_, asio::buffer(out), use_tuple);
        if (error) connection->closed_ = true;
        // More output may have been queued during the write, so nghttp2 is asked again before any
        // thought of sleeping.
        continue;
      }
      if (connection->closed_) break;
      if (!nghttp2_session_want_read(connection->session_) &&
          !nghttp2_session_want_write(connection->session_))
        break;
      // Nothing suspends between this test and the wait, so on the strand no wake can slip in
      // between. The timer never expires by itself; only wake ends the wait.
      if (!connection->wake_pending_) {
        connection->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await connection->wake_.async_wait(use_tuple);
      }
      connection->wake_pending_ = false;
    }
    connection->closed_ = true;
    beast::error_code ignored;
    connection->socket_.shutdown(tcp::socket::shutdown_both, ignored);
    connection->socket_.close(ignored);
  }

  // Only a HEADERS frame that opens a request makes an entry. Trailers arrive in HEADERS too, and
  // must not wipe the body gathered so far.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      self(user_data)->streams_[frame->hd.stream_id] = Stream{};
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    auto it = self(user_data)->streams_.find(frame->hd.stream_id);
    if (it == self(user_data)->streams_.end()) return 0;
    std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    Stream& stream = it->second;
    if (key == ":method")
      stream.method = std::move(text);
    else if (key == ":scheme")
      stream.scheme = std::move(text);
    else if (key == ":authority")
      stream.authority = std::move(text);
    else if (key == ":path")
      stream.path = std::move(text);
    else if (!key.starts_with(':'))
      stream.headers.emplace_back(std::string(key), std::move(text));
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t length, void* user_data) {
    auto it = self(user_data)->streams_.find(stream_id);
    if (it == self(user_data)->streams_.end()) return 0;
    Stream& stream = it->second;
    if (stream.too_large) return 0;
    // The limit is inclusive: a body of exactly 10,485,760 bytes passes and the next byte marks
    // the stream too large. Later chunks are then dropped, while the request still gets dispatched
    // and answered.
    if (stream.body.size() + length > kProxyBodyLimit) {
      stream.too_large = true;
      // Swapping with an empty string releases the memory, which clear() need not do.
      std::string().swap(stream.body);
      return 0;
    }
    stream.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  // END_STREAM marks a complete request. It comes on the HEADERS frame when there is no body, on
  // the last DATA frame, or on trailers.
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    const bool request_frame = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (request_frame && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      self(user_data)->dispatch(frame->hd.stream_id);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                             void* user_data) {
    // May happen while the request is still being relayed, for instance when the client resets it;
    // respond then finds no entry and drops the answer.
    self(user_data)->streams_.erase(stream_id);
    return 0;
  }

  // Called by nghttp2 whenever it has room for more DATA. The end flag goes out with the last
  // piece: for 20,000 bytes asked for in pieces of 16,384, the second call copies 3,616 and sets
  // it.
  static ssize_t read_answer(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* user_data) {
    auto it = self(user_data)->streams_.find(stream_id);
    // This error code resets just the one stream and leaves the connection running.
    if (it == self(user_data)->streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = it->second;
    std::size_t n = std::min(length, stream.answer_body.size() - stream.sent);
    std::memcpy(buffer, stream.answer_body.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == stream.answer_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  void dispatch(std::int32_t stream_id) {
    auto it = streams_.find(stream_id);
    if (it == streams_.end()) return;
    Stream& stream = it->second;
    ProxyRequest request;
    request.method = stream.method;
    // The target as the HTTP layer presents it: absolute when the client gave
    // a scheme and authority, the bare authority for CONNECT.
    if (stream.method == "CONNECT")
      request.target = stream.authority;
    else if (!stream.scheme.empty() && !stream.authority.empty())
      request.target = stream.scheme + "://" + stream.authority + stream.path;
    else
      request.target = stream.path;
    request.headers = std::move(stream.headers);
    auto body = std::make_shared<std::optional<std::string>>();
    if (!stream.too_large) *body = std::move(stream.body);
    // This runs inside an nghttp2 callback, which cannot wait, so the relay becomes a task of its
    // own and streams proceed independently of each other.
    asio::co_spawn(strand_,
                   relay(shared_from_this(), stream_id, std::move(request), std::move(body)),
                   asio::detached);
  }

  // Holds the connection by shared_ptr across the wait, since reader and writer may both have
  // ended by the time the answer comes.
  static asio::awaitable<void> relay(std::shared_ptr<Http2Connection> connection,
                                     std::int32_t stream_id, ProxyRequest request,
                                     std::shared_ptr<std::optional<std::string>> body) {
    // Noted first, because the request is moved away in the call below.
    const bool head_request = request.method == "HEAD";
    ProxyBodyReader reader = [body]() -> asio::awaitable<std::optional<std::string>> {
      co_return std::move(*body);
    };
    ProxyAnswer answer = co_await proxy_request(*connection->manager_, std::move(request), reader);
    connection->respond(stream_id, std::move(answer), head_request);
  }

  // Queues the answer for one stream and wakes the writer. Names go out as they stand in the
  // answer, and HTTP/2 requires them in lower case.
  void respond(std::int32_t stream_id, ProxyAnswer answer, bool head_request) {
    auto it = streams_.find(stream_id);
    if (closed_ || it == streams_.end()) return;
    Stream& stream = it->second;
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(answer.status));
    for (auto& [name, value] : answer.headers) fields.emplace_back(name, value);
    const bool no_body = answer_has_no_body(answer.status);
    if (!no_body) fields.emplace_back("content-length", std::to_string(answer.body.size()));
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields)
      nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                     reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    nghttp2_data_provider provider{};
    provider.read_callback = &read_answer;
    const bool send_body = !no_body && !head_request && !answer.body.empty();
    // Kept in the stream because nghttp2 pulls the body later through read_answer, long after
    // `answer` is gone. The header fields need no such home: without no-copy flags nghttp2 copies
    // them on submission.
    if (send_body) stream.answer_body = std::move(answer.body);
    // Without a provider the HEADERS frame itself ends the stream, as fits a HEAD request or an
    // empty body.
    nghttp2_submit_response(session_, stream_id, nva.data(), nva.size(),
                            send_body ? &provider : nullptr);
    wake();
  }

  tcp::socket socket_;
  std::shared_ptr<ZvpnManager> manager_;
  asio::any_io_executor strand_;
  asio::steady_timer wake_;
  bool wake_pending_ = false;
  // Never reset once true; the reader, the writer and respond all check it.
  bool closed_ = false;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
};

// ---- accepting ----------------------------------------------------------------

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ZvpnManager> manager) {
  beast::flat_buffer buffer;
  bool http2 = false;
  // Read just enough to tell the HTTP/2 preface from an HTTP/1 request line.
  for (;;) {
    auto data = buffer.data();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    const std::size_t n = std::min(seen.size(), kHttp2Preface.size());
    // Compares only as much as has arrived. With nothing read yet, zero characters match and the
    // loop reads on; "GET" fails at its first letter, while "POST" shares the P and fails at the
    // second.
    if (seen.substr(0, n) != kHttp2Preface.substr(0, n)) break;
    if (n == kHttp2Preface.size()) {
      http2 = true;
      break;
    }
    auto [error, read] = co_await socket.async_read_some(buffer.prepare(4096), use_tuple);
    if (error) co_return;
    buffer.commit(read);
  }
  if (http2) {
    auto strand = co_await asio::this_coro::executor;
    auto connection = std::make_shared<Http2Connection>(std::move(socket), manager, strand);
    // The buffer goes along with the connection, so the bytes read here are not lost; the HTTP/1
    // branch passes it on the same way.
    co_await connection->run(buffer);
  } else {
    co_await serve_http1(socket, buffer, std::move(manager));
  }
}

// Tells errors that concern a single incoming connection or the network from those of accepting
// itself; accept_loop retries at once after the former.
bool is_connection_error(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::connection_refused || error == asio::error::timed_out ||
         error == asio::error::network_down || error == asio::error::network_unreachable ||
         error == asio::error::host_unreachable || error == asio::error::shut_down;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<ZvpnManager> manager) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) {
      // The acceptor was closed or cancelled, so trying again would be pointless and the loop
      // ends.
      if (error == asio::error::operation_aborted) {
        log::error(kZvpnLogTarget, "[ZVPN] Proxy server error: {}", error.message());
        co_return;
      }
      if (!is_connection_error(error)) {
        // Other errors, such as running out of file descriptors, tend to last; without the pause
        // the loop would spin on them.
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(use_tuple);
      }
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // A strand for each connection: its coroutines never run at the same time, while different
    // connections can use different threads.
    asio::co_spawn(asio::make_strand(acceptor.get_executor()),
                   serve_connection(std::move(socket), manager), asio::detached);
  }
}

}  // namespace

// Binds and listens before it returns, so a failure reaches the caller directly; only accepting
// goes on in the background.
Result<tcp::endpoint> start_proxy_server(std::shared_ptr<ZvpnManager> manager,
                                         ProxyServerSettings settings) {
  const std::string address = settings.host + ":" + std::to_string(settings.port);
  log::info(kZvpnLogTarget, "[ZVPN] Starting local proxy server on {}", address);

  auto executor = manager->background_executor();
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  // Parses a numeric address and resolves nothing, so a host name ends up in the error branch.
  auto ip = asio::ip::make_address(settings.host, error);
  tcp::endpoint endpoint(ip, settings.port);
  // Each step runs only if those before it succeeded, so `error` keeps the first failure for the
  // report below.
  if (!error) acceptor.open(endpoint.protocol(), error);
  // Has to precede the bind to have an effect; it lets a restarted proxy take its port again while
  // old connections linger in TIME_WAIT.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    log::error(kZvpnLogTarget, "[ZVPN] Failed to bind proxy server: {}", error.message());
    return fail(error.message());
  }
  // Asked of the socket rather than taken from the settings: for port 0 the system picks the port,
  // and this yields the real one.
  auto bound = acceptor.local_endpoint(error);
  if (error) return fail(error.message());
  asio::co_spawn(executor, accept_loop(std::move(acceptor), std::move(manager)), asio::detached);
  return bound;
}

}  // namespace ovex::privacy
