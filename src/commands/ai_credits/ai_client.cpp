/*
 * Sends authenticated JSON requests to a metered AI backend and turns failures into short code
 * strings. A request takes the credential gate, gets a bearer token from the session cache or from
 * an exchange with the session endpoint, resolves its path against the base URL and starts a
 * transfer on the blocking pool. The caller gets the reply as soon as its head is in, and the pool
 * task then waits until a reader claims the body or the reply is dropped. Both sides meet in one
 * shared Transfer, whose mutex and condition variable pace them. Locks are taken in the order
 * gate, session, transfer.
 */
#include "commands/ai_credits/ai_client.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <utility>

#include "base/whatwg_url.h"
#include "commands/auth/backend_client.h"
#include "commands/auth/backend_url.h"
#include "json/record.h"
#include "logging/log.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::ai_credits {
namespace {

// Membership has two effects: a listed path is logged exactly as it stands, and a 404 on it is
// reported as an unavailable service instead of a missing item.
constexpr std::array<std::string_view, 11> kFixedEndpoints{
    "/desktop/auth/ai-session", "/v1/ai/jobs",          "/v1/ai/wallet",         "/v1/ai/ledger",
    "/v1/ai/quotes",            "/v1/ai/consent",       "/v1/ai/catalog",        "/v1/ai/sources",
    "/v1/ai/billing/offers",    "/v1/ai/billing/portal", "/v1/ai/billing/checkouts"};

// The codes the failure log names as they are; any other text is logged as
// "AI_CREDITS_REQUEST_FAILED".
constexpr std::array<std::string_view, 23> kLoggedCodes{
    "AI_CREDITS_NETWORK",
    "AI_CREDITS_INVALID_RESPONSE",
    "AI_CREDITS_RESPONSE_TOO_LARGE",
    "AI_CREDITS_SERVICE_UNAVAILABLE",
    "AI_CREDITS_INTERNAL_SERVER_ERROR",
    "AI_CREDITS_RATE_LIMITED",
    "AI_CREDITS_AI_RATE_LIMITED",
    "AI_CREDITS_AUTH_REQUIRED",
    "AI_CREDITS_AI_AUTH_REQUIRED",
    "AI_CREDITS_AUTH_FAILED",
    "AI_CREDITS_AUTH_NOT_CONFIGURED",
    "AI_CREDITS_AI_CONSENT_REQUIRED",
    "AI_CREDITS_INVALID_AI_CONSENT",
    "AI_CREDITS_INSUFFICIENT_CREDITS",
    "AI_CREDITS_WALLET_SUSPENDED",
    "AI_CREDITS_HOSTED_AI_UNAVAILABLE",
    "AI_CREDITS_AI_CHECKOUT_UNAVAILABLE",
    "AI_CREDITS_NOT_FOUND",
    "AI_CREDITS_JOB_NOT_FOUND",
    "AI_CREDITS_INPUT_ASSET_NOT_FOUND",
    "AI_CREDITS_ASSET_NOT_FOUND",
    "AI_CREDITS_ASSET_EXPIRED",
    "AI_CREDITS_REQUEST_FAILED",
};

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

// Plain comparison is enough because a WHATWG parser lowercases the host and writes an IPv6
// address in its shortest form inside brackets.
bool is_loopback_host(const std::optional<std::string>& host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

struct SessionResponse {
  std::string account_id;
  std::string access_token;
  std::int64_t expires_at = 0;
};

std::optional<SessionResponse> read_session_response(const json::Value& v) {
  const json::Value *account = nullptr, *token = nullptr, *expiry = nullptr;
  if (v.is_object()) {
    auto find = [&v](const char* key) -> const json::Value* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    account = find("accountId");
    token = find("accessToken");
    expiry = find("expiresAt");
  } else if (v.is_array() && v.size() == 3) {
    account = &v[0];
    token = &v[1];
    expiry = &v[2];
  }
  if (account == nullptr || token == nullptr || expiry == nullptr) return std::nullopt;
  if (!account->is_string() || !token->is_string()) return std::nullopt;
  auto at = ai_json_i64(*expiry);
  if (!at) return std::nullopt;
  return SessionResponse{account->get<std::string>(), token->get<std::string>(), *at};
}

// Decides whether text from a reply may become part of an error code. Anything with a blank or
// punctuation, such as a readable sentence, is turned down, and so is the empty string that stands
// for a reply without a code.
bool is_service_code(std::string_view code) {
  if (code.empty() || code.size() > 99) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The fallback when the reply names no usable code. For a fixed endpoint a 404 cannot mean a
// missing item, since its path holds no id, so it counts as an unavailable service.
std::string status_code_name(std::uint16_t status, std::string_view path) {
  if (status == 401) return "AUTH_REQUIRED";
  if (status == 404) return is_managed_ai_path(path) ? "SERVICE_UNAVAILABLE" : "NOT_FOUND";
  if (status == 429) return "RATE_LIMITED";
  if (status >= 500 && status <= 599) return "SERVICE_UNAVAILABLE";
  return "REQUEST_FAILED";
}

// The loopback hosts as libcurl's reading of a URL names them, for the address check of the
// shared HTTP client (the URL rules admit these hosts only for the backend itself).
http::ConnectionPolicy ai_connection_policy() {
  http::ConnectionPolicy policy;
  policy.loopback_hosts = {"localhost", "127.0.0.1", "[::1]", "::1"};
  return policy;
}

}  // namespace

Sha256Digest sha256_of(std::string_view bytes) {
  Sha256Digest out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

bool AiCreditSession::has_cached_session() {
  std::lock_guard lock(mutex);
  return cached.has_value();
}

// The token is overwritten before the reset, because freeing a string does not erase its
// characters. This locks the session mutex itself, so a thread that already holds the mutex must
// not call it.
void AiCreditSession::clear() {
  std::lock_guard lock(mutex);
  if (cached) auth::wipe_secret_text(cached->access_token);
  cached.reset();
}

// A function-local static is built on the first call, and the language makes that safe when
// several threads arrive at once.
AiCreditSession& managed_ai_credit_session() {
  static AiCreditSession session;
  return session;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AiCreditServices default_ai_credit_services(auth::AuthCredentialGate& gate, AiCreditSession& session,
                                            auth::AuthStoreServices store, platform::EnvLookup env) {
  // The gate and the session are held by reference and must outlive the returned services. The
  // store and the environment lookup are moved into the callbacks, which ask for the token and the
  // base URL again on each call instead of fixing them here.
  return AiCreditServices{
      .gate = gate,
      .session = session,
      .load_refresh_token = [store = std::move(store)] { return auth::load_auth_store(store); },
      .backend_base_url = [env = std::move(env)] { return auth::auth_backend_base_url(env); },
      .now = unix_seconds_now,
      .adjust_client = {},
  };
}

std::optional<std::int64_t> ai_json_i64(const json::Value& v) {
  // Unsigned values are tested first: 9223372036854775808, one above the signed maximum, is
  // refused here instead of turning negative in the conversion.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

bool is_ai_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 would compare as negative and be refused as a
    // control character. The cast lets bytes from 128 up pass.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u != 127);
  });
}

bool is_ai_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::expected<AiHttpClient, std::string> build_ai_http_client(std::uint64_t timeout_secs) {
  std::string ignored;
  if (!http::http_client_available(ignored)) return fail(kNetwork);
  // The cap keeps the product with 1000 within a long. With a 32-bit long it is 2147483 seconds,
  // which gives 2147483000 ms; larger requests are lowered to it without an error.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<long>::max() / 1000;
  AiHttpClient client;
  client.total_timeout = std::chrono::milliseconds(std::min(timeout_secs, kMaxSecs) * 1000);
  return client;
}

std::expected<AiHttpClient, std::string> command_ai_http_client(const AiCreditServices& services,
                                                                std::uint64_t timeout_secs) {
  auto client = build_ai_http_client(timeout_secs);
  // The adjustment runs last, so it overrides the timeout the caller asked for.
  if (client && services.adjust_client) services.adjust_client(*client);
  return client;
}

std::expected<std::string, std::string> resolve_managed_ai_url(std::string_view base_url,
                                                               std::string_view path) {
  auto base = base::parse_url(base_url);
  if (!base) return fail(kEndpoint);
  const bool loopback = is_loopback_host(base->host);
  if (!base->username.empty() || !base->password.empty() || base->query || base->fragment) {
    return fail(kEndpoint);
  }
  if (base->scheme != "https" && !(base->scheme == "http" && loopback)) return fail(kEndpoint);
  // A path starting with "//" would be read as a new host, and the URL rules treat "\" like "/",
  // so either could lead the bearer token away from the base's host. "?" and "#" would begin a
  // query or fragment, and "%" could spell dot segments in escaped form.
  if (path.empty() || path.front() != '/' || path.starts_with("//") ||
      path.find_first_of("?#%\\") != std::string_view::npos) {
    return fail(kEndpoint);
  }
  // Resolving a path that starts with "/" drops the base's own path: a base path of /api with
  // /v1/ai/jobs gives /v1/ai/jobs, not /api/v1/ai/jobs.
  auto resolved = base::parse_url(path, &*base);
  if (!resolved) return fail(kEndpoint);
  return resolved->href();
}

bool is_managed_ai_path(std::string_view path) {
  return std::find(kFixedEndpoints.begin(), kFixedEndpoints.end(), path) != kFixedEndpoints.end();
}

// The fixed list is tried first, then the prefixes, so /v1/ai/jobs/abc/cancel becomes
// /v1/ai/jobs/:id/cancel. The result is either a literal or a view of the argument, so it must not
// outlive the caller's text.
std::string_view ai_log_endpoint(std::string_view path) {
  if (is_managed_ai_path(path)) return path;
  if (path.starts_with("/v1/ai/assets/")) return "/v1/ai/assets/:id/content";
  if (path.starts_with("/v1/ai/jobs/")) {
    return path.ends_with("/cancel") ? "/v1/ai/jobs/:id/cancel" : "/v1/ai/jobs/:id";
  }
  if (path.size() > 24 && path.starts_with("/v1/ai/billing/checkouts/")) return "/v1/ai/billing/checkouts/:id";
  return "unknown";
}

std::string map_ai_service_error(std::string_view path, std::uint16_t status, std::string code) {
  // Only the logged text is replaced when the code is not listed. The caller still gets the
  // service's own code, which may be any name that passed is_service_code.
  const bool listed = std::find(kLoggedCodes.begin(), kLoggedCodes.end(), code) != kLoggedCodes.end();
  QV_WARN(kLogTarget, kFailureMessage, {"endpoint", ai_log_endpoint(path)},
          {"status", static_cast<std::uint64_t>(status)},
          {"code", listed ? std::string_view(code) : kRequestFailed});
  return code;
}

// One transfer: the exchange runs on a task of the blocking pool; the head is handed over
// once, and the body goes straight into the buffer of the one reader, under its limit.
struct AiResponse::Transfer {
  // Guards the other fields. The single condition variable serves both directions, so each waiter
  // tests its own condition again after a wake-up.
  std::mutex mutex;
  std::condition_variable changed;
  bool head_ready = false;
  http::HttpHead head;
  bool finished = false;
  http::HttpOutcome outcome = http::HttpOutcome::no_head;
  bool reading = false;    // a reader is taking the body
  bool abandoned = false;  // nobody will read the body
  bool too_large = false;
  // Stays 0 until a reader sets it together with `reading`; no chunk is measured against it before
  // that.
  std::uint64_t limit = 0;
  std::uint64_t received = 0;         // bytes of the body counted so far
  std::vector<std::uint8_t> pending;  // received, not yet taken by the reader
};

// What the transfer holds for the reader before it waits for it to catch up.
constexpr std::size_t kPendingBodyBytes = 4u << 20;

AiResponse::AiResponse(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
AiResponse::AiResponse(AiResponse&&) noexcept = default;
AiResponse& AiResponse::operator=(AiResponse&&) noexcept = default;
// Wakes a pool task that waits in on_chunk for a reader, which then stops the exchange. A
// moved-from response has no transfer and does nothing here.
AiResponse::~AiResponse() {
  if (!transfer_) return;
  std::lock_guard lock(transfer_->mutex);
  transfer_->abandoned = true;
  transfer_->changed.notify_all();
}

std::uint16_t AiResponse::status() const {
  // Reading the head without the lock works because a response exists only after start_ai_exchange
  // has seen head_ready under the mutex. A status that does not fit 16 bits is given as 0.
  const long s = transfer_->head.status;
  return s < 0 || s > 65535 ? 0 : static_cast<std::uint16_t>(s);
}
const http::HttpHead& AiResponse::head() const { return transfer_->head; }
std::optional<std::string_view> AiResponse::header(std::string_view lower_name) const {
  return transfer_->head.header(lower_name);
}

std::expected<AiResponse, std::monostate> start_ai_exchange(const AiHttpClient& client, AiRequest request) {
  auto transfer = std::make_shared<AiResponse::Transfer>();
  auto http_request = std::make_shared<http::HttpRequest>();
  http_request->method = std::move(request.method);
  http_request->url = std::move(request.url);
  http_request->headers = std::move(request.headers);
  // Neither libcurl's 100-continue wait before a large body nor its default Accept.
  http_request->headers.emplace_back("Expect:");
  // In libcurl a name with nothing after its colon takes the header out of the request; it is not
  // sent empty.
  http_request->headers.emplace_back("Accept:");
  http_request->body = std::move(request.body);
  http_request->send_body = request.has_body;
  http_request->total_timeout = client.total_timeout;
  http_request->connection = ai_connection_policy();
  // The task owns shares of the transfer and the request, so both survive when the caller returns
  // at the head or drops the response early. The handlers may refer to the task's own captures,
  // since http_exchange runs to its end inside it.
  shell::post_blocking([transfer, http_request] {
    http::HttpHandlers handlers;
    handlers.on_head = [&transfer](const http::HttpHead& head) {
      std::lock_guard lock(transfer->mutex);
      transfer->head = head;
      transfer->head_ready = true;
      transfer->changed.notify_all();
      return true;
    };
    handlers.on_chunk = [&transfer](std::span<const char> chunk) {
      std::unique_lock lock(transfer->mutex);
      // Holds back the download until a reader has claimed the body and has room. The size is
      // tested before the chunk is added, so `pending` may exceed the mark by up to one chunk.
      transfer->changed.wait(lock, [&] {
        return (transfer->reading && transfer->pending.size() < kPendingBodyBytes) || transfer->abandoned;
      });
      if (transfer->abandoned && !transfer->reading) return false;
      const std::uint64_t have = transfer->received;
      const std::uint64_t add = chunk.size();
      // The sum stops at the largest value instead of wrapping round to a small one that would
      // pass the limit.
      const std::uint64_t total = have > std::numeric_limits<std::uint64_t>::max() - add
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : have + add;
      // A chunk that crosses the limit is refused whole. With a limit of 2097152 and 2097000 bytes
      // received, a chunk of 200 makes 2097200: nothing of it is stored, and returning false ends
      // the exchange.
      if (total > transfer->limit) {
        transfer->too_large = true;
        return false;
      }
      transfer->received = total;
      // The reader sleeps only while `pending` is empty, so only the step from empty to filled
      // needs a wake-up.
      const bool was_empty = transfer->pending.empty();
      transfer->pending.insert(transfer->pending.end(), chunk.begin(), chunk.end());
      if (was_empty) transfer->changed.notify_all();
      return true;
    };
    const http::HttpExchange exchange = http::http_exchange(*http_request, handlers);
    // The headers may carry the bearer token and the body the refresh token, so both are
    // overwritten once the exchange no longer needs them.
    for (auto& header : http_request->headers) auth::wipe_secret_text(header);
    auth::wipe_secret_text(http_request->body);
    std::lock_guard lock(transfer->mutex);
    // Set before `finished` and under the same lock, so a reader that sees `finished` also sees
    // the final outcome.
    transfer->outcome = exchange.outcome;
    transfer->finished = true;
    transfer->changed.notify_all();
  });
  std::unique_lock lock(transfer->mutex);
  // Waiting for `finished` as well is essential: an exchange that fails before any head never sets
  // head_ready, and the caller would wait forever.
  transfer->changed.wait(lock, [&] { return transfer->head_ready || transfer->finished; });
  if (!transfer->head_ready) return std::unexpected(std::monostate{});
  lock.unlock();
  return AiResponse(std::move(transfer));
}

namespace {

// The announced length when the reply has a valid Content-Length (saturating).
std::optional<std::uint64_t> announced_length(const AiResponse& response) {
  auto announced = response.header("content-length");
  if (!announced || announced->empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : *announced) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    length = length > (std::numeric_limits<std::uint64_t>::max() - d) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                            : length * 10 + d;
  }
  return length;
}

}  // namespace

std::expected<std::uint64_t, std::string> stream_ai_response_body(
    AiResponse& response, std::uint64_t limit, const std::function<void(std::span<const std::uint8_t>)>& consume) {
  auto& t = *response.transfer_;
  // An announced length above the limit fails before the body is claimed, so none of it is
  // consumed, and dropping the response then ends the waiting transfer.
  if (auto length = announced_length(response); length && *length > limit) return fail(kResponseTooLarge);
  std::unique_lock lock(t.mutex);
  if (t.reading) return fail(kNetwork);  // the body was read already
  // The limit must be in place before `reading` lets on_chunk go on. Both change under the lock
  // the chunk handler waits with.
  t.limit = limit;
  t.reading = true;
  t.changed.notify_all();
  // The transfer fills `pending` while this thread consumes what it took before.
  std::vector<std::uint8_t> taken;
  for (;;) {
    t.changed.wait(lock, [&] { return !t.pending.empty() || t.finished; });
    if (t.pending.empty()) break;  // finished, and everything consumed
    // The swap hands the transfer an empty buffer and takes the filled one. As `taken` is cleared
    // after use, the two vectors trade places and keep their storage.
    taken.swap(t.pending);
    t.changed.notify_all();
    // `consume` runs without the lock, so a slow consumer does not keep the transfer from adding
    // to `pending`.
    lock.unlock();
    consume(taken);
    taken.clear();
    lock.lock();
  }
  // Tested before the outcome, so that a chunk refused for its size is answered as too large,
  // whatever outcome the stopped exchange reports.
  if (t.too_large) return fail(kResponseTooLarge);
  if (t.outcome != http::HttpOutcome::complete) return fail(kNetwork);
  return t.received;
}

std::expected<std::vector<std::uint8_t>, std::string> read_ai_response_body(AiResponse& response,
                                                                           std::uint64_t limit) {
  std::vector<std::uint8_t> buffer;
  // Memory is reserved only for an announcement within the limit. It is a hint, and the buffer
  // grows as needed when no length was given.
  if (auto length = announced_length(response); length && *length <= limit) {
    buffer.reserve(static_cast<std::size_t>(*length));
  }
  auto read = stream_ai_response_body(response, limit, [&](std::span<const std::uint8_t> piece) {
    buffer.insert(buffer.end(), piece.begin(), piece.end());
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return buffer;
}

std::expected<json::Value, std::string> read_ai_credit_response(AiResponse& response, std::string_view path) {
  const std::uint16_t status = response.status();
  auto body = read_ai_response_body(response, kJsonReplyLimit);
  // A body that cannot be read takes precedence over the status: a 500 whose body exceeds the
  // limit is reported as too large, with 500 in the log.
  if (!body) return std::unexpected(map_ai_service_error(path, status, std::move(body.error())));
  // The one reader of the code base, with its nesting limit: a reply nested deeper is no JSON
  // taken here (passed on to the page, it would be written out one recursion per level).
  auto read = json::parse(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  const bool parses = read.has_value();
  json::Value parsed = parses ? std::move(*read) : json::Value();
  if (status >= 200 && status <= 299) {
    // A success status with an empty or malformed body is still a failure, since callers expect a
    // JSON value.
    if (!parses) return std::unexpected(map_ai_service_error(path, status, std::string(kInvalidResponse)));
    return parsed;
  }
  std::string code;
  if (parses && parsed.is_object()) {
    // The first key holding a string wins, even if its text is unusable.
    // {"error":{},"code":"RATE_LIMITED"} gives RATE_LIMITED, but {"error":"bad
    // input","code":"RATE_LIMITED"} stops at "bad input" and falls back to the name for the
    // status.
    for (const char* key : {"error", "code", "errorCode"}) {
      auto it = parsed.find(key);
      if (it != parsed.end() && it->is_string()) {
        code = it->get<std::string>();
        break;
      }
    }
  }
  if (!is_service_code(code)) code = status_code_name(status, path);
  // Catches the case where the service itself sent NOT_FOUND for a fixed endpoint. More specific
  // codes such as JOB_NOT_FOUND pass unchanged.
  if (code == "NOT_FOUND" && is_managed_ai_path(path)) code = "SERVICE_UNAVAILABLE";
  return std::unexpected(map_ai_service_error(path, status, "AI_CREDITS_" + code));
}

std::expected<std::string, std::string> fetch_ai_session(const AiCreditServices& services,
                                                         std::string_view base_url,
                                                         std::string_view expected_account_id,
                                                         const AiHttpClient& client) {
  auto saved = services.load_refresh_token();
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return fail(kAuthRequired);
  std::string refresh_token = std::move(**saved);
  // Wipes the local refresh token on each way out, including the early returns below.
  struct Wiped {
    std::string& text;
    ~Wiped() { auth::wipe_secret_text(text); }
  } wiped{refresh_token};
  // Ties the cached session to the sign-in it came from: once another refresh token is saved, the
  // digests differ and the cache is not used.
  const Sha256Digest digest = sha256_of(refresh_token);

  // Held through the whole exchange, so callers arriving together do not each request a session;
  // the later ones wait and find the cache filled.
  std::lock_guard lock(services.session.mutex);
  auto& cached = services.session.cached;
  const std::int64_t now = services.now();
  // The first comparison keeps the subtraction positive. With now at 1000, an expiry of 1030
  // leaves exactly 30 seconds and is not reused, while 1031 is.
  if (cached && cached->expires_at > now && cached->expires_at - now > kSessionReuseMarginSecs &&
      cached->refresh_token_digest == digest) {
    // A valid session of another account is an error, not a reason to fetch again, and the cache
    // keeps it.
    if (cached->account_id.empty() || cached->account_id != expected_account_id) return fail(kAccountChanged);
    return cached->access_token;
  }
  // The old entry goes before the exchange, so a failure further down leaves the cache empty, not
  // stale.
  if (cached) auth::wipe_secret_text(cached->access_token);
  cached.reset();

  auto url = resolve_managed_ai_url(base_url, kAiSessionPath);
  if (!url) return std::unexpected(std::move(url.error()));
  AiRequest request{.method = "POST",
                    .url = std::move(*url),
                    .headers = {"Content-Type: application/json"},
                    .body = json::Value{{"refreshToken", refresh_token}}.dump(),
                    .has_body = true};
  auto response = start_ai_exchange(client, std::move(request));
  // Status 0 in the log stands for a request that got no response head.
  if (!response) return std::unexpected(map_ai_service_error(kAiSessionPath, 0, std::string(kNetwork)));
  auto value = read_ai_credit_response(*response, kAiSessionPath);
  if (!value) return std::unexpected(std::move(value.error()));
  auto session = read_session_response(*value);
  if (value->is_object()) {
    if (auto it = value->find("accessToken"); it != value->end() && it->is_string()) {
      auth::wipe_secret_text(it->get_ref<std::string&>());
    }
  }
  if (!session) return fail(kInvalidResponse);
  // Compared with the time taken before the exchange. A session with 30 seconds or less to live is
  // still returned and cached, but the next call will not reuse it.
  if (session->access_token.empty() || session->expires_at <= now) return fail(kAuthRequired);
  if (session->account_id.empty() || session->account_id != expected_account_id) {
    auth::wipe_secret_text(session->access_token);
    return fail(kAccountChanged);
  }
  // The cache takes its own copy of the token, because the other is moved out to the caller, who
  // wipes it after use.
  cached = CachedAiSession{session->access_token, digest, session->account_id, session->expires_at};
  return std::move(session->access_token);
}

std::expected<AiResponse, std::string> send_managed_ai_request(const AiCreditServices& services,
                                                               const AiHttpClient& client,
                                                               std::string_view method, std::string_view path,
                                                               const std::optional<json::Value>& body,
                                                               std::string_view expected_account_id) {
  // Taken before the session lock inside fetch_ai_session and held until this function returns.
  // Taking the two in the opposite order elsewhere could deadlock.
  auto gate = services.gate.lock_exclusive();
  auto base_url = services.backend_base_url();
  if (!base_url) return std::unexpected(std::move(base_url.error()));
  auto token = fetch_ai_session(services, *base_url, expected_account_id, client);
  if (!token) return std::unexpected(std::move(token.error()));
  struct Wiped {
    std::string& text;
    ~Wiped() { auth::wipe_secret_text(text); }
  } wiped{*token};
  auto url = resolve_managed_ai_url(*base_url, path);
  if (!url) return std::unexpected(std::move(url.error()));
  // A line break in the token would split the Authorization header in two, so such a token is
  // reported as a network failure and nothing is sent.
  if (!is_ai_header_value(*token)) return std::unexpected(map_ai_service_error(path, 0, std::string(kNetwork)));
  AiRequest request{.method = std::string(method), .url = std::move(*url), .headers = {}, .body = {}, .has_body = false};
  request.headers.push_back("Authorization: Bearer " + *token);
  if (body) {
    request.body = body->dump();
    request.has_body = true;
    request.headers.emplace_back("Content-Type: application/json");
  }
  auto response = start_ai_exchange(client, std::move(request));
  if (!response) return std::unexpected(map_ai_service_error(path, 0, std::string(kNetwork)));
  // clear() locks the session mutex, which is free again because fetch_ai_session released it on
  // return. The 401 reply itself still goes to the caller; the request is not repeated here, but
  // the next call fetches a new session.
  if (response->status() == 401) services.session.clear();
  return std::move(*response);
}

std::expected<AiResponse, std::string> dispatch_managed_ai_request(const AiCreditServices& services,
                                                                   std::string_view method, std::string_view path,
                                                                   const std::optional<json::Value>& body,
                                                                   std::string_view expected_account_id) {
  // The client may end with this call while the body is still arriving, because start_ai_exchange
  // copies the timeout into the request.
  auto client = command_ai_http_client(services, kStandardTimeoutSecs);
  if (!client) return std::unexpected(std::move(client.error()));
  return send_managed_ai_request(services, *client, method, path, body, expected_account_id);
}

}  // namespace quorvane::commands::ai_credits
