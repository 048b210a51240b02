/*
 * Stores, looks up and removes secrets through libsecret's synchronous calls, which block the
 * calling thread until the Secret Service answers. Each of the three operations first looks at the
 * shared `replacement` pointer and passes the call on when a store is set there. Otherwise it
 * names the entry by the schema's two attributes and turns a GError into the error text.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <atomic>

#include "platform/secret_store_schema.h"

namespace quorvane::platform {
namespace {

// Takes over the error and frees it, so the text is copied first. A null error gives the general
// text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

// Atomic, so a swap on one thread and a load on another do not race; the pointer does not own the
// store.
std::atomic<SecretStore*> replacement{nullptr};

}  // namespace

// The schema is static, so the pointer stays valid; the entry with a null name ends the attribute
// list.
const SecretSchema* secret_entry_schema() {
  static const SecretSchema schema = {
      "com.quorvane.editor.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

SecretStore* replace_secret_store(SecretStore* store) { return replacement.exchange(store); }

std::expected<std::optional<std::string>, std::string> read_secret(std::string_view service,
                                                                   std::string_view user) {
  if (auto* other = replacement.load()) return other->read(service, user);
  // A string_view need not end in a null byte, which the C calls below rely on.
  const std::string s(service), u(user);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(secret_entry_schema(), nullptr, &error, "service",
                                              s.c_str(), "username", u.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(take_error(error));
  }
  // Null without an error means there is no such entry, which differs from an entry holding an
  // empty secret.
  if (!secret) return std::optional<std::string>();
  std::string out(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> write_secret(std::string_view service, std::string_view user,
                                              std::string_view secret) {
  if (auto* other = replacement.load()) return other->write(service, user, secret);
  const std::string s(service), u(user), value(secret);
  // User "ana" and service "mail" give the label "ana.mail". It is for display; lookups go by the
  // attributes.
  const std::string label = u + "." + s;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(secret_entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.c_str(), nullptr, &error, "service", s.c_str(),
                                 "username", u.c_str(), nullptr);
  if (error || !stored) return std::unexpected(take_error(error));
  return {};
}

std::expected<bool, std::string> delete_secret(std::string_view service, std::string_view user) {
  if (auto* other = replacement.load()) return other->remove(service, user);
  const std::string s(service), u(user);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(secret_entry_schema(), nullptr, &error, "service",
                                                      s.c_str(), "username", u.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error));
  // FALSE without an error means nothing matched, so removing a missing entry is not a failure.
  return removed != FALSE;
}

}  // namespace quorvane::platform
