#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/http_client.h"
#include "core/result.h"
#include "privacy/zvpn/blocking_workers.h"
#include "privacy/zvpn/zvpn_records.h"

namespace ovex::privacy {

inline constexpr const char* kZvpnLogTarget = "ovex_browser_lib::zvpn";
inline constexpr const char* kZvpnProxyAddress = "http://127.0.0.1:8888";

// Bound on any answer of the endpoint service: room for the Base64 of a 10 MiB
// body and its JSON envelope, and no more.
inline constexpr std::size_t kEndpointReplyLimit = 32 * 1024 * 1024;

struct ZvpnSettings {
  // Roots to trust for the endpoint service; certificates are always checked.
  HttpClientSettings http;
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds heartbeat_interval{30'000};
  // Where the heartbeat (and, in the command-line program, the proxy) runs;
  // the process-wide runtime when unset.
  std::optional<boost::asio::any_io_executor> background;
};

// The ZVPN client state machine. Every cell has its own lock and the manager as
// a whole has none, so it is shared bare between commands, web views, the
// heartbeat and the proxy.
class ZvpnManager {
 public:
  template <class T>
  using Cell = std::shared_ptr<AsyncRwLock<T>>;

  explicit ZvpnManager(ZvpnSettings settings = {});

  boost::asio::awaitable<Result<void>> connect(std::optional<std::string> node_id);
  boost::asio::awaitable<void> disconnect();
  boost::asio::awaitable<Result<bool>> toggle();

  boost::asio::awaitable<ZvpnState> get_state() const;
  boost::asio::awaitable<ZvpnStats> get_stats() const;
  boost::asio::awaitable<std::vector<ZvpnNode>> get_nodes() const;
  boost::asio::awaitable<ZvpnConfig> get_config() const;
  boost::asio::awaitable<void> update_config(ZvpnConfig config);
  boost::asio::awaitable<std::optional<std::string>> get_proxy_config() const;

  // For code on a thread that may block (the web views on the GTK thread).
  std::optional<std::string> get_proxy_config_blocking() const;

  // The proxy reads the session and shares the client; nothing else leaves.
  const Cell<std::optional<ZvpnSession>>& session() const { return session_; }
  const std::shared_ptr<const HttpClient>& client() const { return client_; }
  const ZvpnSettings& settings() const { return settings_; }
  boost::asio::any_io_executor background_executor() const;

  // A request to the endpoint service with the manager's time-out and bounds.
  HttpRequest endpoint_post(std::string url, std::string body) const;
  // Sends with the shared client on a reused blocking thread.
  boost::asio::awaitable<Result<HttpResponse, HttpTransferError>> send(HttpRequest request) const;
  // Adds what the local proxy exchanged with the service to the statistics'
  // byte counts. Counted apart from the statistics' cell, so that relays in
  // parallel never wait for one another's bookkeeping.
  void count_relayed(std::uint64_t sent, std::uint64_t received) const;

 private:
  ZvpnSettings settings_;
  Cell<ZvpnState> state_;
  Cell<ZvpnConfig> config_;
  Cell<ZvpnStats> stats_;
  Cell<std::vector<ZvpnNode>> nodes_;
  Cell<std::optional<ZvpnNode>> current_node_;
  Cell<std::optional<ZvpnSession>> session_;
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<WorkerPool> workers_;
  // Serialises the bookkeeping at the end of connects, so that overlapping
  // connects never leave one's session beside the other's node and statistics;
  // the value counts successful connects so superseded heartbeats can stop.
  Cell<std::uint64_t> generation_;
  mutable std::atomic<std::uint64_t> relayed_sent_{0};
  mutable std::atomic<std::uint64_t> relayed_received_{0};
};

}  // namespace ovex::privacy
