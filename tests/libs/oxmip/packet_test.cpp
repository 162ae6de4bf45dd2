/*
 * Pins down the 512-byte wire format of a packet and the rules for building and accepting one. A
 * sample packet with recognisable bytes in its fields is written out and compared offset by
 * offset, then read back. The remaining tests cover the defaults of a new packet, the cut of long
 * payloads and the order of the validation checks. Time comes from a manual clock or a fixed
 * number wherever an exact age matters, so the limits can be hit to the millisecond.
 */
#include <gtest/gtest.h>

#include "oxmip/packet.h"

namespace ovex::oxmip {
namespace {

// The text form lists the bytes in the order they must have on the wire, 00, 11, 22 up to FF, so a
// byte-swapped group would show at once.
Uuid sample_id() {
  return *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
}

// The bytes within each multi-byte number differ, so a wrong byte order or a shifted field cannot
// pass unnoticed.
OxmIPPacket sample_packet() {
  OxmIPPacket p;
  p.packet_type = PacketType::Data;
  p.session_id = sample_id();
  p.sequence = 0x0102030405060708ULL;
  p.channel_id = 0xAB;
  p.message_id = 0x1112131415161718ULL;
  p.fragment_index = 0x21222324;
  p.fragment_count = 0x31323334;
  p.timestamp_ms = 0x4142434445464748ULL;
  p.flags = 0x0506;
  p.payload_len = 3;
  p.payload[0] = 0xC1;
  p.payload[1] = 0xC2;
  p.payload[2] = 0xC3;
  // Lies far beyond payload_len, which is 3. It must still be written, because the whole 368-byte
  // payload area goes on the wire whatever length is declared.
  p.payload[367] = 0xCF;
  return p;
}

// Expected bytes from one offset on; a case may cover just the beginning of a field, as the
// payload start does.
struct ByteCase {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// The offsets are a contract with the peer: moving or resizing a field breaks every reader of the
// format. Numbers are little-endian, so the sequence 0x0102030405060708 puts 0x08 at offset 18 and
// 0x01 at 25. The session id is the exception and keeps its text order.
TEST(PacketBytes, EveryFieldSitsAtItsOffsetLittleEndian) {
  const auto bytes = sample_packet().to_bytes();
  ASSERT_EQ(bytes.size(), 512u);
  const std::vector<ByteCase> cases = {
      {0, {0x01}},  // version
      {1, {0x03}},  // type Data
      {2,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
        0xFF}},                                                // session id, RFC order
      {18, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},  // sequence
      {26, {0xAB}},                                            // channel
      {27, {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}},  // message id
      {35, {0x24, 0x23, 0x22, 0x21}},                          // fragment index
      {39, {0x34, 0x33, 0x32, 0x31}},                          // fragment count
      {43, {0x48, 0x47, 0x46, 0x45, 0x44, 0x43, 0x42, 0x41}},  // timestamp
      {51, {0x06, 0x05}},                                      // flags
      {53, {0x03, 0x00}},                                      // payload_len
      {55, std::vector<std::uint8_t>(25, 0)},                  // reserved
      {80, {0xC1, 0xC2, 0xC3, 0x00}},                          // payload start
      {447, {0xCF}},                                           // payload end
      {448, std::vector<std::uint8_t>(64, 0)},                 // signature slot
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(bytes[c.offset + i], c.bytes[i]) << "offset " << c.offset + i;
  }
}

TEST(PacketBytes, ReadingGivesBackTheSamePacket) {
  auto packet = sample_packet();
  // These fields are not touched by sample_packet. Setting their end bytes shows that reading
  // keeps the signature and the reserved area instead of clearing them.
  packet.signature[0] = 0x5A;
  packet.signature[63] = 0xA5;
  packet.reserved[24] = 0x77;
  auto bytes = packet.to_bytes();
  auto read = OxmIPPacket::from_bytes(bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, packet);
  EXPECT_EQ(read->to_bytes(), bytes);
}

TEST(PacketBytes, UnknownTypeBytesAndWrongSizesFail) {
  auto bytes = sample_packet().to_bytes();
  // Valid types run from 1 to 12, so 0 and 13 are the nearest values outside and 255 is the
  // largest a byte can hold. The loop after this one accepts all twelve.
  for (int type : {0, 13, 255}) {
    bytes[1] = static_cast<std::uint8_t>(type);
    auto read = OxmIPPacket::from_bytes(bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Unknown packet type: " + std::to_string(type));
  }
  for (int type = 1; type <= 12; ++type) {
    bytes[1] = static_cast<std::uint8_t>(type);
    EXPECT_TRUE(OxmIPPacket::from_bytes(bytes)) << type;
  }
  // Both buffers are all zeros, so their type byte is invalid too. The size error wins, which
  // means the size is checked before any field is read.
  std::vector<std::uint8_t> short_bytes(511), long_bytes(513);
  EXPECT_EQ(OxmIPPacket::from_bytes(short_bytes).error(),
            "Invalid packet size: expected 512, got 511");
  EXPECT_EQ(OxmIPPacket::from_bytes(long_bytes).error(),
            "Invalid packet size: expected 512, got 513");
}

TEST(PacketBytes, TypeNamesAreTheLogTexts) {
  const std::vector<std::pair<PacketType, std::string>> names = {
      {PacketType::Handshake, "Handshake"},
      {PacketType::HandshakeAck, "HandshakeAck"},
      {PacketType::Data, "Data"},
      {PacketType::DataAck, "DataAck"},
      {PacketType::Heartbeat, "Heartbeat"},
      {PacketType::HeartbeatAck, "HeartbeatAck"},
      {PacketType::AddressUpdate, "AddressUpdate"},
      {PacketType::Retransmit, "Retransmit"},
      {PacketType::ChannelOpen, "ChannelOpen"},
      {PacketType::ChannelClose, "ChannelClose"},
      {PacketType::Terminate, "Terminate"},
      {PacketType::Error, "Error"}};
  // The list is in wire order, so position i must have the value i + 1. Reordering the enum would
  // change the bytes on the wire and fail here, even with the names intact.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(static_cast<int>(names[i].first), static_cast<int>(i + 1));
    EXPECT_EQ(packet_type_name(names[i].first), names[i].second);
  }
}

TEST(PacketCreate, StampsTheClockAndStartsEveryOtherFieldAtRest) {
  ManualClock clock(1'234'567);
  auto p = OxmIPPacket::create(PacketType::Heartbeat, sample_id(), clock);
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.packet_type, PacketType::Heartbeat);
  EXPECT_EQ(p.session_id, sample_id());
  EXPECT_EQ(p.sequence, 0u);
  EXPECT_EQ(p.channel_id, 0);
  EXPECT_EQ(p.message_id, 0u);
  EXPECT_EQ(p.fragment_index, 0u);
  // The one count that does not start at zero: a packet is a whole message of one fragment until
  // told otherwise, and reassembly refuses a count of 0.
  EXPECT_EQ(p.fragment_count, 1u);
  EXPECT_EQ(p.timestamp_ms, 1'234'567u);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.payload_len, 0);
  auto bytes = p.to_bytes();
  // From offset 55 to the end lie the reserved bytes, the payload and the signature slot, all zero
  // in a new packet.
  EXPECT_TRUE(std::all_of(bytes.begin() + 55, bytes.end(), [](auto b) { return b == 0; }));
}

TEST(PacketCreate, SystemClockStampIsNow) {
  // Without a clock argument, create uses the system clock. Reading it before and after brackets
  // the stamp without a tolerance.
  auto before = system_clock()->unix_millis();
  auto p = OxmIPPacket::create(PacketType::Data, sample_id());
  auto after = system_clock()->unix_millis();
  EXPECT_GE(p.timestamp_ms, before);
  EXPECT_LE(p.timestamp_ms, after);
}

TEST(PacketPayload, SetPayloadCutsAt368) {
  struct Case {
    std::size_t length;
    std::uint16_t expected_len;
  };
  // 368 is the space between the 80-byte header and the signature slot at 448. An input of 369
  // loses its last byte without an error, so callers with more to send must split it first.
  for (auto c : std::vector<Case>{{0, 0}, {1, 1}, {368, 368}, {369, 368}, {1000, 368}}) {
    OxmIPPacket p;
    std::vector<std::uint8_t> input(c.length);
    // Counting bytes rather than one repeated value, so that a copy from the wrong position would
    // be seen.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i + 1);
    p.set_payload(input);
    EXPECT_EQ(p.payload_len, c.expected_len) << c.length;
    auto view = p.payload_bytes();
    ASSERT_EQ(view.size(), c.expected_len);
    EXPECT_TRUE(std::equal(view.begin(), view.end(), input.begin()));
  }
}

// The second, shorter call overwrites bytes 0 to 3 and leaves 4 to 9 from the first. Readers must
// go by payload_len, since the whole area is sent, leftovers included.
TEST(PacketPayload, ShorterPayloadLeavesLaterBytesAsTheyWere) {
  OxmIPPacket p;
  p.set_payload(std::vector<std::uint8_t>(10, 0xEE));
  p.set_payload(std::vector<std::uint8_t>(4, 0x11));
  EXPECT_EQ(p.payload_len, 4);
  EXPECT_EQ(p.payload[3], 0x11);
  EXPECT_EQ(p.payload[4], 0xEE);
  EXPECT_EQ(p.payload[9], 0xEE);
}

TEST(PacketValidate, ChecksVersionThenAgeThenLength) {
  constexpr std::uint64_t now = 10'000'000;
  struct Case {
    std::uint8_t version;
    std::uint64_t timestamp;
    std::uint16_t payload_len;
    std::string error;  // empty: passes
  };
  // Rows with several faults fix the order of the checks. Version 2 with an age of 900000 ms and a
  // length of 999 reports the version; version 1 with 400000 ms and 999 reports the age. The
  // limits themselves, 300000 ms and 368 bytes, still pass. A stamp ahead of now must not wrap
  // round to a huge age in unsigned arithmetic.
  const std::vector<Case> cases = {
      {1, now, 0, ""},
      {1, now - 300'000, 368, ""},
      {1, now - 300'001, 0, "Packet too old: 300001 ms"},
      {1, now + 50'000, 0, ""},  // a peer clock ahead of ours
      {1, now, 369, "Invalid payload length: 369"},
      {2, now, 0, "Unsupported protocol version: 2"},
      {2, now - 900'000, 999, "Unsupported protocol version: 2"},
      {0, now, 0, "Unsupported protocol version: 0"},
      {1, now - 400'000, 999, "Packet too old: 400000 ms"},
  };
  for (const auto& c : cases) {
    OxmIPPacket p;
    p.version = c.version;
    p.timestamp_ms = c.timestamp;
    p.payload_len = c.payload_len;
    auto result = p.validate_at(now);
    if (c.error.empty()) {
      // The streamed text is evaluated only if the expectation fails, so error() is not called on
      // a passing result.
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(PacketValidate, ReadsTheGivenClock) {
  ManualClock clock(5'000'000);
  auto p = OxmIPPacket::create(PacketType::Data, sample_id(), clock);
  // Exactly 300000 ms after the stamp is still accepted; one millisecond more is not.
  clock.set_unix_millis(5'300'000);
  EXPECT_TRUE(p.validate(clock));
  clock.set_unix_millis(5'300'001);
  EXPECT_EQ(p.validate(clock).error(), "Packet too old: 300001 ms");
}

}  // namespace
}  // namespace ovex::oxmip
