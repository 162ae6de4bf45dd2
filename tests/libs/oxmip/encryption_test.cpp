/*
 * Checks how packets are encrypted, signed and opened between two peers, each an EncryptionStack
 * with its own signing identity. Session keys are derived on both ends from exchanged key pairs,
 * then a packet sealed with one end's keys is opened with the other's. Sealed frames carry a clear
 * session id, two encryption layers and a signature, and opening them checks the signature first,
 * then the layers, then the id. Handshakes are signed but not encrypted, because they carry the
 * public keys that a session is derived from.
 */
#include <gtest/gtest.h>

#include "oxmip/encryption.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using testing::random_bytes;

// Both ends of one session: the initiator's and the responder's keys.
struct KeyPairOfSessions {
  SessionKeys initiator;
  SessionKeys responder;
};

// Plays out a key exchange without a network: each side combines its own pair with the other's
// public key and the other's verifying key. The exchange pairs are fresh on each call, so two
// calls with the same stacks give unrelated session keys; AnotherSessionsKeysCannotOpenIt relies
// on that.
KeyPairOfSessions session_keys(const EncryptionStack& a, const EncryptionStack& b) {
  auto kx_a = KxKeyPair::generate();
  auto kx_b = KxKeyPair::generate();
  return {*SessionKeys::derive(KxRole::Initiator, kx_a, kx_b.public_key, b.verifying_key()),
          *SessionKeys::derive(KxRole::Responder, kx_b, kx_a.public_key, a.verifying_key())};
}

// The 300 random bytes stay below the 368-byte payload limit, so nothing is cut and the opened
// packet can be compared with the original as a whole.
OxmIPPacket data_packet() {
  auto p = OxmIPPacket::create(PacketType::Data, Uuid::new_v4());
  p.channel_id = 3;
  p.message_id = 99;
  p.set_payload(random_bytes(300));
  return p;
}

TEST(EncryptionLayer, AddsNonceAndTagAndNeverRepeats) {
  SecretBytes<32> key;
  key.bytes.fill(7);
  // 448 and 476 are the sizes the two layers of a sealed frame see: the inner one takes the 448
  // packet bytes before the signature slot and gives 476, which the outer one turns into 504.
  for (std::size_t n : {0, 1, 448, 476}) {
    Bytes input(n, 0x42);
    auto one = EncryptionStack::encrypt_layer(key, input);
    auto two = EncryptionStack::encrypt_layer(key, input);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->size(), n + 28);
    // Same key and same input must still give different bytes, which depends on a new nonce for
    // each call.
    EXPECT_NE(*one, *two);
    auto back = EncryptionStack::decrypt_layer(key, *one);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, input);
  }
}

TEST(EncryptionLayer, WrongKeyShortInputAndTamperingFail) {
  SecretBytes<32> key, other;
  key.bytes.fill(1);
  other.bytes.fill(2);
  auto sealed = *EncryptionStack::encrypt_layer(key, Bytes(40, 9));
  EXPECT_EQ(EncryptionStack::decrypt_layer(other, sealed).error(),
            "Decryption failed: authentication tag mismatch");
  // Eleven bytes cannot hold the nonce, so this is refused on length, with a message of its own,
  // before any tag is checked.
  EXPECT_EQ(EncryptionStack::decrypt_layer(key, Bytes(11, 0)).error(),
            "Data too short to contain nonce");
  // One flipped bit is enough. The wrong-key check above used the intact bytes, so the order of
  // these steps matters.
  sealed[20] ^= 0x80;
  EXPECT_TRUE(
      EncryptionStack::decrypt_layer(key, sealed).error().starts_with("Decryption failed: "));
}

TEST(SessionKeyDerivation, EachSideSendsWithWhatTheOtherReceivesWith) {
  EncryptionStack a, b;
  auto keys = session_keys(a, b);
  // Keys are paired by layer as well as by direction: send_a must meet recv_a and send_b must meet
  // recv_b, or the layers would not open in turn.
  EXPECT_EQ(keys.initiator.send_a.bytes, keys.responder.recv_a.bytes);
  EXPECT_EQ(keys.initiator.send_b.bytes, keys.responder.recv_b.bytes);
  EXPECT_EQ(keys.responder.send_a.bytes, keys.initiator.recv_a.bytes);
  EXPECT_EQ(keys.responder.send_b.bytes, keys.initiator.recv_b.bytes);
  // Four distinct keys: layers and directions never share one.
  EXPECT_NE(keys.initiator.send_a.bytes, keys.initiator.send_b.bytes);
  EXPECT_NE(keys.initiator.send_a.bytes, keys.initiator.recv_a.bytes);
  EXPECT_NE(keys.initiator.send_b.bytes, keys.initiator.recv_b.bytes);
  // Each side holds the other's verifying key, not its own. decrypt_packet gets no identity
  // besides these keys, so this is what a frame's signature is checked against.
  EXPECT_EQ(keys.initiator.peer_verifying_key, b.verifying_key());
  EXPECT_EQ(keys.responder.peer_verifying_key, a.verifying_key());
}

TEST(SealedFrame, OpensIntoTheSamePacketOnTheOtherSide) {
  EncryptionStack a, b;
  auto keys = session_keys(a, b);
  auto packet = data_packet();
  auto frame = a.encrypt_packet(packet, keys.initiator);
  ASSERT_TRUE(frame) << frame.error();
  // 16 bytes of session id, 448 of packet, 28 for each of the two layers and 64 of signature: 16 +
  // 448 + 56 + 64 = 584.
  ASSERT_EQ(frame->size(), 584u);
  // The session id travels in the clear at the front.
  EXPECT_TRUE(std::equal(packet.session_id.bytes().begin(), packet.session_id.bytes().end(),
                         frame->begin()));
  // Needs no keys, so a receiver can find out which session a frame belongs to before it tries to
  // open it.
  EXPECT_EQ(EncryptionStack::sealed_session_id(*frame), packet.session_id);
  auto opened = EncryptionStack::decrypt_packet(*frame, keys.responder);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, packet);
  // Our own frames are not readable with our own receiving keys.
  EXPECT_FALSE(EncryptionStack::decrypt_packet(*frame, keys.initiator));
}

TEST(SealedFrame, EveryFlippedByteIsRefused) {
  EncryptionStack a, b;
  auto keys = session_keys(a, b);
  auto frame = *a.encrypt_packet(data_packet(), keys.initiator);
  // The offsets sit on the edges of the frame's parts: 0 and 15 in the session id, 16 to 519 in
  // the encrypted part, 520 and 583 at the ends of the signature.
  for (std::size_t i : {0, 15, 16, 27, 28, 300, 503, 504, 519, 520, 583}) {
    Bytes damaged = frame;
    damaged[i] ^= 0x01;
    auto opened = EncryptionStack::decrypt_packet(damaged, keys.responder);
    ASSERT_FALSE(opened) << i;
    // Damage in the encrypted part is reported as a signature failure too, which shows that the
    // signature is checked before anything is decrypted.
    EXPECT_TRUE(opened.error().starts_with("Signature verification failed: ")) << opened.error();
  }
}

TEST(SealedFrame, AnotherSessionsKeysCannotOpenIt) {
  EncryptionStack a, b;
  auto keys = session_keys(a, b);
  auto other = session_keys(a, b);
  auto frame = *a.encrypt_packet(data_packet(), keys.initiator);
  // Same signer, so the signature passes and the cipher refuses.
  auto opened = EncryptionStack::decrypt_packet(frame, other.responder);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Decryption failed: authentication tag mismatch");
}

TEST(SealedFrame, SignatureFromAnotherIdentityIsRefused) {
  EncryptionStack a, b, mallory;
  auto keys = session_keys(a, b);
  // The session keys are the right ones, so both layers would open; the signer is the one thing
  // that differs.
  auto forged = *mallory.encrypt_packet(data_packet(), keys.initiator);
  EXPECT_EQ(EncryptionStack::decrypt_packet(forged, keys.responder).error(),
            "Signature verification failed: signature does not match");
}

TEST(SealedFrame, SessionIdInTheClearMustMatchThePacket) {
  EncryptionStack a, b;
  auto keys = session_keys(a, b);
  auto packet = data_packet();
  auto frame = *a.encrypt_packet(packet, keys.initiator);
  // Re-sign a frame whose clear id was changed, as a peer holding the keys could.
  auto other_id = Uuid::new_v4();
  std::copy(other_id.bytes().begin(), other_id.bytes().end(), frame.begin());
  // The signature covers the 520 bytes before it: 16 of session id and 504 of encrypted data.
  // Without signing again, the changed id would be stopped by the signature check and the
  // comparison with the inner id would not be reached.
  auto signature = a.sign(std::span<const std::uint8_t>(frame).first(520));
  std::copy(signature.begin(), signature.end(), frame.begin() + 520);
  EXPECT_EQ(EncryptionStack::decrypt_packet(frame, keys.responder).error(),
            "Session id inside the frame does not match its header");
}

// A kept seed gives the same identity in every run, and its handshakes open
// under that identity; another seed is another identity.
TEST(SigningIdentity, AKeptSeedGivesTheSameKeyEveryTime) {
  SecretBytes<32> seed;
  seed.bytes.fill(7);
  // A stack built without a seed gets an identity of its own, unlike the two that share one.
  const EncryptionStack first(seed), again(seed), fresh;
  EXPECT_EQ(first.verifying_key(), again.verifying_key());
  EXPECT_NE(first.verifying_key(), fresh.verifying_key());
  SecretBytes<32> other;
  other.bytes.fill(8);
  EXPECT_NE(EncryptionStack(other).verifying_key(), first.verifying_key());
  auto hello = OxmIPPacket::create(PacketType::Handshake, Uuid::new_v4());
  hello.set_payload(again.handshake_payload(KxKeyPair::generate().public_key));
  // open_handshake takes no key from the caller: the verifying key comes out of the payload. A
  // good signature therefore shows that the sender holds that key, not who the sender is.
  auto offer = EncryptionStack::open_handshake(*again.seal_handshake(hello));
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->verifying_key, first.verifying_key());
}

TEST(ClearFrame, HandshakeIsSignedOverTheFirst448Bytes) {
  EncryptionStack a;
  auto kx = KxKeyPair::generate();
  auto packet = OxmIPPacket::create(PacketType::Handshake, Uuid::new_v4());
  packet.sequence = 1;
  packet.set_payload(a.handshake_payload(kx.public_key));
  auto frame = a.seal_handshake(packet);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 512u);
  EXPECT_TRUE(EncryptionStack::verify(a.verifying_key(), std::span(*frame).first(448),
                                      std::span(*frame).subspan(448)));
  // Payload: X25519 key, then the verifying key.
  EXPECT_TRUE(std::equal(kx.public_key.begin(), kx.public_key.end(), frame->begin() + 80));
  EXPECT_TRUE(std::equal(a.verifying_key().begin(), a.verifying_key().end(), frame->begin() + 112));
  // Byte 53 is the low byte of the little-endian payload length: two keys of 32 bytes make 64. The
  // payload starts at 80, so the second key starts at 112.
  EXPECT_EQ((*frame)[53], 64);

  auto offer = EncryptionStack::open_handshake(*frame);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->kx_public, kx.public_key);
  EXPECT_EQ(offer->verifying_key, a.verifying_key());
  EXPECT_EQ(offer->packet.sequence, 1u);

  // Covers the version, the session id, both keys, the last signed byte (447) and both ends of the
  // signature (448 and 511). A flip at 112 alters the very key the signature is checked with, and
  // must fail as well.
  for (std::size_t i : {0, 2, 80, 112, 447, 448, 511}) {
    Bytes damaged = *frame;
    damaged[i] ^= 0x04;
    auto refused = EncryptionStack::open_handshake(damaged);
    EXPECT_FALSE(refused) << i;
  }
}

TEST(ClearFrame, OnlyHandshakesTravelInTheClear) {
  EncryptionStack a;
  auto packet = data_packet();
  EXPECT_FALSE(a.seal_handshake(packet));
  // A hand-made clear Data frame with a valid signature is still refused.
  auto bytes = packet.to_bytes();
  // With a valid signature in place, the packet type is the remaining reason to refuse the frame,
  // as the exact error confirms.
  auto signature = a.sign(std::span<const std::uint8_t>(bytes).first(448));
  std::copy(signature.begin(), signature.end(), bytes.begin() + 448);
  EXPECT_EQ(EncryptionStack::open_handshake(bytes).error(), "Unsealed Data packet refused");

  auto hs = OxmIPPacket::create(PacketType::Handshake, Uuid::new_v4());
  // One byte short of two 32-byte keys. Sealing accepts and signs it, so the length has to be
  // caught when the handshake is opened.
  hs.set_payload(Bytes(63, 1));
  EXPECT_EQ(EncryptionStack::open_handshake(*a.seal_handshake(hs)).error(),
            "Invalid handshake payload length: 63");
}

}  // namespace
}  // namespace ovex::oxmip
