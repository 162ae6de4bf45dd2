/*
 * Lets a test thread drive coroutines and routed commands as if they were plain blocking calls.
 * Work is started on the fixture's own runtime, and the test thread waits on a future until the
 * result is back. Peers started here stay in a list until they are stopped together, and one app
 * and one window serve the commands a test sends.
 */
#pragma once

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/runtime.h"
#include "ipc/router.h"
#include "ipc/test_app.h"
#include "oxmip/client.h"

namespace ovex::oxmip_mesh::testing {

// A private runtime for the clients and the commands, and a router on it.
class MeshTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // get() rethrows an exception that leaves the coroutine. It blocks, so call this from the test
    // thread, not from a handler on the runtime.
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

  // Waits for traffic to arrive; false after the deadline. Never a measurement.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, since the condition may have come true during the final sleep.
    return condition();
  }

  // A plain OxmIP peer on 127.0.0.1 that the mesh can connect to.
  std::shared_ptr<oxmip::OxmIPClient> start_peer(
      std::shared_ptr<const oxmip::Clock> clock = oxmip::system_clock()) {
    // Port 0 asks the system for a free port, so several peers can run side by side.
    auto client = oxmip::OxmIPClient::create(
        oxmip::Endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), {executor(), clock});
    auto started = run(client->start());
    EXPECT_TRUE(started) << started.error();
    peers_.push_back(client);
    return client;
  }

  void stop_peers() {
    for (auto& peer : peers_) run(peer->stop());
    peers_.clear();
  }

  Result<Json> call(ipc::CommandRouter& router, std::string command, std::string_view args) {
    // The callback holds this local by reference, which works because get() below waits for the
    // reply. An unrouted request returns before that wait, as no reply would end it.
    std::promise<Result<Json>> reply;
    auto answer = reply.get_future();
    ipc::Request request{std::move(command), Json::parse(args), app_, window_,
                         [&reply](Result<Json> r) { reply.set_value(std::move(r)); }};
    if (!router.route(std::move(request))) return fail("not routed");
    return answer.get();
  }

  // Declared first and so destroyed last, after the peers that use its executor.
  Runtime runtime_{4};
  std::shared_ptr<ipc::test_support::TestApp> app_ = std::make_shared<ipc::test_support::TestApp>();
  std::shared_ptr<ipc::test_support::TestWindow> window_ =
      std::make_shared<ipc::test_support::TestWindow>();
  std::vector<std::shared_ptr<oxmip::OxmIPClient>> peers_;
};

}  // namespace ovex::oxmip_mesh::testing
