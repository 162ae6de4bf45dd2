/*
 * Judges a peer by how long ago its session last received anything, counts a missing session as
 * gone, and closes a session by disconnecting first and then, if so configured, removing it from
 * the manager.
 */
#include "oxmip/peer_set.h"

namespace ovex::oxmip {

bool LivenessRule::silent(const Session& session) const {
  return clock->now() - session.last_received > silence_limit;
}

boost::asio::awaitable<bool> LivenessRule::gone(OxmIPClient& client, Uuid session_id) const {
  auto session = co_await client.session_manager()->get_session(session_id);
  if (!session) co_return true;
  auto guard = co_await session->read();
  co_return silent(*guard);
}

boost::asio::awaitable<void> LivenessRule::close(OxmIPClient& client, Uuid session_id) const {
  (void)co_await client.disconnect(session_id);
  if (remove_dropped_sessions) co_await client.session_manager()->remove(session_id);
}

}  // namespace ovex::oxmip
