/*
 * Keeps named secrets in the desktop's credential store through libsecret's asynchronous calls.
 * Lookup, store and removal share one shape: the caller's callback moves to the heap, crosses the
 * C interface as user data, and is taken back by a unique_ptr in the completion lambda, which
 * answers it and then frees it. All three must pass the same pair of attributes, since an item is
 * found by these alone. None of them checks the name, so a caller that wants the name rule kept
 * applies it first.
 */
#include "shell/credential_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace ovex::shell {

namespace {

constexpr const char* kApplication = "ovex-browser";

const SecretSchema* schema() {
  // The schema's name is not matched, so items stored by other tools with the
  // same two attributes are found too.
  static const SecretSchema value = {"org.ovex.Browser.Credential",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  // Static storage keeps the schema valid while an asynchronous call is still under way.
  return &value;
}

// The error's own text names the store's trouble (no service, locked); it never
// holds the secret.
std::string failure_text(GError* error) {
  // Takes over the error: the message is copied before the free, so a caller must not touch the
  // error afterwards.
  std::string text = std::string("Credential store: ") + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

template <typename Callback>
Callback* hold(Callback callback) {
  // The void pointer carries no type, so each lambda must cast back to exactly what was stored:
  // Found for a lookup, Done for the other two.
  return new Callback(std::move(callback));
}

}  // namespace

bool is_credential_name(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    // Plain ASCII ranges keep the locale out of it and refuse every byte of a multi-byte
    // character: "chat.key-1" passes, "chat key" fails at the space.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

void CredentialStore::get(const std::string& name, Found done) {
  secret_password_lookup(
      schema(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Found> done(static_cast<Found*>(data));
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_finish(result, &error);
        if (error) return (*done)(fail(failure_text(error)));
        // Null without an error means no such item, which is answered as a successful empty
        // optional, distinct from a failure.
        if (!secret) return (*done)(std::optional<std::string>());
        std::string value(secret);
        secret_password_free(secret);
        (*done)(std::optional<std::string>(std::move(value)));
      },
      hold(std::move(done)), "application", kApplication, "name", name.c_str(), nullptr);
}

void CredentialStore::set(const std::string& name, const std::string& secret, Done done) {
  const std::string label = "Ovex Browser: " + name;
  // An item already stored under the same attributes is replaced; the label is not part of the
  // match.
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        if (!secret_password_store_finish(result, &error))
          return (*done)(fail(failure_text(error)));
        (*done)({});
      },
      hold(std::move(done)), "application", kApplication, "name", name.c_str(), nullptr);
}

void CredentialStore::remove(const std::string& name, Done done) {
  secret_password_clear(
      schema(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        // Nothing to remove is not a failure.
        secret_password_clear_finish(result, &error);
        // The finish call also returns false when nothing matched, so the error decides, not the
        // return value.
        if (error) return (*done)(fail(failure_text(error)));
        (*done)({});
      },
      hold(std::move(done)), "application", kApplication, "name", name.c_str(), nullptr);
}

}  // namespace ovex::shell
