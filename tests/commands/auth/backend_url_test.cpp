#include "commands/auth/backend_url.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvane::commands::auth {
namespace {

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

TEST(AuthBackendBaseUrl, TheEnvironmentVariableStandsForTheBuiltInUrl) {
  auto url = auth_backend_base_url(env_of({{"QUORVANE_AUTH_BACKEND_URL", "http://127.0.0.1:9/ "}}));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://127.0.0.1:9");
  // Unset (or empty): the build's own value.
  EXPECT_EQ(auth_backend_base_url(env_of({})), normalize_auth_backend_url(compiled_auth_backend_url()));
  EXPECT_EQ(auth_backend_base_url(env_of({{"QUORVANE_AUTH_BACKEND_URL", ""}})),
            normalize_auth_backend_url(compiled_auth_backend_url()));
}

TEST(ValidateAuthBackendUrl, HttpsOrPlainHttpToTheLoopbackHostOnly) {
  struct Case {
    std::string base;
    bool accepted;
  } cases[] = {
      {"https://api.example.test", true},
      {"https://127.0.0.1:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:8080", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:8080", true},
      {"http://api.example.test", false},
      {"http://127.0.0.2", false},
      {"http://localhost.example.test", false},
      {"http://127.0.0.1@api.example.test", false},  // the host is the one after "@"
      {"http://user@127.0.0.1", false},
      {"HTTPS://api.example.test", false},
      {"ftp://127.0.0.1", false},
      {"https:/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto url = validate_auth_backend_url(c.base, "/v1/stock/search");
    if (c.accepted) {
      ASSERT_TRUE(url) << c.base;
      EXPECT_EQ(*url, c.base + "/v1/stock/search");
    } else {
      ASSERT_FALSE(url) << c.base;
      EXPECT_EQ(url.error(), "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).");
      EXPECT_EQ(url.error().size(), 74u);
    }
  }
}

}  // namespace
}  // namespace quorvane::commands::auth
