/*
 * Turns the ZVPN records into the JSON that the page reads, and builds what a client needs to talk
 * to the endpoint service: its base URL, the request bodies and the Base64 inside them. Nothing is
 * cached between calls, so the clock and the environment are read anew each time. Page forms are
 * built as Json, request bodies as SortedJson, where the order of the assignments does not decide
 * the order of the keys. The two functions that use libsodium, decoding and the handshake, call
 * ensure_sodium first, so their callers need no set-up of their own.
 */
#include "privacy/zvpn/zvpn_records.h"

#include <sodium.h>
#include <boost/beast/core/detail/base64.hpp>

#include <chrono>
#include <cstdlib>

#ifndef OVEX_ZVPN_DEFAULT_ENDPOINT
// A build can define this macro itself to choose another base URL. It must expand to a quoted
// string, since default_orbital_endpoint returns it as text.
#define OVEX_ZVPN_DEFAULT_ENDPOINT "https://orbital.oxmir.ai/wp-json/zvpn/v1"
#endif
#ifndef OVEX_ZVPN_NODE_DOMAIN
#define OVEX_ZVPN_NODE_DOMAIN "zvpn.oxmir.ai"
#endif

namespace ovex::privacy {

namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when no entropy
  // source exists, and then no handshake can be drawn safely.
  if (sodium_init() < 0) std::abort();
}

}  // namespace

std::int64_t unix_seconds_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : seconds;
}

// A kind without a payload becomes a bare string, while an error becomes an object with one key:
// failed("timeout") gives {"Error": "timeout"}. A reader has to accept both shapes.
Json to_json(const ZvpnState& state) {
  switch (state.kind) {
    case ZvpnState::Kind::Disconnected:
      return "Disconnected";
    case ZvpnState::Kind::Connecting:
      return "Connecting";
    case ZvpnState::Kind::Connected:
      return "Connected";
    case ZvpnState::Kind::Reconnecting:
      return "Reconnecting";
    case ZvpnState::Kind::Error: {
      Json object = Json::object();
      object["Error"] = state.error;
      return object;
    }
  }
  // Reached only if kind holds a value outside the enumeration. The switch has no default, so a
  // compiler can warn when a new kind is added without a case.
  return nullptr;
}

Json to_json(const ZvpnNode& node) {
  Json out = Json::object();
  out["id"] = node.id;
  out["name"] = node.name;
  out["location"] = node.location;
  out["address"] = node.address;
  out["port"] = node.port;
  out["public_key"] = node.public_key;
  out["latency_ms"] = optional_json(node.latency_ms);
  out["load_percent"] = optional_json(node.load_percent);
  return out;
}

Json to_json(const std::vector<ZvpnNode>& nodes) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& node : nodes) out.push_back(to_json(node));
  return out;
}

Json to_json(const ZvpnConfig& config) {
  Json out = Json::object();
  out["auto_connect"] = config.auto_connect;
  out["preferred_node"] = optional_json(config.preferred_node);
  out["kill_switch"] = config.kill_switch;
  out["split_tunneling"] = config.split_tunneling;
  out["excluded_domains"] = config.excluded_domains;
  out["dns_over_zvpn"] = config.dns_over_zvpn;
  return out;
}

Json to_json(const ZvpnStats& stats) {
  Json out = Json::object();
  out["bytes_sent"] = stats.bytes_sent;
  out["bytes_received"] = stats.bytes_received;
  out["connected_since"] = optional_json(stats.connected_since);
  out["current_node"] = optional_json(stats.current_node);
  // Unlike a node's latency this one is not optional, so it is written as a number even before a
  // connection, when it is 0.
  out["latency_ms"] = stats.latency_ms;
  return out;
}

std::vector<ZvpnNode> builtin_zvpn_nodes() {
  const std::string domain = OVEX_ZVPN_NODE_DOMAIN;
  // The values are matched to ZvpnNode's fields by position, the last two being latency_ms and
  // load_percent. Reordering the fields of that struct means reordering these rows too.
  return {
      {"zvpn-us-1", "US East - Lattice", "New York, US", "us-east-1." + domain, 51820,
       "ZVPN_PUBLIC_KEY_NODE1", 45, 35},
      {"zvpn-eu-1", "EU West - Orbital", "Amsterdam, NL", "eu-west-1." + domain, 51820,
       "ZVPN_PUBLIC_KEY_NODE2", 120, 42},
      {"zvpn-asia-1", "Asia Pacific - Mesh", "Singapore", "ap-southeast-1." + domain, 51820,
       "ZVPN_PUBLIC_KEY_NODE3", 200, 28},
  };
}

std::string default_orbital_endpoint() {
  return OVEX_ZVPN_DEFAULT_ENDPOINT;
}

std::optional<std::string> read_orbital_endpoint_variable() {
  const char* value = std::getenv(kOrbitalEndpointVariable);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string orbital_endpoint() {
  // The fallback depends on the variable being readable, not on its content: a variable set to an
  // empty value is used as it is.
  return read_orbital_endpoint_variable().value_or(default_orbital_endpoint());
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(bytes, out);
  return out;
}

void append_base64(std::string_view bytes, std::string& out) {
  // A table encoder: the library's constant-time one runs at a tenth of the
  // speed, and a body relayed through the proxy (up to 10 MiB) is no secret
  // whose timing could be measured from outside. Decoding stays strict below.
  namespace base64 = boost::beast::detail::base64;
  // Appending needs the old length: with 10 characters present and 4 bytes to encode, the string
  // grows to 10 + 8, and the encoder writes from position 10. The input must not point into `out`,
  // because growing it may move its buffer.
  const std::size_t start = out.size();
  out.resize_and_overwrite(
      start + base64::encoded_size(bytes.size()), [&](char* data, std::size_t) {
        return start + base64::encode(data + start, bytes.data(), bytes.size());
      });
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Padding makes every valid text a multiple of four; checking it here also
  // rejects unpadded input, which the decoder alone would let through at the end.
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters carry at most three bytes, so this is an upper bound. "TQ==" reserves 3 bytes
  // and yields 1, which the resize at the end cuts to.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // When it is given an end pointer, the decoder reports where it stopped instead of failing on
  // leftover characters. This comparison is what rejects them.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

std::string handshake_body(std::string_view server) {
  ensure_sodium();
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  SortedJson body = SortedJson::object();
  // The 32 random bytes become 44 characters. They are drawn anew for each call, so two bodies for
  // the same server differ.
  body["client_public"] = base64_encode(std::string_view(reinterpret_cast<char*>(random), 32));
  body["protocol"] = "BB84";
  body["server"] = std::string(server);
  sodium_memzero(random, sizeof random);
  return dump(body);
}

std::string heartbeat_body(const ZvpnSession& session) {
  SortedJson body = SortedJson::object();
  body["session_id"] = session.session_id;
  // The returned text contains the session token in readable form, so the rule against logging the
  // session covers this string as well.
  body["token"] = session.session_token;
  return dump(body);
}

}  // namespace ovex::privacy
