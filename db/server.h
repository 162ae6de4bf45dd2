#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/connection_table.h"
#include "core/result.h"
#include "db/access.h"
#include "db/api.h"
#include "db/realtime.h"
#include "db/store.h"

namespace ovex::db {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8090;  // 0 picks a free port; port() tells which
  AccessPolicy access;
  std::size_t threads = 4;
  // Open connections, event streams included; never more than the process's
  // file limit leaves room for. At the cap a new connection takes the place of
  // the one that has waited longest for a request.
  std::size_t max_connections = 1000;
  // A request head must be whole this long after the server starts waiting for
  // it (at the accept, or after the answer before it), so that a connection
  // that sends nothing, or a byte now and then, ends.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // A request body must be whole this long after its head.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  std::size_t max_streams = 100;
  // An event stream no authorised subscription has claimed by then is closed.
  std::chrono::milliseconds claim_timeout = std::chrono::seconds(5);
  // A stream that carried no event for this long is closed; the client
  // library connects again on its own.
  std::chrono::milliseconds stream_idle_timeout = std::chrono::minutes(5);
  // A listening socket handed down by the program that started the server,
  // served instead of binding `address` and `port`; -1 for none.
  int listen_fd = -1;
};

// The HTTP/1.1 server: keep-alive connections answered by the Api, and the
// realtime event stream held open per client.
class Server {
 public:
  Server(Store& store, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds (or takes the handed-down socket) and starts serving on the worker
  // threads. Only loopback addresses are accepted.
  Result<void> start();
  void stop();
  std::uint16_t port() const { return port_; }
  RealtimeHub& hub() { return hub_; }

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> serve(boost::beast::tcp_stream& stream, ConnectionSlot& slot);
  boost::asio::awaitable<void> event_stream(boost::beast::tcp_stream& stream,
                                            const Request& request);

  Store& store_;
  ServerOptions options_;
  RealtimeHub hub_;
  Api api_;
  // Made by start(), where the file limit is known.
  std::optional<ConnectionTable> connections_;
  // Declared after the hub and the table so that coroutine frames torn down
  // with the io_context still find them.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

// Reads "HOST:PORT" ("[::1]:PORT" for IPv6); the host must be a loopback
// address or "localhost".
Result<std::pair<std::string, std::uint16_t>> parse_listen_address(std::string_view text);

}  // namespace ovex::db
