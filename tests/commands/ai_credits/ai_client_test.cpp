/*
 * Checks the client of the managed AI service against a scripted fake server: how a base URL and a
 * path become one URL, how a refresh token is exchanged for a cached session, and how replies turn
 * into AI_CREDITS codes. The fixture cases script an answer, call the client, then look at the
 * result, the requests the fake recorded and the cached session. They steer the client through the
 * fixture's now, base_url, timeout and session, which must be set before the call they are meant
 * for. The fake's counts run on through a whole case, so several checks compare with a count taken
 * earlier.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "commands/ai_credits/ai_commands.h"
#include "commands/ai_credits/ai_fixture.h"
#include "support/log_capture.h"

namespace quorvane::testing {
namespace {

TEST(AiUrlRules, BaseAndPathTable) {
  struct Case {
    std::string base, path;
    std::string expected;  // "" for AI_CREDITS_ENDPOINT
  };
  const Case cases[] = {
      {"https://api.example.com", "/v1/ai/wallet", "https://api.example.com/v1/ai/wallet"},
      {"http://localhost:8080", "/v1/ai/wallet", "http://localhost:8080/v1/ai/wallet"},
      {"http://127.0.0.1:1", "/x", "http://127.0.0.1:1/x"},
      {"http://[::1]:65535", "/x", "http://[::1]:65535/x"},
      {"http://LOCALHOST", "/x", "http://localhost/x"},
      {"http://api.example.com", "/x", ""},
      {"http://127.0.0.2", "/x", ""},
      {"http://localhost.example.com", "/x", ""},
      {"ftp://localhost", "/x", ""},
      {"https://user@api.example.com", "/x", ""},
      {"https://:pw@api.example.com", "/x", ""},
      {"https://api.example.com?", "/x", ""},
      {"https://api.example.com#", "/x", ""},
      {"https://api.example.com/#f", "/x", ""},
      {"not a url", "/x", ""},
      {"https://api.example.com", "//x", ""},
      {"https://api.example.com", "/a?b", ""},
      {"https://api.example.com", "/a#b", ""},
      {"https://api.example.com", "/a%20", ""},
      {"https://api.example.com", "/a\\b", ""},
      {"https://api.example.com", "", ""},
      {"https://api.example.com", "x", ""},
      {"https://api.example.com", "/", "https://api.example.com/"},
      {"https://h/api/", "/v1/ai/wallet", "https://h/v1/ai/wallet"},
      {"https://h/api/", "/a/../b", "https://h/b"},
  };
  for (const auto& c : cases) {
    auto url = ai::resolve_managed_ai_url(c.base, c.path);
    if (c.expected.empty()) {
      // The streamed text is evaluated only when the assertion fails, that is when url holds a
      // value, so *url is valid there.
      ASSERT_FALSE(url) << c.base << " " << c.path << " gave " << *url;
      EXPECT_EQ(url.error(), "AI_CREDITS_ENDPOINT");
    } else {
      ASSERT_TRUE(url) << c.base << " " << c.path;
      EXPECT_EQ(*url, c.expected);
    }
  }
}

// Job, asset and checkout ids are replaced by ":id", and a path that fits no known shape becomes
// "unknown" instead of being copied into the log. "/v1/ai/billing/checkoutsX" shows that a common
// prefix is not enough: the slash before the id must be there.
TEST(AiLogEndpoint, IdsNeverReachTheLog) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v1/ai/wallet", "/v1/ai/wallet"},
      {"/desktop/auth/ai-session", "/desktop/auth/ai-session"},
      {"/v1/ai/assets/abc/content", "/v1/ai/assets/:id/content"},
      {"/v1/ai/jobs/abc/cancel", "/v1/ai/jobs/:id/cancel"},
      {"/v1/ai/jobs/abc", "/v1/ai/jobs/:id"},
      {"/v1/ai/billing/checkouts/c1", "/v1/ai/billing/checkouts/:id"},
      {"/v1/ai/billing/checkoutsX", "unknown"},
      {"/elsewhere", "unknown"},
  };
  for (const auto& [path, endpoint] : cases) EXPECT_EQ(ai::ai_log_endpoint(path), endpoint) << path;
  // This predicate is narrower than the log naming: "/v1/ai/jobs/abc" has an endpoint name above
  // but is no managed path here, and a trailing slash already breaks the match.
  EXPECT_TRUE(ai::is_managed_ai_path("/v1/ai/billing/checkouts"));
  EXPECT_FALSE(ai::is_managed_ai_path("/v1/ai/billing/checkouts/"));
  EXPECT_FALSE(ai::is_managed_ai_path("/v1/ai/jobs/abc"));
}

using AiSessions = AiServiceTest;

// A cached session is reused while it has more than 30 seconds left. Both sessions are fetched ten
// seconds early, with 40 and 41 seconds to run; at kAiTestNow they have 30 and 31 left, so the
// first needs a second exchange and the second does not. The session from that second exchange is
// accepted with its 30 seconds, so the margin applies to reuse and not to a fresh answer.
TEST_F(AiSessions, ThirtySecondsAheadIsNotReusedThirtyOneIs) {
  for (std::int64_t ahead : {30, 31}) {
    // Without this the session of the first round, which has 40 seconds left once the clock is set
    // back, would be reused by the first fetch of the second round.
    session.clear();
    fake.script_session("acct-1", "tok", kAiTestNow + ahead);
    const std::size_t before = fake.count("/desktop/auth/ai-session");
    auto client = ai::build_ai_http_client(30);
    ASSERT_TRUE(client);
    now = kAiTestNow - 10;  // the fresh session is valid when fetched
    ASSERT_TRUE(ai::fetch_ai_session(services, base_url, "acct-1", *client));
    now = kAiTestNow;
    auto again = ai::fetch_ai_session(services, base_url, "acct-1", *client);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(fake.count("/desktop/auth/ai-session") - before, ahead == 30 ? 2u : 1u) << ahead;
  }
}

TEST_F(AiSessions, ExchangeBodyAndRefusals) {
  auto client = ai::build_ai_http_client(30);
  ASSERT_TRUE(client);
  // A session whose expiry is not after the current time is refused and must not enter the cache.
  fake.script_session("acct-1", "tok", kAiTestNow);
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).error(), "AI_CREDITS_AUTH_REQUIRED");
  EXPECT_FALSE(session.has_cached_session());
  auto sent = fake.requests().back();
  EXPECT_EQ(sent.method, "POST");
  // The refresh token travels in the JSON body alone; the exchange has no access token yet and so
  // sends no Authorization header.
  EXPECT_EQ(json::Value::parse(sent.body), json::Value({{"refreshToken", "refresh-token-1"}}));
  EXPECT_FALSE(sent.has_header("Authorization"));
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  // The reply names another account than the caller asked for. Caching it would let later calls
  // run under the wrong account.
  fake.script_session("acct-2", "tok", kAiTestNow + 600);
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).error(), "AI_CREDITS_ACCOUNT_CHANGED");
  EXPECT_FALSE(session.has_cached_session());

  // 1.9e9 is a whole number in value but written as a floating-point one, and expiresAt must be a
  // JSON integer.
  fake.script("/desktop/auth/ai-session", {.status = 200, .body = R"({"accountId":"acct-1","accessToken":"t","expiresAt":1.9e9})"});
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).error(), "AI_CREDITS_INVALID_RESPONSE");
  // The same three fields are also accepted as an array, in the order account, token, expiry.
  fake.script("/desktop/auth/ai-session", {.status = 200, .body = "[\"acct-1\",\"arr-token\",1900000600]"});
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).value(), "arr-token");
  // A cached entry of another account stays for that account.
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-9", *client).error(), "AI_CREDITS_ACCOUNT_CHANGED");
  // The failed call for acct-9 did make an exchange, since the fake answered for acct-1, yet it
  // left the entry in place. The next call for acct-1 therefore gets "arr-token" without raising
  // the count.
  EXPECT_TRUE(session.has_cached_session());
  const std::size_t exchanges = fake.count("/desktop/auth/ai-session");
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).value(), "arr-token");
  EXPECT_EQ(fake.count("/desktop/auth/ai-session"), exchanges);
  // A new saved refresh token forces a new exchange.
  set_token("refresh-token-2");
  // The cached entry still fits the account and its expiry, so the changed refresh token is the
  // one thing that can cause the exchange counted below.
  fake.script_session("acct-1", "second", kAiTestNow + 600);
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).value(), "second");
  EXPECT_EQ(fake.count("/desktop/auth/ai-session"), exchanges + 1);
  // A 401 to the exchange itself.
  session.clear();
  fake.script("/desktop/auth/ai-session", {.status = 401, .body = ""});
  EXPECT_EQ(ai::fetch_ai_session(services, base_url, "acct-1", *client).error(), "AI_CREDITS_AUTH_REQUIRED");
  EXPECT_FALSE(session.has_cached_session());
}

// The lookup of the saved token comes before the exchange, so a signed-out user causes no traffic
// at all, not even a request for a session.
TEST_F(AiSessions, NoSavedTokenSendsNothing) {
  set_token(std::nullopt);
  auto answer = ai::dispatch_managed_ai_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "AI_CREDITS_AUTH_REQUIRED");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AiSessions, StoreAndBaseUrlErrorsPassThrough) {
  services.load_refresh_token = [] { return commands::auth::AuthToken(std::unexpected("AUTH_STORAGE:locked")); };
  EXPECT_EQ(ai::dispatch_managed_ai_request(services, "GET", "/v1/ai/wallet", std::nullopt, "a").error(),
            "AUTH_STORAGE:locked");
  // The token store set above still fails, yet the answer is now the base URL's error: the base
  // URL is read first, and the first failure ends the call with its text unchanged.
  services.backend_base_url = [] { return std::expected<std::string, std::string>(std::unexpected("AUTH_UNCONFIGURED:x")); };
  EXPECT_EQ(ai::dispatch_managed_ai_request(services, "GET", "/v1/ai/wallet", std::nullopt, "a").error(),
            "AUTH_UNCONFIGURED:x");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AiSessions, NonLoopbackHttpIsRefusedBeforeAnyConnection) {
  // The expected code is the one of the URL check, so the refusal cannot be a failed name lookup
  // or connection, which would carry a different code.
  base_url = "http://example.invalid:" + std::to_string(fake.port());
  EXPECT_EQ(ai::dispatch_managed_ai_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1").error(),
            "AI_CREDITS_ENDPOINT");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AiSessions, A401EmptiesTheCacheAndTheNextCallExchangesAgain) {
  fake.script("/v1/ai/wallet", {.status = 401, .body = "{}"});
  EXPECT_EQ(ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1").error(),
            "AI_CREDITS_AUTH_REQUIRED");
  EXPECT_FALSE(session.has_cached_session());
  fake.script("/v1/ai/wallet", {.status = 200, .body = R"({"balance":5})"});
  EXPECT_EQ(ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1").value()["balance"], 5);
  // One exchange for each of the two calls: the 401 empties the cache but the failed call does not
  // retry by itself. A retry with a new session would make the count 3.
  EXPECT_EQ(fake.count("/desktop/auth/ai-session"), 2u);
  EXPECT_TRUE(session.has_cached_session());
  // The managed request carries the bearer token and no header of the client's own.
  const auto sent = fake.requests().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer access-token-1");
  EXPECT_FALSE(sent.has_header("User-Agent"));
  EXPECT_FALSE(sent.has_header("Expect"));
  // The request had no body, so it must not announce a content type.
  EXPECT_FALSE(sent.has_header("Content-Type"));
}

using AiReplyMapping = AiServiceTest;

TEST_F(AiReplyMapping, StatusAndBodyCodes) {
  // The caller and the log may get different codes, hence the two fields. "Job_Busy_1" goes back
  // to the caller as AI_CREDITS_Job_Busy_1, while the log gets the general
  // AI_CREDITS_REQUEST_FAILED.
  struct Case {
    std::string path;
    AiFakeAnswer answer;
    std::string expected;
    std::string logged_endpoint;
    std::string logged_code;
  };
  // With the two quotes added in the table the body is 2,097,153 bytes, one over the 2 MiB cap;
  // the one below is 2,097,152 with its quotes and just fits.
  const std::string big(2097153 - 2, 'x');
  const std::string exact = "\"" + std::string(2097152 - 2, 'x') + "\"";
  // A 404 means a missing item when the path holds an id, but an unavailable service on a fixed
  // path. An "error" that is no string is passed over in favour of "code", whereas a string that
  // is no valid code, "NO SPACE", ends the search with the general code. The 503 outranks the code
  // in its body.
  std::vector<Case> cases = {
      {"/v1/ai/wallet", {.status = 404, .body = ""}, "AI_CREDITS_SERVICE_UNAVAILABLE", "/v1/ai/wallet",
       "AI_CREDITS_SERVICE_UNAVAILABLE"},
      {"/v1/ai/jobs/abc", {.status = 404, .body = ""}, "AI_CREDITS_NOT_FOUND", "/v1/ai/jobs/:id",
       "AI_CREDITS_NOT_FOUND"},
      {"/v1/ai/wallet", {.status = 402, .body = R"({"error":"INSUFFICIENT_CREDITS"})"},
       "AI_CREDITS_INSUFFICIENT_CREDITS", "/v1/ai/wallet", "AI_CREDITS_INSUFFICIENT_CREDITS"},
      {"/v1/ai/wallet", {.status = 402, .body = R"({"error":{"x":1},"code":"WALLET_SUSPENDED"})"},
       "AI_CREDITS_WALLET_SUSPENDED", "/v1/ai/wallet", "AI_CREDITS_WALLET_SUSPENDED"},
      {"/v1/ai/wallet", {.status = 402, .body = R"({"error":"NO SPACE","code":"WALLET_SUSPENDED"})"},
       "AI_CREDITS_REQUEST_FAILED", "/v1/ai/wallet", "AI_CREDITS_REQUEST_FAILED"},
      {"/v1/ai/ledger", {.status = 503, .body = R"({"errorCode":"NOT_FOUND"})"},
       "AI_CREDITS_SERVICE_UNAVAILABLE", "/v1/ai/ledger", "AI_CREDITS_SERVICE_UNAVAILABLE"},
      {"/v1/ai/wallet", {.status = 429, .body = "not json"}, "AI_CREDITS_RATE_LIMITED", "/v1/ai/wallet",
       "AI_CREDITS_RATE_LIMITED"},
      {"/v1/ai/wallet", {.status = 302, .body = "", .location = "/v1/ai/ledger"}, "AI_CREDITS_REQUEST_FAILED",
       "/v1/ai/wallet", "AI_CREDITS_REQUEST_FAILED"},
      {"/v1/ai/wallet", {.status = 200, .body = ""}, "AI_CREDITS_INVALID_RESPONSE", "/v1/ai/wallet",
       "AI_CREDITS_INVALID_RESPONSE"},
      {"/v1/ai/wallet", {.status = 200, .body = "{nope"}, "AI_CREDITS_INVALID_RESPONSE", "/v1/ai/wallet",
       "AI_CREDITS_INVALID_RESPONSE"},
      {"/v1/ai/wallet", {.status = 200, .body = "\"" + big + "\""}, "AI_CREDITS_RESPONSE_TOO_LARGE",
       "/v1/ai/wallet", "AI_CREDITS_RESPONSE_TOO_LARGE"},
      {"/v1/ai/wallet", {.status = 200, .body = "\"" + big + "\"", .chunked = true},
       "AI_CREDITS_RESPONSE_TOO_LARGE", "/v1/ai/wallet", "AI_CREDITS_RESPONSE_TOO_LARGE"},
      {"/v1/ai/jobs", {.status = 409, .body = R"({"code":"Job_Busy_1"})"}, "AI_CREDITS_Job_Busy_1",
       "/v1/ai/jobs", "AI_CREDITS_REQUEST_FAILED"},
      {"/v1/ai/billing/checkouts/c-1", {.status = 410, .body = R"({"error":"ASSET_EXPIRED"})"},
       "AI_CREDITS_ASSET_EXPIRED", "/v1/ai/billing/checkouts/:id", "AI_CREDITS_ASSET_EXPIRED"},
  };
  for (auto& c : cases) {
    fake.script(c.path, c.answer);
    // A new capture for each case, so that exactly one event can be demanded of each failure.
    test_support::LogCapture logs;
    auto answer = ai::ai_credit_request(services, "GET", c.path, std::nullopt, "acct-1");
    ASSERT_FALSE(answer) << c.path << " " << c.answer.status;
    EXPECT_EQ(answer.error(), c.expected) << c.path << " " << c.answer.status;
    auto events = logs.with_message("managed AI request failed");
    ASSERT_EQ(events.size(), 1u) << c.expected;
    EXPECT_EQ(events[0].target, "quorvane::ai_credits");
    EXPECT_EQ(events[0].level, logging::Level::warn);
    EXPECT_EQ(events[0].field("endpoint"), c.logged_endpoint);
    EXPECT_EQ(events[0].field("status"), std::to_string(c.answer.status));
    EXPECT_EQ(events[0].field("code"), c.logged_code);
  }
  // The one request is the 503 row's own; following the 302 would make it two.
  EXPECT_EQ(fake.count("/v1/ai/ledger"), 1u);  // the redirect was not followed
  // A body of exactly 2 MiB is read, announced or chunked.
  for (bool chunked : {false, true}) {
    // A chunked reply announces no length, so there the cap has to be kept by counting the bytes
    // as they arrive.
    fake.script("/v1/ai/wallet", {.status = 200, .body = exact, .chunked = chunked});
    auto answer = ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->get<std::string>().size(), 2097150u);
  }
}

// A reply nested deeper than the reader's limit fits in the 2 MiB cap but is no JSON the client
// takes: handed on, writing it out for the page would recurse once per level.
TEST_F(AiReplyMapping, NestingBeyondTheReaderLimitIsNoJson) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  fake.script("/v1/ai/wallet", {.status = 200, .body = nested(127)});
  auto shallow = ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1");
  ASSERT_TRUE(shallow) << shallow.error();
  EXPECT_TRUE(shallow->is_array());
  // 127 levels still parse and 128 do not. A million levels take 2,000,000 bytes, which is under
  // the 2 MiB cap, so the refusal comes from the depth and not from the size.
  for (std::size_t depth : {std::size_t{128}, std::size_t{1'000'000}}) {
    fake.script("/v1/ai/wallet", {.status = 200, .body = nested(depth)});
    auto deep = ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1");
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error(), "AI_CREDITS_INVALID_RESPONSE") << depth;
  }
  // An error reply so nested names no code: the code comes from its status.
  fake.script("/v1/ai/wallet", {.status = 402, .body = "{\"error\":\"WALLET_SUSPENDED\",\"x\":" + nested(200) + "}"});
  EXPECT_EQ(ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1").error(),
            "AI_CREDITS_REQUEST_FAILED");
}

TEST_F(AiReplyMapping, AStallEndsAtTheTotalTimeout) {
  timeout = std::chrono::milliseconds(300);
  fake.script("/v1/ai/wallet", {.stall = true});
  test_support::LogCapture logs;
  EXPECT_EQ(ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1").error(),
            "AI_CREDITS_NETWORK");
  auto events = logs.with_message("managed AI request failed");
  ASSERT_EQ(events.size(), 1u);
  // No reply arrived, so the log carries 0 in place of an HTTP status.
  EXPECT_EQ(events[0].field("status"), "0");
  EXPECT_EQ(events[0].field("code"), "AI_CREDITS_NETWORK");
}

TEST(AiServiceErrorLog, ReturnsTheCodeUnchanged) {
  test_support::LogCapture logs;
  // The code has the usual prefix and capitals but is not one the log knows, so the event gets the
  // general code while the caller still gets the specific one.
  EXPECT_EQ(ai::map_ai_service_error("/v1/ai/wallet", 418, "AI_CREDITS_TEAPOT"), "AI_CREDITS_TEAPOT");
  EXPECT_EQ(logs.with_message("managed AI request failed").at(0).field("code"), "AI_CREDITS_REQUEST_FAILED");
}

}  // namespace
}  // namespace quorvane::testing
