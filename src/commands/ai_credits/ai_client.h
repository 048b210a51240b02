#pragma once
// The native client of the metered AI service of the maker's backend: the short-lived AI
// session obtained for the saved sign-in and cached for its lifetime, the resolution of each
// request path against the backend base URL, the request with its bearer token, the reply
// read under a size cap, and the mapping of every failure to a bare "AI_CREDITS_" code with
// one warning under `quorvane::ai_credits` whose endpoint carries no id.
//
// Secrets: the refresh token, the AI access token and the Authorization header never reach a
// log line, an error text or libcurl's verbose output (which stays off); the cache keeps a
// SHA-256 digest of the refresh token, never the token itself.
//
// Every exchange blocks its thread until the response head has arrived (up to the client's
// total timeout): call these from the blocking pool (shell/blocking_pool.h). The credential
// gate and the session lock are then held by that thread, the gate always first.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/auth/auth_store.h"
#include "commands/auth/credential_gate.h"
#include "commands/http/http_transfer.h"
#include "json/value.h"
#include "platform/folders.h"

namespace quorvane::commands::ai_credits {

inline constexpr std::string_view kLogTarget = "quorvane::ai_credits";
inline constexpr std::string_view kFailureMessage = "managed AI request failed";

inline constexpr std::string_view kAiSessionPath = "/desktop/auth/ai-session";
inline constexpr std::uint64_t kStandardTimeoutSecs = 30;
inline constexpr std::uint64_t kTransferTimeoutSecs = 120;
inline constexpr std::uint64_t kJsonReplyLimit = 2097152;
// A cached session is reused only while its expiry lies more than this many seconds ahead.
inline constexpr std::int64_t kSessionReuseMarginSecs = 30;

inline constexpr std::string_view kNetwork = "AI_CREDITS_NETWORK";
inline constexpr std::string_view kEndpoint = "AI_CREDITS_ENDPOINT";
inline constexpr std::string_view kAuthRequired = "AI_CREDITS_AUTH_REQUIRED";
inline constexpr std::string_view kAccountChanged = "AI_CREDITS_ACCOUNT_CHANGED";
inline constexpr std::string_view kInvalidResponse = "AI_CREDITS_INVALID_RESPONSE";
inline constexpr std::string_view kResponseTooLarge = "AI_CREDITS_RESPONSE_TOO_LARGE";
inline constexpr std::string_view kRequestFailed = "AI_CREDITS_REQUEST_FAILED";

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256_of(std::string_view bytes);

// The cached AI session.
struct CachedAiSession {
  std::string access_token;
  Sha256Digest refresh_token_digest{};
  std::string account_id;
  std::int64_t expires_at = 0;  // Unix seconds (UTC)
};

// The managed state of the client: one optional cached session behind its lock.
class AiCreditSession {
public:
  std::mutex mutex;
  std::optional<CachedAiSession> cached;  // guarded by `mutex`

  // For tests and diagnostics.
  bool has_cached_session();
  void clear();
};

// The process's one session state.
AiCreditSession& managed_ai_credit_session();

// One HTTP client of the managed calls: a total timeout per request (connect, send and the
// whole body), no redirect followed, no user agent, no header of its own.
struct AiHttpClient {
  std::chrono::milliseconds total_timeout{kStandardTimeoutSecs * 1000};
};

// What every managed call reaches beside its arguments. The program uses the defaults; tests
// give their own clock, store seam and backend address.
struct AiCreditServices {
  auth::AuthCredentialGate& gate;
  AiCreditSession& session;
  // The saved refresh token (load_auth_store by default).
  std::function<auth::AuthToken()> load_refresh_token;
  // The backend base URL (auth_backend_base_url by default).
  std::function<std::expected<std::string, std::string>()> backend_base_url;
  // Whole Unix seconds, UTC (the system clock by default).
  std::function<std::int64_t()> now;
  // Applied to every client built by the commands (tests shorten timeouts here).
  std::function<void(AiHttpClient&)> adjust_client;
};

// The program's services: the process-wide gate and session, the landed sign-in store with
// `store`, the build's backend policy from `env`, the system clock.
AiCreditServices default_ai_credit_services(auth::AuthCredentialGate& gate, AiCreditSession& session,
                                            auth::AuthStoreServices store = {},
                                            platform::EnvLookup env = platform::process_env());

std::int64_t unix_seconds_now();

// "AI_CREDITS_NETWORK" when no client can be made.
std::expected<AiHttpClient, std::string> build_ai_http_client(std::uint64_t timeout_secs);

// The absolute URL of `path` on `base_url`, or "AI_CREDITS_ENDPOINT": https, or http on
// localhost, 127.0.0.1 or [::1] only; no user info, query or fragment on the base; a path
// that begins with one "/" and holds none of "?", "#", "%", "\"; the path replaces the base's.
std::expected<std::string, std::string> resolve_managed_ai_url(std::string_view base_url,
                                                               std::string_view path);

// True for the eleven fixed service endpoints, byte for byte.
bool is_managed_ai_path(std::string_view path);

// The endpoint as logged: the path with any id replaced by ":id", or "unknown".
std::string_view ai_log_endpoint(std::string_view path);

// Writes the one failure warning (endpoint, status, the code or "AI_CREDITS_REQUEST_FAILED"
// when not in the logged list) and returns `code` unchanged.
std::string map_ai_service_error(std::string_view path, std::uint16_t status, std::string code);

// A reply whose head has arrived and whose body has not been read yet. Dropping it unread
// ends the transfer.
class AiResponse {
public:
  struct Transfer;
  explicit AiResponse(std::shared_ptr<Transfer> transfer);
  AiResponse(AiResponse&&) noexcept;
  AiResponse& operator=(AiResponse&&) noexcept;
  ~AiResponse();

  std::uint16_t status() const;
  const http::HttpHead& head() const;
  // The header's value exactly as received (first occurrence), untrimmed beyond the
  // separator's blanks.
  std::optional<std::string_view> header(std::string_view lower_name) const;

private:
  friend std::expected<std::uint64_t, std::string> stream_ai_response_body(
      AiResponse&, std::uint64_t, const std::function<void(std::span<const std::uint8_t>)>&);
  std::shared_ptr<Transfer> transfer_;
};

// One request: waits for the response head. No head: the cause (for no text ever to carry a
// header value).
struct AiRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool has_body = false;
};
std::expected<AiResponse, std::monostate> start_ai_exchange(const AiHttpClient& client, AiRequest request);

// The whole body, or "AI_CREDITS_RESPONSE_TOO_LARGE" (announced or counted above `limit`) or
// "AI_CREDITS_NETWORK"; no log.
std::expected<std::vector<std::uint8_t>, std::string> read_ai_response_body(AiResponse& response,
                                                                           std::uint64_t limit);
// The body under the same caps and answers, handed to `consume` piece by piece, in order, on
// the calling thread while the transfer goes on receiving (at most a few MiB are held between
// the two); answers the number of bytes. On an error the pieces consumed so far are no whole
// body.
std::expected<std::uint64_t, std::string> stream_ai_response_body(
    AiResponse& response, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& consume);

// The parsed JSON of a 2xx reply, or the mapped "AI_CREDITS_" code (logged). The body is read as
// every JSON text of the code base is (json::parse): nested deeper than its limit, it is no JSON.
std::expected<json::Value, std::string> read_ai_credit_response(AiResponse& response, std::string_view path);

// The AI access token for the saved sign-in and `expected_account_id`, from the cache or one
// exchange with "/desktop/auth/ai-session" under the session lock.
std::expected<std::string, std::string> fetch_ai_session(const AiCreditServices& services,
                                                         std::string_view base_url,
                                                         std::string_view expected_account_id,
                                                         const AiHttpClient& client);

// Sends one managed request under the credential gate (released when the head arrived) with
// the bearer token; a 401 empties the session cache. Answers the reply whatever its status.
std::expected<AiResponse, std::string> send_managed_ai_request(const AiCreditServices& services,
                                                               const AiHttpClient& client,
                                                               std::string_view method, std::string_view path,
                                                               const std::optional<json::Value>& body,
                                                               std::string_view expected_account_id);

// The same with a standard client of 30 seconds.
std::expected<AiResponse, std::string> dispatch_managed_ai_request(const AiCreditServices& services,
                                                                   std::string_view method, std::string_view path,
                                                                   const std::optional<json::Value>& body,
                                                                   std::string_view expected_account_id);

// A client built for the commands: build_ai_http_client and the services' adjustment.
std::expected<AiHttpClient, std::string> command_ai_http_client(const AiCreditServices& services,
                                                                std::uint64_t timeout_secs);

// True for 1 to 128 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_ai_id(std::string_view text);

// A JSON integer within the signed 64-bit range (no fraction, no exponent).
std::optional<std::int64_t> ai_json_i64(const json::Value& value);
// A header value libcurl sends as one line: no control character but the tab.
bool is_ai_header_value(std::string_view value);

}  // namespace quorvane::commands::ai_credits
