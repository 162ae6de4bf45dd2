#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "ipc/router.h"
#include "plinkor/app_state.h"
#include "protocol/response.h"

namespace ovex::app {

// The HTML of a built-in page for a short protocol key ("zapp", "oxmir",
// "system", "plinkor", "zdomain", "lattice", "neural"/"synaptra",
// "marsh"/"dunmarsh"), built by the same handler the scheme uses, with the
// fixed path of the key. Any other text is "Unknown protocol: " and the text.
boost::asio::awaitable<Result<Json>> get_protocol_content(
    std::string protocol, std::shared_ptr<plinkor::AppState> state,
    std::shared_ptr<const protocol::Environment> environment);

// get_protocol_content, with the program's environment for the page handlers.
void register_content_command(ipc::CommandRouter& router,
                              std::shared_ptr<const protocol::Environment> environment);

}  // namespace ovex::app
