/*
 * Declares the tunnel's records, their JSON forms and the TunnelManager that owns them. The
 * manager hands out copies of its records, so a caller never holds a reference into a locked cell.
 * Its methods are coroutines that wait for a cell's lock instead of blocking a thread.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async_rw_lock.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/result.h"

namespace ovex::privacy {

inline constexpr const char* kTunnelLogTarget = "ovex_browser_lib::tunnel";

struct TunnelState {
  enum class Kind { Disconnected, Connecting, Connected, Error };
  Kind kind = Kind::Disconnected;
  // Reaches the page only when the kind is Error, though the comparison below takes it into
  // account for every kind.
  std::string error;

  bool is(Kind k) const { return kind == k; }
  bool operator==(const TunnelState&) const = default;
};

struct TunnelConfig {
  bool kill_switch = true;
  bool auto_rotate_keys = true;
  std::uint64_t key_rotation_interval_secs = 3600;
};

struct TunnelStats {
  std::uint64_t bytes_encrypted = 0;
  std::uint64_t bytes_decrypted = 0;
  std::uint64_t packets_processed = 0;
  // Unix time in seconds, set by connect and empty again after disconnect.
  std::optional<std::int64_t> connected_since;
  // Unix time in seconds. It is set by connect as well as by rotate_keys, and disconnect leaves it
  // in place.
  std::optional<std::int64_t> last_key_rotation;
  bool leak_detected = false;
};

struct TunnelStatus {
  TunnelState state;
  TunnelStats stats;
  TunnelConfig config;
};

// The outcome of a check that ran to its end; one that failed gives an error instead of this
// record.
struct LeakCheckResult {
  bool leaked = false;
  std::string detected_ip;
  std::string expected_proxy;
  std::int64_t timestamp = 0;
};

Json to_json(const TunnelState& state);
Json to_json(const TunnelConfig& config);
Json to_json(const TunnelStats& stats);
Json to_json(const TunnelStatus& status);
Json to_json(const LeakCheckResult& result);

struct TunnelSettings {
  // A public service whose reply body is the caller's address as plain text.
  std::string ip_echo_url = default_ip_echo_url();
  // Used to build a new client for each leak check.
  HttpClientSettings http;
  std::chrono::milliseconds timeout{10'000};

  static std::string default_ip_echo_url();
};

// The tunnel's state, statistics and configuration as the page shows them. It
// carries no traffic; each cell has its own lock and no step holds two.
class TunnelManager {
 public:
  explicit TunnelManager(TunnelSettings settings = {});

  boost::asio::awaitable<void> connect() const;
  boost::asio::awaitable<void> disconnect() const;
  boost::asio::awaitable<Result<void>> rotate_keys() const;
  boost::asio::awaitable<Result<LeakCheckResult>> check_leak() const;
  boost::asio::awaitable<TunnelStatus> get_status() const;
  boost::asio::awaitable<TunnelStats> get_stats() const;

 private:
  // Holding the lock through a pointer lets the const methods write to a cell, because their const
  // covers the pointer and not what it points to.
  template <class T>
  using Cell = std::shared_ptr<AsyncRwLock<T>>;

  TunnelSettings settings_;
  Cell<TunnelState> state_;
  Cell<TunnelConfig> config_;
  Cell<TunnelStats> stats_;
};

}  // namespace ovex::privacy
