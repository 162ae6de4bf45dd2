#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"
#include "oxmip/clock.h"

namespace ovex::oxmip {

using Bytes = std::vector<std::uint8_t>;

enum class PacketType : std::uint8_t {
  Handshake = 1,
  HandshakeAck = 2,
  Data = 3,
  DataAck = 4,
  Heartbeat = 5,
  HeartbeatAck = 6,
  AddressUpdate = 7,
  Retransmit = 8,
  ChannelOpen = 9,
  ChannelClose = 10,
  Terminate = 11,
  Error = 12,
};

// The name used in log lines; "Unknown(N)" for a value outside the twelve.
std::string_view packet_type_name(PacketType type);
bool is_known_packet_type(std::uint8_t value);

inline constexpr std::uint16_t FLAG_COMPRESSED = 1;
inline constexpr std::uint16_t FLAG_FRAGMENTED = 2;
inline constexpr std::uint16_t FLAG_LAST_FRAGMENT = 4;

inline constexpr std::uint8_t PROTOCOL_VERSION = 1;
inline constexpr std::size_t PACKET_SIZE = 512;
inline constexpr std::size_t HEADER_SIZE = 80;
inline constexpr std::size_t PAYLOAD_CAPACITY = 368;
inline constexpr std::size_t SIGNATURE_OFFSET = HEADER_SIZE + PAYLOAD_CAPACITY;  // 448
inline constexpr std::size_t SIGNATURE_SIZE = 64;
inline constexpr std::uint64_t MAX_PACKET_AGE_MS = 300'000;

// One OxmIP packet. Its byte form is 512 bytes, little-endian, no gaps:
//
//   0   version           u8      always 1
//   1   packet_type       u8
//   2   session_id        16      UUID bytes in RFC 4122 order
//   18  sequence          u64
//   26  channel_id        u8
//   27  message_id        u64     shared by every fragment of one message
//   35  fragment_index    u32
//   39  fragment_count    u32
//   43  timestamp_ms      u64     milliseconds since 1970
//   51  flags             u16
//   53  payload_len       u16     at most 368
//   55  reserved          25      zero
//   80  payload           368
//   448 signature         64      signed clear frames only, zero otherwise
struct OxmIPPacket {
  std::uint8_t version = PROTOCOL_VERSION;
  PacketType packet_type = PacketType::Data;
  Uuid session_id;
  std::uint64_t sequence = 0;
  std::uint8_t channel_id = 0;
  std::uint64_t message_id = 0;
  std::uint32_t fragment_index = 0;
  std::uint32_t fragment_count = 1;
  std::uint64_t timestamp_ms = 0;
  std::uint16_t flags = 0;
  std::uint16_t payload_len = 0;
  std::array<std::uint8_t, 25> reserved{};
  std::array<std::uint8_t, PAYLOAD_CAPACITY> payload{};
  std::array<std::uint8_t, SIGNATURE_SIZE> signature{};

  // A packet stamped with the clock's wall time; every other field at its start value.
  static OxmIPPacket create(PacketType type, const Uuid& session_id,
                            const Clock& clock = *system_clock());

  // Copies at most 368 bytes to the start of the payload; longer input is cut.
  void set_payload(std::span<const std::uint8_t> bytes);
  // The meaningful payload bytes (never more than the payload area).
  std::span<const std::uint8_t> payload_bytes() const;

  Result<void> validate(const Clock& clock = *system_clock()) const;
  Result<void> validate_at(std::uint64_t now_ms) const;

  std::array<std::uint8_t, PACKET_SIZE> to_bytes() const;
  // Exactly 512 bytes; a type byte outside the twelve types fails.
  static Result<OxmIPPacket> from_bytes(std::span<const std::uint8_t> bytes);

  bool operator==(const OxmIPPacket&) const = default;
};

}  // namespace ovex::oxmip
