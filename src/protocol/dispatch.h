#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "plinkor/app_state.h"
#include "protocol/response.h"

namespace ovex::protocol {

struct SchemeInfo {
  std::string_view name;
  // Answered on the delivering thread; the others run in a task.
  bool in_place;
};

// The built-in schemes in their order of registration (wexa comes with the
// script runtime and is registered after these).
const std::array<SchemeInfo, 17>& built_in_schemes();
const SchemeInfo* find_scheme(std::string_view name);

// In-place schemes: writes the call line, runs the page handler and answers.
Response answer_in_place(std::string_view scheme, const Request& request,
                         const Environment& environment);

// Task schemes, in two steps: on the delivering thread the host and path are
// taken and the call line written; the task then builds the page.
struct PreparedRequest {
  std::string scheme;
  std::string host;  // zdomain and httz only
  std::string path;
};
PreparedRequest prepare_task(std::string_view scheme, const Request& request,
                             const Environment& environment);
boost::asio::awaitable<Response> scheme_response_task(
    PreparedRequest request, std::shared_ptr<plinkor::AppState> state,
    std::shared_ptr<const Environment> environment);

}  // namespace ovex::protocol
