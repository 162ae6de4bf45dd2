#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "plinkor/models.h"

// Who wrote a community record, proved by the author's own signature rather
// than by whichever peer brought the record first. A post, a comment or an
// edit carries its author's Ed25519 public key and a signature over the
// record's signed form: a fixed byte string of the fields the author wrote,
// never a JSON text whose key order or escaping could vary between copies.
namespace ovex::plinkor {

using PublicSigningKey = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

struct Authorship {
  PublicSigningKey key{};
  Signature64 signature{};
  bool operator==(const Authorship&) const = default;
};

// The author id of a key: the first 16 bytes of BLAKE2b-256 over
// "ovex community author id" and the key, marked as a version 8 (custom)
// RFC 9562 UUID. Users made from now on take it as their id, so their id
// needs no earlier record to be tied to its key.
Uuid author_id_for(const PublicSigningKey& key);
// Whether an id has the form author_id_for gives (version 8). Such an id
// belongs to the one key it is derived from and is never tied to another;
// ids of earlier profiles are random (version 4).
bool is_key_derived_id(const Uuid& id);

// The signed forms. Each starts with its own tag, so that a signature over
// one kind of record is never taken for another; then every field in a fixed
// order: ids as their 16 bytes, texts as a 4-byte big-endian length and their
// UTF-8 bytes, optional fields as one byte (0 absent, 1 present) before the
// value, times as 8-byte big-endian nanoseconds since 1970, the post type as
// its one-byte index.
//   post:    id, community_id, author_id, post_type, title, content, url,
//            created_at, author_username, community_name
//   comment: id, post_id, parent_id, author_id, content, created_at,
//            author_username
//   edit:    post_id, title, content, edited_at
// Scores, counts, depths and embeddings are each copy's own and not signed.
std::string signed_form(const Post& post);
std::string signed_form(const Comment& comment);
std::string signed_edit_form(Uuid post_id, const std::optional<std::string>& title,
                             const std::optional<std::string>& content,
                             std::optional<Timestamp> edited_at);

bool signature_verifies(std::string_view form, const Authorship& authorship);

// Base64 (standard alphabet, padded) of a key or a signature, as the sync
// messages carry them; reading refuses any other length.
std::string key_text(const PublicSigningKey& key);
std::string signature_text(const Signature64& signature);
Result<PublicSigningKey> read_key_text(std::string_view text);
Result<Signature64> read_signature_text(std::string_view text);

}  // namespace ovex::plinkor
