#pragma once

#include <boost/asio/ip/tcp.hpp>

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
};

// Binds the listening socket at once, so a caller learns of a taken port, then
// serves it on the manager's background runtime for the life of the process:
// HTTP/1.1 with keep-alive, or HTTP/2 when a client opens with the HTTP/2
// preface. Returns the bound address, or the cause when binding failed.
Result<boost::asio::ip::tcp::endpoint> start_proxy_server(std::shared_ptr<ZvpnManager> manager,
                                                          ProxyServerSettings settings = {});

}  // namespace ovex::privacy
