/*
 * Passes each request's address to one queue shared by all calls of the handler and turns the
 * queue's answer into a scheme response.
 */
#include "app/wexa_scheme.h"

#include "core/runtime.h"
#include "wexa/scheme.h"

namespace ovex::app {

shell::SchemeHandler make_wexa_scheme_handler(std::shared_ptr<shell::App> app) {
  auto queue = std::make_shared<wexa::WexaRequestQueue>(Runtime::global().executor());
  return [app, queue](shell::SchemeRequest request, shell::SchemeResponder responder) {
    // Looked up per request, so a runtime added after the handler was made is found.
    auto runtime = app->state().try_get<wexa::SharedRuntime>();
    if (!runtime) {
      responder.respond({500, {}, "WexaRuntime not available"});
      return;
    }
    queue->submit(*runtime, request.uri, [responder](wexa::WexaResponse response) {
      responder.respond({response.status, std::move(response.headers), std::move(response.body)});
    });
  };
}

}  // namespace ovex::app
