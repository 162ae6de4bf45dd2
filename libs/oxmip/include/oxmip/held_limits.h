#pragma once

#include <cstddef>
#include <cstdint>

namespace ovex::oxmip {

// The largest message a receiver rebuilds: 2849 fragments of 368 bytes.
inline constexpr std::uint32_t MAX_FRAGMENTS = 2849;
inline constexpr std::size_t MAX_MESSAGE_SIZE = std::size_t{MAX_FRAGMENTS} * 368;
// What one channel, one session, one IP address and the whole client may hold
// of received bytes (see README): whole messages waiting on a channel and
// fragments waiting for the rest of their message. Their budgets nest, a
// channel's inside its session's, inside its address's, inside the client's. An address holds two
// sessions' worth, so that one peer that fills its session leaves as much for another behind the
// same address.
inline constexpr std::size_t CHANNEL_HELD_LIMIT = 2 * MAX_MESSAGE_SIZE;
inline constexpr std::size_t SESSION_HELD_LIMIT = 4 * MAX_MESSAGE_SIZE;
inline constexpr std::size_t ADDRESS_HELD_LIMIT = 2 * SESSION_HELD_LIMIT;
inline constexpr std::size_t CLIENT_HELD_LIMIT = 32 * MAX_MESSAGE_SIZE;
// The client's last quarter goes only to addresses below an even share of
// the rest, so that many flooding addresses, each within its own bound,
// cannot fill the client between them and keep an honest peer's messages out
// for as long as they flood.
inline constexpr std::size_t CLIENT_HELD_RESERVE = CLIENT_HELD_LIMIT / 4;

}  // namespace ovex::oxmip
