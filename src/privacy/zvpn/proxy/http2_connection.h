#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

#include "core/connection_table.h"

namespace ovex::privacy {

struct ServerShared;

// Serves an HTTP/2 connection whose client opened with the preface (already
// read into `already_read`) until either side ends it. Every part of the
// connection runs on `strand`.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<boost::beast::tcp_stream> stream,
                                         std::shared_ptr<ServerShared> shared,
                                         std::shared_ptr<ConnectionSlot> slot,
                                         boost::asio::any_io_executor strand,
                                         boost::beast::flat_buffer& already_read);

}  // namespace ovex::privacy
