#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ovex {

// The faults an absolute URL can have, worded as pages already show them.
enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  HostTooLong,
  TooLong,
};

// The longest address that is parsed at all, as browsers bound it.
inline constexpr std::size_t kMaxUrlBytes = 2 * 1024 * 1024;
// The longest domain text that is mapped. Mapping takes time that grows with
// the square of the text's length, so a longer text is refused before it:
// even written all in percent escapes of characters that map to a byte each,
// a domain that DNS could look up (253 bytes once mapped) is far shorter than
// this. Mapped domains themselves have no length limit, as the URL Standard
// maps them without checking DNS lengths.
inline constexpr std::size_t kMaxRawHostBytes = 4096;

std::string_view describe(UrlError error);

// An absolute URL parsed by the WHATWG URL Standard's basic parser (no base,
// UTF-8). Windows open the serialised form; callers keep the text they were
// given for display.
struct ParsedUrl {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, dotted IPv4, [IPv6] or opaque
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::vector<std::string> path;  // segments; one entry holds an opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
};

Result<ParsedUrl, UrlError> parse_url(std::string_view input);

// The same, with the fault as "Invalid URL: " and its description.
Result<ParsedUrl> parse_absolute_url(std::string_view input);

// Whether web engines refuse to fetch the URL for its port: an HTTP(S) or
// WebSocket address on a port of the Fetch Standard's "bad port" list, where
// servers of other protocols (mail, file sharing, remote shells) listen.
bool is_blocked_port(const ParsedUrl& url);

}  // namespace ovex
