#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace ovex::privacy {

// The connection state. Only Error carries a text; Reconnecting is part of the
// page's vocabulary although nothing enters it.
struct ZvpnState {
  enum class Kind { Disconnected, Connecting, Connected, Reconnecting, Error };

  Kind kind = Kind::Disconnected;
  std::string error;  // set only for Kind::Error

  static ZvpnState disconnected() { return {Kind::Disconnected, {}}; }
  static ZvpnState connecting() { return {Kind::Connecting, {}}; }
  static ZvpnState connected() { return {Kind::Connected, {}}; }
  static ZvpnState failed(std::string text) { return {Kind::Error, std::move(text)}; }

  bool is(Kind k) const { return kind == k; }
  bool operator==(const ZvpnState&) const = default;
};

struct ZvpnNode {
  std::string id;
  std::string name;
  std::string location;
  std::string address;
  std::uint16_t port = 0;
  std::string public_key;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::uint8_t> load_percent;
};

struct ZvpnConfig {
  bool auto_connect = false;
  std::optional<std::string> preferred_node;
  bool kill_switch = true;
  bool split_tunneling = false;
  std::vector<std::string> excluded_domains{"localhost", "127.0.0.1"};
  bool dns_over_zvpn = true;

  bool operator==(const ZvpnConfig&) const = default;
};

struct ZvpnStats {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::optional<std::int64_t> connected_since;
  std::optional<std::string> current_node;
  std::uint32_t latency_ms = 0;
};

// What a successful handshake opened. It has no JSON form on purpose: the token
// must never travel to the page or into a log line.
struct ZvpnSession {
  std::string session_id;
  std::string session_token;
  std::string endpoint;
};

// Whole seconds since 1970 from the system clock; 0 for a clock set before it.
std::int64_t unix_seconds_now();

// An absent value is written as null.
template <class T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// Page forms, keys in declaration order.
Json to_json(const ZvpnState& state);
Json to_json(const ZvpnNode& node);
Json to_json(const ZvpnConfig& config);
Json to_json(const ZvpnStats& stats);
Json to_json(const std::vector<ZvpnNode>& nodes);

// The three nodes the service offers, in the order the node choice visits them.
std::vector<ZvpnNode> builtin_zvpn_nodes();

inline constexpr const char* kOrbitalEndpointVariable = "ZVPN_ORBITAL_ENDPOINT";

// The deployment's endpoint base URL, used when the variable cannot be read.
std::string default_orbital_endpoint();

// The variable's value when it is set and valid UTF-8 (an empty value included).
std::optional<std::string> read_orbital_endpoint_variable();
std::string orbital_endpoint();

using ovex::is_valid_utf8;

// Standard Base64 with padding and no line breaks. Decoding is strict: any byte
// outside the alphabet, missing padding or stray low bits reject the whole text.
std::string base64_encode(std::string_view bytes);
// Encodes onto the end of `out`, so a large body is written once, in place.
void append_base64(std::string_view bytes, std::string& out);
std::optional<std::string> base64_decode(std::string_view text);

// Endpoint request bodies: compact, keys in ascending byte order.
std::string handshake_body(std::string_view server);
std::string heartbeat_body(const ZvpnSession& session);

}  // namespace ovex::privacy
