// The secrets of the saved sign-in (refresh tokens, PKCE verifiers) leave no trace: after each
// scenario of the store, the sign-in, the refresh and the sign-out, with every log event written
// to a log file and this process's crash client sending to a loopback fake of the crash-report
// service, neither the data folder, nor the log files, nor the crash envelopes hold a secret, as
// is or in its base64, percent-encoded or JSON forms.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/auth/account_rig.h"
#include "commands/auth/secret_service.h"
#include "commands/auth/session_records.h"
#include "crash/client.h"
#include "crash/fake_service.h"
#include "json/nlohmann.h"
#include "logging/writer.h"
#include "platform/secret_store.h"

namespace quorvane::commands::auth {
namespace {

namespace fs = std::filesystem;

std::string base64(std::string_view bytes, bool url) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  if (url) {
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The forms in which a secret could be written down.
std::vector<std::string> secret_forms(const std::string& secret) {
  std::vector<std::string> forms = {secret, percent_encoded(secret), nlohmann::json(secret).dump()};
  for (bool url : {false, true}) {
    std::string encoded = base64(secret, url);
    forms.push_back(encoded);
    while (encoded.ends_with('=')) encoded.pop_back();
    forms.push_back(encoded);
  }
  return forms;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where a secret could leak to: every log event of the process, written to a log file in
// `folder`, and the process-wide crash client, sending to a loopback crash fake.
class TraceSinks {
public:
  TraceSinks(const fs::path& folder, const fs::path& certs) : folder_(folder), crash_service_(certs) {
    previous_ = logging::installed_pipeline();
    fs::create_directories(folder / "logs");
    auto file = logging::DailyFileWriter::create({.dir = folder / "logs"});
    EXPECT_TRUE(file) << file.error();
    if (file) {
      writer_ = std::make_shared<logging::NonBlockingWriter>(std::move(*file));
      auto pipeline = std::make_shared<logging::Pipeline>();
      pipeline->sinks.push_back({*logging::Filter::parse("trace"), std::make_shared<logging::FileSink>(writer_)});
      logging::install_pipeline(pipeline);
    }
    crash::ClientOptions options;
    options.dsn = *crash::parse_dsn("https://feedface@127.0.0.1:" + std::to_string(crash_service_.port()) + "/42");
    options.release = "quorvane@0.0.0";
    options.environment = "production";
    options.extra_ca_bundle = (certs / "cert.pem").string();
    client_ = std::make_shared<crash::Client>(options);
    guard_ = crash::CrashGuard(client_);
    client_->start_session();
  }
  ~TraceSinks() {
    guard_ = crash::CrashGuard();
    logging::install_pipeline(previous_);
  }
  crash::Client& crash_client() { return *client_; }

  // The process's crash report (an error event with the client's tags, the session ended as
  // crashed) sent and the log file written; then every file under the folder and every
  // envelope received that holds a form of one of `secrets`.
  std::vector<std::string> traces_of(const std::vector<std::string>& secrets) {
    client_->capture_message("error", "the scenario ended");
    client_->end_session("crashed");
    EXPECT_TRUE(client_->flush(std::chrono::seconds(20)));
    EXPECT_GE(crash_service_.received().size(), 2u);
    if (writer_) writer_->wait_idle();
    std::vector<std::pair<std::string, std::string>> places;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_regular_file()) places.emplace_back(entry.path().string(), read_file(entry.path()));
    }
    const auto envelopes = crash_service_.received();
    for (size_t i = 0; i < envelopes.size(); ++i) {
      places.emplace_back("crash envelope " + std::to_string(i), envelopes[i].body);
    }
    std::vector<std::string> found;
    for (const auto& secret : secrets) {
      for (const auto& form : secret_forms(secret)) {
        for (const auto& [where, content] : places) {
          if (content.find(form) != std::string::npos) found.push_back(where + " holds " + form);
        }
      }
    }
    return found;
  }

private:
  fs::path folder_;
  testing::FakeCrashService crash_service_;
  std::shared_ptr<logging::Pipeline> previous_;
  std::shared_ptr<logging::NonBlockingWriter> writer_;
  std::shared_ptr<crash::Client> client_;
  crash::CrashGuard guard_;
};

std::string bundle_with_token(std::string_view token) {
  return nlohmann::ordered_json{
      {"session",
       {{"account", {{"id", "acct-1"}, {"email", "a@x.test"}, {"displayName", "Ann"}}},
        {"signedInAt", "2026-01-02T03:04:05Z"}}},
      {"refreshToken", token}}
      .dump();
}

// The PKCE verifiers the fake received.
std::vector<std::string> verifiers_sent(testing::FakeBackend& fake) {
  std::vector<std::string> out;
  for (const auto& request : fake.requests()) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("codeVerifier")) out.push_back(body["codeVerifier"].get<std::string>());
  }
  return out;
}

TEST(TokenTraces, TheSearchFindsEveryForm) {
  AccountRig rig;
  ASSERT_TRUE(rig.ready());
  const std::string secret = "Tk+/=?&%-probe";
  const auto forms = secret_forms(secret);
  // Each form once in each place: a data file, a log line, a crash report's tag.
  for (int place = 0; place < 3; ++place) {
    for (const auto& form : forms) {
      const fs::path folder = rig.dir.path() / (std::to_string(place) + "-" + std::to_string(&form - forms.data()));
      TraceSinks sinks(folder, rig.certs.path());
      if (place == 0) std::ofstream(folder / "planted") << form;
      if (place == 1) QV_INFO("quorvane::auth", "planted", {"value", form});
      if (place == 2) sinks.crash_client().set_tag("planted", form);
      EXPECT_FALSE(sinks.traces_of({secret}).empty()) << place << " " << form;
    }
  }
}

// One scenario: what it does with `token` (saved or issued, as the scenario needs) on the rig.
struct Scenario {
  const char* name;
  std::function<void(AccountRig&, const std::string& token)> run;
};

void save(AccountRig& rig, const std::string& token) {
  ASSERT_TRUE(save_auth_refresh_token(token, rig.services.store));
}

fs::path record_path(AccountRig& rig) { return *auth_store_path(rig.services.store); }

const Scenario kScenarios[] = {
    {"save and load",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       EXPECT_EQ(*load_auth_store(rig.services.store), token);
     }},
    {"legacy record migrated",
     [](AccountRig& rig, const std::string& token) {
       std::ofstream(record_path(rig)) << nlohmann::json{{"version", 1}, {"refreshToken", token}}.dump();
       EXPECT_EQ(*load_auth_store(rig.services.store), token);
     }},
    {"delete",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       EXPECT_TRUE(delete_auth_secret(record_path(rig), kAuthSecretService));
     }},
    {"read for the upload",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       EXPECT_EQ(*auth_store_read_worker(rig.services.store), token);
     }},
    {"sign-in",
     [](AccountRig& rig, const std::string& token) {
       rig.script_sign_in(bundle_with_token(token));
       auto started = parse_auth_start_response(start_auth_sign_in(rig.services).value_or(""));
       ASSERT_TRUE(started);
       const std::string callback = "quorvane://auth/callback?code=c0de&state=" + started->state;
       EXPECT_TRUE(complete_auth_callback(rig.services, started->flowId, started->state, callback));
       EXPECT_EQ(*load_auth_store(rig.services.store), token);
     }},
    {"refresh",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       rig.fake->script("/desktop/auth/refresh", {.status = 200, .body = bundle_with_token(token + "-next")});
       EXPECT_TRUE(refresh_auth_session(rig.services));
     }},
    {"refresh rejected",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       rig.fake->script("/desktop/auth/refresh", {.status = 401, .body = "revoked"});
       EXPECT_FALSE(refresh_auth_session(rig.services));
     }},
    {"sign-out",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       rig.fake->script("/desktop/auth/sign-out", {.status = 200, .body = "null"});
       EXPECT_TRUE(sign_out_auth_session(rig.services));
     }},
    {"sign-out against a failing backend",
     [](AccountRig& rig, const std::string& token) {
       save(rig, token);
       rig.fake->script("/desktop/auth/sign-out", {.status = 500, .body = "down"});
       EXPECT_TRUE(sign_out_auth_session(rig.services));
     }},
};

TEST(KeyringTokenTraces, NoScenarioLeavesATraceOfItsSecrets) {
  QV_REQUIRE_SECRET_SERVICE();
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
    ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kPendingSignInUser));
    AccountRig rig;
    ASSERT_TRUE(rig.ready());
    // Characters that base64, percent-encoding and JSON each write in their own way.
    const std::string token = "Tk+/=?&%\"-secret";
    TraceSinks sinks(rig.dir.path(), rig.certs.path());
    scenario.run(rig, token);
    std::vector<std::string> secrets = {token, token + "-next"};
    for (auto& verifier : verifiers_sent(*rig.fake)) secrets.push_back(std::move(verifier));
    EXPECT_EQ(sinks.traces_of(secrets), std::vector<std::string>{});
  }
  ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
}

}  // namespace
}  // namespace quorvane::commands::auth
