#pragma once
// The account commands: browser sign-in (start, then the completion with the callback the
// browser delivered), refresh of the saved sign-in and sign-out, and the forgetting of the
// local sign-in after a rejected refresh.
//
// A sign-in is bound to this installation with PKCE (S256): the start keeps the flow's state
// and code verifier among the pending sign-ins (a secret-store entry changed under the
// store's lock file, at most kMaxPendingSignIns, each for kPendingSignInLifetime), and the
// completion is refused before anything is sent unless its state is pending and its callback
// link belongs to that flow. The verifier and the refresh tokens never leave the native side.
//
// Every call blocks (the gate, the network, the secret store): run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/auth/auth_store.h"
#include "commands/auth/backend_client.h"
#include "commands/auth/backend_url.h"
#include "commands/auth/credential_gate.h"

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::commands::auth {

inline constexpr std::string_view kAuthLogTarget = "quorvane::auth";
inline constexpr std::string_view kSignedOutError =
    "AUTH_SIGNED_OUT:No saved account session. Sign in from Settings.";
inline constexpr std::string_view kUnknownSignInError =
    "AUTH_INVALID_CODE:This sign-in was not started here or has expired. Start sign in again.";
inline constexpr std::string_view kStateMismatchError =
    "AUTH_BACKEND:Invalid auth response: state does not match the sign-in request";
inline constexpr std::string_view kPendingSignInUser = "pending_sign_in";
inline constexpr std::size_t kMaxPendingSignIns = 4;
inline constexpr std::chrono::seconds kPendingSignInLifetime{3600};

// What product analytics is told about the signed-in account; none of these fails.
class AccountHooks {
public:
  virtual ~AccountHooks() = default;
  virtual void reconcile_analytics_account(std::string_view account_id) { (void)account_id; }
  // Keeps only a digest of the token.
  virtual void record_analytics_account(std::string_view account_id, std::string_view refresh_token) {
    (void)account_id;
    (void)refresh_token;
  }
  virtual void clear_analytics_account() {}
};

// Hooks that do nothing (the build without product analytics' account state).
AccountHooks& no_account_hooks();

struct AccountServices {
  AuthBackendPolicy policy = build_auth_backend_policy();
  AuthHttpOptions http;
  AuthStoreServices store;
  AuthCredentialGate* gate = &managed_auth_credential_gate();
  AccountHooks* hooks = &no_account_hooks();
  std::string identifier;  // the application identifier; empty: this build's
  // The clock of the pending sign-ins' lifetime (unix seconds); none: the system clock.
  std::function<std::int64_t()> now_seconds;
};

// A version-5 UUID of the URL namespace and `identifier`, lower-case hyphenated.
std::string auth_instance_id(std::string_view identifier);
// A new random version-4 UUID from the operating system's random source.
std::expected<std::string, std::string> new_auth_state();
// The S256 challenge of a verifier: base64url (no padding) of its SHA-256.
std::string pkce_challenge(std::string_view verifier);

// A sign-in started here and not yet completed.
struct PendingSignIn {
  std::string state;
  std::string verifier;  // a secret
  std::int64_t started_at = 0;  // unix seconds
};
// The pending sign-ins still within their lifetime, oldest first.
std::expected<std::vector<PendingSignIn>, std::string> read_pending_sign_ins(const AccountServices& services);

// The JSON text of the flow's AuthStartResponse.
std::expected<std::string, std::string> start_auth_sign_in(const AccountServices& services);
// The JSON text of the AuthSessionResult of the new session.
std::expected<std::string, std::string> complete_auth_callback(const AccountServices& services,
                                                               const std::string& flow_id, const std::string& state,
                                                               const std::string& callback);
// The JSON text of the AuthSessionResult of the refreshed session.
std::expected<std::string, std::string> refresh_auth_session(const AccountServices& services);
std::expected<void, std::string> sign_out_auth_session(const AccountServices& services);
// Forgets the local sign-in; a failure is logged (with `reason`), never returned.
void clear_local_auth_state(const AccountServices& services, std::string_view reason);

// start_auth_sign_in, complete_auth_callback, refresh_auth_session, sign_out_auth_session.
void register_account_commands(shell::Dispatcher& dispatcher, const AccountServices& services);
// The same with this process's services, telling `hooks` about the signed-in account.
void register_product_account_commands(shell::Dispatcher& dispatcher, AccountHooks& hooks = no_account_hooks());

}  // namespace quorvane::commands::auth
