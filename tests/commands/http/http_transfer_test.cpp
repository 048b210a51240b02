// The commands' HTTP client: the address every connection may reach, the user's proxy, and
// URLs built from outside text, against a real loopback server reached through pinned names.
#include "commands/http/http_transfer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <map>
#include <thread>
#include <mutex>

#include "commands/stock_media/loopback_server.h"
#include "platform/url.h"
#include "support/temp_dir.h"
#include "support/tls_certificates.h"

namespace quorvane::commands::http {
namespace {

// The address check of `text`, an IPv4 or IPv6 literal.
bool public_address(const std::string& text, bool allow_loopback = false) {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return is_public_address(reinterpret_cast<const sockaddr*>(&v4), allow_loopback);
  }
  // Text that is neither form fails the test here, so a mistyped case is not mistaken for a
  // refused address.
  EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
  v6.sin6_family = AF_INET6;
  return is_public_address(reinterpret_cast<const sockaddr*>(&v6), allow_loopback);
}

TEST(AddressRule, OnlyPublicAddressesAreReached) {
  struct Case {
    const char* address;
    bool reached;            // with no loopback allowed
    bool reached_loopback;   // with loopback allowed
  } cases[] = {
      {"93.184.216.34", true, true},
      {"8.8.8.8", true, true},
      {"127.0.0.1", false, true},
      {"127.255.0.9", false, true},
      {"10.1.2.3", false, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"172.32.0.1", true, true},
      {"172.15.255.255", true, true},
      {"192.168.1.1", false, false},
      {"169.254.169.254", false, false},
      {"100.64.0.1", false, false},
      {"100.127.255.255", false, false},
      {"100.128.0.1", true, true},
      {"0.0.0.0", false, false},
      {"0.1.2.3", false, false},
      {"224.0.0.1", false, false},
      {"239.255.255.250", false, false},
      {"255.255.255.255", false, false},
      {"2606:4700::1111", true, true},
      {"::1", false, true},
      {"::", false, false},
      {"fc00::1", false, false},
      {"fd12:3456::1", false, false},
      {"fe80::1", false, false},
      {"febf::1", false, false},
      {"ff02::1", false, false},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:10.0.0.1", false, false},
      {"::ffff:192.168.0.1", false, false},
      {"::ffff:169.254.1.1", false, false},
      {"::ffff:93.184.216.34", true, true},
      {"::127.0.0.1", false, true},
      {"::10.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(public_address(c.address), c.reached) << c.address;
    EXPECT_EQ(public_address(c.address, true), c.reached_loopback) << c.address << " (loopback allowed)";
  }
}

// The variable of the URL's scheme wins over all_proxy, and an empty value means no proxy.
// HTTPS_PROXY counts in capitals but HTTP_PROXY does not. A no_proxy entry matches whole labels at
// the end of the host: .example covers cdn.example, but n.example and xample do not.
TEST(UserProxy, ChosenAsLibcurlReadsTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* url;
    Env env;
    std::optional<std::string> proxy;
  } cases[] = {
      {"https://cdn.example/a", {}, std::nullopt},
      {"https://cdn.example/a", {{"https_proxy", "http://p:1"}}, "http://p:1"},
      {"https://cdn.example/a", {{"HTTPS_PROXY", "http://p:2"}}, "http://p:2"},
      {"https://cdn.example/a", {{"http_proxy", "http://p:3"}}, std::nullopt},
      {"http://cdn.example/a", {{"http_proxy", "http://p:3"}}, "http://p:3"},
      {"http://cdn.example/a", {{"HTTP_PROXY", "http://p:3"}}, std::nullopt},
      {"https://cdn.example/a", {{"all_proxy", "socks5://p:4"}}, "socks5://p:4"},
      {"https://cdn.example/a", {{"ALL_PROXY", "socks5://p:4"}, {"https_proxy", "http://p:1"}}, "http://p:1"},
      {"https://cdn.example/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, std::nullopt},
      {"https://cdn.example/a", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "other, .example"}}, std::nullopt},
      {"https://cdn.example/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "cdn.example"}}, std::nullopt},
      {"https://cdn.example/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "n.example,xample"}}, "http://p:1"},
      {"https://cdn.example/a", {{"https_proxy", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const Env env = c.env;
    // The lookup reads the case's own map, so proxy settings on the machine running the test
    // cannot change the answer.
    auto lookup = [&env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // Only the first variable in key order is printed; the empty check is needed because begin()
    // of an empty map must not be dereferenced.
    EXPECT_EQ(user_proxy_for(c.url, lookup), c.proxy) << c.url << " " << (env.empty() ? "" : env.begin()->first);
  }
}

TEST(BuildUrl, SegmentsAndQueryValuesStayWhole) {
  const std::string_view segments[] = {"files", "a/../b?c#d e"};
  const std::pair<std::string_view, std::string_view> query[] = {{"q", "a&t=hdris#x"}, {"t", "models"}};
  auto url = build_url("https://api.example/api/", segments, query);
  ASSERT_TRUE(url);
  // The slashes, question mark and hash inside the second segment are escaped, so it stays one
  // segment and cannot climb out of the base path. A space becomes %20 in the path but a plus sign
  // in the query.
  EXPECT_EQ(*url, "https://api.example/api/files/a%2F..%2Fb%3Fc%23d%20e?q=a%26t%3Dhdris%23x&t=models");
  auto parts = platform::parse_url(*url);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->host, "api.example");
  // Both hashes were escaped, so the parser finds no fragment and nothing after them is cut off.
  EXPECT_FALSE(parts->fragment);
  const std::string_view plain[] = {"search"};
  const std::pair<std::string_view, std::string_view> spaced[] = {{"q", "wooden chair"}};
  EXPECT_EQ(build_url("https://api.example/api/", plain, spaced), "https://api.example/api/search?q=wooden+chair");
  EXPECT_FALSE(build_url("not a url", plain, spaced));
}

// ---- connections through names pinned to this machine ----

struct PinnedNames : ::testing::Test {
  testing::LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> hosts;  // the Host header of each request served
  PinnedNames() {
    // Answers any path. The handler runs on a server thread, so the host list is written and
    // counted under the mutex.
    server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      hosts.push_back(req.get_header_value("Host"));
      res.set_content("served", "text/plain");
    });
  }
  std::string port() const { return std::to_string(server.port()); }
  HttpExchange get(const std::string& host, ConnectionPolicy policy) {
    // The pin has the form host:port:address, so the invented name leads to this machine without a
    // DNS query.
    policy.resolve.push_back(host + ":" + port() + ":127.0.0.1");
    std::string body;
    HttpHandlers handlers{.on_head = {}, .on_chunk = [&body](std::span<const char> c) {
                            body.append(c.data(), c.size());
                            return true;
                          }};
    auto out = http_exchange({.url = "http://" + host + ":" + port() + "/x", .connection = policy}, handlers);
    // The body is compared only after a complete exchange, so callers can also use this for
    // connections they expect to be refused.
    if (out.outcome == HttpOutcome::complete) EXPECT_EQ(body, "served");
    return out;
  }
  std::size_t served() {
    std::lock_guard lock(mutex);
    return hosts.size();
  }
};

TEST_F(PinnedNames, ANameThatResolvesToLoopbackIsRefusedAtConnect) {
  EXPECT_EQ(get("media.test", {}).outcome, HttpOutcome::no_head);
  // Allowing loopback for another host changes nothing for this one.
  EXPECT_EQ(get("media.test", {.loopback_hosts = {"127.0.0.1", "other.test"}}).outcome, HttpOutcome::no_head);
  // Nothing was served, so both attempts were stopped before a request got through, not after an
  // answer came back.
  EXPECT_EQ(served(), 0u);
  // The same server, allowed for this name, is reached.
  EXPECT_EQ(get("media.test", {.loopback_hosts = {"media.test"}}).outcome, HttpOutcome::complete);
  EXPECT_EQ(served(), 1u);
}

TEST_F(PinnedNames, AConnectionToTheUsersProxyIsExempt) {
  // The loopback server stands in for the user's proxy: the request reaches it, asking for
  // the pinned name, although loopback is allowed for no host.
  ::setenv("http_proxy", ("http://127.0.0.1:" + port()).c_str(), 1);
  // The proxy variable is set for this one exchange and removed before the checks, because a
  // failing ASSERT returns early and would leave it set for later tests.
  const auto through_proxy = get("media.test", {});
  ::unsetenv("http_proxy");
  EXPECT_EQ(through_proxy.outcome, HttpOutcome::complete) << through_proxy.error;
  ASSERT_EQ(served(), 1u);
  // The Host header carries the name that was asked for, not the proxy's own 127.0.0.1.
  EXPECT_EQ(hosts[0], "media.test:" + port());
}

TEST(TrustedAuthority, AnHttpsFakeIsReachedOnlyThroughItsOwnAuthority) {
  // Holds the certificate files, and must outlive the exchanges that are given the authority's
  // path.
  testing::TempDir dir;
  const auto files = test_support::make_tls_certificates(dir.path(), {"media.test"});
  ASSERT_FALSE(files.ca.empty()) << "openssl made the certificates";
  httplib::SSLServer server(files.cert.c_str(), files.key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  // Binding before the thread starts makes the port known for the URL and the pin.
  const int port = server.bind_to_any_port("127.0.0.1");
  // The ASSERT checks all come before this point: returning early with the thread still joinable
  // would end the whole process.
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string url = "https://media.test:" + std::to_string(port) + "/x";
  const std::string pin = "media.test:" + std::to_string(port) + ":127.0.0.1";
  const auto get = [&](ConnectionPolicy policy) {
    std::string body;
    auto out = http_exchange({.url = url, .connection = std::move(policy)},
                             {.on_head = {}, .on_chunk = [&body](std::span<const char> c) {
                                body.append(c.data(), c.size());
                                return true;
                              }});
    // An error comes back in parentheses, so a failed exchange can never equal the expected body.
    return out.outcome == HttpOutcome::complete ? body : "(" + out.error + ")";
  };
  EXPECT_EQ(get({.ca_file = files.ca.string(), .loopback_hosts = {"media.test"}, .resolve = {pin}}), "secure");
  // The system's authorities do not know the fake's.
  EXPECT_NE(get({.ca_file = "", .loopback_hosts = {"media.test"}, .resolve = {pin}}), "secure");
  // A name the certificate does not carry.
  const std::string other = "other.test:" + std::to_string(port) + ":127.0.0.1";
  // The authority is known, loopback is allowed and the name is pinned to the same server, which
  // leaves the name in the certificate as the reason for the refusal.
  auto wrong = http_exchange({.url = "https://other.test:" + std::to_string(port) + "/x",
                              .connection = {.ca_file = files.ca.string(), .loopback_hosts = {"other.test"}, .resolve = {other}}},
                             {});
  EXPECT_EQ(wrong.outcome, HttpOutcome::no_head);
  // The listening call returns only once the server is stopped, so stopping must come before the
  // join or the join would wait forever.
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace quorvane::commands::http
