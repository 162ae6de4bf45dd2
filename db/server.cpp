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

#include <sys/resource.h>

#include <fmt/format.h>
#include <charconv>
#include <deque>
#include <mutex>

#include "core/log.h"

namespace ovex::db {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(120);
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
  bool closed = false;  // dropped by the hub to make room
};

// Connections the process may hold: the configured cap, within the file limit.
std::size_t connection_limit(std::size_t configured) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return configured;
  std::size_t available =
      files.rlim_cur > kReservedFiles * 2 ? files.rlim_cur - kReservedFiles : files.rlim_cur / 2;
  return std::min(configured, available);
}

Response plain_error(unsigned version, http::status status, std::string_view message) {
  Response response{status, version};
  response.set(http::field::content_type, "application/json");
  response.keep_alive(false);
  response.body() = dump(error_body(ApiError{static_cast<int>(status), std::string(message)}));
  response.prepare_payload();
  return response;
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
  std::string host = options_.address == "localhost" ? "127.0.0.1" : options_.address;
  boost::system::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec || !address.is_loopback()) {
    return fail(fmt::format("Refusing to listen on {}: loopback addresses only", options_.address));
  }
  tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return fail(fmt::format("Failed to listen on {}:{}: {}", host, options_.port, ec.message()));
  }
  port_ = acceptor_.local_endpoint().port();
  max_connections_ = connection_limit(options_.max_connections);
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
    // Over the cap a connection is closed at once, before it costs anything.
    if (connections_.fetch_add(1) >= max_connections_) {
      connections_.fetch_sub(1);
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    std::shared_ptr<void> slot(nullptr, [this](void*) { connections_.fetch_sub(1); });
    auto executor = socket.get_executor();
    net::co_spawn(executor, session(std::move(socket), std::move(slot)),
                  [](std::exception_ptr error) {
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

  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nX-Accel-Buffering: no\r\n";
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

// The slot counts the connection until the frame ends.
net::awaitable<void> Server::session(tcp::socket socket,
                                     [[maybe_unused]] std::shared_ptr<void> slot) {
  // Answers go out whole; waiting to coalesce them only adds latency.
  boost::system::error_code nodelay_error;
  socket.set_option(tcp::no_delay(true), nodelay_error);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  while (true) {
    stream.expires_after(kIdleTimeout);
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(kBodyLimit);
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_error) {
      if (read_error == http::error::body_limit) {
        auto response = plain_error(11, http::status::payload_too_large, "Request body too large.");
        co_await http::async_write(stream, response, use_tuple);
      }
      break;
    }
    Request request = parser.release();

    if (Api::is_realtime_connect(request)) {
      if (auto refusal = api_.check_realtime_connect(request)) {
        refusal->keep_alive(false);
        co_await http::async_write(stream, *refusal, use_tuple);
        break;
      }
      co_await event_stream(stream, request);
      co_return;
    }

    Response response;
    try {
      response = api_.handle(request);
    } catch (const std::exception& e) {
      log::error("ovex_db", "request failed: {}", e.what());
      response = plain_error(request.version(), http::status::internal_server_error,
                             "Something went wrong while processing your request.");
    }
    auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
    if (write_error || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace ovex::db
