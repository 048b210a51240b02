// The saved sign-in when the secret store fails (a fake store in the Secret Service's place),
// and a sign-in that outlives the process that started it (the real Secret Service).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "commands/auth/account.h"
#include "commands/auth/account_rig.h"
#include "commands/auth/auth_store.h"
#include "commands/auth/fake_secret_store.h"
#include "commands/auth/secret_service.h"
#include "commands/auth/session_records.h"
#include "json/nlohmann.h"
#include "platform/process.h"
#include "support/log_capture.h"

namespace quorvane::commands::auth {
namespace {

namespace fs = std::filesystem;

// The sign-in answer scripted into the fake backend. Its refresh token, "rt-new", is what the
// restart test later expects to find in the secret store.
constexpr std::string_view kBundle =
    R"({"session":{"account":{"id":"acct-1","email":"a@x.test","displayName":"A"},"signedInAt":"2026-01-01T00:00:00Z"},"refreshToken":"rt-new"})";

// A file that cannot be opened reads as an empty string, so comparing the result with a record's
// text also fails when the record is gone.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Must stay in step with where the store puts its record under data_env(dir). Otherwise the
// migration cases would plant a record that load never sees, and the check that no record exists
// would prove nothing.
fs::path record_of(const fs::path& dir) { return dir / "data" / "com.quorvane.editor" / "auth_session.json"; }

TEST(FakeSecretStoreAuth, EachFailingCallGivesItsStorageTextAndLeavesTheRecord) {
  constexpr std::string_view kLegacy = R"({"version":1,"refreshToken":"rt-legacy","updatedAt":null})";
  // One row breaks one kind of store call through `fail`, then drives the auth store through
  // `run`, which must give exactly `error`.
  struct Case {
    const char* name;
    std::function<void(FakeSecretStore&)> fail;
    bool legacy_record;  // a record of the earlier form holds the token
    std::function<std::expected<void, std::string>(const AuthStoreServices&)> run;
    std::string error;
  };
  // Drops the loaded token so that load fits the common signature of `run`; only its error matters
  // here.
  const auto load = [](const AuthStoreServices& s) -> std::expected<void, std::string> {
    auto token = load_auth_store(s);
    if (!token) return std::unexpected(token.error());
    return {};
  };
  const auto save = [](const AuthStoreServices& s) { return save_auth_refresh_token("rt-new", s); };
  const auto remove = [](const AuthStoreServices& s) -> std::expected<void, std::string> {
    auto path = auth_store_path(s);
    if (!path) return std::unexpected(path.error());
    return delete_auth_secret(*path, kAuthSecretService);
  };
  // The read_after_write rows depend on the fake answering normally until its first write. In
  // "migration check", load first finds no entry, takes "rt-legacy" from the record and writes it;
  // the read that follows answers "rt-other", which gives the migration mismatch.
  const Case cases[] = {
      {"read", [](auto& f) { f.read_error = "no session bus"; }, false, load,
       "AUTH_STORAGE:Secret-store read failed: no session bus"},
      {"write", [](auto& f) { f.write_error = "collection locked"; }, false, save,
       "AUTH_STORAGE:Secret-store write failed: collection locked"},
      {"check", [](auto& f) { f.read_after_write = "rt-other"; }, false, save,
       "AUTH_STORAGE:Secret-store verification mismatch"},
      {"vanished", [](auto& f) { f.read_after_write = ""; }, false, save,
       "AUTH_STORAGE:Secret-store verification failed"},
      {"delete", [](auto& f) { f.delete_error = "permission denied"; }, false, remove,
       "AUTH_STORAGE:Secret-store delete failed: permission denied"},
      {"migration write", [](auto& f) { f.write_error = "collection locked"; }, true, load,
       "AUTH_STORAGE:Secret-store write failed: collection locked"},
      {"migration check", [](auto& f) { f.read_after_write = "rt-other"; }, true, load,
       "AUTH_STORAGE:Secret-store migration mismatch"},
      {"migration vanished", [](auto& f) { f.read_after_write = ""; }, true, load,
       "AUTH_STORAGE:Secret-store migration verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // A new fake per row, because its entries and its note that something was written would
    // otherwise carry over. It takes the real store's place until the end of the iteration.
    FakeSecretStore store;
    const AuthStoreServices services{.env = data_env(dir.path())};
    if (c.legacy_record) {
      // An ofstream creates no folders, so the parent has to exist first. The temporary stream
      // closes at the end of its statement, which puts the record on disk before `run` reads it.
      fs::create_directories(record_of(dir.path()).parent_path());
      std::ofstream(record_of(dir.path()), std::ios::binary) << kLegacy;
    }
    c.fail(store);
    auto result = c.run(services);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    // A failed step writes no record, and the earlier form keeps its token until it moved.
    if (c.legacy_record) {
      EXPECT_EQ(read_text(record_of(dir.path())), kLegacy);
    } else {
      EXPECT_FALSE(fs::exists(record_of(dir.path())));
    }
  }
}

// Two things go wrong at once: the backend rejects the token, and deleting it locally fails. The
// caller must get the rejection, while the storage error shows up only in the log. The store is
// declared before the rig, so it is in place first and is put back only after the rig is gone.
TEST(FakeSecretStoreAuth, RejectedRefreshWhoseClearingFailsAnswersTheRejectionAndWarnsOnce) {
  FakeSecretStore store;
  AccountRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_TRUE(save_auth_refresh_token("rt-old", rig.services.store));
  rig.fake->script("/desktop/auth/refresh", {.status = 401, .body = " revoked \n"});
  // Set only after the token was saved, so the deletion that follows the 401 is the call that
  // fails.
  store.delete_error = "permission denied";
  test_support::LogCapture logs;
  EXPECT_EQ(refresh_auth_session(rig.services).error(), "AUTH_REFRESH_REJECTED:401 Unauthorized: revoked");
  const auto warnings = logs.with_message("failed to clear local auth state after refresh rejection");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, kAuthLogTarget);
  EXPECT_NE(warnings[0].field("reason").find("AUTH_REFRESH_REJECTED:401 Unauthorized: revoked"), std::string::npos);
  EXPECT_NE(warnings[0].field("error").find("AUTH_STORAGE:Secret-store delete failed: permission denied"),
            std::string::npos);
  // The fake returns its error before erasing anything, so the rejected token is still stored.
  EXPECT_EQ(store.entry(kAuthSecretService, kAuthSecretUser), "rt-old");
}

// The later process of the restart below: starts a sign-in against the fake named in its
// environment and prints the start's answer.
TEST(KeyringAccountLaterProcess, DISABLED_StartsASignIn) {
  // These three variables come from the restart test, which runs this one in a child process. The
  // DISABLED_ prefix keeps it out of ordinary runs, where they would not be set.
  const char* data = std::getenv("QV_SIGN_IN_DATA");
  const char* base = std::getenv("QV_SIGN_IN_BACKEND");
  const char* certs = std::getenv("QV_SIGN_IN_CERTS");
  ASSERT_TRUE(data && base && certs);
  AuthCredentialGate gate;
  AccountServices services;
  services.policy = development_auth_backend_policy(backend_env(base, certs));
  services.store = {.env = data_env(data)};
  services.gate = &gate;
  auto started = start_auth_sign_in(services);
  ASSERT_TRUE(started) << started.error();
  std::printf("@start %s\n", started->c_str());
}

// A child process starts the sign-in and exits, then this process completes it. Both use the same
// data folder, fake backend and secret store, but share no memory.
TEST(KeyringAccountRestart, AFlowStartedBeforeARestartCompletesAfterIt) {
  QV_REQUIRE_SECRET_SERVICE();
  // The real store outlives a test run, so a token or pending flow left by an earlier test has to
  // go before this one begins.
  ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
  ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kPendingSignInUser));
  AccountRig rig;
  ASSERT_TRUE(rig.ready());
  rig.script_sign_in(std::string(kBundle));

  platform::SpawnOptions options;
  std::vector<std::string> env;
  // The child gets a copy of this process's whole environment, including what it needs to reach
  // the same session bus, plus the three variables it reads.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("QV_SIGN_IN_DATA=" + rig.dir.path().string());
  env.push_back("QV_SIGN_IN_BACKEND=" + rig.fake->base_url());
  env.push_back("QV_SIGN_IN_CERTS=" + rig.certs.path().string());
  options.env = env;
  // Runs this same test binary again. The filter alone would not be enough, since a disabled test
  // also needs the first flag to run.
  auto run = platform::run_process({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=KeyringAccountLaterProcess.DISABLED_StartsASignIn"},
                                   {}, std::chrono::minutes(2), options);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stdout_text << run->stderr_text;
  // The child's output also holds the test framework's own lines, so the answer is found by its
  // marker. "@start " is 7 characters long: with the marker at 100 and the line break at 150, the
  // answer is the 43 characters from 107 on.
  const size_t at = run->stdout_text.find("@start ");
  ASSERT_NE(at, std::string::npos) << run->stdout_text;
  const std::string line = run->stdout_text.substr(at + 7, run->stdout_text.find('\n', at) - at - 7);
  auto flow = parse_auth_start_response(line);
  ASSERT_TRUE(flow) << line;

  // This process never saw the start: the flow comes from the secret store.
  auto completed = complete_auth_callback(rig.services, flow->flowId, flow->state,
                                          "quorvane://auth/callback?code=c0de&state=" + flow->state);
  ASSERT_TRUE(completed) << completed.error();
  const auto requests = rig.fake->requests();
  // Both processes talk to the one fake, so the child's start comes first and this process's
  // completion second.
  ASSERT_EQ(requests.size(), 2u);
  const auto start_body = nlohmann::json::parse(requests[0].body);
  const auto complete_body = nlohmann::json::parse(requests[1].body);
  // The challenge was sent by the child and the verifier by this process. They match only if the
  // verifier made at the start came through the secret store unchanged.
  EXPECT_EQ(pkce_challenge(complete_body["codeVerifier"].get<std::string>()),
            start_body["codeChallenge"].get<std::string>());
  EXPECT_EQ(platform::read_secret(kAuthSecretService, kAuthSecretUser).value(), "rt-new");
  // Completing a flow must also use it up, so no pending sign-in is left behind.
  EXPECT_TRUE(read_pending_sign_ins(rig.services)->empty());
  // Leaves the shared keyring without this test's token for whatever runs next.
  ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
}

}  // namespace
}  // namespace quorvane::commands::auth
