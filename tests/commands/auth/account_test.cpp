// The account commands against the loopback HTTPS fake of the backend and, for everything
// that keeps a sign-in, the real Secret Service of tests/support/secret_service_run.sh: the
// browser sign-in bound to this installation with PKCE, the session records, refresh and
// sign-out and their effect on the saved sign-in.
#include "commands/auth/account.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <future>
#include <memory>
#include <thread>

#include "commands/auth/secret_service.h"
#include "commands/auth/session_records.h"
#include "json/nlohmann.h"
#include "platform/secret_store.h"
#include "shell/dispatcher.h"
#include "support/eventually.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace quorvane::commands::auth {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;
using testing::FakeBackend;

// The refresh token sits beside the session, and avatarUrl is left out, so this text also covers
// the case of an absent avatar.
constexpr std::string_view kBundle =
    R"({"session":{"account":{"id":"acct-1","email":"a@x.test","displayName":"Ann"},"signedInAt":"2026-01-02T03:04:05Z"},"refreshToken":"rt-new"})";
// What the commands answer for kBundle: the token is gone and the absent avatarUrl is written as
// null. Tests compare the whole text, so the order of members counts too.
constexpr std::string_view kSessionResult =
    R"({"session":{"account":{"id":"acct-1","email":"a@x.test","displayName":"Ann","avatarUrl":null},"signedInAt":"2026-01-02T03:04:05Z"}})";

// The account stays the same and only the token changes, which lets a test tell successive answers
// apart by their token.
std::string bundle_with_token(std::string_view token) {
  auto doc = nlohmann::ordered_json::parse(kBundle);
  doc["refreshToken"] = token;
  return doc.dump();
}

// The id depends on the identifier alone, so an installation sends the same one every time. The
// completion test expects the first of these values as its instanceId.
TEST(AuthSessionRecords, InstanceIdIsTheUrlNamespaceUuidOfTheIdentifier) {
  EXPECT_EQ(auth_instance_id("com.quorvane.editor"), "2e8cfd65-e06f-5593-a1a0-c74ebbcd4a4f");
  EXPECT_EQ(auth_instance_id("python.org"), "7af94e2b-4dd9-50f0-9c9a-8a48519bdef0");
}

TEST(AuthSessionRecords, NewStatesAreVersionFourUuids) {
  auto a = new_auth_state();
  auto b = new_auth_state();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& s : {*a, *b}) {
    // A UUID text is 32 hex digits and 4 hyphens. Index 14 holds the version digit; index 19 holds
    // the variant, whose top bits 10 leave only 8, 9, a or b.
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
  }
}

// A SHA-256 digest has 32 bytes, which base64url without padding writes as 43 characters.
TEST(AuthSessionRecords, PkceChallengeIsBase64UrlOfSha256) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Unknown members, empty strings and JSON whitespace around the document are accepted. A required
// member that is missing or null is refused, as are a repeated member even with an equal value,
// text after the document, and arrays in place of objects. An avatarUrl may be null or absent.
TEST(AuthSessionRecords, BundleReadingRules) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {std::string(kBundle), true},
      {" \t\r\n" + std::string(kBundle) + "\n ", true},
      {R"({"extra":[1,{"a":null}],"session":{"account":{"id":"i","email":"","displayName":"","avatarUrl":null,"x":1},"signedInAt":""},"refreshToken":"t"})", true},
      {R"({"session":{"account":{"id":"i","email":"e","displayName":"d"},"signedInAt":"s"}})", false},
      {R"({"session":{"account":{"id":"i","email":"e","displayName":"d"},"signedInAt":"s"},"refreshToken":null})", false},
      {R"({"session":{"account":{"id":"i","email":"e","displayName":"d"},"signedInAt":"s"},"session":{"account":{"id":"i","email":"e","displayName":"d"},"signedInAt":"s"},"refreshToken":"t"})", false},
      {R"({"session":{"account":{"id":null,"email":"e","displayName":"d"},"signedInAt":"s"},"refreshToken":"t"})", false},
      {R"({"session":{"account":{"id":"i","email":"e"},"signedInAt":"s"},"refreshToken":"t"})", false},
      {std::string(kBundle) + " {}", false},
      {R"([{"account":{"id":"i","email":"e","displayName":"d"},"signedInAt":"s"},"t"])", false},
      // Nested records given as arrays of their members are no records either.
      {R"({"session":[{"id":"i","email":"e","displayName":"d"},"s"],"refreshToken":"t"})", false},
      {R"({"session":{"account":["i","e","d",null],"signedInAt":"s"},"refreshToken":"t"})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auth_session_bundle(c.body).has_value(), c.ok) << c.body;
}

TEST(AuthSessionRecords, ResultWritesAvatarNullAndEscapes) {
  auto bundle = parse_auth_session_bundle(kBundle);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(write_auth_session_result(bundle->session), kSessionResult);
  bundle->session.account.displayName = "A \"q\"\nline";
  bundle->session.account.avatarUrl = "https://x.test/a.png";
  const std::string text = write_auth_session_result(bundle->session);
  EXPECT_NE(text.find(R"("displayName":"A \"q\"\nline","avatarUrl":"https://x.test/a.png")"), std::string::npos);
  // The result is made from the session alone, so the refresh token must not turn up in the text
  // handed to the caller.
  EXPECT_EQ(text.find("rt-new"), std::string::npos);
}

// The members arrive in another order with an extra one between them; writing uses a fixed order
// and drops the extra. The last two checks show that a missing expiresAt and a null one are both
// refused.
TEST(AuthSessionRecords, StartResponseIsWrittenBackInItsOrder) {
  auto read = parse_auth_start_response(R"({"expiresAt":"e","other":1,"authUrl":"u","state":"s","flowId":"f"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(write_auth_start_response(*read), R"({"flowId":"f","state":"s","authUrl":"u","expiresAt":"e"})");
  EXPECT_FALSE(parse_auth_start_response(R"({"flowId":"f","state":"s","authUrl":"u"})"));
  EXPECT_FALSE(parse_auth_start_response(R"({"flowId":"f","state":"s","authUrl":"u","expiresAt":null})"));
}

// Records what the account hooks were told, in order.
struct RecordingHooks : AccountHooks {
  // Commands run on several threads in some tests, so both adding and taking go through this lock.
  std::mutex mutex;
  std::vector<std::string> calls;
  void reconcile_analytics_account(std::string_view id) override { add("reconcile " + std::string(id)); }
  void record_analytics_account(std::string_view id, std::string_view token) override {
    add("record " + std::string(id) + " " + std::string(token));
  }
  void clear_analytics_account() override { add("clear"); }
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    // Taking also empties the list, so each check sees just the calls made since the previous one.
    // The tests that loop over cases depend on this.
    return std::exchange(calls, {});
  }
};

// One test's backend fake, data folder, gate and hooks, with a clean secret store.
class KeyringAccount : public ::testing::Test {
protected:
  // The certificate is made once and shared by all tests of the suite; the fake backend, data
  // folder, gate and hooks are new for each test.
  static void SetUpTestSuite() {
    certs_ = new testing::TempDir();
    ASSERT_TRUE(testing::make_test_certificate(certs_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    QV_REQUIRE_SECRET_SERVICE();
    ASSERT_NE(certs_, nullptr);
    fake_ = std::make_unique<FakeBackend>(certs_->path());
    ASSERT_TRUE(fake_->listening());
    // The secret store outlives a test, unlike the members of this class, so a token or pending
    // flow left by an earlier test has to be removed here. Deleting must also succeed when there
    // is nothing to delete.
    ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
    ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kPendingSignInUser));
    // The policy needs the fake's address, so the fake must exist and listen before this line.
    services_.policy = policy_for(fake_->base_url());
    // The total has to leave room for answers that are held back on purpose, such as the
    // completion that waits for a sign-out to reach the gate.
    services_.http = {.total_timeout = std::chrono::seconds(20), .connect_timeout = std::chrono::seconds(10)};
    // HOME is redirected as well as XDG_DATA_HOME, so a fallback to the home folder would still
    // land in the test's own folder. The lookup captures this object and must not be called after
    // the test has ended.
    services_.store = {.env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return (dir_.path() / "data").string();
      if (name == "HOME") return dir_.path().string();
      return std::nullopt;
    }};
    services_.gate = &gate_;
    services_.hooks = &hooks_;
    // The start echoes the state it was sent, as the backend does.
    fake_->script("/desktop/auth/start", echo_start());
  }

  static AuthBackendPolicy policy_for(const std::string& base) {
    const std::string bundle = (certs_->path() / "cert.pem").string();
    // Both texts are captured by value because the returned policy may ask for them after this
    // function has returned. Every other variable reads as unset.
    return development_auth_backend_policy([bundle, base](std::string_view name) -> std::optional<std::string> {
      if (name == "QUORVANE_BACKEND_CA_BUNDLE") return bundle;
      if (name == "QUORVANE_AUTH_BACKEND_URL") return base;
      return std::nullopt;
    });
  }

  static FakeAnswer echo_start() {
    FakeAnswer answer;
    answer.reply = [](const std::string& body) {
      const auto sent = nlohmann::json::parse(body);
      // The flow id is derived from the state, so each flow gets its own id and a test can work
      // out which one to expect.
      return nlohmann::ordered_json{{"flowId", "flow-" + sent["state"].get<std::string>()},
                                    {"state", sent["state"]},
                                    {"authUrl", "https://x.test/login"},
                                    {"expiresAt", "2026-01-01T00:00:00Z"}}
          .dump();
    };
    return answer;
  }

  fs::path record() const { return dir_.path() / "data" / "com.quorvane.editor" / "auth_session.json"; }

  // Two levels of result: a store that cannot be read is reported as a test failure, while a
  // readable store without the entry gives nullopt. Comparing with nullopt therefore does not hide
  // a read error.
  std::optional<std::string> saved_token() {
    auto token = platform::read_secret(kAuthSecretService, kAuthSecretUser);
    EXPECT_TRUE(token);
    return token ? *token : std::nullopt;
  }

  // A started flow: its answer and the start request's body.
  std::pair<AuthStartResponse, nlohmann::ordered_json> start() {
    // Requests pile up in the fake over the whole test, so the helper checks for exactly one more
    // than before and takes the last as its own.
    const size_t before = fake_->requests().size();
    auto text = start_auth_sign_in(services_);
    EXPECT_TRUE(text) << text.error();
    auto read = parse_auth_start_response(text.value_or("{}"));
    EXPECT_TRUE(read);
    auto requests = fake_->requests();
    EXPECT_EQ(requests.size(), before + 1);
    return {read.value_or(AuthStartResponse{}), nlohmann::ordered_json::parse(requests.back().body)};
  }

  // The state goes in without URL escaping; the hex digits and hyphens of a UUID need none.
  static std::string callback_for(const std::string& state) {
    return "quorvane://auth/callback?code=c0de&state=" + state;
  }

  static testing::TempDir* certs_;
  std::unique_ptr<FakeBackend> fake_;
  testing::TempDir dir_;
  AuthCredentialGate gate_;
  RecordingHooks hooks_;
  // Points to gate_ and hooks_, and its store reads dir_, so it is declared after them and
  // destroyed before them.
  AccountServices services_;
};

testing::TempDir* KeyringAccount::certs_ = nullptr;

TEST_F(KeyringAccount, StartsSendFreshStatesAndChallengesAndKeepTheFlows) {
  auto [first, first_body] = start();
  auto [second, second_body] = start();
  std::vector<std::string> keys;
  // ordered_json keeps the order of the received text, so this compares the order of the members
  // as well as their names.
  for (const auto& [key, value] : first_body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "client", "state", "callbackScheme", "codeChallenge",
                                            "codeChallengeMethod"}));
  EXPECT_EQ(first_body["app"], "quorvane");
  EXPECT_EQ(first_body["client"], "desktop");
  EXPECT_EQ(first_body["callbackScheme"], "quorvane");
  EXPECT_EQ(first_body["codeChallengeMethod"], "S256");
  EXPECT_NE(first_body["state"], second_body["state"]);
  EXPECT_NE(first_body["codeChallenge"], second_body["codeChallenge"]);
  EXPECT_EQ(first.state, first_body["state"]);
  EXPECT_EQ(first.flowId, "flow-" + first.state);
  auto pending = read_pending_sign_ins(services_);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].state, first.state);
  // The verifier stays in the local pending entry while the start request carries just its
  // challenge. Hashing the one must give the other, or the backend could not match the completion
  // to the start.
  EXPECT_EQ(pkce_challenge((*pending)[0].verifier), first_body["codeChallenge"]);
  // 43 characters is the shortest verifier PKCE allows.
  EXPECT_EQ((*pending)[0].verifier.size(), 43u);
  // Nothing of the flow is written to a file.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.is_regular_file() && entry.path().filename() != "auth_session.json.lock") << entry.path();
  }
}

TEST_F(KeyringAccount, StartRefusalsLeaveNoPendingFlow) {
  struct Case {
    FakeAnswer answer;
    std::string error;
  } cases[] = {
      {{.status = 403, .body = ""}, "AUTH_FORBIDDEN:403 Forbidden"},
      {{.status = 401, .body = ""}, "AUTH_FORBIDDEN:401 Unauthorized"},
      {{.status = 200, .body = R"({"flowId":"f","state":"s","authUrl":"u"})"}, "AUTH_BACKEND:Invalid auth response: "},
      {{.status = 200, .body = R"({"flowId":"f","state":"other","authUrl":"u","expiresAt":"e"})"},
       std::string(kStateMismatchError)},
  };
  // Each round replaces the fake's answer for the path. The last two cases are answered with 200
  // and still refused: one lacks expiresAt, the other returns a state that was not sent. In every
  // case the pending list must be empty afterwards.
  for (const auto& c : cases) {
    fake_->script("/desktop/auth/start", c.answer);
    auto result = start_auth_sign_in(services_);
    ASSERT_FALSE(result);
    // Compared as a prefix because the invalid answer's error goes on with the parser's own text.
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    auto pending = read_pending_sign_ins(services_);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
  }
}

TEST_F(KeyringAccount, PendingFlowsAreBoundedAndExpire) {
  std::int64_t now = 1'000'000;
  // The clock is read through a reference, so changing `now` later moves time for the services
  // without any waiting.
  services_.now_seconds = [&] { return now; };
  std::vector<std::string> states;
  for (int i = 0; i < 5; ++i) states.push_back(start().first.state);
  auto pending = read_pending_sign_ins(services_);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), kMaxPendingSignIns);
  // Five starts leave states[1] at the front: one entry was dropped, the oldest, and the remaining
  // ones keep their order.
  EXPECT_EQ(pending->front().state, states[1]);
  // The oldest, dropped, can no longer complete; an hour later none can.
  fake_->script("/desktop/auth/complete", {.status = 200, .body = std::string(kBundle)});
  EXPECT_EQ(complete_auth_callback(services_, "f", states[0], callback_for(states[0])).error(), kUnknownSignInError);
  // Moves the clock by exactly the lifetime. The newest flow began at 1'000'000, so its age now
  // equals the limit, and that already counts as expired.
  now += kPendingSignInLifetime.count();
  EXPECT_EQ(complete_auth_callback(services_, "f", states[4], callback_for(states[4])).error(), kUnknownSignInError);
  // The five starts are all the backend saw; both refused completions ended before the network.
  EXPECT_EQ(fake_->requests().size(), 5u);
}

TEST_F(KeyringAccount, CompletionSendsTheVerifierSavesTheTokenAndEndsTheFlow) {
  auto [flow, start_body] = start();
  fake_->script("/desktop/auth/complete", {.status = 200, .body = std::string(kBundle)});
  const std::string callback = callback_for(flow.state);
  auto result = complete_auth_callback(services_, flow.flowId, flow.state, callback);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, kSessionResult);
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/desktop/auth/complete");
  const auto body = nlohmann::ordered_json::parse(requests[1].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"instanceId", "flowId", "state", "callback", "codeVerifier"}));
  EXPECT_EQ(body["instanceId"], "2e8cfd65-e06f-5593-a1a0-c74ebbcd4a4f");
  EXPECT_EQ(body["flowId"], flow.flowId);
  EXPECT_EQ(body["callback"], callback);
  // Ties the two requests together: the verifier sent now must hash to the challenge sent at the
  // start.
  EXPECT_EQ(pkce_challenge(body["codeVerifier"].get<std::string>()), start_body["codeChallenge"]);
  EXPECT_EQ(saved_token(), "rt-new");
  // The account is reconciled before its new token is recorded, and the hooks are told the token
  // from the answer.
  EXPECT_EQ(hooks_.taken(), (std::vector<std::string>{"reconcile acct-1", "record acct-1 rt-new"}));
  auto pending = read_pending_sign_ins(services_);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  // A second completion of the finished flow is refused here.
  EXPECT_EQ(complete_auth_callback(services_, flow.flowId, flow.state, callback).error(), kUnknownSignInError);
  // The count and the token are unchanged, so the repeat was turned away locally and did not
  // disturb the saved session.
  EXPECT_EQ(fake_->requests().size(), 2u);
  EXPECT_EQ(saved_token(), "rt-new");
}

TEST_F(KeyringAccount, CompletionsNotOfAFlowStartedHereSendNothing) {
  auto [flow, start_body] = start();
  fake_->script("/desktop/auth/complete", {.status = 200, .body = std::string(kBundle)});
  auto [other, other_body] = start();
  // All of these are tried against `flow`. The second and third carry its correct state, so the
  // path or the host alone must get them refused. The last carries both states, so a check that
  // stops at the first match would let it through.
  const std::string callbacks[] = {
      callback_for(other.state),                              // another flow's link
      "quorvane://auth/other?state=" + flow.state,           // a link of another path
      "QUORVANE://elsewhere/callback?state=" + flow.state,  // another host
      "quorvane:",
      // Read by a URL reader as the other flow's link, or as carrying its state.
      "quor\tvane://auth/callback?code=c0de&state=" + other.state,
      "\u00a0" + callback_for(other.state),
      "quorvane://auth/callback?code=c0de&st%61te=" + other.state,
      callback_for(flow.state) + "&state=" + other.state,
  };
  for (const auto& callback : callbacks) {
    EXPECT_EQ(complete_auth_callback(services_, flow.flowId, flow.state, callback).error(), kUnknownSignInError)
        << callback;
  }
  EXPECT_EQ(complete_auth_callback(services_, "f", "not-started", callback_for("not-started")).error(),
            kUnknownSignInError);
  // Just the two starts. Both flows are still pending after the refusals, which the completions
  // below rely on.
  EXPECT_EQ(fake_->requests().size(), 2u);
  EXPECT_EQ(saved_token(), std::nullopt);
  // A pasted one-time code and a link without a state go to the backend.
  EXPECT_TRUE(complete_auth_callback(services_, other.flowId, other.state, "c0de-123"));
  // Spaces around the link and a capital letter in the host are tolerated; without a state in the
  // link there is nothing that contradicts the flow.
  EXPECT_TRUE(complete_auth_callback(services_, flow.flowId, flow.state, " quorvane://Auth/callback?code=1 "));
  EXPECT_EQ(fake_->requests().size(), 4u);
}

TEST_F(KeyringAccount, CompletionRefusedByTheBackendKeepsTheSavedSession) {
  // An older session is saved first, so the test can show that a refused completion leaves it in
  // place.
  ASSERT_TRUE(save_auth_refresh_token("rt-old", services_.store));
  auto [flow, start_body] = start();
  fake_->script("/desktop/auth/complete", {.status = 401, .body = ""});
  // The same 401 that a start reports as AUTH_FORBIDDEN is reported here as an invalid code.
  EXPECT_EQ(complete_auth_callback(services_, flow.flowId, flow.state, callback_for(flow.state)).error(),
            "AUTH_INVALID_CODE:401 Unauthorized");
  EXPECT_EQ(saved_token(), "rt-old");
  EXPECT_TRUE(hooks_.taken().empty());
  // The refused code leaves the flow pending: the next code pasted for it still finishes it.
  EXPECT_EQ(read_pending_sign_ins(services_)->size(), 1u);
  fake_->script("/desktop/auth/complete", {.status = 200, .body = std::string(kBundle)});
  EXPECT_TRUE(complete_auth_callback(services_, flow.flowId, flow.state, callback_for(flow.state)));
  EXPECT_TRUE(read_pending_sign_ins(services_)->empty());
  // A backend failure of another kind leaves the flow pending.
  auto [again, again_body] = start();
  fake_->script("/desktop/auth/complete", {.status = 500, .body = "  temporarily down\n"});
  // The body of the backend's answer is trimmed and added after the status line; an empty body, as
  // in the 401 above, adds nothing.
  EXPECT_EQ(complete_auth_callback(services_, again.flowId, again.state, callback_for(again.state)).error(),
            "AUTH_BACKEND:500 Internal Server Error: temporarily down");
  EXPECT_EQ(read_pending_sign_ins(services_)->size(), 1u);
}

TEST_F(KeyringAccount, SignOutStartedDuringACompletionSignsOutTheNewSession) {
  auto [flow, start_body] = start();
  // The completion's answer waits until the sign-out waits at the gate.
  FakeAnswer held{.status = 200, .body = std::string(kBundle)};
  held.reply = [this](const std::string&) {
    // Runs while the fake is answering. The completion holds the gate during its request, so the
    // sign-out shows up as a waiter, and only then is the answer released.
    EXPECT_TRUE(test_support::eventually([&] { return gate_.waiting() > 0; }));
    return std::string(kBundle);
  };
  fake_->script("/desktop/auth/complete", held);
  fake_->script("/desktop/auth/sign-out", {.status = 200, .body = "{}"});
  auto completion = std::async(std::launch::async, [&] {
    return complete_auth_callback(services_, flow.flowId, flow.state, callback_for(flow.state));
  });
  // The start was request 1 and the completion is request 2. Waiting for it ensures the completion
  // has the gate before the sign-out begins; started together, the sign-out could win and find no
  // session.
  ASSERT_TRUE(fake_->wait_for_requests(2, std::chrono::seconds(30)));
  auto sign_out = std::async(std::launch::async, [&] { return sign_out_auth_session(services_); });
  ASSERT_TRUE(completion.get());
  ASSERT_TRUE(sign_out.get());
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].path, "/desktop/auth/sign-out");
  // The sign-out sends the token the completion has just saved, so it must read the store after
  // getting the gate, not before.
  EXPECT_EQ(requests[2].body, R"({"refreshToken":"rt-new"})");
  EXPECT_EQ(saved_token(), std::nullopt);
  // The first clear comes before the gate: ahead of the completion's hooks.
  EXPECT_EQ(hooks_.taken(),
            (std::vector<std::string>{"clear", "reconcile acct-1", "record acct-1 rt-new", "clear"}));
}

TEST_F(KeyringAccount, RefreshOutcomes) {
  struct Case {
    const char* name;
    bool saved;
    FakeAnswer answer;
    std::string error;  // "" for success
    std::optional<std::string> token_after;
    std::vector<std::string> hooks;
  } cases[] = {
      {"nothing saved", false, {}, std::string(kSignedOutError), std::nullopt, {"clear"}},
      {"401 with a body", true, {.status = 401, .body = " revoked \n"}, "AUTH_REFRESH_REJECTED:401 Unauthorized: revoked",
       std::nullopt, {"clear"}},
      {"403 empty", true, {.status = 403, .body = ""}, "AUTH_REFRESH_REJECTED:403 Forbidden", std::nullopt, {"clear"}},
      {"500", true, {.status = 500, .body = ""}, "AUTH_BACKEND:500 Internal Server Error", "rt-old", {}},
      {"307", true, {.status = 307, .body = "", .location = "https://127.0.0.1:9/x"}, "AUTH_BACKEND:307 Temporary Redirect",
       "rt-old", {}},
      {"invalid bundle", true, {.status = 200, .body = "{}"}, "AUTH_BACKEND:Invalid auth response: ", "rt-old", {}},
      {"success", true, {.status = 200, .body = std::string(kBundle)}, "", "rt-new",
       {"reconcile acct-1", "record acct-1 rt-new"}},
  };
  // The table separates two kinds of failure. With 401 and 403 the backend rejects the token, so
  // it is deleted and analytics are cleared. After a 500, a redirect or an unreadable bundle the
  // token is kept and no hook is called. The redirect must be reported as 307, not followed to its
  // location.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store carries over from one case to the next, so each case begins by removing the token
    // the last one left.
    ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
    if (c.saved) ASSERT_TRUE(save_auth_refresh_token("rt-old", services_.store));
    const std::string record_before = c.saved ? "" : "{}";
    fake_->script("/desktop/auth/refresh", c.answer);
    const size_t before = fake_->requests().size();
    auto result = refresh_auth_session(services_);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, kSessionResult);
      auto loaded = load_auth_store(services_.store);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(*loaded, "rt-new");
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      // An expected error ending in ": " is a prefix whose rest comes from the parser; the others
      // have to match in full.
      if (!c.error.ends_with(": ")) EXPECT_EQ(result.error(), c.error);
    }
    const auto requests = fake_->requests();
    // With nothing saved there is no token to send, so the refresh must fail without a request.
    EXPECT_EQ(requests.size(), before + (c.saved ? 1 : 0));
    if (c.saved) EXPECT_EQ(requests.back().body, R"({"refreshToken":"rt-old"})");
    EXPECT_EQ(saved_token(), c.token_after);
    EXPECT_EQ(hooks_.taken(), c.hooks);
  }
}

TEST_F(KeyringAccount, RefreshWithNothingSavedRewritesAnExistingRecord) {
  fs::create_directories(record().parent_path());
  // A record file without a saved token: the state in which a refresh finds no sign-in but still
  // has a file to rewrite.
  std::ofstream(record()) << R"({"version":1,"updatedAt":"2000-01-01T00:00:00+00:00"})";
  EXPECT_EQ(refresh_auth_session(services_).error(), kSignedOutError);
  std::ifstream in(record());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"updatedAt\": \"")) << text;
  // The old date must be gone, which shows that the file was written anew and not merely left in
  // place.
  EXPECT_EQ(text.find("2000-01-01"), std::string::npos);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(KeyringAccount, TwoRefreshesTogetherChainTheirTokens) {
  ASSERT_TRUE(save_auth_refresh_token("rt-0", services_.store));
  // Atomic because the fake may call the reply from more than one thread.
  std::atomic<int> issued{0};
  FakeAnswer answer;
  // The delay keeps the first request open long enough for the second refresh to overlap it if the
  // gate did not hold it back.
  answer.delay = std::chrono::milliseconds(50);
  answer.reply = [&](const std::string&) { return bundle_with_token("rt-" + std::to_string(++issued)); };
  fake_->script("/desktop/auth/refresh", answer);
  auto a = std::async(std::launch::async, [&] { return refresh_auth_session(services_); });
  auto b = std::async(std::launch::async, [&] { return refresh_auth_session(services_); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"refreshToken":"rt-0"})");
  // Trace: the first refresh sends rt-0 and saves rt-1, the second sends rt-1 and saves rt-2. Had
  // both read the store before taking the gate, rt-0 would be sent twice.
  EXPECT_EQ(requests[1].body, R"({"refreshToken":"rt-1"})");
  EXPECT_EQ(saved_token(), "rt-2");
}

TEST_F(KeyringAccount, SignOutForgetsTheSignInWhateverTheBackendSays) {
  struct Case {
    const char* name;
    bool saved;
    bool reachable;
    FakeAnswer answer;
  } cases[] = {
      {"200", true, true, {.status = 200, .body = "null"}},
      {"500", true, true, {.status = 500, .body = "down"}},
      {"200 not JSON", true, true, {.status = 200, .body = "<html>"}},
      {"no network", true, false, {}},
      {"nothing saved", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is deleted between cases: the last one, with nothing saved, relies on the sign-outs
    // before it having removed the token.
    if (c.saved) ASSERT_TRUE(save_auth_refresh_token("rt-old", services_.store));
    fake_->script("/desktop/auth/sign-out", c.answer);
    // A port nobody listens on: the connection is refused at once.
    services_.policy = policy_for(c.reachable ? fake_->base_url() : "https://127.0.0.1:9");
    const size_t before = fake_->requests().size();
    auto result = sign_out_auth_session(services_);
    ASSERT_TRUE(result) << result.error();
    // One more request only if there was a token to revoke and a backend to reach; the other two
    // cases add none.
    EXPECT_EQ(fake_->requests().size(), before + (c.saved && c.reachable ? 1 : 0));
    EXPECT_EQ(saved_token(), std::nullopt);
    // The hook is told twice per sign-out, once before the gate and once after it, even when no
    // token was saved.
    EXPECT_EQ(hooks_.taken(), (std::vector<std::string>{"clear", "clear"}));
  }
}

TEST_F(KeyringAccount, SignOutWithoutTheLockFileKeepsTheSecret) {
  // Saving comes first because it needs the lock file that the next lines take away.
  ASSERT_TRUE(save_auth_refresh_token("rt-old", services_.store));
  fs::path lock = record();
  // Replaces the extension json with json.lock, which gives auth_session.json.lock beside the
  // record.
  lock.replace_extension("json.lock");
  fs::remove(lock);
  // A folder in the lock file's place cannot be opened for writing, even by root, whom plain
  // permission bits would not stop.
  fs::create_directory(lock);
  fake_->script("/desktop/auth/sign-out", {.status = 200, .body = "{}"});
  auto result = sign_out_auth_session(services_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("AUTH_STORAGE:Couldn't open auth store lock: ")) << result.error();
  EXPECT_EQ(saved_token(), "rt-old");
  // The lock is needed before the backend is told, so a sign-out that cannot change the store
  // leaves the session intact on both sides.
  EXPECT_TRUE(fake_->requests().empty());
  // Analytics are cleared both times although the sign-out itself failed.
  EXPECT_EQ(hooks_.taken(), (std::vector<std::string>{"clear", "clear"}));
}

TEST_F(KeyringAccount, CompletionWithoutCallbackFailsBeforeTheGateAndTheNetwork) {
  shell::Dispatcher dispatcher;
  register_account_commands(dispatcher, services_);
  auto held = gate_.lock_exclusive();  // a command that took the gate would never answer
  std::promise<shell::CommandResult> done;
  auto answered = done.get_future();
  shell::Invoke call{"complete_auth_callback", "main", std::string(R"({"flowId":"f","state":"s"})"),
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  // Returns only if the command answers while the test still holds the gate.
  auto result = answered.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "invalid args `callback` for command `complete_auth_callback`: command complete_auth_callback missing "
            "required key callback");
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace quorvane::commands::auth
