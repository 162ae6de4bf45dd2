/*
 * Decides whether a proxy request may be relayed and rewrites it for the service. admit_request
 * drives the rest: it cuts the authority out of the target, parses it, refuses it when it names
 * the proxy's own listener, replaces the Host field and last counts Max-Forwards down. An empty
 * optional lets the request go on, while an answer ends it here. The order matters: Host fields
 * are checked before they are erased, and a reflected TRACE shows the replaced one. No state is
 * kept between calls.
 */
#include "privacy/zvpn/proxy/request_target.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "core/url_parser.h"

namespace ovex::privacy {

namespace {

constexpr std::string_view kAbsoluteOnly =
    "This is a forward proxy: the request target must be an absolute http URL";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  // The cast is needed because isxdigit is undefined for a negative char, which a byte above 0x7F
  // can be.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_alnum(char c) {
  // Setting bit 0x20 folds upper case onto lower case ('A' 0x41 becomes 'a' 0x61), so one range
  // test covers both. Bytes outside ASCII fail it whether char is signed or not.
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// reg-name of RFC 3986: unreserved, percent-escapes and sub-delims.
bool is_reg_name(std::string_view host) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=";
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      // Both hex digits must lie inside the text, so a name ending in "%4" is refused. In "a%2Db"
      // the escape starts at 1, the two digits are skipped and the loop goes on at 'b'.
      if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2])) return false;
      i += 2;
    } else if (!is_alnum(c) && allowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  // An empty name gets here as well, which is why parse_authority tests for it first.
  return true;
}

bool is_ip_literal(std::string_view host) {
  // Three characters are the least that leave something between the brackets. What is inside is
  // checked by its characters only, not for forming an address.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const auto inside = host.substr(1, host.size() - 2);
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) { return is_hex(c) || c == ':' || c == '.'; });
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host == "[::1]" || host == "[::]" || host == "0.0.0.0") return true;
  if (host.starts_with("[::ffff:")) return is_loopback_host(host.substr(8, host.size() - 9));
  return host.starts_with("127.") &&
         std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

ProxyAnswer refusal(std::string_view text) {
  return built_answer(400, std::string(text), true);
}

bool named(std::string_view field, std::string_view name) {
  // Only `field` is lowered, so `name` must be given in lower case. Comparing the sizes first
  // spares the lowered copy for most fields.
  return field.size() == name.size() && lower_ascii(field) == name;
}

// The final recipient of a TRACE reflects the request it received (RFC 9110
// section 9.3.8), leaving out the fields that carry credentials.
ProxyAnswer reflected_trace(const ProxyRequest& request) {
  std::string message = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) {
    const std::string lower_name = lower_ascii(name);
    if (lower_name == "cookie" || lower_name == "authorization" ||
        lower_name == "proxy-authorization")
      continue;
    message += name + ": " + value + "\r\n";
  }
  message += "\r\n";
  ProxyAnswer answer = built_answer(200, std::move(message), true);
  // The old entry is erased first because emplace does not overwrite one that is already there.
  answer.headers.erase("content-type");
  answer.headers.emplace("content-type", "message/http");
  return answer;
}

// Counts a Max-Forwards of OPTIONS and TRACE down, or answers the request at
// zero. A value that is not a number is passed on as it came.
std::optional<ProxyAnswer> count_forwards(ProxyRequest& request) {
  if (request.method != "OPTIONS" && request.method != "TRACE") return std::nullopt;
  for (auto& [name, value] : request.headers) {
    if (!named(name, "max-forwards")) continue;
    std::uint64_t hops = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), hops);
    // The whole value must be digits that fit 64 bits. An empty value, "5x" or an overflowing
    // number leaves the loop's other fields to be looked at and this one unchanged.
    if (error != std::errc() || end != value.data() + value.size()) continue;
    if (hops == 0) {
      if (request.method == "TRACE") return reflected_trace(request);
      return built_answer(200, {}, true);
    }
    // Zero has been answered above, so the subtraction cannot wrap: "5" becomes "4". Larger counts
    // are capped at the greatest int.
    value = std::to_string(std::min<std::uint64_t>(hops - 1, std::numeric_limits<int>::max()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Authority> parse_authority(std::string_view text) {
  if (text.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = text;
  std::string_view port;
  const auto colon = text.rfind(':');
  // A colon with a ']' after it belongs to an IPv6 literal and not to a port. "[::1]" is thus all
  // host, while "[::1]:8888" splits into "[::1]" and "8888".
  if (colon != std::string_view::npos && text.find(']', colon) == std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || !(is_ip_literal(host) || is_reg_name(host))) return std::nullopt;
  Authority authority{std::string(host), std::nullopt};
  // An empty port, as in "example.com:", counts as no port. Otherwise all of the text must be a
  // number of 16 bits: "80x" and "65536" both make the authority invalid.
  if (!port.empty()) {
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || !is_digit(port.front()))
      return std::nullopt;
    authority.port = number;
  }
  return authority;
}

bool names_proxy(const Authority& authority, std::uint16_t own_port) {
  // The port is compared first, so a request for another port is settled without parsing a URL.
  if (authority.port.value_or(80) != own_port) return false;
  // Hosts a resolver takes for loopback in other spellings ("127.1",
  // "2130706433", "LOCALHOST") are compared in the form the URL Standard
  // gives them.
  auto parsed = parse_url("http://" + authority.host + "/");
  // A host the URL parser does not take is still compared, in lower case as it was written.
  const std::string host = parsed && parsed->host ? *parsed->host : lower_ascii(authority.host);
  return is_loopback_host(host);
}

// Returns nothing when the request may be relayed. A refusal leaves the request as it came, since
// the headers change only after the last check.
std::optional<ProxyAnswer> admit_request(ProxyRequest& request, std::uint16_t own_port) {
  const std::string_view target = request.target;
  if (target.find('#') != std::string_view::npos)
    return refusal("The request target must not hold a fragment (#)");

  std::string authority_text;
  std::uint16_t default_port = 80;
  const auto scheme_end = target.find("://");
  if (request.method == "CONNECT") {
    // CONNECT names a host and port and nothing else (RFC 9110 section 9.3.6).
    auto authority = parse_authority(target);
    if (scheme_end != std::string_view::npos || !authority || !authority->port)
      return refusal("A CONNECT request must name a host and port");
    authority_text = std::string(target);
  } else {
    if (scheme_end == std::string_view::npos) return refusal(kAbsoluteOnly);
    const std::string scheme = lower_ascii(target.substr(0, scheme_end));
    if (scheme == "https")
      default_port = 443;
    else if (scheme != "http")
      return refusal(kAbsoluteOnly);
    const auto rest = target.substr(scheme_end + 3);
    authority_text = std::string(rest.substr(0, rest.find_first_of("/?")));
    // A name and password in the URL would go to the service with it, and
    // they serve mostly to make a URL look like another site's (RFC 9110
    // section 4.2.4).
    if (authority_text.find('@') != std::string::npos)
      return refusal("A user name or password in the URL is not relayed");
  }
  auto authority = parse_authority(authority_text);
  if (!authority) return refusal("The request target names no valid host");
  // Filled in before names_proxy, which would take a missing port for 80 even in an https URL. The
  // Host field is built from authority_text and so gets no port that the target did not have.
  if (!authority->port) authority->port = default_port;
  if (names_proxy(*authority, own_port))
    return refusal("The request is addressed to the proxy itself");
  for (const auto& [name, value] : request.headers) {
    if (!named(name, "host")) continue;
    auto host = parse_authority(value);
    // A Host value that does not parse is let through here, because the field is thrown away below
    // in any case.
    if (host && names_proxy(*host, own_port))
      return refusal("The request's Host field names the proxy itself");
  }

  std::erase_if(request.headers, [](const auto& field) { return named(field.first, "host"); });
  request.headers.emplace_back("host", std::move(authority_text));
  // Runs last, so that a TRACE answered at zero hops reflects the new Host field.
  return count_forwards(request);
}

}  // namespace ovex::privacy
