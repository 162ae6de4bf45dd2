#include "db/request_framing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace ovex::db {

namespace http = boost::beast::http;

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The codings of every Transfer-Encoding field, in order, lower case and
// without their parameters.
std::vector<std::string> transfer_codings(const Request& head) {
  std::vector<std::string> codings;
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view rest = field->value();
    while (true) {
      auto comma = rest.find(',');
      std::string_view item = trimmed(rest.substr(0, comma));
      item = trimmed(item.substr(0, item.find(';')));
      if (!item.empty()) codings.push_back(lowered(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return codings;
}

// RFC 9110 7.2: uri-host [ ":" port ], where the host is an IP literal in
// brackets or a name of unreserved characters, percent escapes and sub-delims.
bool valid_host_value(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = host.substr(1, close - 1);
    if (literal.empty() ||
        literal.find_first_not_of("0123456789abcdefABCDEF:.vV") != std::string_view::npos)
      return false;
    port = host.substr(close + 1);
    if (!port.empty() && !port.starts_with(":")) return false;
  } else {
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    constexpr std::string_view kNameChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%!$&'()*+,;=";
    if (host.find_first_not_of(kNameChars) != std::string_view::npos) return false;
  }
  if (port.starts_with(":")) port.remove_prefix(1);
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

FramingFault bad_request(std::string message) {
  return FramingFault{http::status::bad_request, std::move(message)};
}

std::optional<FramingFault> check_transfer_coding(const Request& head) {
  if (head.find(http::field::transfer_encoding) == head.end()) return std::nullopt;
  // RFC 9112 6.1: an HTTP/1.0 peer cannot have meant a transfer coding, so
  // the message's framing is faulty whatever else it says.
  if (head.version() < 11)
    return bad_request("An HTTP/1.0 request cannot carry Transfer-Encoding.");
  const auto codings = transfer_codings(head);
  // RFC 9112 6.3: without chunked last, the body's end cannot be found.
  if (codings.empty() || codings.back() != "chunked")
    return bad_request(
        "The request body's length cannot be determined: its last transfer coding is not "
        "chunked.");
  const auto other = std::find_if(codings.begin(), codings.end() - 1,
                                  [](const std::string& coding) { return coding != "chunked"; });
  if (other != codings.end() - 1)
    return FramingFault{http::status::not_implemented,
                        fmt::format("The transfer coding {} is not supported.", *other)};
  if (codings.size() > 1) return bad_request("The request body is chunked more than once.");
  return std::nullopt;
}

// RFC 9112 3.2.2: a server takes the absolute form, and the target's
// authority stands for the Host field.
std::optional<FramingFault> take_absolute_form(Request& head) {
  std::string_view target = head.target();
  if (target.empty() || target.front() == '/' || target == "*") return std::nullopt;
  auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  if (lowered(target.substr(0, scheme_end)) != "http")
    return bad_request("The request target must be an http URL.");
  std::string_view rest = target.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  // User information in a request target is a request for trouble (RFC 9110
  // 4.2.4), and an empty authority names no host.
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return bad_request("The request target's authority is not valid.");
  std::string path(authority_end == std::string_view::npos ? "" : rest.substr(authority_end));
  if (path.empty() || path.front() == '?') path.insert(path.begin(), '/');
  std::string host(authority);
  head.target(path);
  head.set(http::field::host, host);
  return std::nullopt;
}

}  // namespace

std::optional<FramingFault> check_framing(Request& head) {
  // RFC 9112 3.2: one Host in every request, and at least one in HTTP/1.1.
  const auto hosts = head.count(http::field::host);
  if (hosts > 1) return bad_request("The request has more than one Host header.");
  if (hosts == 0 && head.version() >= 11) return bad_request("The request has no Host header.");
  if (hosts == 1 && !valid_host_value(head[http::field::host]))
    return bad_request("The request's Host header is not a host.");
  if (auto fault = check_transfer_coding(head)) return fault;
  return take_absolute_form(head);
}

}  // namespace ovex::db
