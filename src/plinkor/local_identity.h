#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/uuid.h"
#include "plinkor/authorship.h"
#include "plinkor/p2p.h"

namespace ovex::plinkor {

using SigningSeed = std::array<std::uint8_t, 32>;

// This copy's identity in the community: a user id and an Ed25519 signing key,
// made once per profile and kept in the desktop's credential store. The key
// signs the user's posts, comments and edits; a profile made now takes the
// id derived from the key (author_id_for), one made before keeps its own. Its secret
// half never leaves the object except as the text that store keeps.
class LocalIdentity final : public Identity {
 public:
  static std::shared_ptr<LocalIdentity> generate();
  // Reads the text that secret_text() wrote.
  static Result<std::shared_ptr<LocalIdentity>> from_secret_text(std::string_view text);

  LocalIdentity(Uuid user_id, const SigningSeed& seed);
  ~LocalIdentity() override;
  LocalIdentity(const LocalIdentity&) = delete;
  LocalIdentity& operator=(const LocalIdentity&) = delete;

  Uuid user_id() const override { return user_id_; }
  const PublicSigningKey& public_key() const { return public_key_; }
  Signature64 sign(std::span<const std::uint8_t> message) const;
  // This identity's key and its signature over a record's signed form.
  Authorship sign_form(std::string_view form) const;
  // Writes the seed of another key of this identity's, one for each purpose,
  // made from its secret: the same purpose gives the same seed in every run,
  // and no derived key tells anything of the identity's own. The caller keeps
  // `out` where it wipes its secrets.
  void derive_seed(std::string_view purpose, std::span<std::uint8_t, 32> out) const;

  // The identity of another user of this copy: the same user id as given,
  // with a key derived from this identity's for that id, the same in every run.
  std::unique_ptr<LocalIdentity> for_user(Uuid user_id) const;

  // What the credential store keeps; holds the secret key, so it is for that
  // store alone, never for a log line or a page.
  std::string secret_text() const;

 private:
  Uuid user_id_;
  SigningSeed seed_{};
  PublicSigningKey public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Where the identity's secret text is kept. Each call answers once.
class SecretSlot {
 public:
  using Found = std::function<void(Result<std::optional<std::string>>)>;
  using Done = std::function<void(Result<void>)>;
  virtual ~SecretSlot() = default;
  virtual void load(Found found) = 0;
  virtual void save(std::string secret, Done done) = 0;
};

// Answers the identity kept in `slot`, or makes one, keeps it and answers it
// once it is kept; an identity that could not be kept would be a different one
// on the next start, so it is not answered. A kept text that does not read is
// left as it is and answered as an error.
void obtain_identity(std::shared_ptr<SecretSlot> slot,
                     std::function<void(Result<std::shared_ptr<LocalIdentity>>)> done);

// The credential store's name for the identity of the profile in `data_dir`:
// one per profile, so two profiles of one user are two members of the network.
std::string identity_secret_name(const std::filesystem::path& data_dir);

}  // namespace ovex::plinkor
