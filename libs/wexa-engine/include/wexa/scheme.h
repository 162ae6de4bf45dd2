#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/result.h"
#include "wexa/runtime.h"

namespace ovex::wexa {

// The answer to one wexa:// request, in the shell's response shape.
struct WexaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

using SharedRuntime = std::shared_ptr<AsyncRwLock<WexaRuntime>>;
using WexaRespond = std::function<void(WexaResponse)>;

// The script a request carries: the URI's path up to a "?" (or a fragment), the
// leading "/" kept, "/" when the path is empty. Web views percent-encode every
// glyph and blank of an address before the request reaches us, so the path is
// decoded once; a path whose escapes do not decode to UTF-8 stays as it came.
std::string wexa_script_from_uri(std::string_view uri);

// The longest script a request may carry, decoded, and the longest address
// that can hold one (every byte of it percent-encoded); a longer address is
// refused before it is decoded.
inline constexpr std::size_t kMaxScriptBytes = 64 * 1024;
inline constexpr std::size_t kMaxScriptUriBytes = 3 * kMaxScriptBytes + 1024;

// 200 with Content-Type "text/plain" and the report; 500 with the error text and
// no header.
WexaResponse wexa_response(const Result<std::string>& outcome);

// One request: waits for the runtime's write lock, runs the script, hands the
// answer to `respond` and only then lets the lock go, so answers leave in the
// order the runs were made.
boost::asio::awaitable<void> wexa_acl_task(std::string script, SharedRuntime runtime,
                                           WexaRespond respond);

// Starts wexa requests in the order they arrive. Each request's task joins the
// runtime lock's queue before the next request's task starts, which a plain
// spawn onto a thread pool would not promise, so concurrent requests finish in
// arrival order. One queue serves every request of the program.
class WexaRequestQueue {
 public:
  explicit WexaRequestQueue(boost::asio::any_io_executor executor)
      : strand_(boost::asio::make_strand(std::move(executor))) {}

  // Returns at once; `respond` is called once, from a runtime thread.
  void submit(SharedRuntime runtime, std::string_view uri, WexaRespond respond);

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
};

}  // namespace ovex::wexa
