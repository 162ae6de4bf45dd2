/*
 * Gives these tests the shared asynchronous fixture under their own namespace, and a base class
 * that starts real clients on demand and stops them after the test.
 */
#pragma once

#include "support/oxmip/async_test.h"
#include "support/oxmip/raw_peer.h"

namespace ovex::oxmip::testing {
using AsyncTest = ovex::test_support::AsyncTest;

// Real clients on 127.0.0.1, each stopped when the test ends.
class ClientsTest : public AsyncTest {
 protected:
  std::shared_ptr<OxmIPClient> make_client(std::shared_ptr<const Clock> clock = system_clock()) {
    auto client = OxmIPClient::create(loopback(0), {executor(), clock});
    auto started = run(client->start());
    EXPECT_TRUE(started) << started.error();
    clients_.push_back(client);
    return client;
  }

  void TearDown() override {
    for (auto& client : clients_) run(client->stop());
  }

  // Keeps each client alive until TearDown, even when the test has dropped its own pointer.
  std::vector<std::shared_ptr<OxmIPClient>> clients_;
};
}  // namespace ovex::oxmip::testing
