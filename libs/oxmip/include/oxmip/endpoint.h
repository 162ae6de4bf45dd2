#pragma once

#include <boost/asio/ip/udp.hpp>

#include <string>

namespace ovex::oxmip {

// A peer's socket address. TCP peers are recorded in the same form.
using Endpoint = boost::asio::ip::udp::endpoint;

// "127.0.0.1:9000" or "[::1]:9000".
std::string endpoint_text(const Endpoint& endpoint);

}  // namespace ovex::oxmip
