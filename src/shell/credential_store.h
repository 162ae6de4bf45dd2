#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace ovex::shell {

// The desktop's credential store (the Secret Service, through libsecret):
// where the pages keep secrets such as a chat account's API key, so that
// none of them sits in local storage or a settings file. Items carry the
// attributes application = "ovex-browser" and name = the secret's name, so a
// user can also manage them with the desktop's own tools, e.g.
//   secret-tool store --label="Ovex Browser" application ovex-browser name <name>
// Every call answers on the main thread, once.
class CredentialStore {
 public:
  using Found = std::function<void(Result<std::optional<std::string>>)>;
  using Done = std::function<void(Result<void>)>;

  static void get(const std::string& name, Found done);
  static void set(const std::string& name, const std::string& secret, Done done);
  static void remove(const std::string& name, Done done);
};

// A secret's name: 1 to 128 letters, digits, "_", "-" or ".".
bool is_credential_name(const std::string& name);

}  // namespace ovex::shell
