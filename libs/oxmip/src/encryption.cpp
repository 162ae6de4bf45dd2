/*
 * Protects packets on the wire with two cipher layers and a signature, and sets up the keys for
 * them. Handshake packets travel readable but signed, carrying a key-exchange key and a signing
 * key; both sides derive matching session keys from that exchange. Other packets are encrypted
 * with layer A, then layer B, given a readable session id in front and signed as a whole. The
 * receiver undoes this in reverse: signature, layer B, layer A, then the session id comparison.
 */
#include "oxmip/encryption.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovex::oxmip {

namespace {

// Names the subkeys of one session: layer A and B, each direction.
constexpr char KDF_CONTEXT[crypto_kdf_CONTEXTBYTES + 1] = "OxmIPkey";
// The ids separate the layers; the directions are kept apart by different master keys. Both peers
// must use the same ids and context, or their subkeys will not match.
constexpr std::uint64_t SUBKEY_LAYER_A = 1;
constexpr std::uint64_t SUBKEY_LAYER_B = 2;

// Buffers in this code are sized by the project's own constants while libsodium writes by its own,
// so a mismatch has to stop the build.
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == NONCE_SIZE);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == TAG_SIZE);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == 32);
static_assert(crypto_sign_BYTES == SIGNATURE_SIZE);
static_assert(crypto_kx_PUBLICKEYBYTES == 32 && crypto_kx_SESSIONKEYBYTES == 32);

// Stretches one 32-byte session key into two independent subkeys, so that the two cipher layers do
// not share a key.
void derive_pair(const std::uint8_t* master, SecretBytes<32>& a, SecretBytes<32>& b) {
  crypto_kdf_derive_from_key(a.bytes.data(), a.bytes.size(), SUBKEY_LAYER_A, KDF_CONTEXT, master);
  crypto_kdf_derive_from_key(b.bytes.data(), b.bytes.size(), SUBKEY_LAYER_B, KDF_CONTEXT, master);
}

}  // namespace

// The static local makes initialisation run once even when several threads arrive together. A
// result of 1 from sodium_init() means it was already initialised, so only negative values are
// fatal.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

template <std::size_t N>
SecretBytes<N>::~SecretBytes() {
  // sodium_memzero is used because a plain memset just before the object's end may be optimised
  // away.
  sodium_memzero(bytes.data(), bytes.size());
}
// The destructor template is defined in this source file, so each size used elsewhere needs an
// explicit instantiation here to link.
template struct SecretBytes<32>;
template struct SecretBytes<64>;

KxKeyPair KxKeyPair::generate() {
  ensure_sodium();
  KxKeyPair pair;
  crypto_kx_keypair(pair.public_key.data(), pair.secret.bytes.data());
  return pair;
}

// The two sides must call this with opposite roles: the initiator's tx key equals the responder's
// rx key, so one side's send_a is the other's recv_a. The derivation fails when libsodium rejects
// the peer's public key.
Result<SessionKeys> SessionKeys::derive(KxRole role, const KxKeyPair& ours,
                                        const KxPublicKey& peer_public,
                                        const VerifyingKey& peer_verifying_key) {
  ensure_sodium();
  SecretBytes<32> rx, tx;
  int rc =
      role == KxRole::Initiator
          ? crypto_kx_client_session_keys(rx.bytes.data(), tx.bytes.data(), ours.public_key.data(),
                                          ours.secret.bytes.data(), peer_public.data())
          : crypto_kx_server_session_keys(rx.bytes.data(), tx.bytes.data(), ours.public_key.data(),
                                          ours.secret.bytes.data(), peer_public.data());
  if (rc != 0) return fail("Key exchange failed: unacceptable peer public key");
  SessionKeys keys;
  derive_pair(tx.bytes.data(), keys.send_a, keys.send_b);
  derive_pair(rx.bytes.data(), keys.recv_a, keys.recv_b);
  keys.peer_verifying_key = peer_verifying_key;
  return keys;
}

EncryptionStack::EncryptionStack() {
  ensure_sodium();
  crypto_sign_keypair(verifying_key_.data(), signing_key_.bytes.data());
}

// The same seed gives the same signing key pair, so an identity can be kept across restarts by
// keeping the seed; the default constructor makes a new one each time.
EncryptionStack::EncryptionStack(const SecretBytes<32>& seed) {
  ensure_sodium();
  crypto_sign_seed_keypair(verifying_key_.data(), signing_key_.bytes.data(), seed.bytes.data());
}

EncryptionStack::~EncryptionStack() = default;

// Output is the nonce, the ciphertext and the tag, in that order, so it grows by NONCE_SIZE +
// TAG_SIZE. The fresh random nonce matters because reusing one under the same key breaks this
// cipher.
Result<Bytes> EncryptionStack::encrypt_layer(const SecretBytes<32>& key,
                                             std::span<const std::uint8_t> input) {
  ensure_sodium();
  Bytes out(NONCE_SIZE + input.size() + TAG_SIZE);
  randombytes_buf(out.data(), NONCE_SIZE);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + NONCE_SIZE, &written, input.data(),
                                                input.size(), nullptr, 0, nullptr, out.data(),
                                                key.bytes.data()) != 0)
    return fail("Encryption failed: the cipher refused the input");
  out.resize(NONCE_SIZE + written);
  return out;
}

Result<Bytes> EncryptionStack::decrypt_layer(const SecretBytes<32>& key,
                                             std::span<const std::uint8_t> input) {
  ensure_sodium();
  if (input.size() < NONCE_SIZE) return fail("Data too short to contain nonce");
  // This keeps the subtraction below from wrapping. Input of exactly LAYER_OVERHEAD bytes is
  // allowed and stands for an empty plaintext.
  if (input.size() < LAYER_OVERHEAD) return fail("Decryption failed: ciphertext too short");
  Bytes out(input.size() - LAYER_OVERHEAD);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          out.data(), &written, nullptr, input.data() + NONCE_SIZE, input.size() - NONCE_SIZE,
          nullptr, 0, input.data(), key.bytes.data()) != 0)
    return fail("Decryption failed: authentication tag mismatch");
  out.resize(written);
  return out;
}

Signature EncryptionStack::sign(std::span<const std::uint8_t> message) const {
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       signing_key_.bytes.data());
  return signature;
}

// The length is checked first because libsodium reads SIGNATURE_SIZE bytes without being told how
// many there are.
Result<void> EncryptionStack::verify(const VerifyingKey& key, std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> signature) {
  ensure_sodium();
  if (signature.size() != SIGNATURE_SIZE)
    return fail("Signature verification failed: wrong signature length");
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) !=
      0)
    return fail("Signature verification failed: signature does not match");
  return {};
}

// The key-exchange key fills bytes 0 to 31 and the signing key starts at byte 32; open_handshake()
// reads them back at the same offsets.
std::array<std::uint8_t, HANDSHAKE_PAYLOAD_SIZE> EncryptionStack::handshake_payload(
    const KxPublicKey& kx_public) const {
  std::array<std::uint8_t, HANDSHAKE_PAYLOAD_SIZE> payload{};
  std::copy(kx_public.begin(), kx_public.end(), payload.begin());
  std::copy(verifying_key_.begin(), verifying_key_.end(), payload.begin() + 32);
  return payload;
}

// Signs the bytes before SIGNATURE_OFFSET and writes the result over whatever the packet's own
// signature field held. Other packet types are refused so that they cannot leave unencrypted by
// this route.
Result<Bytes> EncryptionStack::seal_handshake(const OxmIPPacket& packet) const {
  if (packet.packet_type != PacketType::Handshake && packet.packet_type != PacketType::HandshakeAck)
    return fail("Only Handshake and HandshakeAck travel in the clear");
  auto bytes = packet.to_bytes();
  auto signature = sign(std::span<const std::uint8_t>(bytes).first(SIGNATURE_OFFSET));
  std::copy(signature.begin(), signature.end(), bytes.begin() + SIGNATURE_OFFSET);
  return Bytes(bytes.begin(), bytes.end());
}

Result<HandshakeOffer> EncryptionStack::open_handshake(std::span<const std::uint8_t> frame) {
  // Parsing also proves that the frame is exactly PACKET_SIZE long, which the signature slices
  // below rely on.
  auto packet = OxmIPPacket::from_bytes(frame);
  if (!packet) return fail(packet.error());
  if (packet->packet_type != PacketType::Handshake &&
      packet->packet_type != PacketType::HandshakeAck)
    return fail(fmt::format("Unsealed {} packet refused", packet_type_name(packet->packet_type)));
  if (packet->payload_len != HANDSHAKE_PAYLOAD_SIZE)
    return fail(fmt::format("Invalid handshake payload length: {}", packet->payload_len));
  HandshakeOffer offer;
  std::copy_n(packet->payload.begin(), 32, offer.kx_public.begin());
  std::copy_n(packet->payload.begin() + 32, 32, offer.verifying_key.begin());
  // The key comes from the payload itself, so a match shows that the sender holds that signing key
  // and that the signed bytes are unaltered, not who the sender is.
  auto verified = verify(offer.verifying_key, frame.first(SIGNATURE_OFFSET),
                         frame.subspan(SIGNATURE_OFFSET, SIGNATURE_SIZE));
  if (!verified) return fail(verified.error());
  offer.packet = std::move(*packet);
  return offer;
}

Result<Bytes> EncryptionStack::encrypt_packet(const OxmIPPacket& packet,
                                              const SessionKeys& keys) const {
  auto bytes = packet.to_bytes();
  // Only the first SEALED_PLAINTEXT_SIZE bytes are encrypted; the signature made below covers the
  // finished frame instead.
  auto layer_a =
      encrypt_layer(keys.send_a, std::span<const std::uint8_t>(bytes).first(SEALED_PLAINTEXT_SIZE));
  if (!layer_a) return fail(layer_a.error());
  auto layer_b = encrypt_layer(keys.send_b, *layer_a);
  if (!layer_b) return fail(layer_b.error());
  if (layer_b->size() != LAYER_B_SIZE) return fail("Encrypted data too large for packet");

  Bytes frame(SEALED_FRAME_SIZE);
  // The id stays readable so that the receiver can look up the session's keys before decrypting.
  std::memcpy(frame.data(), packet.session_id.bytes().data(), SESSION_ID_SIZE);
  std::copy(layer_b->begin(), layer_b->end(), frame.begin() + SESSION_ID_SIZE);
  auto signature = sign(std::span<const std::uint8_t>(frame).first(SEALED_SIGNED_SIZE));
  std::copy(signature.begin(), signature.end(), frame.begin() + SEALED_SIGNED_SIZE);
  return frame;
}

// The frame must hold at least SESSION_ID_SIZE bytes. The id is just a lookup hint until
// decrypt_packet() has verified the frame.
Uuid EncryptionStack::sealed_session_id(std::span<const std::uint8_t> frame) {
  std::array<std::uint8_t, 16> id{};
  std::copy_n(frame.begin(), SESSION_ID_SIZE, id.begin());
  return Uuid(id);
}

// Checks size, type, signature, both tags and the session id. Version, age, payload length and
// replay are not examined here.
Result<OxmIPPacket> EncryptionStack::decrypt_packet(std::span<const std::uint8_t> frame,
                                                    const SessionKeys& keys) {
  if (frame.size() != SEALED_FRAME_SIZE) return fail("Invalid packet size after decryption");
  // The exact size check above keeps these slices in range, and a bad signature ends the work
  // before any decryption.
  auto verified = verify(keys.peer_verifying_key, frame.first(SEALED_SIGNED_SIZE),
                         frame.subspan(SEALED_SIGNED_SIZE, SIGNATURE_SIZE));
  if (!verified) return fail(verified.error());
  // Layer B was applied last, so it comes off first.
  auto layer_a = decrypt_layer(keys.recv_b, frame.subspan(SESSION_ID_SIZE, LAYER_B_SIZE));
  if (!layer_a) return fail(layer_a.error());
  auto plain = decrypt_layer(keys.recv_a, *layer_a);
  if (!plain) return fail(plain.error());
  if (plain->size() != SEALED_PLAINTEXT_SIZE)
    return fail(fmt::format("Invalid packet size: expected {}, got {}", SEALED_PLAINTEXT_SIZE,
                            plain->size()));
  // The tail that was not sent stays zero, which gives from_bytes() the full PACKET_SIZE it
  // insists on.
  std::array<std::uint8_t, PACKET_SIZE> bytes{};
  std::copy(plain->begin(), plain->end(), bytes.begin());
  auto packet = OxmIPPacket::from_bytes(bytes);
  if (!packet) return fail(packet.error());
  // The readable id chose the keys; comparing it with the encrypted one ties the header to the
  // contents.
  if (packet->session_id != sealed_session_id(frame))
    return fail("Session id inside the frame does not match its header");
  return packet;
}

}  // namespace ovex::oxmip
