#pragma once
// The account services of one test or benchmark: the loopback HTTPS fake of the backend with a
// certificate made for it, a data folder of its own and a credential gate, all reached through
// the development policy (QUORVANE_AUTH_BACKEND_URL and QUORVANE_BACKEND_CA_BUNDLE).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/auth/account.h"
#include "json/nlohmann.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace quorvane::commands::auth {

// XDG_DATA_HOME and HOME inside `dir`.
inline platform::EnvLookup data_env(const std::filesystem::path& dir) {
  return [dir](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (dir / "data").string();
    if (name == "HOME") return dir.string();
    return std::nullopt;
  };
}

// The development policy's variables for the fake at `base` whose certificate is in `certs`.
inline platform::EnvLookup backend_env(std::string base, const std::filesystem::path& certs) {
  return [base, bundle = (certs / "cert.pem").string()](std::string_view name) -> std::optional<std::string> {
    if (name == "QUORVANE_BACKEND_CA_BUNDLE") return bundle;
    if (name == "QUORVANE_AUTH_BACKEND_URL") return base;
    return std::nullopt;
  };
}

struct AccountRig {
  testing::TempDir certs, dir;
  std::unique_ptr<testing::FakeBackend> fake;
  AuthCredentialGate gate;
  AccountServices services;

  AccountRig() {
    if (!testing::make_test_certificate(certs.path())) return;
    fake = std::make_unique<testing::FakeBackend>(certs.path());
    services.policy = development_auth_backend_policy(backend_env(fake->base_url(), certs.path()));
    services.store = {.env = data_env(dir.path())};
    services.gate = &gate;
  }
  bool ready() const { return fake && fake->listening(); }
  // Scripts the start to echo the state it was sent, as the backend does, and the completion
  // to answer `bundle`.
  void script_sign_in(std::string bundle) {
    testing::FakeAnswer echo;
    echo.reply = [](const std::string& body) {
      const auto sent = nlohmann::json::parse(body);
      return nlohmann::ordered_json{{"flowId", "flow-1"}, {"state", sent["state"]}, {"authUrl", "https://x.test/login"},
                                    {"expiresAt", "2026-01-01T00:00:00Z"}}
          .dump();
    };
    fake->script("/desktop/auth/start", echo);
    fake->script("/desktop/auth/complete", {.body = std::move(bundle)});
  }
  std::string ca_bundle() const { return (certs.path() / "cert.pem").string(); }
};

}  // namespace quorvane::commands::auth
