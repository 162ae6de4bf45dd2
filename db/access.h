#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovex::db {

// Who may talk to the server: holders of the per-run token, from no origin at
// all (a program) or from one of the application's own origins (its page).
class AccessPolicy {
 public:
  AccessPolicy() = default;
  AccessPolicy(std::string token, std::vector<std::string> allowed_origins);

  // Compares in constant time; accepts the bare token (as the client library
  // sends it) or "Bearer " followed by it.
  bool token_matches(std::string_view authorization) const;
  bool origin_allowed(std::string_view origin) const;
  const std::vector<std::string>& allowed_origins() const { return allowed_origins_; }

 private:
  std::string token_;
  std::vector<std::string> allowed_origins_;
};

// True for a Host header that names the loopback interface (127.0.0.1,
// localhost or [::1], with or without a port). Anything else suggests a
// rebound name and is refused.
bool is_loopback_host(std::string_view host);

// Splits a comma- or blank-separated list of origins.
std::vector<std::string> parse_origin_list(std::string_view text);

}  // namespace ovex::db
