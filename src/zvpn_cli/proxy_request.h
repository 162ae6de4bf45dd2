#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "privacy/zvpn/zvpn_manager.h"

namespace ovex::privacy {

// The largest request body the proxy relays; one byte more is refused.
inline constexpr std::size_t kProxyBodyLimit = 10'485'760;

// One request as the HTTP layer received it, before its body is read.
struct ProxyRequest {
  std::string method;
  std::string target;
  // Names as the client wrote them, in order of arrival, repeated names included.
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the client is answered with. Header names are lower case and unique.
struct ProxyAnswer {
  unsigned status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  // Bytes of the request may still be unread (or the request asked for a
  // tunnel that is never opened), so the connection must not serve another.
  bool close_connection = false;
};

// Reads the whole body, counting against kProxyBodyLimit. When the body cannot
// be taken (past the limit, unreadable, no room left to hold it) the answer to
// give instead comes back.
using ProxyBodyReader =
    std::function<boost::asio::awaitable<std::expected<std::string, ProxyAnswer>>()>;

// Relays one request through the endpoint service under the stored session.
// Never fails: every failure becomes one of the proxy's own answers.
boost::asio::awaitable<ProxyAnswer> proxy_request(const ZvpnManager& manager, ProxyRequest request,
                                                  ProxyBodyReader body);

// The steps of proxy_request that need no I/O.
SortedJson envelope_headers(const std::vector<std::pair<std::string, std::string>>& headers);
std::string proxy_envelope(const ZvpnSession& session, const ProxyRequest& request,
                           std::string_view body);
ProxyAnswer answer_from_reply(std::string_view reply_body);
ProxyAnswer built_answer(unsigned status, std::string body, bool close_connection = false);
// The answers for a body that cannot be relayed.
ProxyAnswer too_large_answer();
ProxyAnswer busy_answer();

// Whether a relayed header would contradict the framing the server does itself.
bool is_framing_header(std::string_view lower_name);

}  // namespace ovex::privacy
