#pragma once
// The operating system's secret store, reached on Linux through libsecret (the Secret Service
// on the session bus, for example GNOME Keyring). An entry is named by a service and a user
// name and holds one UTF-8 secret; it lives in the default collection. There is no other
// place for secrets: without a Secret Service every call fails with the store's own text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

// The secret of the entry, none when the entry does not exist, or the store's error text.
std::expected<std::optional<std::string>, std::string> read_secret(std::string_view service,
                                                                   std::string_view user);
// Sets the entry's secret, replacing an earlier one.
std::expected<void, std::string> write_secret(std::string_view service, std::string_view user,
                                              std::string_view secret);
// Removes the entry; true when there was one.
std::expected<bool, std::string> delete_secret(std::string_view service, std::string_view user);

// What answers the three calls above: the Secret Service unless another store was put in its
// place, as the tests do with a store that fails on purpose.
class SecretStore {
public:
  virtual ~SecretStore() = default;
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                      std::string_view user) = 0;
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                 std::string_view secret) = 0;
  virtual std::expected<bool, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// Puts `store` in the Secret Service's place for the whole process (none: the Secret Service
// again) and answers the store it replaces. The caller keeps `store` alive while it is in place.
SecretStore* replace_secret_store(SecretStore* store);

}  // namespace quorvane::platform
