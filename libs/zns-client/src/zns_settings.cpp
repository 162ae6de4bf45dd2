#include "zns/zns_settings.h"

namespace ovex::zns {

ZnsSettings default_zns_settings() {
  ZnsSettings settings;
  // Reserved names: until a deployment sets its own orbitals, lookups fail at
  // once instead of reaching a stranger's server.
  settings.orbitals = {"https://primary.orbital.invalid", "https://cloud.orbital.invalid"};
  settings.client_text = "OvexBrowser-ZNS-Client/1.0";
  return settings;
}

}  // namespace ovex::zns
