#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_budget.h"
#include "core/json.h"
#include "core/result.h"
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

// What the client is answered with. Header names are lower case; a name the
// service sent as a list has one field line per item, in the list's order.
struct ProxyAnswer {
  unsigned status = 200;
  std::multimap<std::string, std::string> headers;
  std::string body;
  // Bytes of the request may still be unread (or the request asked for a
  // tunnel that is never opened), so the connection must not serve another.
  bool close_connection = false;
};

// Reads the whole body, counting against kProxyBodyLimit. When the body cannot
// be taken (past the limit, unreadable, no room left to hold it) the answer to
// give instead comes back.
using ProxyBodyReader = std::function<boost::asio::awaitable<Result<std::string, ProxyAnswer>>()>;

// What a relay in flight holds beyond its data (the transfer's thread, handle
// and buffers). It is taken from the answer budgets before the relay starts,
// so that they also bound how many relays run at once.
inline constexpr std::size_t kRelayOverhead = 128 * 1024;

// The shares of the answer budgets that one relay draws on while it runs; what
// does not fit ends the relay with the busy answer.
struct RelayShares {
  // The endpoint's answer as it arrives, and then the answer for the client
  // (of the connection's budget, where there is one, and the budget for all).
  ByteShare answer;
  // What reading the endpoint's answer takes beside its text, for as long as
  // that takes (of the budget for all only, so that one connection may still
  // receive the largest answer the endpoint may send).
  ByteShare reading;
  // Set once nobody waits for the answer any more: the rest is not read.
  std::shared_ptr<const std::atomic<bool>> abandoned;
};

// Relays one request through the endpoint service under the stored session.
// Never fails: every failure becomes one of the proxy's own answers. On return
// `shares->answer` holds at least what the answer takes, for the caller to
// keep as much of it as the answer is held.
boost::asio::awaitable<ProxyAnswer> proxy_request(const ZvpnManager& manager, ProxyRequest request,
                                                  ProxyBodyReader body, RelayShares* shares);

// The steps of proxy_request that need no I/O. The envelope's headers carry
// what the request's fields mean, not their framing: repeated fields combined,
// and the fields of this connection left out.
SortedJson envelope_headers(const std::vector<std::pair<std::string, std::string>>& headers);
std::string proxy_envelope(const ZvpnSession& session, const ProxyRequest& request,
                           std::string_view body);
// Reads the service's answer; its text is freed as soon as it has been read.
ProxyAnswer answer_from_reply(std::string reply_body);
ProxyAnswer built_answer(unsigned status, std::string body, bool close_connection = false);
// The answers for a body that cannot be relayed.
ProxyAnswer too_large_answer();
ProxyAnswer busy_answer();
// The answer to a CONNECT that the service accepted: no tunnel follows.
ProxyAnswer no_tunnel_answer();

// Field names and hosts are compared in ASCII lower case.
std::string lower_ascii(std::string_view text);

// Whether a relayed header would contradict the framing the server does itself.
bool is_framing_header(std::string_view lower_name);

}  // namespace ovex::privacy
