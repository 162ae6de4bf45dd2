#pragma once

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <random>

#include "oxmip/oxmip.h"

namespace ovex::oxmip::testing {

inline Bytes random_bytes(std::size_t n, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

inline Endpoint loopback(std::uint16_t port = 0, const char* host = "127.0.0.1") {
  return Endpoint(boost::asio::ip::make_address(host), port);
}

// A peer written against the wire format by hand: its own identity, its own
// UDP socket, and the session keys of one handshake. Lets tests send frames a
// real client would never build.
class RawPeer {
 public:
  explicit RawPeer(const char* host = "127.0.0.1")
      : socket_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(host), 0)) {}

  Endpoint address() const { return socket_.local_endpoint(); }
  // Moves to a new port on the same host, as a peer behind a changed NAT would.
  void roam() {
    auto host = socket_.local_endpoint().address();
    socket_ = boost::asio::ip::udp::socket(io_, Endpoint(host, 0));
  }
  // Moves to another host address, keeping its identity.
  void move_to(const char* host) { socket_ = boost::asio::ip::udp::socket(io_, loopback(0, host)); }
  // Draws a new identity, as another peer on the same address would have.
  void renew_identity() {
    stack_ = std::make_unique<EncryptionStack>();
    kx_ = KxKeyPair::generate();
  }
  const EncryptionStack& stack() const { return *stack_; }
  const KxKeyPair& kx() const { return kx_; }

  void send_raw(const Bytes& frame, const Endpoint& to) {
    socket_.send_to(boost::asio::buffer(frame), to);
  }

  // The next datagram within the deadline.
  std::optional<Bytes> receive(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    Bytes buffer(2048);
    std::optional<Bytes> result;
    Endpoint from;
    socket_.async_receive_from(boost::asio::buffer(buffer), from,
                               [&](boost::system::error_code ec, std::size_t n) {
                                 if (!ec) result = Bytes(buffer.begin(), buffer.begin() + n);
                               });
    io_.restart();
    io_.run_for(deadline);
    if (!result) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    if (result) last_sender_ = from;
    return result;
  }

  OxmIPPacket handshake_packet(const Uuid& session, std::uint64_t sequence = 1,
                               PacketType type = PacketType::Handshake) const {
    auto packet = OxmIPPacket::create(type, session, *system_clock());
    packet.sequence = sequence;
    packet.set_payload(stack_->handshake_payload(kx_.public_key));
    return packet;
  }
  Bytes handshake_frame(const Uuid& session, std::uint64_t sequence = 1) const {
    return *stack_->seal_handshake(handshake_packet(session, sequence));
  }

  // Opens a session on the target as its initiator and keeps the keys.
  HandshakeOffer handshake(const Uuid& session, const Endpoint& target,
                           std::uint64_t sequence = 1) {
    send_raw(handshake_frame(session, sequence), target);
    return accept_answer();
  }
  // Reads the HandshakeAck to a Handshake sent some other way and keeps the keys.
  HandshakeOffer accept_answer() {
    auto answer = receive();
    EXPECT_TRUE(answer.has_value());
    if (!answer) return {};
    auto offer = EncryptionStack::open_handshake(*answer);
    EXPECT_TRUE(offer.has_value()) << offer.error();
    if (!offer) return {};
    EXPECT_EQ(offer->packet.packet_type, PacketType::HandshakeAck);
    keys_ = *SessionKeys::derive(KxRole::Initiator, kx_, offer->kx_public, offer->verifying_key);
    return *offer;
  }

  // Plays the answering side: reads a client's Handshake, answers it and
  // keeps the session keys. Answers the session id.
  std::optional<Uuid> answer_handshake(bool from_another_port = false) {
    auto hello = receive();
    if (!hello) return std::nullopt;
    if (from_another_port) roam();
    auto offer = EncryptionStack::open_handshake(*hello);
    if (!offer || offer->packet.packet_type != PacketType::Handshake) return std::nullopt;
    keys_ = *SessionKeys::derive(KxRole::Responder, kx_, offer->kx_public, offer->verifying_key);
    auto ack = handshake_packet(offer->packet.session_id, 1, PacketType::HandshakeAck);
    send_raw(*stack_->seal_handshake(ack), last_sender_);
    return offer->packet.session_id;
  }
  // The next sealed packet, opened.
  std::optional<OxmIPPacket> receive_packet() {
    auto frame = receive();
    if (!frame) return std::nullopt;
    auto packet = open(*frame);
    EXPECT_TRUE(packet) << packet.error();
    if (!packet) return std::nullopt;
    return *packet;
  }

  Bytes seal(const OxmIPPacket& packet) const { return *stack_->encrypt_packet(packet, *keys_); }
  Result<OxmIPPacket> open(const Bytes& frame) const {
    return EncryptionStack::decrypt_packet(frame, *keys_);
  }
  void send_sealed(const OxmIPPacket& packet, const Endpoint& to) { send_raw(seal(packet), to); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  std::unique_ptr<EncryptionStack> stack_ = std::make_unique<EncryptionStack>();
  KxKeyPair kx_ = KxKeyPair::generate();
  std::optional<SessionKeys> keys_;
  Endpoint last_sender_;
};

}  // namespace ovex::oxmip::testing
