#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "privacy/zvpn/proxy/proxy_request.h"

// What the proxy relays at all. It is a forward proxy: a request names the
// site it is for in its target, and one that names only a path is meant for
// a server, not for a proxy. A web page can make a browser send a request to
// 127.0.0.1:8888, but only in that server form, so refusing it keeps pages
// from relaying through the user's ZVPN session.

namespace ovex::privacy {

// The host and port of an authority (RFC 3986 section 3.2), without userinfo.
struct Authority {
  std::string host;  // as written: a name, dotted IPv4 or a bracketed IPv6 literal
  std::optional<std::uint16_t> port;
};

std::optional<Authority> parse_authority(std::string_view text);

// Whether `authority` (the target's, or a Host field's) names this proxy's own
// listener: any loopback address, or localhost, on `own_port`. Without a port
// it names port 80.
bool names_proxy(const Authority& authority, std::uint16_t own_port);

// Checks the request's target and makes it one the service can take, or gives
// the answer that refuses it (and the service is then not asked): an absolute
// http or https URL without userinfo or fragment, or the host and port of a
// CONNECT, naming neither this proxy nor having a Host field that does. The
// request's Host fields are replaced by the target's authority (RFC 9112
// section 3.2.2). A Max-Forwards of an OPTIONS or TRACE is counted down; at
// zero the proxy answers itself, as the final recipient (RFC 9110 section 7.6.2).
std::optional<ProxyAnswer> admit_request(ProxyRequest& request, std::uint16_t own_port);

}  // namespace ovex::privacy
