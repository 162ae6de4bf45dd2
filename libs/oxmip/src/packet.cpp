/*
 * Converts packets between their in-memory form and a fixed-size byte layout, and checks received
 * ones. Writing and reading use the same hand-kept offsets, with integers in little-endian order
 * whatever the host uses, so both directions must change together. Parsing accepts a packet on
 * size and type alone; version, age and payload length are judged by a separate validation step
 * that the receiver has to call.
 */
#include "oxmip/packet.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace ovex::oxmip {

namespace {

// Writes the lowest byte first: the 16-bit value 0x0102 becomes 02 01.
template <class T>
void put_le(std::uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <class T>
T get_le(const std::uint8_t* in) {
  T value = 0;
  // The cast comes before the shift because a byte would otherwise be promoted to int, too narrow
  // for the shifts of up to 56 bits that a 64-bit field needs.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(in[i]) << (8 * i);
  return value;
}

}  // namespace

std::string_view packet_type_name(PacketType type) {
  switch (type) {
    case PacketType::Handshake:
      return "Handshake";
    case PacketType::HandshakeAck:
      return "HandshakeAck";
    case PacketType::Data:
      return "Data";
    case PacketType::DataAck:
      return "DataAck";
    case PacketType::Heartbeat:
      return "Heartbeat";
    case PacketType::HeartbeatAck:
      return "HeartbeatAck";
    case PacketType::AddressUpdate:
      return "AddressUpdate";
    case PacketType::Retransmit:
      return "Retransmit";
    case PacketType::ChannelOpen:
      return "ChannelOpen";
    case PacketType::ChannelClose:
      return "ChannelClose";
    case PacketType::Terminate:
      return "Terminate";
    case PacketType::Error:
      return "Error";
  }
  return "Unknown";
}

// These bounds have to follow the enum: a type added outside them would be refused by
// from_bytes().
bool is_known_packet_type(std::uint8_t value) {
  return value >= 1 && value <= 12;
}

// Sets type, session and time; the remaining fields keep their defaults until the caller fills
// them.
OxmIPPacket OxmIPPacket::create(PacketType type, const Uuid& session_id, const Clock& clock) {
  OxmIPPacket packet;
  packet.packet_type = type;
  packet.session_id = session_id;
  packet.timestamp_ms = clock.unix_millis();
  return packet;
}

// Input past PAYLOAD_CAPACITY is dropped without an error, so longer messages must be split
// beforehand.
void OxmIPPacket::set_payload(std::span<const std::uint8_t> bytes) {
  std::size_t n = std::min(bytes.size(), PAYLOAD_CAPACITY);
  std::copy_n(bytes.begin(), n, payload.begin());
  payload_len = static_cast<std::uint16_t>(n);
}

// payload_len may come straight from the wire with any 16-bit value, so it is clamped to keep the
// view inside the array.
std::span<const std::uint8_t> OxmIPPacket::payload_bytes() const {
  return std::span<const std::uint8_t>(payload).first(
      std::min<std::size_t>(payload_len, PAYLOAD_CAPACITY));
}

Result<void> OxmIPPacket::validate(const Clock& clock) const {
  return validate_at(clock.unix_millis());
}

// An age of exactly MAX_PACKET_AGE_MS still passes. The time is a parameter, so callers can supply
// a reading they already took.
Result<void> OxmIPPacket::validate_at(std::uint64_t now_ms) const {
  if (version != PROTOCOL_VERSION)
    return fail(fmt::format("Unsupported protocol version: {}", version));
  // A peer whose clock runs ahead of ours stamps packets in our future; that is no age.
  std::uint64_t age = now_ms > timestamp_ms ? now_ms - timestamp_ms : 0;
  if (age > MAX_PACKET_AGE_MS) return fail(fmt::format("Packet too old: {} ms", age));
  if (payload_len > PAYLOAD_CAPACITY)
    return fail(fmt::format("Invalid payload length: {}", payload_len));
  return {};
}

// Each offset is the previous one plus that field's width: sequence takes bytes 18 to 25,
// channel_id byte 26 and message_id 27 to 34. Changing a width moves every later field and breaks
// peers that use the old layout.
std::array<std::uint8_t, PACKET_SIZE> OxmIPPacket::to_bytes() const {
  std::array<std::uint8_t, PACKET_SIZE> out{};
  std::uint8_t* p = out.data();
  p[0] = version;
  p[1] = static_cast<std::uint8_t>(packet_type);
  std::memcpy(p + 2, session_id.bytes().data(), 16);
  put_le(p + 18, sequence);
  p[26] = channel_id;
  put_le(p + 27, message_id);
  put_le(p + 35, fragment_index);
  put_le(p + 39, fragment_count);
  put_le(p + 43, timestamp_ms);
  put_le(p + 51, flags);
  put_le(p + 53, payload_len);
  std::copy(reserved.begin(), reserved.end(), p + 55);
  std::copy(payload.begin(), payload.end(), p + HEADER_SIZE);
  std::copy(signature.begin(), signature.end(), p + SIGNATURE_OFFSET);
  return out;
}

Result<OxmIPPacket> OxmIPPacket::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != PACKET_SIZE)
    return fail(fmt::format("Invalid packet size: expected {}, got {}", PACKET_SIZE, bytes.size()));
  const std::uint8_t* p = bytes.data();
  // Checked before the cast below, so packet_type does not end up holding a number outside the
  // accepted range.
  if (!is_known_packet_type(p[1])) return fail(fmt::format("Unknown packet type: {}", p[1]));
  OxmIPPacket packet;
  packet.version = p[0];
  packet.packet_type = static_cast<PacketType>(p[1]);
  std::array<std::uint8_t, 16> id{};
  std::memcpy(id.data(), p + 2, 16);
  packet.session_id = Uuid(id);
  packet.sequence = get_le<std::uint64_t>(p + 18);
  packet.channel_id = p[26];
  packet.message_id = get_le<std::uint64_t>(p + 27);
  packet.fragment_index = get_le<std::uint32_t>(p + 35);
  packet.fragment_count = get_le<std::uint32_t>(p + 39);
  packet.timestamp_ms = get_le<std::uint64_t>(p + 43);
  packet.flags = get_le<std::uint16_t>(p + 51);
  packet.payload_len = get_le<std::uint16_t>(p + 53);
  std::copy_n(p + 55, packet.reserved.size(), packet.reserved.begin());
  // The whole payload area is copied whatever payload_len says, so an oversized length cannot
  // cause a read past the packet.
  std::copy_n(p + HEADER_SIZE, PAYLOAD_CAPACITY, packet.payload.begin());
  std::copy_n(p + SIGNATURE_OFFSET, SIGNATURE_SIZE, packet.signature.begin());
  return packet;
}

}  // namespace ovex::oxmip
