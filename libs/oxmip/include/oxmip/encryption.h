#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "oxmip/frame.h"
#include "oxmip/packet.h"

namespace ovex::oxmip {

using LayerKey = std::array<std::uint8_t, 32>;
using VerifyingKey = std::array<std::uint8_t, 32>;
using KxPublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, SIGNATURE_SIZE>;

// Secret bytes that are wiped when they go away.
template <std::size_t N>
struct SecretBytes {
  std::array<std::uint8_t, N> bytes{};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes();
};

// One side's ephemeral X25519 key pair for one session.
struct KxKeyPair {
  KxPublicKey public_key{};
  SecretBytes<32> secret;
  static KxKeyPair generate();
};

// Which side of the key exchange a host plays: the one that sent the Handshake
// is the initiator.
enum class KxRole { Initiator, Responder };

// The keys of one established session. Sending and receiving use different
// keys, and so do the two layers.
struct SessionKeys {
  SecretBytes<32> send_a, send_b, recv_a, recv_b;
  VerifyingKey peer_verifying_key{};

  // X25519 exchange between our pair and the peer's public key, then one
  // subkey per layer and direction.
  static Result<SessionKeys> derive(KxRole role, const KxKeyPair& ours,
                                    const KxPublicKey& peer_public,
                                    const VerifyingKey& peer_verifying_key);
};

// What a valid, signed Handshake or HandshakeAck tells the receiver.
struct HandshakeOffer {
  OxmIPPacket packet;
  KxPublicKey kx_public{};
  VerifyingKey verifying_key{};
};

// The host's signing identity and the frame operations. Read-only once
// created, so any number of seals and opens may run at once.
class EncryptionStack {
 public:
  // A fresh Ed25519 identity from the operating system's random source.
  EncryptionStack();
  // The Ed25519 identity of a kept 32-byte seed: the same key in every run,
  // so that peers who pinned it know this host again.
  explicit EncryptionStack(const SecretBytes<32>& seed);
  ~EncryptionStack();
  EncryptionStack(const EncryptionStack&) = delete;
  EncryptionStack& operator=(const EncryptionStack&) = delete;

  const VerifyingKey& verifying_key() const { return verifying_key_; }

  // Random nonce followed by the ciphertext with its tag: input + 28 bytes.
  static Result<Bytes> encrypt_layer(const SecretBytes<32>& key,
                                     std::span<const std::uint8_t> input);
  static Result<Bytes> decrypt_layer(const SecretBytes<32>& key,
                                     std::span<const std::uint8_t> input);

  Signature sign(std::span<const std::uint8_t> message) const;
  static Result<void> verify(const VerifyingKey& key, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature);

  // The 64-byte payload of our Handshake or HandshakeAck for one session.
  std::array<std::uint8_t, HANDSHAKE_PAYLOAD_SIZE> handshake_payload(
      const KxPublicKey& kx_public) const;
  // A clear frame: the packet with its signature slot signed.
  Result<Bytes> seal_handshake(const OxmIPPacket& packet) const;
  // Reads a clear frame and checks it is a Handshake or HandshakeAck signed by
  // the key it carries.
  static Result<HandshakeOffer> open_handshake(std::span<const std::uint8_t> frame);

  // A sealed frame for an established session.
  Result<Bytes> encrypt_packet(const OxmIPPacket& packet, const SessionKeys& keys) const;
  // The session id a sealed frame names; frame must be SEALED_FRAME_SIZE bytes.
  static Uuid sealed_session_id(std::span<const std::uint8_t> frame);
  static Result<OxmIPPacket> decrypt_packet(std::span<const std::uint8_t> frame,
                                            const SessionKeys& keys);

 private:
  VerifyingKey verifying_key_{};
  SecretBytes<64> signing_key_;
};

// libsodium must be set up before first use; every entry point of the library
// calls this, and it is cheap after the first time.
void ensure_sodium();

}  // namespace ovex::oxmip
