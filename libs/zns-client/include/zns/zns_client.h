#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/http_client.h"
#include "core/result.h"
#include "zns/zns_resolution.h"
#include "zns/zns_settings.h"

namespace ovex::zns {

// Resolves names of the browser's own name system through the orbitals, one
// after the other, keeping accepted answers for `cache_ttl`.
class ZnsClient {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ZnsClient(ZnsSettings settings, std::optional<std::string> api_key, Clock clock = {});

  // A client on the built-in orbitals, without an API key.
  static ZnsClient default_orbitals();

  // The accepted answer for the name, or "Domain resolution failed for: " + the
  // lower-cased name. The name travels as one percent-encoded path segment; "."
  // and ".." are never sent.
  boost::asio::awaitable<Result<ZnsResolution>> resolve(std::string name) const;

  const std::vector<std::string>& orbitals() const { return settings_.orbitals; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  std::chrono::seconds cache_ttl() const { return cache_ttl_; }

 private:
  struct Entry {
    ZnsResolution resolution;
    std::chrono::steady_clock::time_point inserted;
  };
  using Cache = AsyncRwLock<std::map<std::string, Entry>>;

  boost::asio::awaitable<std::optional<ZnsResolution>> ask(const std::string& orbital,
                                                           const std::string& name) const;

  ZnsSettings settings_;
  std::optional<std::string> api_key_;
  std::chrono::seconds cache_ttl_{300};
  Clock clock_;
  HttpClient http_;
  std::shared_ptr<Cache> cache_;
};

// The Unicode lower-case mapping of a UTF-8 text (ill-formed bytes become U+FFFD).
std::string lower_case(std::string_view text);

// Every byte outside the unreserved set written as %XX, so the text is one
// path segment whatever it holds.
std::string encode_path_segment(std::string_view text);

}  // namespace ovex::zns
