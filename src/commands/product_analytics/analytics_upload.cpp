/*
 * Makes one upload attempt in a single blocking pass and reduces what happens to acknowledged,
 * failed or interrupted. The order of the steps matters: the saved token is matched to the batch
 * before a body is built, and the batch's currency and the address are checked before anything is
 * sent. The reply handlers share local flags with the code after the exchange, which decides the
 * outcome from them.
 */
#include "commands/product_analytics/analytics_upload.h"

#include <algorithm>

#include "commands/auth/backend_client.h"
#include "commands/http/http_transfer.h"

namespace quorvane::commands::product_analytics {

namespace {

pa::UploadOutcome failure(std::optional<std::chrono::seconds> retry = std::nullopt) {
  pa::UploadOutcome out;
  out.kind = pa::UploadOutcome::Kind::failed;
  out.retry_delay = retry;
  return out;
}

pa::UploadOutcome interrupted() {
  pa::UploadOutcome out;
  out.kind = pa::UploadOutcome::Kind::interrupted;
  return out;
}

// Visible ASCII, spaces and tabs only; anything else reads as no header.
bool plain_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The token travels in the body of a signed-in batch only.
bool identity_matches(const pa::UploadBatch& batch, const std::optional<std::string>& token) {
  // A batch without an account needs nobody signed in and no digest. A batch with one needs a
  // token whose SHA-256 equals the batch's digest, so a sign-out or a changed token since then
  // refuses it.
  if (!batch.account_hint) return !token && !batch.credential_digest;
  return token && batch.credential_digest && pa::sha256_digest(*token) == *batch.credential_digest;
}

}  // namespace

pa::UploadOutcome upload_analytics_batch(pa::ProductAnalyticsState& state, const pa::UploadBatch& batch,
                                         const AnalyticsUploadServices& services,
                                         const std::atomic<bool>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  // Without a reader the attempt fails like an unreadable sign-in. It must not pass for "nobody
  // signed in", which is a successful read that holds no token.
  auth::AuthToken saved = services.read_saved_sign_in ? services.read_saved_sign_in()
                                                      : auth::AuthToken(std::unexpected(std::string()));
  if (!saved) return failure();
  std::optional<std::string> token = std::move(*saved);
  const auth::SecretWipe wipe_token(token);
  if (stopped()) return interrupted();
  if (!identity_matches(batch, token)) return failure();
  if (!batch.account_hint) token.reset();

  std::vector<std::string> sent;
  auto body = pa::upload_body(batch.events, token, sent);
  if (!body) return failure();
  const auth::SecretWipe wipe_body(*body);
  // Checked after the body is built, so a batch that went out of date in the meantime fails before
  // any network step.
  if (!pa::upload_still_current(state, batch, token)) return failure();

  auto base = auth::auth_backend_base_url(services.policy);
  if (!base) return failure();
  auto url = auth::validate_auth_backend_url(*base, pa::kProductEventsPath, services.policy);
  if (!url) return failure();
  // A request that carries the refresh token never goes over plain http.
  if (token && !url->starts_with("https://")) return failure();

  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.body = *body;
  request.headers = {"Content-Type: application/json", "Accept:", "Expect:"};
  request.connect_timeout = services.connect_timeout;
  request.total_timeout = services.total_timeout;
  // Plain http is left open only for a batch without a token, and only when the policy permits
  // loopback http.
  request.protocols = token || !services.policy.loopback_http ? "https" : "http,https";
  request.connection.loopback_hosts = {"localhost", "127.0.0.1", "[::1]", "::1"};
  if (services.policy.extra_ca_bundle) request.connection.ca_file = services.policy.extra_ca_bundle->string();
  request.cancel = stop;

  std::string reply;
  bool too_large = false;
  bool success_status = false;
  http::HttpHandlers handlers;
  handlers.on_head = [&](const http::HttpHead& head) {
    success_status = head.status >= 200 && head.status <= 299;
    return success_status;  // the body of a failure is not read
  };
  handlers.on_chunk = [&](std::span<const char> chunk) {
    // `reply` never grows past the limit, so the subtraction cannot wrap. With 100 bytes left, a
    // chunk of 100 is kept and one of 101 ends the transfer.
    if (chunk.size() > pa::kMaxAcknowledgementBytes - reply.size()) {
      too_large = true;
      return false;
    }
    reply.append(chunk.data(), chunk.size());
    return true;
  };
  const http::HttpExchange exchange = http::http_exchange(request, handlers);
  // This is a separate copy of the body that `wipe_body` does not cover, so it is wiped on its own
  // once the exchange is over.
  auth::wipe_secret_text(request.body);
  // Comes first so that a raised stop wins even over a complete reply.
  if (exchange.outcome == http::HttpOutcome::cancelled || stopped()) return interrupted();
  if (exchange.outcome == http::HttpOutcome::no_head) return failure();
  // Tested before completeness, because on_head itself ends an exchange with a failure status
  // early and the retry delay would otherwise be lost.
  if (!success_status) {
    std::optional<std::chrono::seconds> retry;
    // Retry-After may hold a date instead of a number of seconds, so the parser is also given the
    // current time.
    if (auto value = exchange.head.header("retry-after"); value && plain_header_text(*value)) {
      retry = pa::parse_retry_after(*value, services.now());
    }
    return failure(retry);
  }
  if (too_large || exchange.outcome != http::HttpOutcome::complete || reply.empty()) return failure();
  auto ack = pa::parse_acknowledgements(reply);
  if (!ack) return failure();
  pa::UploadOutcome out;
  out.kind = pa::UploadOutcome::Kind::acknowledged;
  out.acknowledgements = std::move(*ack);
  // Reports the ids that went into the body, not the whole batch, since the size limit can leave
  // events out.
  out.sent_ids = std::move(sent);
  return out;
}

}  // namespace quorvane::commands::product_analytics
