#pragma once

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "core/async_rw_lock.h"
#include "core/runtime.h"
#include "fake_zulip_server.h"
#include "ipc/router.h"
#include "plinkor/zulip/zulip_commands.h"
#include "support/eventually.h"

namespace ovex::plinkor::zulip::testing {

// The two accounts the suites use. The keys are distinctive so that a leak of
// one into a text or log line is easy to spot.
inline constexpr const char* kEmail = "ada@example.org";
inline constexpr const char* kApiKey = "k3y-S3CRET-51f0";
// base64("ada@example.org:k3y-S3CRET-51f0"), worked out independently.
inline constexpr const char* kAuthorization = "Basic YWRhQGV4YW1wbGUub3JnOmszeS1TM0NSRVQtNTFmMA==";
inline constexpr const char* kOtherEmail = "bob@example.net";
inline constexpr const char* kOtherApiKey = "0ther-K3Y-77ab";
inline constexpr const char* kOtherAuthorization = "Basic Ym9iQGV4YW1wbGUubmV0OjB0aGVyLUszWS03N2Fi";

inline ovex::test::FakeZulipServer::Options account(bool tls = false) {
  return {kEmail, kApiKey, tls};
}

// Short enough that a stalled server ends a test quickly, long enough that
// an answer that does come arrives in time on a loaded machine.
inline ZulipClientSettings quick_settings() {
  ZulipClientSettings settings;
  settings.timeout = std::chrono::milliseconds(2000);
  return settings;
}

// A scripted answer and the text it must lead to.
struct ReplyCase {
  const char* name;
  ovex::test::ScriptedReply reply;
  const char* text;
};
inline void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

template <class T>
T run(boost::asio::awaitable<T> task) {
  return ovex::test::get_in_time(
      boost::asio::co_spawn(Runtime::global().context(), std::move(task), boost::asio::use_future),
      "a task on the runtime to end");
}

class HeadlessApp : public ipc::AppHandle {
 public:
  ipc::SharedState& state() override { return state_; }
  Result<std::filesystem::path> app_data_dir() const override { return fail("no data dir"); }
  void emit(std::string_view, const Json&) override {}

 private:
  ipc::SharedState state_;
};

// The router as the browser builds it, with the chat bridge's state registered
// behind its lock, driven by raw JSON text.
struct CommandHarness {
  explicit CommandHarness(ZulipClientSettings settings = {})
      : state(std::make_shared<AsyncRwLock<ZulipState>>(ZulipState{std::move(settings), {}})) {
    register_zulip_commands(router);
    app->state().manage(state);
  }

  std::future<Result<Json>> start(std::string command, std::string_view args_text) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    ipc::Request request{std::move(command), Json::parse(args_text), app, nullptr,
                         [promise](Result<Json> reply) { promise->set_value(std::move(reply)); }};
    if (!router.route(std::move(request))) promise->set_value(fail("unknown command"));
    return future;
  }

  Result<Json> call(std::string command, std::string_view args_text = "{}") {
    return ovex::test::get_in_time(start(command, args_text), "the reply to " + command);
  }

  Result<Json> connect(const std::string& base_url, const char* email = kEmail,
                       const char* api_key = kApiKey) {
    Json args = {{"baseUrl", base_url}, {"email", email}, {"apiKey", api_key}};
    return call("zulip_connect", args.dump());
  }

  std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
  ipc::CommandRouter router{Runtime::global().executor()};
  SharedZulipState state;
};

// Waits until the server has seen `count` requests.
inline void wait_for_requests(const ovex::test::FakeZulipServer& server, std::size_t count) {
  EXPECT_TRUE(ovex::test::eventually([&] { return server.request_count() >= count; }))
      << "the server to see " << count << " requests";
}

}  // namespace ovex::plinkor::zulip::testing
