#pragma once
// A test suite around the loopback HTTPS fake of the maker's backend: one certificate per
// suite, and the development backend policy that reaches a fake at a given base URL and
// trusts that certificate.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "commands/auth/backend_url.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

class FakeBackendSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir();
    ASSERT_TRUE(make_test_certificate(certs_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  static const std::filesystem::path& cert_dir() { return certs_->path(); }

  static commands::auth::AuthBackendPolicy policy_for(const std::string& base) {
    const std::string bundle = (certs_->path() / "cert.pem").string();
    return commands::auth::development_auth_backend_policy(
        [bundle, base](std::string_view name) -> std::optional<std::string> {
          if (name == commands::auth::kBackendCaBundleVariable) return bundle;
          if (name == commands::auth::kBackendUrlVariable) return base;
          return std::nullopt;
        });
  }

private:
  static inline TempDir* certs_ = nullptr;
};

}  // namespace quorvane::testing
