#pragma once

#include <memory>

#include "plinkor/zulip/client.h"

namespace ovex::plinkor::zulip {

// The chat bridge's shared state, registered once behind an AsyncRwLock.
// "Connected" only means a client has been configured; nothing ever empties it.
struct ZulipState {
  // How zulip_connect builds its clients; the defaults serve real servers.
  ZulipClientSettings client_settings;
  std::shared_ptr<const ZulipClient> client;
};

}  // namespace ovex::plinkor::zulip
