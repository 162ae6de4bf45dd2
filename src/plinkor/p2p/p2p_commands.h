#pragma once

#include "ipc/router.h"
#include "plinkor/app_state.h"
#include "plinkor/p2p/oxmip_integration.h"
#include "plinkor/p2p/sync_engine.h"

namespace ovex::plinkor {

struct P2pOptions {
  NodeOptions node;
  SyncEngineOptions engine;
};

// The port the community page's peer panel and the program's start use.
inline constexpr std::uint16_t kCommunityP2pPort = 7432;

// Creates and starts the node and its sync engine and puts them in their
// slots, then dials the peers kept from earlier runs; answers the text
// init_p2p_network gives. When a node with its engine already runs on `port`,
// that node is the answer and nothing new is made.
boost::asio::awaitable<Result<std::string>> start_p2p_network(std::shared_ptr<AppState> state,
                                                              std::uint16_t port,
                                                              P2pOptions options = {});

// Stops the running node and its engine and starts them again on `port`
// with the key the identity now gives (for an identity that came after the
// node had to start without it).
boost::asio::awaitable<Result<std::string>> restart_p2p_network(std::shared_ptr<AppState> state,
                                                                std::uint16_t port,
                                                                P2pOptions options = {});

// init_p2p_network and connect_to_peer, on the bare std::shared_ptr<AppState>.
void register_p2p_commands(ovex::ipc::CommandRouter& router, P2pOptions options = {});

}  // namespace ovex::plinkor
