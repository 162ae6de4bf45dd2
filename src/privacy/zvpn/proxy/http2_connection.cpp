#include "privacy/zvpn/proxy/http2_connection.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "privacy/zvpn/proxy/proxy_connection.h"
#include "privacy/zvpn/proxy/request_target.h"

namespace ovex::privacy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kMaxStreams = 100;
// Streams an HTTP/2 client may reset beyond two per answer it has taken. A
// client that opens streams only to reset them makes the server work for
// nothing (each open stream may start a relay) without ever reaching the
// stream cap; past this it is closed.
constexpr std::size_t kResetAllowance = 100;
// Room beyond twice an HTTP/2 connection's body bound. The library gives
// consumed bytes back only once half the window is consumed; with a window of
// twice the bound plus a frame, held bytes (at most the bound) and consumed
// bytes not yet given back (under half the window) never fill it, so the frame
// that crosses the bound always arrives and can be refused, instead of a
// client with many part-sent bodies stalling.
constexpr std::size_t kWindowSlack = 64 * 1024;

bool same_entity(const Authority& a, const Authority& b, std::uint16_t default_port) {
  return lower_ascii(a.host) == lower_ascii(b.host) &&
         a.port.value_or(default_port) == b.port.value_or(default_port);
}

// The request's target in the form an HTTP/1 proxy is sent: absolute when the
// client gave a scheme and authority, the bare authority for CONNECT, else
// the path alone (which is refused). A host field may stand in for a missing
// :authority, but may not name another host than it (RFC 9113 section 8.3.1).
std::optional<ProxyAnswer> take_target(std::string_view method, std::string_view scheme,
                                       std::string authority, std::string_view path,
                                       ProxyRequest& request) {
  std::vector<std::string_view> hosts;
  for (const auto& [name, value] : request.headers)
    if (name == "host") hosts.push_back(value);
  if (hosts.size() > 1)
    return built_answer(400, "A request must have one host field, not two", true);
  if (!hosts.empty()) {
    if (authority.empty()) {
      authority = std::string(hosts.front());
    } else {
      auto stated = parse_authority(authority);
      auto host = parse_authority(hosts.front());
      const std::uint16_t default_port = scheme == "https" ? 443 : 80;
      if (!stated || !host || !same_entity(*stated, *host, default_port))
        return built_answer(400, "The host field names another host than :authority", true);
    }
  }
  if (method == "CONNECT")
    request.target = std::move(authority);
  else if (!scheme.empty() && !authority.empty())
    request.target = std::string(scheme) + "://" + authority + std::string(path);
  else
    request.target = std::string(path);
  return std::nullopt;
}

// One HTTP/2 connection. Every member is touched only from the connection's
// strand: the reader, the writer, the watchdog and the request tasks all run
// there, and the relaying itself waits off the strand inside the HTTP client.
//
// Flow control is honest: a body's bytes are only given back to the client's
// windows once its request has been relayed and its memory freed, or at once
// when they are dropped. So the connection window bounds what one connection
// can make the server hold, and a body that finds no room in that bound or in
// the server-wide one is answered 503 instead of being held. Decoded heads and
// answers not yet taken are bounded the same way, per connection and in all.
class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<ServerShared> shared,
                  std::shared_ptr<ConnectionSlot> slot, asio::any_io_executor strand)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        slot_(std::move(slot)),
        strand_(strand),
        wake_(strand),
        watch_(strand),
        bodies_(shared_->settings.connection_body_bytes, shared_->requests),
        heads_(shared_->settings.connection_header_bytes, shared_->requests),
        answers_(shared_->settings.connection_answer_bytes, shared_->answers),
        idle_since_(std::chrono::steady_clock::now()) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    // One stream may carry a whole body (and the byte that makes it too
    // large); the connection as a whole no more than its bound.
    const std::size_t window = std::min<std::size_t>(
        2 * shared_->settings.connection_body_bytes + kWindowSlack, 0x7fffffff);
    const std::size_t stream_window = std::min(window, kProxyBodyLimit + 1);
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(stream_window)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeadLimit)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                          static_cast<std::int32_t>(window));
  }

  ~Http2Connection() { nghttp2_session_del(session_); }

  asio::awaitable<void> run(beast::flat_buffer& already_read) {
    asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
    asio::co_spawn(strand_, watchdog(shared_from_this()), asio::detached);
    auto initial = already_read.data();
    if (!feed(static_cast<const std::uint8_t*>(initial.data()), initial.size())) co_return;
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (!closed_) {
      auto [error, n] = co_await socket().async_read_some(asio::buffer(chunk), use_tuple);
      if (error) {
        close();
        break;
      }
      if (!feed(chunk.data(), n)) break;
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Stream {
    std::string method, scheme, authority, path;
    bool head_request = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t head_bytes = 0;
    ByteShare head_share;
    std::string body;
    ByteShare share;
    // Set when the head or the body is dropped; the answer goes out once the
    // client has finished sending.
    std::optional<ProxyAnswer> refusal;
    // The request must be complete, or its answer taken, by then; none while
    // the request is being relayed.
    Clock::time_point deadline = Clock::time_point::max();
    bool timed_out = false;
    // Handed to the relay; whatever the client sends on the stream from then
    // on is not part of the request.
    bool dispatched = false;
    bool answered = false;
    bool reset_by_client = false;
    std::string answer_body;
    ByteShare answer_share;
    std::size_t sent = 0;
    // Set once the stream or its connection is gone, so that its relay stops
    // reading an answer nobody will take.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
  };

  static Http2Connection* self(void* user_data) { return static_cast<Http2Connection*>(user_data); }

  tcp::socket& socket() { return stream_->socket(); }

  bool feed(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && nghttp2_session_mem_recv(session_, data, size) < 0) {
      close();
      return false;
    }
    // Outside the callbacks, so the library is not re-entered.
    for (auto [stream_id, bytes] : consumed_) nghttp2_session_consume(session_, stream_id, bytes);
    consumed_.clear();
    wake();
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      close();
      return false;
    }
    return true;
  }

  void close() {
    closed_ = true;
    for (auto& [stream_id, stream] : streams_) stream.abandoned->store(true);
    wake();
    watch_.cancel();
  }

  void wake() {
    wake_pending_ = true;
    wake_.cancel();
  }

  // A deadline earlier than the one the watchdog sleeps towards wakes it, so
  // that it is kept whenever it is set.
  void set_deadline(Stream& stream, Clock::time_point deadline) {
    stream.deadline = deadline;
    if (deadline < watch_until_) watch_.cancel();
  }

  // Relaying is the only work the connection does for itself; while none is
  // in flight it waits on its client.
  void relay_started() {
    if (relays_++ == 0) slot_->set_waiting(false);
  }
  void relay_ended() {
    if (--relays_ == 0) slot_->set_waiting(true);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Http2Connection> connection) {
    std::string out;
    for (;;) {
      out.clear();
      while (!connection->closed_ && out.size() < 256 * 1024) {
        const std::uint8_t* data = nullptr;
        auto n = nghttp2_session_mem_send(connection->session_, &data);
        if (n < 0) connection->closed_ = true;
        if (n <= 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!out.empty()) {
        auto [error, n] =
            co_await asio::async_write(connection->socket(), asio::buffer(out), use_tuple);
        if (error) connection->closed_ = true;
        continue;
      }
      if (connection->closed_) break;
      if (!nghttp2_session_want_read(connection->session_) &&
          !nghttp2_session_want_write(connection->session_))
        break;
      // A connection that waits holds no buffer of the size it last sent.
      free_memory(out);
      if (!connection->wake_pending_) {
        connection->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await connection->wake_.async_wait(use_tuple);
      }
      connection->wake_pending_ = false;
    }
    connection->closed_ = true;
    connection->watch_.cancel();
    beast::error_code ignored;
    connection->socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection->socket().close(ignored);
  }

  // Ends what stalls: a connection with no stream for the head time-out, a
  // stream not complete (or whose answer is not taken) in the body time-out.
  // A stream that is reset and still not gone a head time-out later means the
  // client reads nothing at all, and the connection is closed.
  static asio::awaitable<void> watchdog(std::shared_ptr<Http2Connection> connection) {
    const auto& settings = connection->shared_->settings;
    while (!connection->closed_) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      if (connection->streams_.empty()) {
        if (now >= connection->idle_since_ + settings.head_timeout) break;
        next = connection->idle_since_ + settings.head_timeout;
      }
      bool stuck = false;
      for (auto& [stream_id, stream] : connection->streams_) {
        if (stream.deadline > now) {
          next = std::min(next, stream.deadline);
          continue;
        }
        if (stream.timed_out) {
          stuck = true;
          break;
        }
        stream.timed_out = true;
        stream.deadline = now + settings.head_timeout;
        next = std::min(next, stream.deadline);
        nghttp2_submit_rst_stream(connection->session_, NGHTTP2_FLAG_NONE, stream_id,
                                  NGHTTP2_CANCEL);
        connection->wake();
      }
      if (stuck) break;
      connection->watch_until_ = next;
      connection->watch_.expires_at(next);
      co_await connection->watch_.async_wait(use_tuple);
    }
    connection->close();
    // A client that reads nothing leaves the writer waiting for room in the
    // socket, and one that sends nothing the reader; neither would see that
    // the connection is closed.
    connection->stream_->cancel();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto* connection = self(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream& stream = connection->streams_[frame->hd.stream_id];
    auto& shared = *connection->shared_;
    stream.share = ByteShare(connection->bodies_);
    stream.head_share = ByteShare(connection->heads_);
    connection->set_deadline(stream, Clock::now() + shared.settings.body_timeout);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    // Trailers follow the body; the envelope has no place for them, and taken
    // as fields of the head they would say what the client never sent there.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto it = self(user_data)->streams_.find(frame->hd.stream_id);
    if (it == self(user_data)->streams_.end()) return 0;
    Stream& stream = it->second;
    if (stream.refusal) return 0;
    // Charged before it is copied: a few bytes on the wire can stand for a
    // large table entry, again and again.
    const std::size_t cost = name_length + value_length + kFieldOverhead;
    if (stream.head_bytes + cost > kHeadLimit)
      stream.refusal = built_answer(400, "Bad Request", true);
    else if (!stream.head_share.grow(cost))
      stream.refusal = busy_answer();
    if (stream.refusal) {
      // The head is dropped; the answer goes out once the request has ended.
      for (auto* text : {&stream.method, &stream.scheme, &stream.authority, &stream.path})
        free_memory(*text);
      free_memory(stream.headers);
      stream.head_share.release();
      return 0;
    }
    stream.head_bytes += cost;
    std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":method") {
      stream.head_request = text == "HEAD";
      stream.method = std::move(text);
    } else if (key == ":scheme")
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
    auto* connection = self(user_data);
    auto it = connection->streams_.find(stream_id);
    if (it == connection->streams_.end()) {
      connection->consumed_.emplace_back(stream_id, length);
      return 0;
    }
    Stream& stream = it->second;
    if (stream.dispatched) {
      connection->consumed_.emplace_back(stream_id, length);
      return 0;
    }
    if (!stream.refusal) {
      if (stream.body.size() + length > kProxyBodyLimit)
        stream.refusal = too_large_answer();
      else if (!stream.share.grow(length))
        stream.refusal = busy_answer();
    }
    if (stream.refusal) {
      // Dropped bytes are consumed: they hold no memory.
      connection->consumed_.emplace_back(stream_id, stream.body.size() + length);
      free_memory(stream.body);
      stream.share.release();
      return 0;
    }
    stream.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto* connection = self(user_data);
    const bool request_frame = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (request_frame && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      connection->dispatch(frame->hd.stream_id);
    // A CONNECT leaves its stream open, for the tunnel it asks for: its
    // request is complete with its head (RFC 9113 section 8.5).
    else if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      connection->dispatch_connect(frame->hd.stream_id);
    if (frame->hd.type == NGHTTP2_RST_STREAM) connection->on_client_reset(frame->hd.stream_id);
    return 0;
  }

  // A CONNECT stream that the client keeps open once its whole answer is out
  // will carry no tunnel: it is closed without error (RFC 9113 section 8.1),
  // rather than left to the time-out.
  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    const bool ends = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (!ends) return 0;
    auto& streams = self(user_data)->streams_;
    auto it = streams.find(frame->hd.stream_id);
    if (it == streams.end() || it->second.method != "CONNECT") return 0;
    if (nghttp2_session_get_stream_remote_close(session, frame->hd.stream_id) == 0)
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
    return 0;
  }

  void on_client_reset(std::int32_t stream_id) {
    auto it = streams_.find(stream_id);
    if (it == streams_.end()) return;
    it->second.reset_by_client = true;
    if (++resets_ > kResetAllowance + 2 * completed_)
      nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user_data) {
    auto* connection = self(user_data);
    auto it = connection->streams_.find(stream_id);
    if (it == connection->streams_.end()) return 0;
    // A body that never went out to be relayed is dropped with its stream.
    if (!it->second.body.empty())
      connection->consumed_.emplace_back(stream_id, it->second.body.size());
    if (it->second.answered && !it->second.reset_by_client && error_code == NGHTTP2_NO_ERROR)
      ++connection->completed_;
    it->second.abandoned->store(true);
    connection->streams_.erase(it);
    if (connection->streams_.empty()) {
      connection->idle_since_ = Clock::now();
      connection->watch_.cancel();
    }
    return 0;
  }

  static ssize_t read_answer(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* user_data) {
    auto it = self(user_data)->streams_.find(stream_id);
    if (it == self(user_data)->streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = it->second;
    std::size_t n = std::min(length, stream.answer_body.size() - stream.sent);
    std::memcpy(buffer, stream.answer_body.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == stream.answer_body.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // All of it is with the library now, which copies each frame out.
      free_memory(stream.answer_body);
      stream.answer_share.release();
    }
    return static_cast<ssize_t>(n);
  }

  void dispatch_connect(std::int32_t stream_id) {
    auto it = streams_.find(stream_id);
    if (it != streams_.end() && it->second.method == "CONNECT") dispatch(stream_id);
  }

  void dispatch(std::int32_t stream_id) {
    auto it = streams_.find(stream_id);
    if (it == streams_.end() || it->second.dispatched) return;
    Stream& stream = it->second;
    stream.dispatched = true;
    ProxyRequest request;
    request.method = stream.method;
    request.headers = std::move(stream.headers);
    std::optional<ProxyAnswer> refusal = std::move(stream.refusal);
    if (!refusal)
      refusal = take_target(stream.method, stream.scheme, stream.authority, stream.path, request);
    if (!refusal) refusal = admit_request(request, shared_->port);
    Result<std::string, ProxyAnswer> body = std::move(stream.body);
    if (refusal) body = std::unexpected(std::move(*refusal));
    stream.body.clear();
    stream.deadline = Clock::time_point::max();
    relay_started();
    // What the relay builds and reads counts against this connection's
    // budgets, as what it holds for the client does.
    auto& shared = *shared_;
    RelayShares shares{ByteShare(answers_), ByteShare(*shared.answers), stream.abandoned};
    asio::co_spawn(strand_,
                   relay(shared_from_this(), stream_id, std::move(request), stream.head_request,
                         std::make_shared<decltype(body)>(std::move(body)), std::move(stream.share),
                         std::move(stream.head_share), std::move(shares)),
                   asio::detached);
  }

  static asio::awaitable<void> relay(std::shared_ptr<Http2Connection> connection,
                                     std::int32_t stream_id, ProxyRequest request,
                                     bool head_request,
                                     std::shared_ptr<Result<std::string, ProxyAnswer>> body,
                                     ByteShare share, ByteShare head_share, RelayShares shares) {
    RelayInFlight in_flight(connection->shared_->idle_trim);
    // Begins once the frames read with the request have been handled, so
    // that a reset among them is seen before anything goes out.
    co_await asio::post(connection->strand_, asio::use_awaitable);
    // Called just before the request goes out: one whose stream is gone by
    // then (reset by the client, or its connection closed) is not relayed,
    // and its answer is never sent.
    ProxyBodyReader reader = [connection, stream_id,
                              body]() -> asio::awaitable<Result<std::string, ProxyAnswer>> {
      if (connection->closed_ || !connection->streams_.contains(stream_id))
        co_return std::unexpected(busy_answer());
      co_return std::move(*body);
    };
    ProxyAnswer answer =
        co_await proxy_request(*connection->shared_->manager, std::move(request), reader, &shares);
    // Its memory is free now, so the client may send as much again.
    if (share.held() > 0 && !connection->closed_) {
      nghttp2_session_consume(connection->session_, stream_id, share.held());
      connection->wake();
    }
    share.release();
    head_share.release();
    connection->relay_ended();
    connection->respond(stream_id, std::move(answer), head_request, std::move(shares.answer));
  }

  void respond(std::int32_t stream_id, ProxyAnswer answer, bool head_request, ByteShare share) {
    auto it = streams_.find(stream_id);
    if (closed_ || it == streams_.end()) return;
    Stream& stream = it->second;
    set_deadline(stream, Clock::now() + shared_->settings.body_timeout);
    stream.answered = true;
    // Held until the client takes it.
    hold_answer(answer, share, head_request);
    stream.answer_share = std::move(share);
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
    if (send_body) stream.answer_body = std::move(answer.body);
    nghttp2_submit_response(session_, stream_id, nva.data(), nva.size(),
                            send_body ? &provider : nullptr);
    wake();
  }

  std::shared_ptr<beast::tcp_stream> stream_;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ConnectionSlot> slot_;
  asio::any_io_executor strand_;
  asio::steady_timer wake_;
  asio::steady_timer watch_;
  bool wake_pending_ = false;
  bool closed_ = false;
  nghttp2_session* session_ = nullptr;
  ByteBudget bodies_;
  ByteBudget heads_;
  ByteBudget answers_;
  Clock::time_point idle_since_;
  Clock::time_point watch_until_ = Clock::time_point::max();
  std::size_t relays_ = 0;
  // Streams the client reset while the server still served them, and
  // streams whose answer it took.
  std::size_t resets_ = 0;
  std::size_t completed_ = 0;
  std::map<std::int32_t, Stream> streams_;
  std::vector<std::pair<std::int32_t, std::size_t>> consumed_;
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<beast::tcp_stream> stream,
                                  std::shared_ptr<ServerShared> shared,
                                  std::shared_ptr<ConnectionSlot> slot,
                                  asio::any_io_executor strand, beast::flat_buffer& already_read) {
  auto connection = std::make_shared<Http2Connection>(std::move(stream), std::move(shared),
                                                      std::move(slot), strand);
  co_await connection->run(already_read);
}

}  // namespace ovex::privacy
