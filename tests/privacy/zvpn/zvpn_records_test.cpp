/*
 * Pins the exact JSON and Base64 forms of the records exchanged with the service and shown to
 * callers. Records are built in memory, turned into JSON and compared as text or key by key, with
 * no manager and no network. Key order is part of what is checked, so reordering fields in a
 * to_json function makes these tests fail.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "privacy/zvpn/zvpn_records.h"

using namespace ovex;
using namespace ovex::privacy;

TEST(ZvpnRecords, BuiltInNodesInOrderWithAllKeys) {
  Json nodes = to_json(builtin_zvpn_nodes());
  ASSERT_EQ(nodes.size(), 3u);
  const char* ids[] = {"zvpn-us-1", "zvpn-eu-1", "zvpn-asia-1"};
  const unsigned latency[] = {45, 120, 200};
  std::set<std::string> addresses;
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& node = nodes[i];
    std::vector<std::string> keys;
    // The keys are collected in iteration order, which is the order they are written in, so
    // comparing vectors also checks the sequence.
    for (const auto& [key, value] : node.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "location", "address", "port",
                                              "public_key", "latency_ms", "load_percent"}));
    EXPECT_EQ(node["id"], ids[i]);
    EXPECT_EQ(node["port"], 51820);
    EXPECT_EQ(node["latency_ms"], latency[i]);
    const std::string key = node["public_key"];
    EXPECT_EQ(key.size(), 21u);
    // The last character counts the nodes from 1: index 0 ends in '1' and index 2 in '3'.
    EXPECT_EQ(key.back(), static_cast<char>('1' + i));
    addresses.insert(node["address"].get<std::string>());
  }
  EXPECT_EQ(addresses.size(), 3u);
  // Address and key are spliced in from the node itself, so this comparison fixes their position
  // and quoting, while the other values are spelled out.
  EXPECT_EQ(dump(nodes[0]),
            R"({"id":"zvpn-us-1","name":"US East - Lattice","location":"New York, US","address":)" +
                dump(nodes[0]["address"]) + R"(,"port":51820,"public_key":)" +
                dump(nodes[0]["public_key"]) + R"(,"latency_ms":45,"load_percent":35})");
}

// Missing numbers are written as null and the keys stay present, so a reader finds the same eight
// keys for any node.
TEST(ZvpnRecords, NodeWithoutOptionalValuesWritesNull) {
  ZvpnNode node{"x", "X", "L", "a.example", 1, "K", std::nullopt, std::nullopt};
  Json json = to_json(node);
  EXPECT_TRUE(json["latency_ms"].is_null());
  EXPECT_TRUE(json["load_percent"].is_null());
}

TEST(ZvpnRecords, DefaultConfigAndFreshStats) {
  EXPECT_EQ(dump(to_json(ZvpnConfig{})),
            R"({"auto_connect":false,"preferred_node":null,"kill_switch":true,)"
            R"("split_tunneling":false,"excluded_domains":["localhost","127.0.0.1"],)"
            R"("dns_over_zvpn":true})");
  EXPECT_EQ(dump(to_json(ZvpnStats{})),
            R"({"bytes_sent":0,"bytes_received":0,"connected_since":null,"current_node":null,)"
            R"("latency_ms":0})");
}

// Four states are bare strings; a failure is an object with its message under "Error". Readers
// must therefore accept both JSON types.
TEST(ZvpnRecords, StateForms) {
  struct Case {
    ZvpnState state;
    const char* json;
  } cases[] = {
      {ZvpnState::disconnected(), R"("Disconnected")"},
      {ZvpnState::connecting(), R"("Connecting")"},
      {ZvpnState::connected(), R"("Connected")"},
      {{ZvpnState::Kind::Reconnecting, {}}, R"("Reconnecting")"},
      {ZvpnState::failed("Unknown handshake error"), R"({"Error":"Unknown handshake error"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(to_json(c.state)), c.json);
}

TEST(ZvpnRecords, HandshakeBodyShape) {
  auto first = parse_json(handshake_body("zvpn-eu-1"));
  auto second = parse_json(handshake_body("zvpn-eu-1"));
  ASSERT_TRUE(first && second);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_public", "protocol", "server"}));
  const std::string client_public = (*first)["client_public"];
  EXPECT_EQ(client_public.size(), 44u);
  // 32 bytes are ten groups of three with two left over, so the last group needs exactly one "=".
  EXPECT_EQ(client_public.back(), '=');
  ASSERT_TRUE(base64_decode(client_public));
  EXPECT_EQ(base64_decode(client_public)->size(), 32u);
  EXPECT_EQ((*first)["protocol"], "BB84");
  EXPECT_EQ((*first)["server"], "zvpn-eu-1");
  // Same node, different key: the key is drawn again on each call and does not depend on the
  // argument.
  EXPECT_NE((*first)["client_public"], (*second)["client_public"]);
  EXPECT_EQ(handshake_body("n").find(' '), std::string::npos);
}

// The session's token goes out under "token", although the handshake reply names it
// "session_token".
TEST(ZvpnRecords, HeartbeatCarriesTokenUnderToken) {
  ZvpnSession session{"id-7", "secret-7", "http://127.0.0.1:1/base"};
  EXPECT_EQ(heartbeat_body(session), R"({"session_id":"id-7","token":"secret-7"})");
}

// Decoding accepts only the canonical spelling of a value. "aGk=" gives "hi"; in "aGl=" the letter
// l stands for 100101, whose last two bits belong to no byte and are not zero, so it is refused.
TEST(ZvpnRecords, Base64IsStrict) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"aGVsbG8=", std::string("hello")},
      {"aGk=", std::string("hi")},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"aGVsbG8", std::nullopt},       // missing padding
      {"aGVs\nbG8=", std::nullopt},    // line break
      {"aGVs bG8=", std::nullopt},     // blank
      {"aGk_", std::nullopt},          // URL-safe alphabet
      {"aGl=", std::nullopt},          // non-zero unused bits
      {"aGVsbG8=aGk=", std::nullopt},  // padding in the middle
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  EXPECT_EQ(base64_encode(std::string("\xfb\xff", 2)), "+/8=");
  EXPECT_EQ(base64_encode(""), "");
}

TEST(ZvpnRecords, Utf8Validation) {
  // The three characters take two, three and four bytes, so each multi-byte length is accepted
  // once.
  EXPECT_TRUE(is_valid_utf8("https://example.test/ü€😀"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}
