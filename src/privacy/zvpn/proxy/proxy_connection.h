#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/byte_budget.h"
#include "core/connection_table.h"
#include "privacy/zvpn/proxy/idle_trim.h"
#include "privacy/zvpn/proxy/proxy_request.h"
#include "privacy/zvpn/proxy/proxy_server.h"

// What the proxy's HTTP/1 and HTTP/2 connections share: the server's settings,
// its connection table and byte budgets, and how an answer is held until the
// client has taken it.

namespace ovex::privacy {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// Bytes of one request head: the raw head of HTTP/1, the decoded fields of
// HTTP/2 counted as its header list size is (name, value and 32 per field).
inline constexpr std::size_t kHeadLimit = 64 * 1024;
inline constexpr std::size_t kFieldOverhead = 32;

// What every connection of one server shares.
struct ServerShared {
  ServerShared(std::shared_ptr<ZvpnManager> manager, ProxyServerSettings settings,
               std::size_t connection_cap, std::uint16_t port)
      : manager(std::move(manager)),
        settings(std::move(settings)),
        port(port),
        connections(connection_cap),
        requests(std::make_shared<ByteBudget>(this->settings.total_request_bytes)),
        answers(std::make_shared<ByteBudget>(this->settings.total_answer_bytes)),
        idle_trim(std::make_shared<IdleTrim>(this->manager->background_executor())) {}

  std::shared_ptr<ZvpnManager> manager;
  const ProxyServerSettings settings;
  // The port the server listens on, which requests may not name as their
  // host: they would be addressed to the proxy, not to a site.
  const std::uint16_t port;
  ConnectionTable connections;
  // Each HTTP/2 connection's budgets are inside these.
  const std::shared_ptr<ByteBudget> requests;
  const std::shared_ptr<ByteBudget> answers;
  const std::shared_ptr<IdleTrim> idle_trim;
};

// Gives back what `value` holds: assigning a short text over a long one, or
// clearing it, would keep the long one's buffer.
template <class T>
void free_memory(T& value) {
  T().swap(value);
}

bool answer_has_no_body(unsigned status);

// Keeps of a relay's share just what its answer holds until the client has
// taken it; an answer that does not fit beside those held for other clients
// is not held at all.
void hold_answer(ProxyAnswer& answer, ByteShare& share, bool head_request);

}  // namespace ovex::privacy
