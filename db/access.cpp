/*
 * Decides from the text of request headers whether a caller is let in. The policy object holds a
 * token and a list of origins, set at construction and only read afterwards; it compares digests
 * for the token and whole strings for the origin. The host check is a free function that needs no
 * policy. The list parser turns text into the kind of vector the constructor takes.
 */
#include "db/access.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace ovex::db {

namespace {

std::array<unsigned char, crypto_generichash_BYTES> digest(std::string_view text) {
  std::array<unsigned char, crypto_generichash_BYTES> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  return out;
}

}  // namespace

AccessPolicy::AccessPolicy(std::string token, std::vector<std::string> allowed_origins)
    : token_(std::move(token)), allowed_origins_(std::move(allowed_origins)) {}

bool AccessPolicy::token_matches(std::string_view authorization) const {
  // A default-constructed policy has an empty token and so matches nobody.
  if (token_.empty() || authorization.empty()) return false;
  // The prefix is case-sensitive and is cut only when something follows it.
  if (authorization.size() > 7 && authorization.substr(0, 7) == "Bearer ") {
    authorization.remove_prefix(7);
  }
  // Hashing first gives both sides the same length, so the comparison time
  // says nothing about the token, not even its length.
  auto expected = digest(token_);
  auto presented = digest(authorization);
  return sodium_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

bool AccessPolicy::origin_allowed(std::string_view origin) const {
  return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) !=
         allowed_origins_.end();
}

bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with("[")) {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    name = name.substr(0, close + 1);
    // After the bracket comes either nothing or a colon with digits: "[::1]:8090" passes, "[::1]:"
    // and "[::1]x" do not.
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    rest.remove_prefix(rest.empty() ? 0 : 1);
    if (!std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    return name == "[::1]";
  }
  // Splits at the first colon, so an unbracketed "::1" leaves ":1" as its port and is refused.
  if (auto colon = name.find(':'); colon != std::string_view::npos) {
    std::string_view port = name.substr(colon + 1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

std::vector<std::string> parse_origin_list(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before reuse. Runs of
      // separators add no empty entries.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace ovex::db
