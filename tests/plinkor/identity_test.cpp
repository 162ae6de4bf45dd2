/*
 * Tests how a local identity is made, kept in a credential store and taken up again. An in-memory
 * slot plays the store and can be told to refuse loading or saving, while `obtain` turns the
 * callback interface into a plain return value. The tests cover reuse of a kept identity, the
 * errors for a store or text that fails, and the name under which each profile keeps its secret.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "plinkor/local_identity.h"

namespace ovex::plinkor {
namespace {

// A credential store in memory, answering at once; each refusal is set by the test.
class MemorySlot : public SecretSlot {
 public:
  // An empty slot answers with an empty optional, which is a success and different from a load
  // error: the first leads to a new identity, the second must not.
  void load(Found found) override {
    if (load_error) return found(fail(*load_error));
    found(kept);
  }
  void save(std::string secret, Done done) override {
    // Counted before the refusal, so `saves` tells attempts and not successes.
    ++saves;
    if (save_error) return done(fail(*save_error));
    // Reached when no refusal is set, so a failed save leaves the earlier content as it was.
    kept = std::move(secret);
    done({});
  }
  std::optional<std::string> kept;
  std::optional<std::string> load_error, save_error;
  int saves = 0;
};

Result<std::shared_ptr<LocalIdentity>> obtain(const std::shared_ptr<MemorySlot>& slot) {
  std::optional<Result<std::shared_ptr<LocalIdentity>>> out;
  // The callback writes to a local by reference, so it has to run before `obtain` returns.
  // `MemorySlot` answers inside the call, which makes that hold here.
  obtain_identity(slot, [&](Result<std::shared_ptr<LocalIdentity>> identity) {
    // Inside the lambda a failed ASSERT returns from the lambda alone: the failure is recorded and
    // the first answer stays.
    ASSERT_FALSE(out) << "answered twice";
    out = std::move(identity);
  });
  // Turns a callback that did not come into an error, so the tests do not read an empty optional.
  if (!out) return fail("no answer");
  return *out;
}

TEST(LocalIdentity, IsMadeOnceAndTheSameWhenTakenUpAgain) {
  auto slot = std::make_shared<MemorySlot>();
  auto first = obtain(slot);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(slot->kept);
  EXPECT_EQ(slot->saves, 1);

  auto again = obtain(slot);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(slot->saves, 1) << "a kept identity is not made again";
  EXPECT_EQ((*again)->user_id(), (*first)->user_id());
  EXPECT_EQ((*again)->public_key(), (*first)->public_key());

  // It signs with the key it was made with.
  const std::string message = "a post";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  // The identity read back signs and the public key of the first one verifies, which shows that
  // the secret key survived being stored as text. The libsodium check returns 0 for a valid
  // signature.
  auto signature = (*again)->sign({bytes, message.size()});
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), bytes, message.size(),
                                        (*first)->public_key().data()),
            0);
  // Two profiles get two identities.
  auto other = obtain(std::make_shared<MemorySlot>());
  EXPECT_NE((*other)->user_id(), (*first)->user_id());
  EXPECT_NE((*other)->public_key(), (*first)->public_key());
}

TEST(LocalIdentity, WhatCannotBeReadOrKeptIsNotAnIdentity) {
  // `error` is a part of the expected message, and `saves` is the number of attempts to store a
  // new identity.
  struct Case {
    const char* name;
    std::optional<std::string> kept, load_error, save_error;
    const char* error;
    int saves;
  };
  const Case cases[] = {
      {"the store does not answer",
       {},
       "Credential store: no service",
       {},
       "the kept identity could not be looked up: Credential store: no service",
       0},
      {"a new one cannot be kept",
       {},
       {},
       "Credential store: locked",
       "a new identity could not be kept: Credential store: locked",
       1},
      {"a damaged text",
       "ovex-identity-1 not-a-uuid AAAA",
       {},
       {},
       "the kept identity is damaged",
       0},
      {"a short key",
       "ovex-identity-1 11111111-2222-4333-8444-555555555555 AAAA",
       {},
       {},
       "its key does not read",
       0},
      {"another program's text", "hunter2", {}, {}, "not a kept identity of this program", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = std::make_shared<MemorySlot>();
    // The slot must be set up before `obtain`, which does its loading and saving within the call.
    slot->kept = c.kept;
    slot->load_error = c.load_error;
    slot->save_error = c.save_error;
    auto identity = obtain(slot);
    ASSERT_FALSE(identity);
    EXPECT_NE(identity.error().find(c.error), std::string::npos) << identity.error();
    // One attempt is expected where the slot is empty and the save is refused. In the other rows
    // it must stop at loading; going on to save would overwrite an identity that may still be
    // there.
    EXPECT_EQ(slot->saves, c.saves);
    // A damaged text is left for the user to look at, not replaced.
    EXPECT_EQ(slot->kept, c.kept);
  }
}

TEST(LocalIdentity, EachProfileHasItsOwnCredentialName) {
  const std::string a = identity_secret_name("/home/u/.local/share/com.vendrix.ovex-browser");
  // Two spellings of one directory must give one name, or the profile would lose sight of its
  // identity.
  EXPECT_EQ(a, identity_secret_name("/home/u/.local/share/./com.vendrix.ovex-browser"));
  // The last path component is the same here, so the name has to depend on the directories above
  // it too.
  EXPECT_NE(a, identity_secret_name("/tmp/other/com.vendrix.ovex-browser"));
  EXPECT_TRUE(a.starts_with("plinkor_identity."));
  EXPECT_LE(a.size(), 128u);
  // Separators and hyphens of the path may not show up in the name. The cast is needed because
  // `isalnum` is undefined for negative char values.
  for (char ch : a)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.') << a;
}

}  // namespace
}  // namespace ovex::plinkor
