// Feeds arbitrary frames to the receive path of a transport, the way the UDP
// loop would. The first input byte picks what the rest becomes, so that the
// fuzzer gets past the signature and cipher checks as well as hitting them:
//   0  the bytes as received
//   1  a packet sealed with the keys of an established session
//   2  a clear frame signed by the session's peer (a Handshake of its choosing)
//   3  a sealed packet with one byte flipped
// The transport is not started, so answers go nowhere and nothing leaves the
// process.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "oxmip/oxmip.h"

using namespace ovex;
using namespace ovex::oxmip;

namespace {

struct Fixture {
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>(clock);
  std::shared_ptr<ChannelRegistry> channels = std::make_shared<ChannelRegistry>();
  std::shared_ptr<Transport> transport = std::make_shared<Transport>(
      Endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), sessions,
      std::make_shared<const EncryptionStack>(), channels, io.get_executor());
  EncryptionStack peer;
  KxKeyPair peer_kx = KxKeyPair::generate();
  Uuid session_id = Uuid::new_v4();
  std::optional<SessionKeys> keys;
  Endpoint sender{boost::asio::ip::make_address("127.0.0.9"), 4000};

  Fixture() {
    auto hello = OxmIPPacket::create(PacketType::Handshake, session_id, *clock);
    hello.sequence = 1;
    hello.set_payload(peer.handshake_payload(peer_kx.public_key));
    handle(*peer.seal_handshake(hello));
    auto session = run(sessions->get_session(session_id));
    if (!session) std::abort();
    auto guard = session->blocking_read();
    keys = *SessionKeys::derive(KxRole::Initiator, peer_kx, guard->kx.public_key,
                                transport->stack().verifying_key());
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { out = value; });
    io.restart();
    io.run();
    return *out;
  }

  void handle(Bytes frame) { run(transport->handle_received_packet(std::move(frame), sender)); }

  OxmIPPacket packet_from(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, PACKET_SIZE> bytes{};
    std::copy_n(data, std::min(size, SEALED_PLAINTEXT_SIZE), bytes.begin());
    bytes[1] = static_cast<std::uint8_t>(1 + bytes[1] % 12);
    auto packet = OxmIPPacket::from_bytes(bytes);
    // Most inputs should reach the session and pass the age check; the
    // control byte leaves some to fail them.
    if (size > 0 && (data[0] & 1)) packet->session_id = session_id;
    if (size > 0 && (data[0] & 2)) packet->timestamp_ms = clock->unix_millis();
    if (size > 0 && (data[0] & 4)) packet->version = PROTOCOL_VERSION;
    return *packet;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  data += 1;
  size -= 1;
  switch (mode) {
    case 0:
      fixture.handle(Bytes(data, data + size));
      break;
    case 1:
    case 3: {
      auto packet = fixture.packet_from(data, size);
      Bytes frame = *fixture.peer.encrypt_packet(packet, *fixture.keys);
      if (mode == 3 && size > 1) frame[data[size - 1] % frame.size()] ^= 1 + (data[size - 2] % 255);
      fixture.handle(std::move(frame));
      break;
    }
    case 2: {
      auto packet = fixture.packet_from(data, size);
      auto bytes = packet.to_bytes();
      auto signature =
          fixture.peer.sign(std::span<const std::uint8_t>(bytes).first(SIGNATURE_OFFSET));
      std::copy(signature.begin(), signature.end(), bytes.begin() + SIGNATURE_OFFSET);
      fixture.handle(Bytes(bytes.begin(), bytes.end()));
      break;
    }
  }
  return 0;
}
