#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "privacy/zvpn/zvpn_manager.h"

namespace ovex::privacy {

struct ProxyServerSettings {
  std::string host = "127.0.0.1";
  // The browser hands "http://127.0.0.1:8888" to its web views; tests use 0
  // for an ephemeral port.
  std::uint16_t port = 8888;
  // A request head must be complete this long after the server starts waiting
  // for it, so a connection that sends nothing, or a line now and then, ends.
  std::chrono::milliseconds head_timeout{10'000};
  // A request body must be complete, and an answer taken by the client, this
  // long after it began; a client that stalls is closed.
  std::chrono::milliseconds body_timeout{60'000};
  // Connections served at once (never more than half the process's file
  // limit). At the cap a new connection takes the place of the one that has
  // waited longest on its client; one busy relaying is not told to go.
  std::size_t max_connections = 512;
  // Request body bytes held in memory by one HTTP/2 connection; a body that
  // does not fit is answered 503.
  std::size_t connection_body_bytes = 32 * 1024 * 1024;
  // Decoded head bytes of the requests of one HTTP/2 connection, held until
  // each is relayed; a head that does not fit is answered 503. One head is
  // bounded like an HTTP/1 head.
  std::size_t connection_header_bytes = 1024 * 1024;
  // Request bytes (bodies, and HTTP/2 heads) held by all connections together;
  // a request that does not fit is answered 503.
  std::size_t total_request_bytes = 128 * 1024 * 1024;
  // Answer bytes held for clients that have not taken them yet, by one HTTP/2
  // connection and by all connections together; an answer that does not fit
  // is replaced by a 503.
  std::size_t connection_answer_bytes = 32 * 1024 * 1024;
  std::size_t total_answer_bytes = 128 * 1024 * 1024;
};

// Binds the listening socket at once, so a caller learns of a taken port, then
// serves it on the manager's background runtime for the life of the process:
// HTTP/1.1 with keep-alive, or HTTP/2 when a client opens with the HTTP/2
// preface. Returns the bound address, or the cause when binding failed.
Result<boost::asio::ip::tcp::endpoint> start_proxy_server(std::shared_ptr<ZvpnManager> manager,
                                                          ProxyServerSettings settings = {});

}  // namespace ovex::privacy
