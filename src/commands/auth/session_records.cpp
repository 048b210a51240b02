/*
 * Maps the account records to and from JSON through one field description per record. Incoming
 * text passes the object check in read_record before the record engine reads it, and a session
 * bundle then has its nested records checked on a second parse. Outgoing text goes straight from a
 * record to the engine. Parse failures come back as descriptions, without an error code, for the
 * caller to prefix.
 */
#include "commands/auth/session_records.h"

#include "json/nlohmann.h"
#include "json/record.h"

namespace quorvane::commands::auth {

namespace qj = quorvane::json;

// Each describe overload sits in the namespace of its record, where argument-dependent lookup
// through qj::tag can find it. avatarUrl is the one field here without required(), since an
// account may have no picture address.
inline const auto& describe(qj::tag<AuthAccountPayload>) {
  static const auto desc = qj::record<AuthAccountPayload>("AuthAccountPayload")
                               .field("id", &AuthAccountPayload::id)
                               .required()
                               .field("email", &AuthAccountPayload::email)
                               .required()
                               .field("displayName", &AuthAccountPayload::displayName)
                               .required()
                               .field("avatarUrl", &AuthAccountPayload::avatarUrl);
  return desc;
}

inline const auto& describe(qj::tag<AuthSessionPayload>) {
  static const auto desc = qj::record<AuthSessionPayload>("AuthSessionPayload")
                               .field("account", &AuthSessionPayload::account)
                               .required()
                               .field("signedInAt", &AuthSessionPayload::signedInAt)
                               .required();
  return desc;
}

inline const auto& describe(qj::tag<AuthBackendSessionBundle>) {
  static const auto desc = qj::record<AuthBackendSessionBundle>("AuthBackendSessionBundle")
                               .field("session", &AuthBackendSessionBundle::session)
                               .required()
                               .field("refreshToken", &AuthBackendSessionBundle::refreshToken)
                               .required();
  return desc;
}

// The field order here is the order the header promises for the written text, so keep the two in
// step when adding a member.
inline const auto& describe(qj::tag<AuthStartResponse>) {
  static const auto desc = qj::record<AuthStartResponse>("AuthStartResponse")
                               .field("flowId", &AuthStartResponse::flowId)
                               .required()
                               .field("state", &AuthStartResponse::state)
                               .required()
                               .field("authUrl", &AuthStartResponse::authUrl)
                               .required()
                               .field("expiresAt", &AuthStartResponse::expiresAt)
                               .required();
  return desc;
}

namespace {

struct AuthSessionResult {
  AuthSessionPayload session;
};

// session is not marked required because this wrapper is only written here, never read. It and its
// description share the unnamed namespace, so lookup by the record type still reaches this
// overload.
inline const auto& describe(qj::tag<AuthSessionResult>) {
  static const auto desc =
      qj::record<AuthSessionResult>("AuthSessionResult").field("session", &AuthSessionResult::session);
  return desc;
}

// The answer is an object (the reading engine would also read a record from an array by
// position).
bool only_objects(std::string_view body) {
  // Skips just the four white-space characters JSON allows. Blank text gives npos and is refused
  // before body[first] is evaluated. Only the opening brace is judged here; the rest of the syntax
  // is left to the engine.
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '{';
}

template <class T>
std::expected<T, std::string> read_record(std::string_view body) {
  if (!only_objects(body)) return std::unexpected(std::string("expected a JSON object"));
  return qj::from_text<T>(body);
}

}  // namespace

std::expected<AuthBackendSessionBundle, std::string> parse_auth_session_bundle(std::string_view body) {
  auto bundle = read_record<AuthBackendSessionBundle>(body);
  if (!bundle) return bundle;
  // The nested records too are objects, not their members by position.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  // A body such as {"session":[["i","e","n"],"t"],"refreshToken":"r"} could pass the engine by
  // position; here session is an array, so it is refused. The end() test comes first because a
  // missing member has no value to look into, and find also gives end() when the parse was
  // discarded.
  const auto session = doc.find("session");
  if (session == doc.end() || !session->is_object()) {
    return std::unexpected(std::string("invalid type: sequence, expected struct AuthSessionPayload"));
  }
  const auto account = session->find("account");
  if (account == session->end() || !account->is_object()) {
    return std::unexpected(std::string("invalid type: sequence, expected struct AuthAccountPayload"));
  }
  return bundle;
}

std::expected<AuthStartResponse, std::string> parse_auth_start_response(std::string_view body) {
  return read_record<AuthStartResponse>(body);
}

// Takes the session and not the whole bundle, so the refresh token cannot reach the text by way of
// this function.
std::string write_auth_session_result(const AuthSessionPayload& session) {
  return qj::to_text(AuthSessionResult{session});
}

std::string write_auth_start_response(const AuthStartResponse& response) { return qj::to_text(response); }

}  // namespace quorvane::commands::auth
