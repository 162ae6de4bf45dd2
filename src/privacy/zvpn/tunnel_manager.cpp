/*
 * Keeps the tunnel's state, statistics and configuration in separately locked cells and turns them
 * into JSON. connect, disconnect and rotate_keys move the state and the timestamps, check_leak
 * asks an address service and records its verdict, and the getters hand out copies. Every lock is
 * held in a block of its own and released before the next is awaited, so no two cells can block
 * each other. The price is that a status may combine cells from before and after a concurrent
 * change.
 */
#include "privacy/zvpn/tunnel_manager.h"

#include <chrono>

#include "core/log.h"
#include "privacy/zvpn/zvpn_records.h"

#ifndef OVEX_TUNNEL_IP_ECHO_URL
// A build that defines the macro itself keeps its own URL.
#define OVEX_TUNNEL_IP_ECHO_URL "https://api.ipify.org/"
#endif

namespace ovex::privacy {

namespace {

// An address fits in far less; a bigger reply is not an IP-echo answer.
constexpr std::size_t kIpReplyLimit = 64 * 1024;

// Works on a view and copies only what remains. Text made of white space alone gives an empty
// string.
std::string trim_white_space(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Defined here and not in the header, so the macro has to be set for this source file only.
std::string TunnelSettings::default_ip_echo_url() {
  return OVEX_TUNNEL_IP_ECHO_URL;
}

// A state is a bare string, except for Error, which is an object holding the message: an error "x"
// gives {"Error":"x"}. A reader must accept both shapes.
Json to_json(const TunnelState& state) {
  switch (state.kind) {
    case TunnelState::Kind::Disconnected:
      return "Disconnected";
    case TunnelState::Kind::Connecting:
      return "Connecting";
    case TunnelState::Kind::Connected:
      return "Connected";
    case TunnelState::Kind::Error: {
      Json object = Json::object();
      object["Error"] = state.error;
      return object;
    }
  }
  // Reached only by a value that is none of the enumerators, as each of them returns above.
  return nullptr;
}

Json to_json(const TunnelConfig& config) {
  Json out = Json::object();
  out["kill_switch"] = config.kill_switch;
  out["auto_rotate_keys"] = config.auto_rotate_keys;
  out["key_rotation_interval_secs"] = config.key_rotation_interval_secs;
  return out;
}

Json to_json(const TunnelStats& stats) {
  Json out = Json::object();
  out["bytes_encrypted"] = stats.bytes_encrypted;
  out["bytes_decrypted"] = stats.bytes_decrypted;
  out["packets_processed"] = stats.packets_processed;
  // An empty optional still gets its key, so the set of keys is the same in each reply.
  out["connected_since"] = optional_json(stats.connected_since);
  out["last_key_rotation"] = optional_json(stats.last_key_rotation);
  out["leak_detected"] = stats.leak_detected;
  return out;
}

Json to_json(const TunnelStatus& status) {
  Json out = Json::object();
  out["state"] = to_json(status.state);
  out["stats"] = to_json(status.stats);
  out["config"] = to_json(status.config);
  return out;
}

Json to_json(const LeakCheckResult& result) {
  Json out = Json::object();
  out["leaked"] = result.leaked;
  out["detected_ip"] = result.detected_ip;
  out["expected_proxy"] = result.expected_proxy;
  out["timestamp"] = result.timestamp;
  return out;
}

TunnelManager::TunnelManager(TunnelSettings settings)
    : settings_(std::move(settings)),
      state_(std::make_shared<AsyncRwLock<TunnelState>>()),
      config_(std::make_shared<AsyncRwLock<TunnelConfig>>()),
      stats_(std::make_shared<AsyncRwLock<TunnelStats>>()) {}

// Calling it while Connected changes nothing, so connected_since keeps the time of the first call.
boost::asio::awaitable<void> TunnelManager::connect() const {
  {
    // The block ends the read lock before the write lock on the same cell is awaited; holding it
    // would leave the writer waiting for its own reader.
    auto state = co_await state_->read();
    if (state->is(TunnelState::Kind::Connected)) co_return;
  }
  {
    auto state = co_await state_->write();
    *state = TunnelState{TunnelState::Kind::Connecting, {}};
  }
  log::info(kTunnelLogTarget, "[Tunnel] Connecting...");
  {
    // The statistics are written before the state turns Connected, so the state does not announce
    // a connection whose start time is still unset. One clock reading serves both times, which
    // makes them equal at the start.
    const auto now = unix_seconds_now();
    auto stats = co_await stats_->write();
    stats->connected_since = now;
    stats->last_key_rotation = now;
    stats->leak_detected = false;
  }
  {
    auto state = co_await state_->write();
    *state = TunnelState{TunnelState::Kind::Connected, {}};
  }
  log::info(kTunnelLogTarget, "[Tunnel] Connected with ChaCha20-Poly1305 encryption");
}

// Runs from any state without checking it. Only the start time is cleared: the last rotation, the
// leak flag and the counters stay readable afterwards.
boost::asio::awaitable<void> TunnelManager::disconnect() const {
  log::info(kTunnelLogTarget, "[Tunnel] Disconnecting...");
  {
    auto stats = co_await stats_->write();
    stats->connected_since.reset();
  }
  {
    auto state = co_await state_->write();
    *state = TunnelState{TunnelState::Kind::Disconnected, {}};
  }
  log::info(kTunnelLogTarget, "[Tunnel] Disconnected");
}

boost::asio::awaitable<Result<void>> TunnelManager::rotate_keys() const {
  {
    auto state = co_await state_->read();
    // Any state but Connected, Error included, is refused and leaves last_key_rotation as it was.
    if (!state->is(TunnelState::Kind::Connected))
      co_return fail("Cannot rotate keys: tunnel not connected");
  }
  log::info(kTunnelLogTarget, "[Tunnel] Rotating encryption keys...");
  {
    auto stats = co_await stats_->write();
    stats->last_key_rotation = unix_seconds_now();
  }
  log::info(kTunnelLogTarget, "[Tunnel] Key rotation complete");
  co_return Result<void>{};
}

// Fetches the address as the service sees it and derives the verdict from the state. No cell is
// locked during the network wait, and a failed check returns before the statistics are touched, so
// the last verdict stands.
boost::asio::awaitable<Result<LeakCheckResult>> TunnelManager::check_leak() const {
  // Building our client cannot fail, so the "HTTP client error: " case of the
  // command never arises here.
  const HttpClient client(settings_.http);
  HttpRequest request;
  request.url = settings_.ip_echo_url;
  request.timeout = settings_.timeout;
  request.connect_timeout = settings_.timeout;
  request.max_body_bytes = kIpReplyLimit;
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return fail("IP check failed: " + reply.error());
  if (reply->body_too_large) co_return fail("IP read failed: reply body exceeds the size limit");
  // An error page is no address: counting it as one would report a leak, and
  // an empty one would say there is none, when the check has not run at all.
  if (!reply->success())
    co_return fail("IP check failed: the service answered " + status_line_text(reply->status));

  // Read after the reply has come, so the verdict goes by the state at that time and not by the
  // one at the start of the check.
  bool connected = false;
  {
    auto state = co_await state_->read();
    connected = state->is(TunnelState::Kind::Connected);
  }
  LeakCheckResult result;
  // With a non-empty body this is true while Connected and false in any other state; detected_ip
  // is filled in both cases.
  result.leaked = connected && !reply->body.empty();
  result.timestamp = unix_seconds_now();
  {
    auto stats = co_await stats_->write();
    stats->leak_detected = result.leaked;
  }
  // The service may end its line with a newline, so the body is trimmed before the excerpt is
  // taken.
  result.detected_ip = server_text_excerpt(trim_white_space(reply->body));
  result.expected_proxy = "127.0.0.1:8888";
  co_return result;
}

boost::asio::awaitable<TunnelStatus> TunnelManager::get_status() const {
  TunnelStatus status;
  {
    auto state = co_await state_->read();
    status.state = *state;
  }
  {
    auto stats = co_await stats_->read();
    status.stats = *stats;
  }
  {
    auto config = co_await config_->read();
    status.config = *config;
  }
  co_return status;
}

boost::asio::awaitable<TunnelStats> TunnelManager::get_stats() const {
  // The copy is made while the read lock is still held.
  auto stats = co_await stats_->read();
  co_return *stats;
}

}  // namespace ovex::privacy
