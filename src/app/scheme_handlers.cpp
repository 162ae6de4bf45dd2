/*
 * Builds one request handler for each built-in scheme, in one of two forms. An in-place scheme
 * computes its response and sends it before the handler returns. The others prepare the request
 * first, look up the community state through the app, and leave the response to a spawned
 * coroutine. All handlers share one read-only environment.
 */
#include "app/scheme_handlers.h"

#include <boost/asio/awaitable.hpp>

#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/runtime.h"
#include "plinkor/app_state.h"
#include "protocol/dispatch.h"

namespace ovex::app {

namespace {

shell::SchemeResponse to_shell(protocol::Response response) {
  return shell::SchemeResponse{response.status, std::move(response.headers),
                               std::move(response.body)};
}

std::shared_ptr<const protocol::Environment> make_environment() {
  auto environment = std::make_shared<protocol::Environment>();
  environment->resource_dir = protocol::default_resource_dir();
  environment->working_dir = ".";
  return environment;
}

}  // namespace

SchemeHandlers built_in_scheme_handlers(std::shared_ptr<shell::App> app) {
  SchemeHandlers handlers;
  auto environment = make_environment();
  for (const auto& info : protocol::built_in_schemes()) {
    std::string scheme(info.name);
    if (info.in_place) {
      handlers[scheme] = [scheme, environment](shell::SchemeRequest request,
                                               shell::SchemeResponder responder) {
        responder.respond(
            to_shell(protocol::answer_in_place(scheme, {std::move(request.uri)}, *environment)));
      };
      continue;
    }
    // The handler holds the app weakly so that it does not prolong the app's life; it locks the
    // pointer anew for each request.
    std::weak_ptr<shell::App> weak_app = app;
    handlers[scheme] = [scheme, environment, weak_app](shell::SchemeRequest request,
                                                       shell::SchemeResponder responder) {
      auto prepared = protocol::prepare_task(scheme, {std::move(request.uri)}, *environment);
      auto owner = weak_app.lock();
      // An app that is already gone and a state that was not registered both end up as an empty
      // optional, and so in the abort below.
      auto state =
          owner ? owner->state().try_get<std::shared_ptr<plinkor::AppState>>() : std::nullopt;
      if (!state) {
        // The setup hook registers the community state before any window
        // exists; without it the program cannot serve its pages at all.
        std::cerr << "state not managed for field `AppState`\n";
        std::abort();
      }
      // The task owns all it needs, since the handler returns before the response exists. It is
      // mutable because the prepared request and the responder are moved or used from inside the
      // closure.
      Runtime::global().spawn(
          [prepared = std::move(prepared), state = std::move(*state), environment,
           responder = std::move(responder)]() mutable -> boost::asio::awaitable<void> {
            auto response =
                co_await protocol::scheme_response_task(std::move(prepared), state, environment);
            responder.respond(to_shell(std::move(response)));
          });
    };
  }
  return handlers;
}

}  // namespace ovex::app
