/*
 * Serves built-in pages to callers that know only a short protocol key. The registered command
 * passes the key, the community state and the shared environment to a coroutine, which picks a
 * page handler by comparing the key and returns the page text as a JSON string, or the handler's
 * error.
 */
#include "app/content_command.h"

#include "protocol/live_pages.h"
#include "protocol/plinkor_resources.h"
#include "protocol/static_pages.h"
#include "protocol/zdomain.h"

namespace ovex::app {

// The parameters are taken by value so that the coroutine owns them while it is suspended in a
// handler. `environment` must not be null, as it is used at once for the log line.
boost::asio::awaitable<Result<Json>> get_protocol_content(
    std::string protocol, std::shared_ptr<plinkor::AppState> state,
    std::shared_ptr<const protocol::Environment> environment) {
  environment->output.line("[Protocol] Fetching content for: " + protocol);
  // Starts out as the failure, so a key that matches no branch, such as "Zapp" with a capital,
  // falls through to the error return below.
  Result<std::string> page = fail("Unknown protocol: " + protocol);
  if (protocol == "zapp") {
    page = protocol::handle_zapp_protocol("store");
  } else if (protocol == "oxmir") {
    page = protocol::handle_oxmir_protocol("/dashboard", environment->output);
  } else if (protocol == "system") {
    page = co_await protocol::handle_system_protocol("/status", state);
  } else if (protocol == "plinkor") {
    page = co_await protocol::handle_plinkor_protocol("/feed", environment, state);
  } else if (protocol == "zdomain") {
    page = co_await protocol::handle_zdomain_protocol("", "/portal", environment->zns);
  } else if (protocol == "lattice") {
    page = co_await protocol::handle_lattice_protocol("/welcome", state);
  } else if (protocol == "neural" || protocol == "synaptra") {
    page = co_await protocol::handle_synaptra_protocol("/network", state);
  } else if (protocol == "marsh" || protocol == "dunmarsh") {
    page = co_await protocol::handle_dunmarsh_protocol("/wallet", state);
  }
  if (!page) co_return fail(page.error());
  co_return Json(std::move(*page));
}

void register_content_command(ipc::CommandRouter& router,
                              std::shared_ptr<const protocol::Environment> environment) {
  // Capturing the shared pointer keeps the environment alive for as long as the router holds this
  // handler.
  router.add_async("get_protocol_content", [environment](ipc::AppHandle&, std::string protocol,
                                                         std::shared_ptr<plinkor::AppState> state) {
    return get_protocol_content(std::move(protocol), std::move(state), environment);
  });
}

}  // namespace ovex::app
