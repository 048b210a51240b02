/*
 * Walks an auth backend URL through its stages: a policy chooses the configured string, white
 * space and trailing slashes are cut off, and a last check joins a request path to the base or
 * refuses it. Each stage answers with a value or an error text starting with AUTH_UNCONFIGURED,
 * and the tests compare those texts exactly. The development policy reads its variables through an
 * in-memory lookup. The release policy takes no lookup, so real process variables are set around
 * its construction.
 */
#include "commands/auth/backend_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace quorvane::commands::auth {
namespace {

// The lambda keeps its own copy of the map, so the lookup stays usable after the temporary passed
// in is gone. A name that is not in the map answers nullopt, as an unset variable would.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AuthBackendBaseUrl, TrimsWhiteSpaceAndEveryTrailingSlash) {
  struct Case {
    std::string configured;
    std::optional<std::string> expected;  // none: unconfigured
  } cases[] = {
      {" https://api.example.test/\n", "https://api.example.test"},
      {" https://x.test/ \n", "https://x.test"},
      {"https://api.example.test///", "https://api.example.test"},
      {"\u00a0https://api.example.test/v2/\u2003", "https://api.example.test/v2"},
      {"   \t\n", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = normalize_auth_backend_url(c.configured);
    if (c.expected) {
      ASSERT_TRUE(url) << c.configured << ": " << url.error();
      EXPECT_EQ(*url, *c.expected);
    } else {
      ASSERT_FALSE(url) << c.configured;
      EXPECT_EQ(url.error(), "AUTH_UNCONFIGURED:Set QUORVANE_AUTH_BACKEND_URL to enable sign in.");
    }
  }
}

TEST(AuthBackendBaseUrl, TheEnvironmentVariableStandsForTheBuiltInUrlInDevelopmentOnly) {
  const auto env = env_of({{"QUORVANE_AUTH_BACKEND_URL", "http://127.0.0.1:9/ "},
                           {"QUORVANE_BACKEND_CA_BUNDLE", "/tmp/fake-ca.pem"}});
  const auto development = development_auth_backend_policy(env, "https://built-in.test/");
  auto url = auth_backend_base_url(development);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://127.0.0.1:9");
  EXPECT_TRUE(development.loopback_http);
  EXPECT_EQ(development.extra_ca_bundle, std::filesystem::path("/tmp/fake-ca.pem"));
  // Unset (or empty): the build's own value.
  EXPECT_EQ(auth_backend_base_url(development_auth_backend_policy(env_of({}), "https://built-in.test/")),
            "https://built-in.test");
  // No built-in URL is passed, so the default argument applies. Whole results are compared, so the
  // check also holds in a build whose compiled URL normalizes to an error.
  EXPECT_EQ(auth_backend_base_url(development_auth_backend_policy(env_of({{"QUORVANE_AUTH_BACKEND_URL", ""}}))),
            normalize_auth_backend_url(compiled_auth_backend_url()));

  // A release build: the built-in URL whatever the environment, no http, no extra CA.
  ::setenv("QUORVANE_AUTH_BACKEND_URL", "https://elsewhere.test", 1);
  ::setenv("QUORVANE_BACKEND_CA_BUNDLE", "/tmp/fake-ca.pem", 1);
  // Built while both variables are set, so a release policy that picked either of them up here
  // would fail the checks below.
  const auto release = release_auth_backend_policy();
  ::unsetenv("QUORVANE_AUTH_BACKEND_URL");
  ::unsetenv("QUORVANE_BACKEND_CA_BUNDLE");
  EXPECT_EQ(auth_backend_base_url(release), normalize_auth_backend_url(compiled_auth_backend_url()));
  EXPECT_FALSE(release.loopback_http);
  EXPECT_FALSE(release.extra_ca_bundle);
}

TEST(ValidateAuthBackendUrl, HttpsOrInDevelopmentPlainHttpToTheLoopbackHostOnly) {
  struct Case {
    std::string base;
    bool development;  // accepted under the development policy
    bool release;      // accepted under the release policy
  } cases[] = {
      {"https://api.example.test", true, true},
      {"https://127.0.0.1:8443", true, true},
      {"http://127.0.0.1:8080", true, false},
      {"http://127.0.0.1:9", true, false},
      {"http://localhost:8080", true, false},
      {"http://LOCALHOST", true, false},
      {"http://[::1]:8080", true, false},
      {"http://api.example.test", false, false},
      {"http://127.0.0.2", false, false},
      {"http://localhost.example.test", false, false},
      {"http://127.0.0.1@api.example.test", false, false},  // the host is the one after "@"
      {"http://user@127.0.0.1", false, false},
      {"HTTPS://api.example.test", false, false},
      {"HTTPS://x.test", false, false},
      {"ftp://127.0.0.1", false, false},
      {"https:/", false, false},
      {"", false, false},
  };
  const auto development = development_auth_backend_policy(env_of({}));
  const auto release = release_auth_backend_policy();
  for (const auto& c : cases) {
    // Pairs each policy's address with its expected verdict; the failure message below tells the
    // policies apart by that address.
    for (const auto& [policy, accepted] : {std::pair{&development, c.development}, std::pair{&release, c.release}}) {
      auto url = validate_auth_backend_url(c.base, "/v1/stock/search", *policy);
      if (accepted) {
        ASSERT_TRUE(url) << c.base;
        EXPECT_EQ(*url, c.base + "/v1/stock/search");
      } else {
        ASSERT_FALSE(url) << c.base << (policy == &release ? " (release)" : " (development)");
        EXPECT_EQ(url.error(), "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).");
        EXPECT_EQ(url.error().size(), 74u);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::commands::auth
