/*
 * Turns numeric `host:port` text into an endpoint without any name lookup: a leading `[` selects
 * the IPv6 path, anything else is read as IPv4. Both paths share one port reader, and every
 * refusal carries the same error text.
 */
#include "oxmip_mesh/socket_address.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <string>

namespace ovex::oxmip_mesh {

namespace {

constexpr std::string_view kSyntax = "invalid socket address syntax";

// The empty check matters because `all_of` is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::uint16_t> read_port(std::string_view text) {
  unsigned value = 0;
  // Checked first so `from_chars` sees digits alone; leading zeros pass, so "0080" gives 80.
  if (!all_digits(text)) return fail(std::string(kSyntax));
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc{} || end != text.data() + text.size() || value > 65535)
    return fail(std::string(kSyntax));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<oxmip::Endpoint> parse_socket_address(std::string_view text) {
  boost::system::error_code ec;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The bound is tested before `text[close + 1]` is read, so "[::1]" fails here.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail(std::string(kSyntax));
    std::string_view host = text.substr(1, close - 1);
    // A zone after `%` must be a number: "fe80::1%2" passes, "fe80::1%eth0" and a bare `%` do not.
    if (auto percent = host.find('%');
        percent != std::string_view::npos && !all_digits(host.substr(percent + 1)))
      return fail(std::string(kSyntax));
    auto address = boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return fail(std::string(kSyntax));
    // For "[::1]:80", `close` is 4 and the port starts at 6.
    auto port = read_port(text.substr(close + 2));
    if (!port) return fail(port.error());
    return oxmip::Endpoint(address, *port);
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail(std::string(kSyntax));
  auto address = boost::asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return fail(std::string(kSyntax));
  auto port = read_port(text.substr(colon + 1));
  if (!port) return fail(port.error());
  return oxmip::Endpoint(address, *port);
}

}  // namespace ovex::oxmip_mesh
