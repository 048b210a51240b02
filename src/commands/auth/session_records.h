#pragma once
// The account records the backend answers with: the session bundle of a sign-in completion
// or refresh (the account, the time of sign-in and a new refresh token), the reply that opens
// a browser sign-in, and the session result handed to the front end.
//
// Readers take one JSON object (white space around it only), skip members of other names and
// refuse a member given twice, a missing member and a null where a text is required. The
// refresh token is never written by any writer here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::commands::auth {

struct AuthAccountPayload {
  std::string id;
  std::string email;
  std::string displayName;
  std::optional<std::string> avatarUrl;  // absent and null both mean none
};

struct AuthSessionPayload {
  AuthAccountPayload account;
  std::string signedInAt;  // as the backend writes it
};

struct AuthBackendSessionBundle {
  AuthSessionPayload session;
  std::string refreshToken;  // a secret
};

// The reply of the start of a browser sign-in, also the answer of `start_auth_sign_in`.
struct AuthStartResponse {
  std::string flowId;
  std::string state;
  std::string authUrl;
  std::string expiresAt;  // not interpreted
};

std::expected<AuthBackendSessionBundle, std::string> parse_auth_session_bundle(std::string_view body);
std::expected<AuthStartResponse, std::string> parse_auth_start_response(std::string_view body);

// {"session":{"account":{"id","email","displayName","avatarUrl"},"signedInAt"}}, compact,
// avatarUrl null when there is none.
std::string write_auth_session_result(const AuthSessionPayload& session);
// Compact, members in the order flowId, state, authUrl, expiresAt.
std::string write_auth_start_response(const AuthStartResponse& response);

}  // namespace quorvane::commands::auth
