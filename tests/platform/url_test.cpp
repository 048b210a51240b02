/*
 * Checks URL reading with tables of inputs and expected results, where an empty optional marks a
 * URL that must be refused. The readings differ on purpose: parse_url lowers the host, Url::parse
 * keeps its case and a normalised text, and parse_authority_url takes custom schemes and refuses
 * http. Resolving references against a base and recognising loopback hosts are checked as well.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quorvane::platform;

namespace {

// The parts both of libcurl's readings give.
template <class Parts>
void expect_parts(const Parts& got, const Parts& expected, const std::string& text) {
  // Works for UrlParts and Url alike, as both have these fields. `text` only labels a failure, and
  // the checks do not stop at the first mismatch, so one run shows every field that differs.
  EXPECT_EQ(got.scheme, expected.scheme) << text;
  EXPECT_EQ(got.host, expected.host) << text;
  EXPECT_EQ(got.path, expected.path) << text;
  EXPECT_EQ(got.user, expected.user) << text;
  EXPECT_EQ(got.password, expected.password) << text;
  EXPECT_EQ(got.port, expected.port) << text;
  EXPECT_EQ(got.query, expected.query) << text;
  EXPECT_EQ(got.fragment, expected.fragment) << text;
}

}  // namespace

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
    // The assertion above has shown that both sides are empty here, so a refused URL has nothing
    // more to compare.
    if (!got) continue;
    expect_parts(*got, *c.expected, c.text);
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

// The last @ ends the user part, so in a@b@host the user is a@b and its own @ becomes %40. Encoded
// dots count as dot segments: in /a b/%2e/c/%2E%2e/d the first is dropped and the second removes
// c, leaving /a%20b/d. Spaces around the URL and tabs or line breaks inside it are removed.
TEST(Url, StandardReadingOfSchemesWithoutSpecialRules) {
  using namespace std::string_literals;
  struct Case {
    // A std::string and not a C string, so that the case with an embedded NUL reaches the parser
    // at its full length.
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
      {"sc://:", std::nullopt},
      {"x://h/a\0b"s, std::nullopt},
      {"x://h^t/", std::nullopt},
      {"x:opaque", std::nullopt},
      {"http://h/", std::nullopt},
      {"1x://h/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_authority_url(c.text);
    ASSERT_EQ(got.has_value(), c.serialised.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->serialise(), *c.serialised) << c.text;
    }
  }
}

TEST(Url, LibcurlNormalisesAbsoluteUrls) {
  using namespace std::string_literals;
  constexpr auto any = UrlSchemes::any;
  constexpr auto supported = UrlSchemes::supported;
  struct Case {
    std::string text;
    UrlSchemes schemes;
    std::optional<Url> expected;
  } cases[] = {
      // The default port is no port, though the text keeps it.
      {"HTTPS://DL.Example.ORG:443/a/./b/../c?x=1#f", supported,
       Url{.text = "https://DL.Example.ORG:443/a/c?x=1#f",
           .scheme = "https",
           .host = "DL.Example.ORG",
           .path = "/a/c",
           .query = "x=1",
           .fragment = "f"}},
      {"https://h:0443", supported,
       Url{.text = "https://h:443/", .scheme = "https", .host = "h", .path = "/"}},
      {"http://u:p@h:8080", supported,
       Url{.text = "http://u:p@h:8080/",
           .scheme = "http",
           .user = "u",
           .password = "p",
           .host = "h",
           .port = "8080",
           .path = "/"}},
      // A scheme libcurl cannot fetch has no default port.
      {"X://Host:80/a/../b", any,
       Url{.text = "x://Host:80/b", .scheme = "x", .host = "Host", .port = "80", .path = "/b"}},
      {"x://Host/", supported, std::nullopt},
      {"/file/x", any, std::nullopt},
      {"not a url", any, std::nullopt},
      {"", any, std::nullopt},
      {"https://h:65536/", any, std::nullopt},
      {"https://h/a\0/../../evil"s, any, std::nullopt},  // never read up to the NUL only
  };
  for (const auto& c : cases) {
    auto got = Url::parse(c.text, c.schemes);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    // The normalised text is compared apart from the parts, since UrlParts has no such field and
    // the shared helper leaves it out.
    EXPECT_EQ(got->text, c.expected->text) << c.text;
    expect_parts(*got, *c.expected, c.text);
  }
}

TEST(Url, LibcurlResolvesReferencesAgainstABase) {
  using namespace std::string_literals;
  // The base carries a query and a fragment so that the cases show neither being passed on to a
  // result.
  const auto base = Url::parse("https://h/a/b/c?x#f");
  ASSERT_TRUE(base);
  // A relative path replaces the last segment of /a/b/c: d gives /a/b/d, and ../d goes one folder
  // up to /a/d. A reference of only ?q keeps the whole path. One starting with // keeps just the
  // scheme, so //o:443 is on the https default and has no port, while //o:8080 reports 8080.
  struct Case {
    std::string reference;
    // Applies to the resolved URL, so a reference with a scheme of its own can be refused although
    // the base is https.
    UrlSchemes schemes;
    std::optional<std::string> text;  // none when refused
    std::optional<std::string> port;
  } cases[] = {
      {"http://Other.example/y?z", UrlSchemes::supported, "http://Other.example/y?z", {}},
      {"/p?z", UrlSchemes::supported, "https://h/p?z", {}},
      {"d", UrlSchemes::supported, "https://h/a/b/d", {}},
      {"../d", UrlSchemes::supported, "https://h/a/d", {}},
      {"../../../../d", UrlSchemes::supported, "https://h/d", {}},  // never above the root
      {"?q", UrlSchemes::supported, "https://h/a/b/c?q", {}},
      {"//o:8080/x", UrlSchemes::supported, "https://o:8080/x", "8080"},
      {"//o:443/x", UrlSchemes::supported, "https://o:443/x", {}},
      {"x://o/y", UrlSchemes::supported, std::nullopt, {}},
      {"x://o/y", UrlSchemes::any, "x://o/y", {}},
      {"http://[::1", UrlSchemes::supported, std::nullopt, {}},
      {"d\0/../../x"s, UrlSchemes::supported, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = base->resolve(c.reference, c.schemes);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.reference;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text) << c.reference;
    EXPECT_EQ(got->port, c.port) << c.reference;
  }
  EXPECT_EQ(base->text, "https://h/a/b/c?x#f");  // the base stays as it was
}
