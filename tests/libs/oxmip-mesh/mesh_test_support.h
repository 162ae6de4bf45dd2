#pragma once

#include "oxmip/client.h"
#include "support/oxmip/async_test.h"

namespace ovex::oxmip_mesh::testing {

// The clients on a private runtime.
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

  std::vector<std::shared_ptr<oxmip::OxmIPClient>> peers_;
};

}  // namespace ovex::oxmip_mesh::testing
