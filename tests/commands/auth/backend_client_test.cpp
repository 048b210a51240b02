// The account requests against a loopback HTTPS fake of the backend: what is sent, how every
// answer and every missing answer becomes an "AUTH_" text, and the redirects not followed.
#include "commands/auth/backend_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace quorvane::commands::auth {
namespace {

using testing::FakeAnswer;
using testing::FakeBackend;

// One member is enough here: the tests need to tell a body the reader accepts from one it refuses.
struct FlowReply {
  std::string flow_id;
};

// A reader that needs the member "flowId" (a string).
std::expected<FlowReply, std::string> read_flow(std::string_view body) {
  // With the last argument false, a syntax error gives a discarded value instead of an exception,
  // so it can be returned as text like the other failures.
  auto value = json::Value::parse(body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("expected a JSON value"));
  // The order matters: a member may be looked up once the value is known to be an object, and
  // get<std::string> would throw on another type. An empty string is accepted.
  if (!value.is_object() || !value.contains("flowId")) return std::unexpected(std::string("missing field `flowId`"));
  if (!value["flowId"].is_string()) return std::unexpected(std::string("invalid type for `flowId`"));
  return FlowReply{value["flowId"].get<std::string>()};
}

const AuthReplyReader<FlowReply> kReadFlow = read_flow;

class AuthBackendClient : public ::testing::Test {
protected:
  // The certificate is made once for the suite and shared by the fakes, while each test gets its
  // own server. The folder pointer is set before the certificate is checked, so TearDownTestSuite
  // frees it even when that fails.
  static void SetUpTestSuite() {
    certs_ = new testing::TempDir();
    ASSERT_TRUE(testing::make_test_certificate(certs_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(certs_, nullptr);
    // A new fake for each test starts with no recorded requests, so the counts below cover that
    // test alone.
    fake_ = std::make_unique<FakeBackend>(certs_->path());
    ASSERT_TRUE(fake_->listening());
  }

  // The development policy, told by its variable to trust the fake's certificate beside the
  // system's CAs.
  static AuthBackendPolicy trusting_policy() {
    // The path is captured by value, so the function does not depend on this local. Other
    // variables read as unset, which keeps the settings of the machine running the tests out of
    // the policy.
    const std::string bundle = (certs_->path() / "cert.pem").string();
    return development_auth_backend_policy([bundle](std::string_view name) -> std::optional<std::string> {
      if (name == "QUORVANE_BACKEND_CA_BUNDLE") return bundle;
      return std::nullopt;
    });
  }

  // Sends through the real client to this test's fake. The kind is passed apart from the path, so
  // a test can send any kind to one path and show that the kind decides the error code.
  std::expected<FlowReply, std::string> post(const std::string& path, AuthBackendEndpointKind kind,
                                             AuthRequestBody body = {}, AuthHttpOptions options = {}) {
    return post_auth_backend(trusting_policy(), fake_->base_url(), path, std::move(body), kind, kReadFlow,
                             options);
  }

  static testing::TempDir* certs_;
  std::unique_ptr<FakeBackend> fake_;
};

testing::TempDir* AuthBackendClient::certs_ = nullptr;

TEST_F(AuthBackendClient, SendsCompactJsonInTheCallersOrderWithOnlyTheContentType) {
  fake_->script("/desktop/auth/start", {.status = 200, .body = R"({"flowId":"f-1","other":[1]})"});
  // The names are deliberately not in alphabetical order, so a body type that sorts its members
  // would fail the comparison below. The quote and the line break check the escaping.
  auto reply = post("/desktop/auth/start", AuthBackendEndpointKind::General,
                    {{"zeta", "a \"quoted\"\nline"}, {"alpha", 1}, {"mid", nullptr}, {"nested", {{"k", true}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->flow_id, "f-1");
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/desktop/auth/start");
  EXPECT_EQ(request.body, R"({"zeta":"a \"quoted\"\nline","alpha":1,"mid":null,"nested":{"k":true}})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Headers that an HTTP client may add by itself. Those the protocol needs, such as Host and
  // Content-Length, are not listed and may be present.
  for (const char* absent : {"Accept", "Expect", "Authorization", "User-Agent", "Cookie"}) {
    EXPECT_FALSE(request.has_header(absent)) << absent;
  }
}

TEST_F(AuthBackendClient, EveryOtherStatusBecomesItsErrorText) {
  // The text is a code, the status with its reason and, if the trimmed body is not empty, ": " and
  // that body: " no \n" gives "403 Forbidden: no". The kind changes the code for 401 and 403; the
  // other statuses here give AUTH_BACKEND whatever the kind. Trimming covers Unicode spaces such
  // as U+2003 and U+00A0, and a byte that is not UTF-8 becomes U+FFFD.
  struct Case {
    int status;
    std::string body;
    AuthBackendEndpointKind kind;
    std::string expected;
  } cases[] = {
      {401, "", AuthBackendEndpointKind::General, "AUTH_FORBIDDEN:401 Unauthorized"},
      {401, "", AuthBackendEndpointKind::CodeExchange, "AUTH_INVALID_CODE:401 Unauthorized"},
      {401, "", AuthBackendEndpointKind::Refresh, "AUTH_REFRESH_REJECTED:401 Unauthorized"},
      {403, "", AuthBackendEndpointKind::General, "AUTH_FORBIDDEN:403 Forbidden"},
      {403, " no \n", AuthBackendEndpointKind::Refresh, "AUTH_REFRESH_REJECTED:403 Forbidden: no"},
      {500, "  temporarily down\n", AuthBackendEndpointKind::General,
       "AUTH_BACKEND:500 Internal Server Error: temporarily down"},
      {409, "", AuthBackendEndpointKind::CodeExchange, "AUTH_BACKEND:409 Conflict"},
      {599, "", AuthBackendEndpointKind::Refresh, "AUTH_BACKEND:599 <unknown status code>"},
      {502, "\u2003gateway\u00a0", AuthBackendEndpointKind::General, "AUTH_BACKEND:502 Bad Gateway: gateway"},
      {404, "bad \xff byte", AuthBackendEndpointKind::General, "AUTH_BACKEND:404 Not Found: bad \uFFFD byte"},
      // A 3xx answer is not followed: it is an error like any other.
      {308, "", AuthBackendEndpointKind::Refresh, "AUTH_BACKEND:308 Permanent Redirect"},
  };
  for (const auto& c : cases) {
    // Every kind goes to the refresh path, so the differing codes cannot come from the address.
    fake_->script("/desktop/auth/refresh", {.status = c.status, .body = c.body});
    auto reply = post("/desktop/auth/refresh", c.kind);
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error(), c.expected);
  }
  EXPECT_EQ(fake_->requests().size(), std::size(cases));  // never retried
}

TEST_F(AuthBackendClient, ASuccessTheReaderRefusesIsAnInvalidResponse) {
  // Four ways for the reader to refuse: a missing member, an empty body, a body that is not JSON
  // and a member of the wrong type. The size check below asks for some reason after the fixed
  // beginning.
  for (const char* body : {"{}", "", "not json", R"({"flowId":null})"}) {
    fake_->script("/desktop/auth/start", {.status = 200, .body = body});
    auto reply = post("/desktop/auth/start", AuthBackendEndpointKind::General);
    ASSERT_FALSE(reply) << body;
    EXPECT_TRUE(reply.error().starts_with("AUTH_BACKEND:Invalid auth response: ")) << reply.error();
    EXPECT_GT(reply.error().size(), kInvalidAuthResponse.size());
  }
  // Success is not limited to status 200, and white space around the object does no harm. The
  // empty "flowId" passes because the reader checks presence and type, not content.
  fake_->script("/desktop/auth/start", {.status = 201, .body = R"( {"flowId":""} )"});
  EXPECT_TRUE(post("/desktop/auth/start", AuthBackendEndpointKind::General));
}

// An answer body past the limit is cut off there and counts as unreadable: a success is an
// invalid response, any other status keeps only its status line.
TEST_F(AuthBackendClient, AnAnswerPastTheSizeLimitIsUnreadable) {
  // Builds valid JSON of exactly `size` bytes, so size alone can be why it is refused. The head
  // has 23 bytes and the closing quote and brace 2; for 1048576 bytes the padding is 1048551. A
  // size under 25 would wrap the subtraction.
  const auto flow_of_size = [](size_t size) {
    const std::string head = R"({"flowId":"f-1","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  fake_->script("/desktop/auth/start", {.status = 200, .body = flow_of_size(kMaxAuthAnswerBytes)});
  auto at_limit = post("/desktop/auth/start", AuthBackendEndpointKind::General);
  // The error is cut to 200 characters so that a failure does not print a megabyte of padding.
  ASSERT_TRUE(at_limit) << at_limit.error().substr(0, 200);
  EXPECT_EQ(at_limit->flow_id, "f-1");

  struct Case {
    int status;
    AuthBackendEndpointKind kind;
    std::string expected;
  } cases[] = {
      {200, AuthBackendEndpointKind::General,
       "AUTH_BACKEND:Invalid auth response: the answer is larger than 1048576 bytes"},
      {500, AuthBackendEndpointKind::General, "AUTH_BACKEND:500 Internal Server Error"},
      {401, AuthBackendEndpointKind::Refresh, "AUTH_REFRESH_REJECTED:401 Unauthorized"},
  };
  for (const auto& c : cases) {
    // One byte past the limit checks the exact border; 16 MiB checks an answer far beyond it. In
    // the 500 and 401 cases the padding must not turn up in the error text.
    for (size_t size : {kMaxAuthAnswerBytes + 1, size_t{16} << 20}) {
      fake_->script("/desktop/auth/refresh", {.status = c.status, .body = flow_of_size(size)});
      auto reply = post("/desktop/auth/refresh", c.kind);
      ASSERT_FALSE(reply) << c.status << " " << size;
      EXPECT_EQ(reply.error(), c.expected) << size;
    }
  }
}

TEST_F(AuthBackendClient, NoAnswerIsANetworkError) {
  // A fake that takes the request and never answers: the client's own time-out ends it.
  fake_->script("/desktop/auth/complete", {.never = true});
  // One second in place of the default 30 keeps the test short.
  auto reply = post("/desktop/auth/complete", AuthBackendEndpointKind::CodeExchange, {},
                    {.total_timeout = std::chrono::seconds(1), .connect_timeout = std::chrono::seconds(1)});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("AUTH_NETWORK:")) << reply.error();
  // The request did arrive, once: a time-out is not followed by a second attempt, which could
  // repeat an exchange the backend had already carried out.
  EXPECT_EQ(fake_->requests().size(), 1u);

  // A certificate the client does not trust (the system's CAs only): nothing reaches the fake.
  auto untrusted = post_auth_backend(release_auth_backend_policy(""), fake_->base_url(), "/desktop/auth/start",
                                     {{"state", "s"}}, AuthBackendEndpointKind::General, kReadFlow);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("AUTH_NETWORK:")) << untrusted.error();

  // An extra CA bundle that cannot be read trusts nothing more.
  AuthBackendPolicy missing_bundle = trusting_policy();
  // Starts from a policy that works with the fake and changes the bundle path alone, so the
  // failure can come from nothing else.
  missing_bundle.extra_ca_bundle = certs_->path() / "missing.pem";
  auto unreadable = post_auth_backend(missing_bundle, fake_->base_url(), "/desktop/auth/start", {},
                                      AuthBackendEndpointKind::General, kReadFlow);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("AUTH_NETWORK:")) << unreadable.error();

  // Nothing listening.
  auto refused = post_auth_backend(trusting_policy(), "https://127.0.0.1:1", "/desktop/auth/start", {},
                                   AuthBackendEndpointKind::General, kReadFlow);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("AUTH_NETWORK:")) << refused.error();
  // Still the one request from the time-out above: neither attempt with an untrusted certificate
  // delivered anything to the fake.
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(AuthBackendClient, DefaultTimeOuts) {
  // Callers that pass no options, as several tests here do, get these values.
  const AuthHttpOptions defaults;
  EXPECT_EQ(defaults.total_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(10));
}

TEST_F(AuthBackendClient, ARedirectToAnotherAddressIsNotFollowed) {
  // The second server uses the same trusted certificate and would give a valid reply, so a client
  // that followed the redirect would succeed with "stolen". Nothing but the refusal to follow
  // makes this test pass.
  FakeBackend elsewhere(certs_->path());
  elsewhere.script("/desktop/auth/sign-out", {.status = 200, .body = R"({"flowId":"stolen"})"});
  // A 307 asks for the same method and body at the new address, so following it would hand the
  // refresh token in the body to another server.
  fake_->script("/desktop/auth/sign-out",
                {.status = 307, .body = "", .location = elsewhere.base_url() + "/desktop/auth/sign-out"});
  auto reply = post("/desktop/auth/sign-out", AuthBackendEndpointKind::General, {{"refreshToken", "secret-token"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "AUTH_BACKEND:307 Temporary Redirect");
  EXPECT_EQ(fake_->requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(AuthBackendClient, TheReleasePolicyRefusesAnythingButHttps) {
  // Plain http to the fake's own port, and the scheme in capitals: refused before sending.
  const std::string http_base = "http://127.0.0.1:" + std::to_string(fake_->port());
  // The policy and the request get the same base, so a mismatch between them cannot be the cause.
  // Loopback addresses are refused too under this policy, and the scheme must be written in lower
  // case, although URL schemes ignore case in general.
  for (const std::string& base : {std::string("http://127.0.0.1:9"), http_base, std::string("HTTPS://x.test")}) {
    auto reply = post_auth_backend(release_auth_backend_policy(base), base, "/desktop/auth/start", {},
                                   AuthBackendEndpointKind::General, kReadFlow);
    ASSERT_FALSE(reply) << base;
    EXPECT_EQ(reply.error(), "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).");
    // The code with its colon takes 18 characters and the message 56.
    EXPECT_EQ(reply.error().size(), 74u);
  }
  // One of the bases points at this fake's port, so a request sent in spite of the policy would
  // have had somewhere to arrive.
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace quorvane::commands::auth
