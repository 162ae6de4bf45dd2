#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace ovex::protocol {

// The path of a request URI as the page handlers receive it: the raw text up to
// the first "?" (or "#"), undecoded and unnormalised, "/" when empty.
std::string extract_path(std::string_view uri);

// The path for a scheme whose pages are named by their path: as
// `extract_path`, except that an address naming no path after its host
// (system://status, which WebKit asks for as system://status/, or
// internal://builder#z3) names the page of that name, as its path form
// (system:///status) does.
std::string extract_page_path(std::string_view uri);

// The host of the URI's authority (RFC 3986): no user information, no port, an
// IP literal with its brackets, letter case kept; empty without an authority.
std::string extract_host(std::string_view uri);

// The path with every leading "/" removed: what the route tables compare.
std::string_view route_key(std::string_view path);

using ovex::escape_html;
using ovex::percent_decode;

}  // namespace ovex::protocol
