/*
 * Creates, restores and uses the signing identity of a profile. A 32-byte seed is the root: the
 * key pair is recomputed from it, other seeds are derived from it, and the kept text holds it
 * beside the user id. obtain_identity ties this together by loading the text and parsing it, or by
 * generating an identity and saving it before answering.
 */
#include "plinkor/local_identity.h"

#include <sodium.h>

#include <fmt/format.h>

#include <cstdlib>

#include "core/private_files.h"
#include "plinkor/authorship.h"

namespace ovex::plinkor {

namespace {

// The first word names the form, so that a later form can be told apart.
constexpr std::string_view kSecretForm = "ovex-identity-1";

// sodium_init returns 1 when the library is already set up, so repeated calls are fine and only a
// negative result aborts.
void ensure_sodium() {
  if (sodium_init() < 0) std::abort();
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
  // The encoded length counts a terminating zero: 32 bytes need 45 here, and 44 characters remain
  // after the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

std::shared_ptr<LocalIdentity> LocalIdentity::generate() {
  ensure_sodium();
  SigningSeed seed;
  randombytes_buf(seed.data(), seed.size());
  // A new profile's user is named by its key, so that no other key can ever
  // write in its name; profiles made before keep the id they were given.
  PublicSigningKey public_key;
  std::array<std::uint8_t, 64> secret_key;
  // This pair is made only to learn the public key that the id is derived from; the constructor
  // computes its own again from the seed.
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  sodium_memzero(secret_key.data(), secret_key.size());
  auto identity = std::make_shared<LocalIdentity>(author_id_for(public_key), seed);
  sodium_memzero(seed.data(), seed.size());
  return identity;
}

void LocalIdentity::derive_seed(std::string_view purpose, std::span<std::uint8_t, 32> out) const {
  ensure_sodium();
  // A keyed hash with the seed as key and the purpose as message, so the result depends on both.
  // Changing a purpose string changes the key derived from it.
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(purpose.data()),
                     purpose.size(), seed_.data(), seed_.size());
}

Result<std::shared_ptr<LocalIdentity>> LocalIdentity::from_secret_text(std::string_view text) {
  ensure_sodium();
  // "<form> <user id> <seed in Base64>"
  const auto first = text.find(' ');
  // When there is no first space, npos is passed on, because npos + 1 would wrap to 0 and search
  // from the start.
  const auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos || text.substr(0, first) != kSecretForm)
    return fail("not a kept identity of this program");
  auto user_id = Uuid::parse(text.substr(first + 1, second - first - 1));
  if (!user_id) return fail("its user id does not read: " + user_id.error());
  const std::string_view encoded = text.substr(second + 1);
  SigningSeed seed;
  std::size_t length = 0;
  // No characters are ignored and no end pointer is given, so trailing text makes decoding fail.
  // The length check catches valid Base64 that is too short, such as 31 bytes.
  if (sodium_base642bin(seed.data(), seed.size(), encoded.data(), encoded.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != seed.size())
    return fail("its key does not read");
  // The id is taken from the text and not recomputed from the key, which lets older profiles keep
  // theirs.
  auto identity = std::make_shared<LocalIdentity>(*user_id, seed);
  sodium_memzero(seed.data(), seed.size());
  return identity;
}

LocalIdentity::LocalIdentity(Uuid user_id, const SigningSeed& seed)
    : user_id_(user_id), seed_(seed) {
  ensure_sodium();
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed_.data());
}

LocalIdentity::~LocalIdentity() {
  // sodium_memzero is used because a plain memset on dying memory may be optimized away.
  sodium_memzero(seed_.data(), seed_.size());
  sodium_memzero(secret_key_.data(), secret_key_.size());
}

std::unique_ptr<LocalIdentity> LocalIdentity::for_user(Uuid user_id) const {
  SigningSeed seed;
  // The id is part of the purpose, so each user gets a separate key. Unlike in generate(), the id
  // is given and does not come from the key.
  derive_seed("ovex community author " + user_id.to_string(), seed);
  auto user = std::make_unique<LocalIdentity>(user_id, seed);
  sodium_memzero(seed.data(), seed.size());
  return user;
}

Signature64 LocalIdentity::sign(std::span<const std::uint8_t> message) const {
  Signature64 signature;
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       secret_key_.data());
  return signature;
}

Authorship LocalIdentity::sign_form(std::string_view form) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(form.data());
  return Authorship{public_key_, sign(std::span(bytes, form.size()))};
}

std::string LocalIdentity::secret_text() const {
  // The seed is written, not the 64-byte secret key; from_secret_text splits at the first two
  // spaces, so the order and separators must match it.
  return fmt::format("{} {} {}", kSecretForm, user_id_.to_string(), to_base64(seed_));
}

void obtain_identity(std::shared_ptr<SecretSlot> slot,
                     std::function<void(Result<std::shared_ptr<LocalIdentity>>)> done) {
  // The pointer is taken before `slot` is moved into the callback, which then keeps the slot alive
  // until it has run.
  auto* keeper = slot.get();
  keeper->load([slot = std::move(slot),
                done = std::move(done)](Result<std::optional<std::string>> found) mutable {
    // A failed lookup ends here; making a new identity now could overwrite one that is kept but
    // unreachable.
    if (!found) return done(fail("the kept identity could not be looked up: " + found.error()));
    if (*found) {
      auto identity = LocalIdentity::from_secret_text(**found);
      // Wiped before the result is examined, so the text is cleared whether or not it could be
      // read.
      sodium_memzero(found->value().data(), found->value().size());
      if (!identity)
        return done(
            fail("the kept identity is damaged (" + identity.error() + "); it is left as it is"));
      return done(std::move(*identity));
    }
    auto made = LocalIdentity::generate();
    auto* keeper = slot.get();
    keeper->save(made->secret_text(),
                 [slot = std::move(slot), made, done = std::move(done)](Result<void> saved) {
                   if (!saved)
                     return done(fail("a new identity could not be kept: " + saved.error()));
                   done(made);
                 });
  });
}

std::string identity_secret_name(const std::filesystem::path& data_dir) {
  // A different prefix or digest argument would look under another name, miss the kept identity
  // and lead to a new one.
  return "plinkor_identity." + profile_digest(data_dir, 10);
}

}  // namespace ovex::plinkor
