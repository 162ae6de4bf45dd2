#include "db/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "core/close_on_exec.h"
#include "core/log.h"
#include "db/chunked_body.h"
#include "db/request_framing.h"

namespace ovex::db {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kPingInterval = std::chrono::seconds(30);
// A client that takes longer than this to take one write is gone or stalling.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Accept errors (out of file descriptors, above all) repeat until something
// closes; waiting between tries keeps the loop from spinning meanwhile.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptBackoffLast = std::chrono::seconds(1);
// Descriptors kept back from connections for the store's files.
constexpr std::size_t kReservedFiles = 64;
constexpr std::size_t kMaxQueuedFrames = 10000;
constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;
// The request line and the header fields together.
constexpr std::size_t kHeadLimit = 64 * 1024;
// How long a refused request's remaining bytes are read and dropped.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Frames waiting for one event-stream client. Publishers run on any thread and
// only queue; the client's own coroutine writes.
struct Channel {
  explicit Channel(net::any_io_executor executor) : executor(executor), wake(executor) {}
  net::any_io_executor executor;
  net::steady_timer wake;
  std::mutex mutex;
  std::deque<std::string> frames;
  bool overflowed = false;
  bool closed = false;  // dropped by the hub to make room, or left by the client
};

// Connections the process may hold: the configured cap, within the file limit.
std::size_t connection_limit(std::size_t configured) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return configured;
  std::size_t available =
      files.rlim_cur > kReservedFiles * 2 ? files.rlim_cur - kReservedFiles : files.rlim_cur / 2;
  return std::min(configured, available);
}

// The time of an answer as RFC 9110 5.6.7 writes it (IMF-fixdate); every
// answer carries one, as 6.6.1 has a server with a clock send.
// The names are English whatever the locale, so they are written out here.
std::string http_date() {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Response plain_error(unsigned version, http::status status, std::string_view message) {
  Response response{status, version};
  response.set(http::field::content_type, "application/json");
  response.keep_alive(false);
  response.body() = dump(error_body(ApiError{static_cast<int>(status), std::string(message)}));
  response.prepare_payload();
  return response;
}

// The answer to a request that could not be read whole, or nothing when the
// client went away, was too slow or was told to make room.
std::optional<Response> read_refusal(const beast::error_code& error,
                                     const http::request_parser<http::string_body>& parser,
                                     const beast::flat_buffer& buffer) {
  if (error == http::error::header_limit) {
    // A request line the parser has not taken yet is still at the start of
    // the bytes held; when no line ends there, that line alone overran.
    std::string_view held(static_cast<const char*>(buffer.data().data()),
                          std::min(buffer.size(), kHeadLimit));
    if (parser.get().method_string().empty() && held.find("\r\n") == std::string_view::npos)
      return plain_error(11, http::status::uri_too_long, "The request target is too long.");
    return plain_error(11, http::status::request_header_fields_too_large,
                       "The request header fields are too large.");
  }
  if (error == http::error::body_limit)
    return plain_error(11, http::status::payload_too_large, "Request body too large.");
  if (error.category() == http::make_error_code(http::error::bad_target).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message) {
    return plain_error(11, http::status::bad_request, "The request could not be read.");
  }
  return std::nullopt;
}

// Answers a request that will not be served, then closes. What the client
// still sends is read and dropped for a moment, so that it reads the answer
// rather than a reset; meanwhile the connection gives way to a newcomer like
// any other that waits.
net::awaitable<void> refuse(beast::tcp_stream& stream, ConnectionSlot& slot, Response response) {
  response.keep_alive(false);
  response.set(http::field::date, http_date());
  stream.expires_after(kWriteTimeout);
  auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
  if (write_error) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  slot.set_waiting(true);
  stream.expires_after(kLingerTime);
  std::array<char, 16 * 1024> sink;
  while (true) {
    auto [read_error, read] = co_await stream.async_read_some(net::buffer(sink), use_tuple);
    if (read_error) co_return;
  }
}

// A chunked request body, read by ChunkedBody rather than the HTTP parser,
// which would wait for a line end after a bare LF instead of refusing it. On
// failure, the answer to give (nothing when the client went away or was too
// slow, as for any body).
net::awaitable<Result<std::string, std::optional<Response>>> read_chunked_body(
    beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  ChunkedBody body(kBodyLimit, kHeadLimit);
  while (true) {
    const auto held = buffer.data();
    buffer.consume(body.feed(std::string_view(static_cast<const char*>(held.data()), held.size())));
    switch (body.status()) {
      case ChunkedBody::Status::Done:
        co_return body.take_body();
      case ChunkedBody::Status::Malformed:
        co_return std::unexpected(plain_error(11, http::status::bad_request,
                                              "The request body's chunked framing is malformed."));
      case ChunkedBody::Status::TooLarge:
        co_return std::unexpected(
            plain_error(11, http::status::payload_too_large, "Request body too large."));
      case ChunkedBody::Status::NeedMore:
        break;
    }
    auto [error, read] = co_await stream.async_read_some(buffer.prepare(16 * 1024), use_tuple);
    if (error) co_return std::unexpected(std::nullopt);
    buffer.commit(read);
  }
}

// The socket that the program which started the server listens on for it:
// only a TCP socket that already listens on a loopback address is served.
Result<void> take_listening_socket(tcp::acceptor& acceptor, int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  int listening = 0;
  socklen_t flag_length = sizeof listening;
  int type = 0;
  socklen_t type_length = sizeof type;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0)
    return fail(
        fmt::format("The handed-down socket {} is not a socket: {}", fd, std::strerror(errno)));
  if (type != SOCK_STREAM || !listening ||
      (bound.ss_family != AF_INET && bound.ss_family != AF_INET6))
    return fail(fmt::format("The handed-down socket {} is not a listening TCP socket", fd));
  const tcp protocol = bound.ss_family == AF_INET ? tcp::v4() : tcp::v6();
  boost::system::error_code ec;
  // It was handed down to this server alone.
  ec = set_close_on_exec(fd);
  if (!ec) acceptor.assign(protocol, fd, ec);
  if (ec) return fail(fmt::format("Cannot serve the handed-down socket {}: {}", fd, ec.message()));
  auto local = acceptor.local_endpoint(ec);
  if (ec || !local.address().is_loopback()) {
    acceptor.release(ec);
    return fail(fmt::format("Refusing the handed-down socket {}: loopback addresses only", fd));
  }
  return {};
}

}  // namespace

Result<std::pair<std::string, std::uint16_t>> parse_listen_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail(fmt::format("Invalid address {}", text));
  std::string host(text.substr(0, colon));
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return fail(fmt::format("Invalid port in {}", text));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code error;
  auto address = net::ip::make_address(host, error);
  if (error) return fail(fmt::format("Invalid address {}", text));
  // The server holds the browser's private records; it is never reachable
  // from another machine.
  if (!address.is_loopback())
    return fail(fmt::format("Refusing to listen on {}: loopback addresses only", text));
  return std::pair{host, static_cast<std::uint16_t>(port)};
}

Server::Server(Store& store, ServerOptions options)
    : store_(store),
      options_(std::move(options)),
      hub_(options_.max_streams),
      api_(store, hub_, options_.access),
      acceptor_(io_) {}

Server::~Server() {
  stop();
}

Result<void> Server::start() {
  boost::system::error_code ec;
  if (options_.listen_fd >= 0) {
    if (auto taken = take_listening_socket(acceptor_, options_.listen_fd); !taken) return taken;
  } else {
    std::string host = options_.address == "localhost" ? "127.0.0.1" : options_.address;
    auto address = net::ip::make_address(host, ec);
    if (ec || !address.is_loopback()) {
      return fail(
          fmt::format("Refusing to listen on {}: loopback addresses only", options_.address));
    }
    tcp::endpoint endpoint(address, options_.port);
    ec = open_close_on_exec(acceptor_, endpoint.protocol());
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      return fail(fmt::format("Failed to listen on {}:{}: {}", host, options_.port, ec.message()));
    }
  }
  port_ = acceptor_.local_endpoint().port();
  connections_.emplace(connection_limit(options_.max_connections));
  store_.set_change_listener(
      [this](const Collection& collection, std::string_view action, const Json& record) {
        hub_.publish(collection, action, record);
      });
  net::co_spawn(io_, accept_loop(), net::detached);
  std::size_t count = std::max<std::size_t>(1, options_.threads);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
  return {};
}

void Server::stop() {
  if (stopped_) return;
  stopped_ = true;
  store_.set_change_listener(nullptr);
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

net::awaitable<void> Server::accept_loop() {
  net::steady_timer pause(co_await net::this_coro::executor);
  auto backoff = kAcceptBackoffFirst;
  while (true) {
    auto [ec, socket] = co_await acceptor_.async_accept(net::make_strand(io_), use_tuple);
    if (!ec) ec = set_close_on_exec(socket.native_handle());
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (backoff == kAcceptBackoffFirst)
        log::warn("ovex_db", "accepting connections failed: {}", ec.message());
      pause.expires_after(backoff);
      co_await pause.async_wait(use_tuple);
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, kAcceptBackoffLast);
      continue;
    }
    backoff = kAcceptBackoffFirst;
    auto executor = socket.get_executor();
    net::co_spawn(executor, session(std::move(socket)), [](std::exception_ptr error) {
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        log::error("ovex_db", "connection ended by an error: {}", e.what());
      }
    });
  }
}

// Serves one event stream until the client goes, the hub drops it, no
// subscription claims it in time, or it stays without events too long.
net::awaitable<void> Server::event_stream(beast::tcp_stream& stream, const Request& request) {
  auto channel = std::make_shared<Channel>(stream.get_executor());
  auto signal = [channel] { net::post(channel->executor, [channel] { channel->wake.cancel(); }); };
  auto client_id = hub_.connect(
      [channel, signal](std::string frame) {
        {
          std::lock_guard lock(channel->mutex);
          if (channel->frames.size() >= kMaxQueuedFrames) {
            channel->overflowed = true;
          } else {
            channel->frames.push_back(std::move(frame));
          }
        }
        signal();
      },
      [channel, signal] {
        {
          std::lock_guard lock(channel->mutex);
          channel->closed = true;
        }
        signal();
      });
  if (!client_id) {
    auto response = plain_error(request.version(), http::status::service_unavailable,
                                "Too many realtime connections.");
    response.set(http::field::date, http_date());
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, response, use_tuple);
    co_return;
  }
  // Leaves the hub however the stream ends, also when the frame is torn down.
  struct Leave {
    RealtimeHub& hub;
    std::string id;
    ~Leave() { hub.disconnect(id); }
  } leave{hub_, *client_id};

  // A client sends nothing on its stream, so whatever it does send, or its
  // end, ends the stream at once rather than at the next ping that fails.
  auto probe = std::make_shared<std::array<char, 1>>();
  stream.socket().async_read_some(net::buffer(*probe),
                                  [channel, probe, signal](boost::system::error_code, std::size_t) {
                                    {
                                      std::lock_guard lock(channel->mutex);
                                      channel->closed = true;
                                    }
                                    signal();
                                  });

  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nX-Accel-Buffering: no\r\nDate: " +
      http_date() + "\r\n";
  for (const auto& [name, value] : api_.cors_headers(request)) {
    head += fmt::format("{}: {}\r\n", name, value);
  }
  head += "\r\n";
  std::string out =
      head + sse_frame(*client_id, "PB_CONNECT", dump(Json{{"clientId", *client_id}}));

  using clock = std::chrono::steady_clock;
  const auto claim_deadline = clock::now() + options_.claim_timeout;
  auto idle_deadline = clock::now() + options_.stream_idle_timeout;
  auto next_ping = clock::now() + kPingInterval;
  while (true) {
    auto now = clock::now();
    if (out.empty() && now >= next_ping) out = ":ping\n\n";
    if (!out.empty()) {
      stream.expires_after(kWriteTimeout);
      auto [write_error, written] = co_await net::async_write(stream, net::buffer(out), use_tuple);
      if (write_error) co_return;
      out.clear();
      next_ping = clock::now() + kPingInterval;
    }
    if (now >= idle_deadline) co_return;
    bool claimed = hub_.claimed(*client_id);
    if (!claimed && now >= claim_deadline) co_return;

    auto wake_at = std::min(next_ping, idle_deadline);
    if (!claimed) wake_at = std::min(wake_at, claim_deadline);
    bool waiting = false;
    {
      std::lock_guard lock(channel->mutex);
      // A client that stopped reading is dropped rather than buffered forever.
      if (channel->overflowed || channel->closed) co_return;
      waiting = channel->frames.empty();
    }
    if (waiting) {
      channel->wake.expires_at(wake_at);
      co_await channel->wake.async_wait(use_tuple);
    }
    std::lock_guard lock(channel->mutex);
    if (channel->overflowed || channel->closed) co_return;
    if (!channel->frames.empty()) idle_deadline = clock::now() + options_.stream_idle_timeout;
    for (auto& frame : channel->frames) out += frame;
    channel->frames.clear();
  }
}

net::awaitable<void> Server::session(tcp::socket socket) {
  // Answers go out whole; waiting to coalesce them only adds latency.
  boost::system::error_code nodelay_error;
  socket.set_option(tcp::no_delay(true), nodelay_error);
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  // Told to make room, the connection stops the read it waits on.
  std::weak_ptr<beast::tcp_stream> weak = stream;
  auto executor = stream->get_executor();
  auto id = connections_->admit([weak, executor] {
    net::post(executor, [weak] {
      if (auto stream = weak.lock()) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->cancel();
      }
    });
  });
  // At the cap with every connection busy, this one is closed unserved.
  if (!id) co_return;
  ConnectionSlot slot(*connections_, *id);
  co_await serve(*stream, slot);
}

net::awaitable<void> Server::serve(beast::tcp_stream& stream, ConnectionSlot& slot) {
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    slot.set_waiting(true);
    stream.expires_after(options_.head_timeout);
    auto [head_error, head_bytes] =
        co_await http::async_read_header(stream, buffer, parser, use_tuple);
    slot.set_waiting(false);
    // A declared length beyond the limit stops the parser right after the head.
    const bool declared_too_large = head_error == http::error::body_limit;
    if (head_error && !declared_too_large) {
      if (auto refusal = read_refusal(head_error, parser, buffer))
        co_await refuse(stream, slot, std::move(*refusal));
      co_return;
    }
    Request& head = parser.get();
    if (auto fault = check_framing(head)) {
      co_await refuse(stream, slot, plain_error(11, fault->status, fault->message));
      co_return;
    }
    const bool realtime = Api::is_realtime_connect(head);
    // A request that may not be served is refused before its body is read, so
    // that a client without the token makes the server neither hold nor wait
    // for what it sends.
    if (realtime || declared_too_large || !parser.is_done()) {
      auto refusal = api_.screen(head);
      if (!refusal && declared_too_large) refusal = read_refusal(head_error, parser, buffer);
      if (refusal) {
        co_await refuse(stream, slot, std::move(*refusal));
        co_return;
      }
    }
    if (realtime) {
      co_await event_stream(stream, head);
      co_return;
    }
    std::optional<std::string> chunked_body;
    if (!parser.is_done()) {
      stream.expires_after(options_.body_timeout);
      if (parser.chunked()) {
        auto body = co_await read_chunked_body(stream, buffer);
        if (!body) {
          if (body.error()) co_await refuse(stream, slot, std::move(*body.error()));
          co_return;
        }
        chunked_body = std::move(*body);
      } else {
        auto [body_error, body_bytes] =
            co_await http::async_read(stream, buffer, parser, use_tuple);
        if (body_error) {
          if (auto refusal = read_refusal(body_error, parser, buffer))
            co_await refuse(stream, slot, std::move(*refusal));
          co_return;
        }
      }
    }
    Request request = parser.release();
    if (chunked_body) {
      request.body() = std::move(*chunked_body);
      request.erase(http::field::transfer_encoding);
    }

    Response response;
    try {
      response = api_.handle(request);
    } catch (const std::exception& e) {
      log::error("ovex_db", "request failed: {}", e.what());
      response = plain_error(request.version(), http::status::internal_server_error,
                             "Something went wrong while processing your request.");
    }
    // From here the connection waits on its client, to take the answer and
    // then to send the next request. Counted as waiting from the start of the
    // write, it is the one to make room at the cap even while this coroutine
    // has not yet been resumed after the write, as happens on a busy machine.
    response.set(http::field::date, http_date());
    slot.set_waiting(true);
    stream.expires_after(kWriteTimeout);
    auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
    if (write_error || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace ovex::db
