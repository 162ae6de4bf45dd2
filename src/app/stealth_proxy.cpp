/*
 * Works out whose socket would take a connection to a loopback port and refuses a proxy address
 * unless every such socket belongs to the given user. check_own_stealth_proxy takes the port from
 * the address and asks loopback_listener_owners, which has read_table collect listeners from the
 * IPv4 and then the IPv6 table into one vector. Each listener carries a rank, and only owners at
 * the best rank found are judged. A table that can't be opened adds no listeners, so with neither
 * readable the answer is a refusal.
 */
#include "app/stealth_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/url_parser.h"

namespace ovex::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListenState = "0A";

// How closely a listening socket's address matches 127.0.0.1, as the kernel
// ranks listeners for a connection there: the best rank that has a listener
// takes the connection.
enum class Match { Exact = 0, AnyIpv4 = 1, Ipv6 = 2 };

std::optional<std::uint32_t> hex_word(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be hexadecimal digits that fit 32 bits: empty text, a stray character or a
  // number above FFFFFFFF gives no value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel writes an address as the 32-bit words of its bytes in network
// order, each read as a number of this machine and printed in hexadecimal.
std::optional<Match> ipv4_match(std::string_view hex) {
  auto word = hex_word(hex);
  if (!word) return std::nullopt;
  if (*word == htonl(INADDR_LOOPBACK)) return Match::Exact;
  if (*word == htonl(INADDR_ANY)) return Match::AnyIpv4;
  return std::nullopt;
}

std::optional<Match> ipv6_match(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  in6_addr address{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto word = hex_word(hex.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(address.s6_addr + i * 4, &*word, 4);
  }
  const std::array<unsigned char, 4> loopback{127, 0, 0, 1};
  const bool mapped_loopback = IN6_IS_ADDR_V4MAPPED(&address) &&
                               std::equal(loopback.begin(), loopback.end(), address.s6_addr + 12);
  if (IN6_IS_ADDR_UNSPECIFIED(&address) || mapped_loopback) return Match::Ipv6;
  return std::nullopt;
}

struct Listener {
  Match match;
  uid_t owner;
};

// The listeners on `port` in one of the kernel's socket tables; a line of the
// table reads "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...".
void read_table(const fs::path& table, std::uint16_t port, bool ipv6,
                std::vector<Listener>& found) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state != kListenState) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The port is in hexadecimal, 8080 as 1F90, while the uid further on is in decimal.
    auto local_port = hex_word(std::string_view(local).substr(colon + 1));
    if (!local_port || *local_port != port) continue;
    const std::string_view address = std::string_view(local).substr(0, colon);
    auto match = ipv6 ? ipv6_match(address) : ipv4_match(address);
    if (!match) continue;
    uid_t owner = 0;
    auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (ec != std::errc() || end != uid.data() + uid.size()) continue;
    found.push_back({*match, owner});
  }
}

}  // namespace

std::vector<uid_t> loopback_listener_owners(std::uint16_t port, const fs::path& proc_net) {
  std::vector<Listener> found;
  read_table(proc_net / "tcp", port, false, found);
  read_table(proc_net / "tcp6", port, true, found);
  if (found.empty()) return {};
  const Match best =
      std::min_element(found.begin(), found.end(), [](const Listener& a, const Listener& b) {
        return a.match < b.match;
      })->match;
  std::vector<uid_t> owners;
  for (const auto& listener : found)
    if (listener.match == best) owners.push_back(listener.owner);
  return owners;
}

Result<void> check_own_stealth_proxy(const std::string& proxy_url, uid_t user,
                                     const fs::path& proc_net) {
  auto parsed = parse_url(proxy_url);
  if (!parsed || parsed->host != "127.0.0.1" || !parsed->port)
    return fail(
        fmt::format("The ZVPN proxy is not running: {} is not a loopback address whose "
                    "listener can be checked",
                    proxy_url));
  const std::string address = fmt::format("127.0.0.1:{}", *parsed->port);
  const auto owners = loopback_listener_owners(*parsed->port, proc_net);
  // Tested before the owners are compared, because any_of is false for an empty list and would let
  // the address pass.
  if (owners.empty())
    return fail(fmt::format("The ZVPN proxy is not running: nothing listens on {}", address));
  if (std::any_of(owners.begin(), owners.end(), [user](uid_t owner) { return owner != user; }))
    return fail(fmt::format(
        "The ZVPN proxy is not running: the program listening on {} belongs to another user",
        address));
  return {};
}

}  // namespace ovex::app
