#include "wexa/scheme.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cctype>

#include "core/text.h"

namespace ovex::wexa {

std::string wexa_script_from_uri(std::string_view uri) {
  std::string_view rest = uri;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    // Only a scheme made of URI scheme characters counts; anything else is a path.
    bool scheme = colon > 0;
    for (char c : rest.substr(0, colon))
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
        scheme = false;
    if (scheme) rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  auto decoded = percent_decode(rest);
  if (!is_valid_utf8(decoded)) return std::string(rest);
  return decoded;
}

WexaResponse wexa_response(const Result<std::string>& outcome) {
  if (outcome) return WexaResponse{200, {{"Content-Type", "text/plain"}}, *outcome};
  return WexaResponse{500, {}, outcome.error()};
}

boost::asio::awaitable<void> wexa_acl_task(std::string script, SharedRuntime runtime,
                                           WexaRespond respond) {
  // The guard lives until the coroutine ends, so `respond` runs with the lock held and must not
  // wait for the same runtime.
  auto guard = co_await runtime->write();
  auto outcome = co_await guard->execute_acl(std::move(script));
  respond(wexa_response(outcome));
}

void WexaRequestQueue::submit(SharedRuntime runtime, std::string_view uri, WexaRespond respond) {
  const std::string too_long =
      "ACL script too long: at most " + std::to_string(kMaxScriptBytes) + " bytes";
  // Both refusals call `respond` on the caller's own thread, before submit returns.
  if (uri.size() > kMaxScriptUriBytes) return respond(wexa_response(fail(too_long)));
  std::string script = wexa_script_from_uri(uri);
  // Needed besides the first check: 100,000 unescaped bytes pass the address limit of 197,632 but
  // exceed the script limit of 65,536.
  if (script.size() > kMaxScriptBytes) return respond(wexa_response(fail(too_long)));
  boost::asio::co_spawn(strand_,
                        wexa_acl_task(std::move(script), std::move(runtime), std::move(respond)),
                        boost::asio::detached);
}

}  // namespace ovex::wexa
