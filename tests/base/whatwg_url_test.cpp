#include "base/whatwg_url.h"

#include <gtest/gtest.h>

#include <fstream>

#include "json/nlohmann.h"
#include "test_paths.h"

using quorvane::base::parse_url;
using quorvane::base::Url;

namespace {

// Cases with the answers of Node's URL class, written by data/make_whatwg_urls.mjs.
nlohmann::json load_cases() {
  std::ifstream in(QV_SOURCE_DIR "/tests/base/data/whatwg_urls.json", std::ios::binary);
  EXPECT_TRUE(in) << "fixture missing";
  return nlohmann::json::parse(in)["cases"];
}

std::expected<Url, std::string> parse_case(const nlohmann::json& c) {
  const auto input = c["input"].get<std::string>();
  if (c["base"].is_null()) return parse_url(input);
  auto base = parse_url(c["base"].get<std::string>());
  if (!base) return base;
  return parse_url(input, &*base);
}

}  // namespace

// Every part agrees with Node's URL getters, and failures fail, for the whole table.
TEST(WhatwgUrl, AgreesWithNodeOnEveryPart) {
  const auto cases = load_cases();
  ASSERT_GT(cases.size(), 150u);
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + c["input"].dump() + " base " + c["base"].dump());
    const auto url = parse_case(c);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << (url ? url->href() : "");
      if (!url) {
        EXPECT_TRUE(url.error().starts_with("invalid URL: ")) << url.error();
      }
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c["href"].get<std::string>());
    EXPECT_EQ(url->protocol(), c["protocol"].get<std::string>());
    EXPECT_EQ(url->username, c["username"].get<std::string>());
    EXPECT_EQ(url->password, c["password"].get<std::string>());
    EXPECT_EQ(url->host_and_port(), c["host"].get<std::string>());
    EXPECT_EQ(url->hostname(), c["hostname"].get<std::string>());
    EXPECT_EQ(url->port_text(), c["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), c["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), c["search"].get<std::string>());
    EXPECT_EQ(url->hash(), c["hash"].get<std::string>());
  }
}

// A serialised URL parses back to itself (the serialiser writes what the parser reads).
TEST(WhatwgUrl, HrefParsesBackToItself) {
  for (const auto& c : load_cases()) {
    if (c.value("failure", false)) continue;
    const auto href = c["href"].get<std::string>();
    SCOPED_TRACE(href);
    const auto again = parse_url(href);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href(), href);
  }
}

// The fields keep the parts apart where the getters cannot: an empty query or fragment is
// present ("?" or "#" written), an absent one is not; a default port is no port.
TEST(WhatwgUrl, FieldsTellEmptyFromAbsent) {
  const auto url = parse_url("https://h:443/p?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->query, std::optional<std::string>(""));
  EXPECT_EQ(url->fragment, std::optional<std::string>(""));
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->search(), "");

  const auto plain = parse_url("https://h/p");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->query, std::nullopt);
  EXPECT_EQ(plain->fragment, std::nullopt);

  const auto opaque = parse_url("mailto:a@b");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path);
  EXPECT_EQ(opaque->host, std::nullopt);
}

TEST(WhatwgUrl, FailuresSayWhy) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"http://é.com/", "invalid URL: non-ASCII host names are not supported"},
      {"http://%C3%A9.com/", "invalid URL: non-ASCII host names are not supported"},
      {"http://xn--nxasmq6b.com/", "invalid URL: non-ASCII host names are not supported"},
      {"http://h:65536/", "invalid URL: port out of range"},
      {"http://1.2.3.256/", "invalid URL: IPv4 address out of range"},
      {"http://[1::2::3]/", "invalid URL: IPv6 address with more than one \"::\""},
      {"x", "invalid URL: relative reference without a base URL"},
      {"https://", "invalid URL: missing host"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

// Inputs on which Node 20's URL class departs from the URL Standard; the Standard's answer
// stands. ".." in a non-special path leaves an empty last segment (so "/"), it removes the
// segment before it even when that one holds ":" or "@", and only a fragment may follow a
// base URL with an opaque path.
TEST(WhatwgUrl, FollowsTheStandardWhereNodeDiffers) {
  const struct {
    const char* input;
    const char* base;  // nullptr: none
    const char* href;  // nullptr: failure
  } cases[] = {
      {"sc:/..", nullptr, "sc:/"},
      {"/../..", "sc://h/p/q", "sc://h/"},
      {"//h/./..#f", "sc://x/", "sc://h/#f"},
      {"file:///u:p@/../x", nullptr, "file:///x"},
      {"file:d:ws:255/../x", nullptr, "file:///x"},
      {"a#f", "sc:op", nullptr},
      {"#f", "sc:op", "sc:op#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base != nullptr) base = parse_url(c.base).value();
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value());
    } else {
      ASSERT_TRUE(url.has_value()) << url.error();
      EXPECT_EQ(url->href(), c.href);
    }
  }
}
