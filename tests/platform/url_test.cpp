#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quorvane::platform;

TEST(Url, LibcurlReadsTheParts) {
  struct Case {
    std::string text;
    std::optional<UrlParts> expected;
  } cases[] = {
      {"HTTPS://Example.COM:8443/a/./b/../c?x=1&y=%20#Top", UrlParts{.scheme = "https",
                                                                     .host = "example.com",
                                                                     .path = "/a/c",
                                                                     .port = "8443",
                                                                     .query = "x=1&y=%20",
                                                                     .fragment = "Top"}},
      {"http://user:pw@127.0.0.1",
       UrlParts{
           .scheme = "http", .host = "127.0.0.1", .path = "/", .user = "user", .password = "pw"}},
      {"http://[::1]:9/x", UrlParts{.scheme = "http", .host = "[::1]", .path = "/x", .port = "9"}},
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"https://", std::nullopt},
      {"quorvane://auth/callback", std::nullopt},  // a scheme libcurl does not know
  };
  for (const auto& c : cases) {
    auto got = parse_url(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.expected->scheme) << c.text;
    EXPECT_EQ(got->host, c.expected->host) << c.text;
    EXPECT_EQ(got->path, c.expected->path) << c.text;
    EXPECT_EQ(got->user, c.expected->user) << c.text;
    EXPECT_EQ(got->password, c.expected->password) << c.text;
    EXPECT_EQ(got->port, c.expected->port) << c.text;
    EXPECT_EQ(got->query, c.expected->query) << c.text;
    EXPECT_EQ(got->fragment, c.expected->fragment) << c.text;
  }
}

TEST(Url, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "[::1]", "::1", "localhost"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"", "127.0.0.2", "LOCALHOST", "localhost.", "example.com"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(Url, StandardReadingOfSchemesWithoutSpecialRules) {
  struct Case {
    std::string text;
    std::optional<std::string> serialised;  // none when the URL is refused
  } cases[] = {
      {"quorvane://auth/callback?code=1#f", "quorvane://auth/callback?code=1#f"},
      {"QuorVane://Auth/callback", "quorvane://Auth/callback"},  // only the scheme is lowered
      {"x://a@b@host:77/p", "x://a%40b@host:77/p"},
      {"x://host:/p", "x://host/p"},  // an empty port is none
      {"x:///p", "x:///p"},           // an empty host is a host
      {"x://h/a b/%2e/c/%2E%2e/d?q r#f`g", "x://h/a%20b/d?q%20r#f%60g"},
      {" x://h/\tp\n ", "x://h/p"},
      {"x://h/a/..", "x://h/"},
      {"x://h:65536/", std::nullopt},
      {"x://h:1a/", std::nullopt},
      {"x://[::1]/", std::nullopt},
      {"x://u@/", std::nullopt},
      {"x://:1/", std::nullopt},
      {"x://h^t/", std::nullopt},
      {"x:opaque", std::nullopt},
      {"http://h/", std::nullopt},
      {"1x://h/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_authority_url(c.text);
    ASSERT_EQ(got.has_value(), c.serialised.has_value()) << c.text;
    if (got) EXPECT_EQ(got->serialise(), *c.serialised) << c.text;
  }
}
