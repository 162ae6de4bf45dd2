#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ovex::zns {

// Where the name service lives and how it is asked. The orbitals are outside
// services of the deployment, so they are settings: the built-in values name
// the primary orbital, then the cloud orbital; tests point them at local fakes.
struct ZnsSettings {
  // Base URLs without a trailing "/", asked in this order.
  std::vector<std::string> orbitals;
  // Sent in "X-ZNS-Client" with every request.
  std::string client_text;
  // Whole-request bound for one orbital.
  std::chrono::milliseconds timeout{5'000};
  // Extra roots to trust (certificates are always checked).
  std::optional<std::string> ca_file;
};

// The built-in orbitals and client text.
ZnsSettings default_zns_settings();

}  // namespace ovex::zns
