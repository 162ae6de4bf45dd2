/*
 * Words the router's error replies, turns exceptions into such replies, and dispatches requests by
 * name. Registration goes through spec_for, which ties a body to its table entry; route later
 * finds the stored handler and hands it the whole request, including the duty to reply.
 */
#include "ipc/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

namespace ovex::ipc {

std::string unknown_command_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string not_allowed_text(std::string_view command) {
  return fmt::format("command {} not allowed: the calling page is not of the application's origin",
                     command);
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_service_text(std::string_view command, std::string_view key) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format(
      "invalid args `{}` for command `{}`: the arguments arrived as raw bytes, not a JSON object",
      key, command);
}

std::string command_failed_text(std::string_view command, std::string_view cause) {
  return fmt::format("command {} failed: {}", command, cause);
}

std::string exception_cause(std::exception_ptr exception) {
  try {
    // Rethrowing is how the stored exception's type becomes visible to the handlers below; the
    // pointer must not be null.
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

Result<Json> reply_for_exception(std::string_view command, std::exception_ptr exception) {
  const std::string cause = exception_cause(exception);
  std::cerr << fmt::format("[IPC] command `{}` threw: {}\n", command, cause);
  return fail(command_failed_text(command, cause));
}

// Both mismatches throw during registration, before any request can reach the body. Handlers keep
// the returned reference, so the table's entries must not move afterwards.
const CommandSpec& CommandRouter::spec_for(std::string_view name, CommandKind kind) const {
  auto found = std::ranges::find(table_, name, &CommandSpec::name);
  if (found == table_.end())
    throw std::logic_error(fmt::format("command {} is not in the command table", name));
  if (found->kind != kind)
    throw std::logic_error(fmt::format("command {} is registered with the wrong kind", name));
  return *found;
}

bool CommandRouter::route(Request request) {
  auto it = handlers_.find(request.command);
  // The request was taken by value and ends here unanswered, so a caller that wants to report the
  // unknown name needs its own copy of the reply function.
  if (it == handlers_.end()) return false;
  it->second(std::move(request));
  return true;
}

}  // namespace ovex::ipc
