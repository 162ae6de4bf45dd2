/*
 * Cuts a raw request URI into path, host and route key by searching for delimiters, without
 * decoding anything. Path and host share the same two helpers, which find the end of the scheme
 * and the start of the authority, so they agree on where the host lies.
 */
#include "protocol/request_parts.h"

namespace ovex::protocol {

namespace {

// One past the ":" of a valid scheme, or 0 when the URI has none.
std::size_t scheme_end(std::string_view uri) {
  // A digit, "+", "-" or "." counts only after the first character, so "h2:x" has a scheme and
  // "2h:x" has none.
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return 0;
  }
  return colon + 1;
}

// Where the authority starts ("scheme://"), or npos when the URI has none.
std::size_t authority_start(std::string_view uri) {
  auto after_scheme = scheme_end(uri);
  if (after_scheme == 0 || uri.substr(after_scheme, 2) != "//") return std::string_view::npos;
  return after_scheme + 2;
}

}  // namespace

std::string extract_path(std::string_view uri) {
  std::string_view rest = uri.substr(scheme_end(uri));
  if (auto start = authority_start(uri); start != std::string_view::npos) {
    std::string_view after = uri.substr(start);
    auto end = after.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  }
  rest = rest.substr(0, rest.find('#'));
  std::string_view path = rest.substr(0, rest.find('?'));
  if (path.empty()) return "/";
  return std::string(path);
}

std::string extract_page_path(std::string_view uri) {
  std::string path = extract_path(uri);
  if (path != "/") return path;
  std::string host = extract_host(uri);
  return host.empty() ? path : "/" + host;
}

// The last "@" ends the user information, and brackets are handled before the port because an IP
// literal has colons of its own: "u@[::1]:80" gives "[::1]". An unclosed bracket returns the rest
// of the authority whole.
std::string extract_host(std::string_view uri) {
  auto start = authority_start(uri);
  if (start == std::string_view::npos) return {};
  std::string_view authority = uri.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::string(authority);
    return std::string(authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// The result points into the caller's text and must not outlive it.
std::string_view route_key(std::string_view path) {
  auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

}  // namespace ovex::protocol
