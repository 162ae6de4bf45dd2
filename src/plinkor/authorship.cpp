/*
 * Derives author ids from signing keys, builds the byte strings that authors sign, checks
 * signatures over them, and turns keys and signatures into Base64 and back. The private Form class
 * appends one field after another; the signed_form functions and signed_edit_form differ only in
 * their tag and field list. Signer and checker must arrive at the same bytes for the same record,
 * so the form given to signature_verifies has to be built here too. Functions that call libsodium
 * run ensure_sodium first.
 */
#include "plinkor/authorship.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace ovex::plinkor {

namespace {

// Hashed ahead of the key, so the digest differs from a plain hash of the key; another text here
// would give every key another id.
constexpr std::string_view kAuthorIdContext = "ovex community author id";

void ensure_sodium() {
  // sodium_init answers 1 when it has already run, so repeated calls do no harm; only a negative
  // result, a library that could not start, ends the program.
  if (sodium_init() < 0) std::abort();
}

// Builds a signed form field by field.
class Form {
 public:
  explicit Form(std::string_view tag) {
    // The tag's terminating zero keeps "post" from being a prefix of a longer tag.
    out_.append(tag);
    out_.push_back('\0');
  }
  Form& id(const Uuid& value) {
    const auto& bytes = value.bytes();
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return *this;
  }
  Form& number(std::uint64_t value, int bytes) {
    // Highest byte first: 258 in 4 bytes takes the shifts 24, 16, 8 and 0 and gives 00 00 01 02.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
      out_.push_back(static_cast<char>((value >> shift) & 0xff));
    return *this;
  }
  // The length in front fixes where a text ends, so "ab" then "c" and "a" then "bc" give different
  // bytes.
  Form& text(std::string_view value) {
    number(value.size(), 4);
    out_.append(value);
    return *this;
  }
  Form& time(Timestamp value) {
    return number(static_cast<std::uint64_t>(value.time_since_epoch().count()), 8);
  }
  template <class T, class Write>
  Form& optional(const std::optional<T>& value, Write write) {
    out_.push_back(value ? '\1' : '\0');
    if (value) (this->*write)(*value);
    return *this;
  }
  Form& optional_text(const std::optional<std::string>& value) {
    // An absent text is the single byte 0; a present but empty one is 1 and a zero length, five
    // bytes in all, so the two never sign alike.
    out_.push_back(value ? '\1' : '\0');
    if (value) text(*value);
    return *this;
  }
  std::string done() { return std::move(out_); }

 private:
  std::string out_;
};

std::string base64(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  // The library's length counts a terminating zero: 32 bytes give 45, cut to 44 characters below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> from_base64(std::string_view text, std::string_view what) {
  ensure_sodium();
  std::array<std::uint8_t, N> out{};
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are skipped, and decoding stops at the first one it cannot read; comparing end
  // with the text's end therefore refuses trailing characters, and length refuses a short value,
  // such as 31 bytes where N is 32.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != N || end != text.data() + text.size())
    return fail(std::string(what) + " is not " + std::to_string(N) + " bytes in Base64");
  return out;
}

}  // namespace

Uuid author_id_for(const PublicSigningKey& key) {
  ensure_sodium();
  std::array<std::uint8_t, 32> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kAuthorIdContext.data()),
                            kAuthorIdContext.size());
  crypto_generichash_update(&state, key.data(), key.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  // Only the top bits are replaced: a byte 6 of 0xab becomes 0x8b, and a byte 8 of 0xff becomes
  // 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x80);  // version 8
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 9562 variant
  return Uuid(bytes);
}

bool is_key_derived_id(const Uuid& id) {
  const auto& bytes = id.bytes();
  return (bytes[6] & 0xf0) == 0x80 && (bytes[8] & 0xc0) == 0x80;
}

std::string signed_form(const Post& post) {
  // The field order and the numeric value of post_type are part of the signed bytes; changing
  // either makes existing signatures fail.
  return Form("ovex community post 1")
      .id(post.id)
      .id(post.community_id)
      .id(post.author_id)
      .number(static_cast<std::uint64_t>(post.post_type), 1)
      .text(post.title)
      .optional_text(post.content)
      .optional_text(post.url)
      .time(post.created_at)
      .optional_text(post.author_username)
      .optional_text(post.community_name)
      .done();
}

std::string signed_form(const Comment& comment) {
  return Form("ovex community comment 1")
      .id(comment.id)
      .id(comment.post_id)
      .optional(comment.parent_id, &Form::id)
      .id(comment.author_id)
      .text(comment.content)
      .time(comment.created_at)
      .optional_text(comment.author_username)
      .done();
}

std::string signed_edit_form(Uuid post_id, const std::optional<std::string>& title,
                             const std::optional<std::string>& content,
                             std::optional<Timestamp> edited_at) {
  return Form("ovex community edit 1")
      .id(post_id)
      .optional_text(title)
      .optional_text(content)
      .optional(edited_at, &Form::time)
      .done();
}

bool signature_verifies(std::string_view form, const Authorship& authorship) {
  ensure_sodium();
  return crypto_sign_verify_detached(authorship.signature.data(),
                                     reinterpret_cast<const unsigned char*>(form.data()),
                                     form.size(), authorship.key.data()) == 0;
}

std::string key_text(const PublicSigningKey& key) {
  return base64(key);
}
std::string signature_text(const Signature64& signature) {
  return base64(signature);
}
Result<PublicSigningKey> read_key_text(std::string_view text) {
  return from_base64<32>(text, "author_key");
}
Result<Signature64> read_signature_text(std::string_view text) {
  return from_base64<64>(text, "signature");
}

}  // namespace ovex::plinkor
