// The managed AI client with the landed sign-in store against a real Secret Service (run by
// the commands.keyring test; skipped in the plain run).
#include <gtest/gtest.h>

#include "commands/ai_credits/ai_client.h"
#include "commands/ai_credits/fake_ai_service.h"
#include "commands/auth/auth_store.h"
#include "commands/auth/secret_service.h"
#include "platform/secret_store.h"
#include "support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace ai = quorvane::commands::ai_credits;
namespace auth = quorvane::commands::auth;

class KeyringAiSession : public ::testing::Test {
protected:
  void SetUp() override {
    QV_REQUIRE_SECRET_SERVICE();
    // Clears an entry left by an earlier run so that the first request finds nobody signed in; the
    // delete must also succeed when there is no entry.
    ASSERT_TRUE(platform::delete_secret(auth::kAuthSecretService, auth::kAuthSecretUser));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after SetUp skips, so this check leaves the keyring untouched
    // in a plain run.
    if (std::getenv("QV_SECRET_SERVICE")) {
      (void)platform::delete_secret(auth::kAuthSecretService, auth::kAuthSecretUser);
    }
  }
  TempDir dir;
  // Only these two names resolve, both to the temporary directory; any other variable reads as
  // unset, which keeps the user's own environment out of the store.
  auth::AuthStoreServices store{.env = [this](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (dir.path() / "data").string();
    if (name == "HOME") return dir.path().string();
    return std::nullopt;
  }};
};

TEST_F(KeyringAiSession, TheSavedSignInIsExchangedAndNobodySignedInSendsNothing) {
  FakeAiService fake;
  auth::AuthCredentialGate gate;
  ai::AiCreditSession session;
  auto services = ai::default_ai_credit_services(gate, session, store);
  services.backend_base_url = [&fake] { return std::expected<std::string, std::string>(fake.base_url()); };
  // The expiry is an hour ahead of the real clock, because this test leaves services.now at its
  // default.
  fake.script_session("acct-k", "keyring-access", ai::unix_seconds_now() + 3600);
  fake.script("/v1/ai/wallet", {.status = 200, .body = R"({"balance":3})"});

  auto none = ai::dispatch_managed_ai_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-k");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "AI_CREDITS_AUTH_REQUIRED");
  EXPECT_TRUE(fake.requests().empty());

  // Saving between two dispatches on the same session shows that the earlier refusal does not
  // stick.
  ASSERT_TRUE(auth::save_auth_refresh_token("keyring-refresh", store));
  auto reply = ai::dispatch_managed_ai_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-k");
  ASSERT_TRUE(reply) << reply.error();
  auto value = ai::read_ai_credit_response(*reply, "/v1/ai/wallet");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["balance"], 3);
  const auto sent = fake.requests();
  // One exchange of the refresh token, then the wallet request carrying the access token it
  // returned.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::Value::parse(sent[0].body)["refreshToken"], "keyring-refresh");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer keyring-access");
}

}  // namespace
}  // namespace quorvane::testing
