#pragma once
// The account requests' way of calling the maker's backend: one HTTP client per command call
// with fixed time-outs, a JSON POST, and one mapping of every failure to an "AUTH_" error text.
//
// The client verifies certificates, speaks https only (plus plain http to the loopback host
// when the backend policy allows it), follows no redirect (a 3xx answer is an error like any
// status outside 200-299, so a body holding a refresh token never travels to another
// address), sends no header but "Content-Type: application/json", keeps libcurl's verbose
// output off and is never retried.
//
// Every call here blocks for the whole exchange (up to the total time-out): run it on the
// blocking pool (shell/blocking_pool.h), never on a worker of the async runtime.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/auth/backend_url.h"
#include "json/value.h"

namespace quorvane::commands::auth {

// Which account request is made; it decides only the code of a 401 or 403 answer.
enum class AuthBackendEndpointKind { General, CodeExchange, Refresh };

inline constexpr std::string_view kInvalidAuthResponse = "AUTH_BACKEND:Invalid auth response: ";

// The registered reason phrase of an HTTP status, or "" when it has none.
std::string_view http_reason_phrase(long status);

// The error text of an answer whose status is not a success: the code by kind for 401 and
// 403, else "AUTH_BACKEND:"; then the status, a space and its reason phrase (or
// "<unknown status code>"), and ": " with the trimmed body when that is not empty.
std::string map_auth_backend_error(long status, std::string_view body, AuthBackendEndpointKind kind);

// The largest answer body the account requests take (their answers are small JSON records):
// a longer body is cut off there and counts as a body that could not be read.
inline constexpr size_t kMaxAuthAnswerBytes = 1'048'576;

struct AuthHttpOptions {
  std::chrono::milliseconds total_timeout = std::chrono::seconds(30);  // connect to last byte
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
};

// A status and the whole body of an answer.
struct AuthHttpAnswer {
  long status = 0;
  std::string body;
};

// One HTTP client for one command call.
class AuthHttpClient {
public:
  AuthHttpClient(AuthHttpClient&&) noexcept;
  AuthHttpClient& operator=(AuthHttpClient&&) noexcept;
  ~AuthHttpClient();

  // POSTs `body` (JSON text) to `url`. No answer: "AUTH_NETWORK:" and the client's
  // description. An answer whose body broke off, or grew past kMaxAuthAnswerBytes: its status
  // with `body_failure` set.
  struct Exchange {
    AuthHttpAnswer answer;
    std::string body_failure;  // "" when the whole body arrived
  };
  std::expected<Exchange, std::string> post_json(const std::string& url, std::string_view body);

private:
  friend std::expected<AuthHttpClient, std::string> build_auth_http_client(const AuthBackendPolicy&,
                                                                          const AuthHttpOptions&);
  struct Handle;
  explicit AuthHttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A new client under `policy` (its protocols and extra CA bundle) with `options`' time-outs;
// "AUTH_NETWORK:" and the description when it cannot be made.
std::expected<AuthHttpClient, std::string> build_auth_http_client(const AuthBackendPolicy& policy,
                                                                 const AuthHttpOptions& options = {});

// A request body: a JSON object whose members are written in this order.
struct AuthRequestMember {
  std::string name;
  json::Value value;
};
using AuthRequestBody = std::vector<AuthRequestMember>;

// The body as compact JSON text, members in order.
std::string write_auth_request_body(const AuthRequestBody& body);

// Overwrites the bytes of `text` (a body or token that held a secret) before it is freed.
void wipe_secret_text(std::string& text);

// Wipes a secret, or a text that holds one, when the scope that owns it ends.
class SecretWipe {
public:
  explicit SecretWipe(std::string& text) : text_(&text) {}
  explicit SecretWipe(std::optional<std::string>& text) : optional_(&text) {}
  SecretWipe(const SecretWipe&) = delete;
  SecretWipe& operator=(const SecretWipe&) = delete;
  ~SecretWipe() {
    if (text_ != nullptr) wipe_secret_text(*text_);
    if (optional_ != nullptr && *optional_) wipe_secret_text(**optional_);
  }

private:
  std::string* text_ = nullptr;
  std::optional<std::string>* optional_ = nullptr;
};

// The request procedure without the reply reader: the URL check, the client, the POST. The
// body text and every string member of `body` are wiped once sent. Answers the status and
// body of any answer, or the "AUTH_UNCONFIGURED:" / "AUTH_NETWORK:" text.
std::expected<AuthHttpClient::Exchange, std::string> exchange_auth_backend(const AuthBackendPolicy& policy,
                                                                          std::string_view base_url,
                                                                          std::string_view path,
                                                                          AuthRequestBody body,
                                                                          const AuthHttpOptions& options);

// Reads the body of a success answer into the caller's reply record, or fails with a
// description.
template <class T>
using AuthReplyReader = std::function<std::expected<T, std::string>(std::string_view body)>;

// POSTs `body` to base URL + `path`: a 2xx answer goes to `read_reply` ("AUTH_BACKEND:Invalid
// auth response: " and the description when that or the body read fails); any other status
// is map_auth_backend_error of its body (UTF-8, invalid sequences as U+FFFD). The answer body
// is wiped once read.
template <class T>
std::expected<T, std::string> post_auth_backend(const AuthBackendPolicy& policy, std::string_view base_url,
                                                std::string_view path, AuthRequestBody body,
                                                AuthBackendEndpointKind kind, const AuthReplyReader<T>& read_reply,
                                                const AuthHttpOptions& options = {});

namespace detail {
// The error text of an answer outside 200-299 (the body decoded leniently).
std::string non_success_error(const AuthHttpClient::Exchange& exchange, AuthBackendEndpointKind kind);
}  // namespace detail

template <class T>
std::expected<T, std::string> post_auth_backend(const AuthBackendPolicy& policy, std::string_view base_url,
                                                std::string_view path, AuthRequestBody body,
                                                AuthBackendEndpointKind kind, const AuthReplyReader<T>& read_reply,
                                                const AuthHttpOptions& options) {
  auto exchange = exchange_auth_backend(policy, base_url, path, std::move(body), options);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  const SecretWipe wiped(exchange->answer.body);
  const long status = exchange->answer.status;
  if (status < 200 || status > 299) return std::unexpected(detail::non_success_error(*exchange, kind));
  if (!exchange->body_failure.empty()) {
    return std::unexpected(std::string(kInvalidAuthResponse) + exchange->body_failure);
  }
  auto reply = read_reply(exchange->answer.body);
  if (!reply) return std::unexpected(std::string(kInvalidAuthResponse) + reply.error());
  return reply;
}

}  // namespace quorvane::commands::auth
