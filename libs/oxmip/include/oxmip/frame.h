#pragma once

#include <cstddef>

#include "oxmip/packet.h"

// What travels between two OxmIP hosts. A UDP datagram carries exactly one frame;
// over TCP each frame is preceded by its length as a big-endian u16. The two frame
// kinds are told apart by their length alone; any other length is dropped.
//
// Clear frame, 512 bytes: Handshake and HandshakeAck only. The frame is the
// packet's byte form. The payload (payload_len 64) carries the sender's
// X25519 session public key (bytes 80..111) and its Ed25519 verifying key
// (bytes 112..143); the signature slot (448..511) holds the Ed25519 signature,
// under that verifying key, of bytes 0..447. The receiver pins the verifying key
// to the session; both sides derive the session keys from the X25519 exchange.
//
// Sealed frame, 584 bytes: every other packet type.
//
//   0    16   session id, in the clear, so the receiver can find the keys
//   16   12   layer B nonce (random)
//   28   476  layer B ciphertext of: layer A nonce (12, random),
//                                    layer A ciphertext of packet bytes 0..447,
//                                    layer A tag (16)
//   504  16   layer B tag
//   520  64   Ed25519 signature of bytes 0..519 under the sender's pinned key
//
// Both layers are ChaCha20-Poly1305 (IETF, 12-byte nonce, no associated data)
// under keys that differ per layer and per direction. The packet's signature
// slot is not sealed; it reads back as zero. The session id inside the packet
// must equal the one in the clear.
namespace ovex::oxmip {

inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t LAYER_OVERHEAD = NONCE_SIZE + TAG_SIZE;
inline constexpr std::size_t SESSION_ID_SIZE = 16;
inline constexpr std::size_t SEALED_PLAINTEXT_SIZE = SIGNATURE_OFFSET;                 // 448
inline constexpr std::size_t LAYER_A_SIZE = SEALED_PLAINTEXT_SIZE + LAYER_OVERHEAD;    // 476
inline constexpr std::size_t LAYER_B_SIZE = LAYER_A_SIZE + LAYER_OVERHEAD;             // 504
inline constexpr std::size_t SEALED_SIGNED_SIZE = SESSION_ID_SIZE + LAYER_B_SIZE;      // 520
inline constexpr std::size_t SEALED_FRAME_SIZE = SEALED_SIGNED_SIZE + SIGNATURE_SIZE;  // 584
inline constexpr std::size_t CLEAR_FRAME_SIZE = PACKET_SIZE;                           // 512
inline constexpr std::size_t HANDSHAKE_PAYLOAD_SIZE = 64;

// Receive buffers (UDP datagrams and TCP records) hold at most this many bytes.
inline constexpr std::size_t RECEIVE_BUFFER_SIZE = 1024;

static_assert(SEALED_FRAME_SIZE <= RECEIVE_BUFFER_SIZE);

}  // namespace ovex::oxmip
