#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/async_rw_lock.h"
#include "core/json.h"
#include "core/result.h"
#include "plinkor/zulip/zulip_state.h"

namespace ovex::ipc {
class CommandRouter;
}

namespace ovex::plinkor::zulip {

using SharedZulipState = std::shared_ptr<AsyncRwLock<ZulipState>>;

// The bodies of the eight chat commands. Each request command makes at most one
// exchange with the server and keeps the state's shared lock until it is done,
// so a client is never replaced under a request that uses it.
boost::asio::awaitable<Result<Json>> zulip_connect(std::string base_url, std::string email,
                                                   std::string api_key, SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_is_connected(SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_get_streams(SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_subscribe_stream(std::string stream_name,
                                                            SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_get_messages(std::string stream_name,
                                                        std::string topic_name,
                                                        std::int32_t num_before,
                                                        std::int32_t num_after,
                                                        SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_send_message(std::string stream_name, std::string topic,
                                                        std::string content,
                                                        SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_add_reaction(std::int64_t message_id, std::string emoji,
                                                        SharedZulipState state);
boost::asio::awaitable<Result<Json>> zulip_remove_reaction(std::int64_t message_id,
                                                           std::string emoji,
                                                           SharedZulipState state);

// Registers the eight commands. They find `ZulipState` in the shared state as
// SharedZulipState, which the setup hook registers once, empty.
void register_zulip_commands(ovex::ipc::CommandRouter& router);

}  // namespace ovex::plinkor::zulip
