#pragma once
// The saved sign-in: the refresh token in the secret store (service `quorvane.auth`, user
// `refresh_token`) beside the record file `auth_session.json` in the application-data folder,
// whose changes are serialised across threads and processes by the lock file
// `auth_session.json.lock`. The record holds only bookkeeping ("version", "updatedAt"); a
// token found in it (the earlier form of the store) is moved into the secret store once.
//
// Every error text begins with "AUTH_STORAGE:". Without a Secret Service the store fails;
// the token is never written to a plain file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace quorvane::commands::auth {

inline constexpr std::string_view kAuthSecretService = "quorvane.auth";
inline constexpr std::string_view kAuthSecretUser = "refresh_token";
inline constexpr std::string_view kAuthRecordFile = "auth_session.json";

using AuthResult = std::expected<void, std::string>;
using AuthToken = std::expected<std::optional<std::string>, std::string>;

// The whole content of `auth_session.json`.
struct AuthStoreRecord {
  std::uint32_t version = 0;
  std::optional<std::string> refreshToken;  // earlier form only; present means non-empty
  std::optional<std::string> updatedAt;
};

// An exclusive lock on the lock file, released when this is destroyed (the file is closed).
class AuthStoreLock {
public:
  explicit AuthStoreLock(int fd) : fd_(fd) {}
  AuthStoreLock(AuthStoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AuthStoreLock& operator=(AuthStoreLock&&) = delete;
  AuthStoreLock(const AuthStoreLock&) = delete;
  ~AuthStoreLock();

private:
  int fd_;
};

// The application-data folder and the secret store the operations use; tests give their own
// folder (the secret store is always the system's).
struct AuthStoreServices {
  platform::EnvLookup env = platform::process_env();
};

std::expected<std::filesystem::path, std::string> auth_store_path(
    const AuthStoreServices& services = {});
// Waits (without a time-out) until no other holder in any process has the lock.
std::expected<AuthStoreLock, std::string> lock_auth_store(const std::filesystem::path& record);
// Never fails: a missing, unreadable or invalid record reads as the empty record.
AuthStoreRecord read_auth_store_record(const std::filesystem::path& record);
// Pretty JSON (two-space indent, no final line break) through a staging file, a rename and a
// flush of the folder.
AuthResult write_auth_store_record(const std::filesystem::path& record,
                                   const AuthStoreRecord& value);
// The record text as written.
std::string auth_store_record_text(const AuthStoreRecord& value);

AuthToken read_auth_secret(std::string_view service);
AuthResult write_auth_secret(std::string_view service, std::string_view token);

// The saved refresh token, none when nobody is signed in.
AuthToken load_auth_store(const AuthStoreServices& services = {});
// Saves a refresh token the backend just issued.
AuthResult save_auth_refresh_token(std::string_view token, const AuthStoreServices& services = {});
// The saved refresh token for the product-event upload (run it on the blocking pool): no
// lock, no migration of a legacy token and no folder created; it may see the old or the new
// token of a save running meanwhile. Every failure is kAnalyticsAuthUnavailable alone.
inline constexpr std::string_view kAnalyticsAuthUnavailable = "PRODUCT_ANALYTICS_AUTH_UNAVAILABLE";
AuthToken auth_store_read_worker(const AuthStoreServices& services = {});
// Removes the saved token (a missing one is fine) and rewrites an existing record without it.
AuthResult delete_auth_secret(const std::filesystem::path& record, std::string_view service);

// The current UTC time as RFC 3339 text with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string auth_store_time_now();
std::string auth_store_time(std::int64_t unix_nanoseconds);

}  // namespace quorvane::commands::auth
