#pragma once

#include <future>

#include "ipc/router.h"
#include "ipc/test_app.h"
#include "oxmip/client.h"
#include "support/oxmip/async_test.h"

namespace ovex::oxmip_mesh::testing {

// The clients and the commands on a private runtime, and a router on it.
class MeshTest : public test_support::AsyncTest {
 protected:
  // A plain OxmIP peer on 127.0.0.1 that the mesh can connect to.
  std::shared_ptr<oxmip::OxmIPClient> start_peer(
      std::shared_ptr<const oxmip::Clock> clock = oxmip::system_clock()) {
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
    std::promise<Result<Json>> reply;
    auto answer = reply.get_future();
    const std::string waited_for = "the reply to " + command;
    ipc::Request request{std::move(command), Json::parse(args), app_, window_,
                         [&reply](Result<Json> r) { reply.set_value(std::move(r)); }};
    if (!router.route(std::move(request))) return fail("not routed");
    return ovex::test::get_in_time(answer, waited_for);
  }

  std::shared_ptr<ipc::test_support::TestApp> app_ = std::make_shared<ipc::test_support::TestApp>();
  std::shared_ptr<ipc::test_support::TestWindow> window_ =
      std::make_shared<ipc::test_support::TestWindow>();
  std::vector<std::shared_ptr<oxmip::OxmIPClient>> peers_;
};

}  // namespace ovex::oxmip_mesh::testing
