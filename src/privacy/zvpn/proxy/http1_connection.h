#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/connection_table.h"

namespace ovex::privacy {

struct ServerShared;

// Serves HTTP/1.1 requests, with keep-alive, on a connection whose first bytes
// are in `buffer`, until the client or the server ends it.
boost::asio::awaitable<void> serve_http1(boost::beast::tcp_stream& stream,
                                         boost::beast::flat_buffer& buffer, ServerShared& shared,
                                         ConnectionSlot& slot);

}  // namespace ovex::privacy
