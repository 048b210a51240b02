#pragma once
// An in-memory secret store put in the Secret Service's place for one test: entries by service
// and user, each call able to fail with a given text, and reads after a write that answer
// another secret than the one written (what a store that corrupts its entries would do).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace quorvane::commands::auth {

class FakeSecretStore : public platform::SecretStore {
public:
  FakeSecretStore() : previous_(platform::replace_secret_store(this)) {}
  ~FakeSecretStore() override { platform::replace_secret_store(previous_); }
  FakeSecretStore(const FakeSecretStore&) = delete;
  FakeSecretStore& operator=(const FakeSecretStore&) = delete;

  // The text each kind of call fails with from now on; none lets it succeed.
  std::optional<std::string> read_error, write_error, delete_error;
  // Once something was written, every read answers this secret instead of the stored one.
  std::optional<std::string> read_after_write;

  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (read_error) return std::unexpected(*read_error);
    if (written_ && read_after_write) return read_after_write;
    auto it = entries_.find(key(service, user));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (write_error) return std::unexpected(*write_error);
    entries_[key(service, user)] = std::string(secret);
    written_ = true;
    return {};
  }
  std::expected<bool, std::string> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (delete_error) return std::unexpected(*delete_error);
    return entries_.erase(key(service, user)) > 0;
  }

  std::optional<std::string> entry(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(service, user));
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
  }
  platform::SecretStore* previous_;
  std::mutex mutex_;
  bool written_ = false;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace quorvane::commands::auth
