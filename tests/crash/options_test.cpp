// The consent gate, the endpoint rules and the transport settings.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "commands/legal_consent.h"
#include "crash/options.h"
#include "support/temp_dir.h"

namespace quorvane::crash {
namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by value because callers pass temporaries, such as lookup({}), and the
// returned function is called after they are gone. A missing name gives nullopt, which keeps an
// unset variable distinct from one set to blank text.
platform::EnvLookup lookup(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

constexpr char kBuiltin[] = "https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/4507";

// Each case goes the whole way: record text to a file, file to a consent flag, then flag,
// SENTRY_DSN and built-in address to an endpoint. A broken record therefore shows up as no
// endpoint and no message, exactly like a missing one.
TEST(CrashEndpoint, ConsentRecordAndAddressRules) {
  struct Case {
    const char* name;
    std::optional<std::string> record;  // file text; none: no file
    std::optional<std::string> dsn;     // SENTRY_DSN; none: unset
    std::optional<std::string> want;    // endpoint text; none: reporting off
    std::vector<std::string> messages;
  };
  const std::string ok = R"({"accepted_version":"1"})";
  // With consent, only an unset SENTRY_DSN falls back to kBuiltin. A blank value turns reporting
  // off silently, and an unusable one turns it off with one message. Without consent even
  // "nonsense" draws no message.
  const std::vector<Case> cases = {
      {"no record", std::nullopt, std::nullopt, std::nullopt, {}},
      {"no record, valid SENTRY_DSN never sends",
       std::nullopt,
       "https://k@127.0.0.1:9/1",
       std::nullopt,
       {}},
      {"no record, invalid SENTRY_DSN", std::nullopt, "nonsense", std::nullopt, {}},
      {"blank version", R"({"accepted_version":"   "})", std::nullopt, std::nullopt, {}},
      {"second JSON value after the record",
       ok + R"( {"accepted_version":"2"})",
       std::nullopt,
       std::nullopt,
       {}},
      {"accepted_version twice",
       R"({"accepted_version":"1","accepted_version":"2"})",
       std::nullopt,
       std::nullopt,
       {}},
      {"consent, built-in endpoint", ok, std::nullopt, kBuiltin, {}},
      {"consent, address in SENTRY_DSN",
       ok,
       "  https://abc@127.0.0.1:8443/prefix/7  ",
       "https://abc@127.0.0.1:8443/prefix/7",
       {}},
      {"consent, blank SENTRY_DSN", ok, " \t ", std::nullopt, {}},
      {"consent, SENTRY_DSN not an endpoint",
       ok,
       "not a dsn",
       std::nullopt,
       {"[sentry] ignoring invalid SENTRY_DSN value: invalid url; crash/error capture disabled"}},
      {"consent, SENTRY_DSN not unicode",
       ok,
       "https://k@h/1\xff",
       std::nullopt,
       {"[sentry] ignoring non-unicode SENTRY_DSN value; crash/error capture disabled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps one case's consent record from counting for the next.
    testing::TempDir dir;
    if (c.record) {
      auto w = base::atomic_write_file(dir / "legal_consent.json", std::string_view(*c.record));
      ASSERT_TRUE(w);
    }
    bool consent = commands::read_legal_consent_file(dir / "legal_consent.json");
    Env env;
    // The variable is added only when the case names one, since blank and unset lead to different
    // endpoints.
    if (c.dsn) env["SENTRY_DSN"] = *c.dsn;
    std::vector<std::string> messages;
    auto sink = [&](std::string_view m) { messages.emplace_back(m); };
    auto dsn = choose_crash_report_endpoint(consent, lookup(env), sink, std::string_view(kBuiltin));
    // Compares the text of the chosen endpoint, which shows that the spaces around a SENTRY_DSN
    // address are trimmed off.
    EXPECT_EQ(dsn ? std::optional<std::string>(dsn->text) : std::nullopt, c.want);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST(CrashEndpoint, BuiltInEndpointRules) {
  std::vector<std::string> messages;
  auto sink = [&](std::string_view m) { messages.emplace_back(m); };
  // A blank built-in address means reporting is off without a word, while an unsupported scheme is
  // reported. Checking that messages is empty in between ties the single message below to the
  // second call.
  EXPECT_FALSE(choose_crash_report_endpoint(true, lookup({}), sink, std::string_view("  ")));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(
      choose_crash_report_endpoint(true, lookup({}), sink, std::string_view("ftp://k@h/1")));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "[sentry] ignoring invalid default DSN value: unsupported scheme; crash/error capture "
            "disabled");
}

// The port stays part of host, the last path segment is the project id, and whatever precedes it
// is kept as a prefix: /sub/4507 becomes /sub/api/4507/envelope/.
TEST(CrashEndpoint, ParsesEndpointParts) {
  auto d =
      parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.com:8443/sub/4507");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(d->host, "o1.ingest.example.com:8443");
  EXPECT_EQ(d->project_id, "4507");
  EXPECT_EQ(d->envelope_url(), "https://o1.ingest.example.com:8443/sub/api/4507/envelope/");
  EXPECT_EQ(d->auth_header(),
            "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
            "sentry_client=quorvane/1.4.3");
  // Each address spoils one part: no key, an empty key, an empty host, an empty project id, a
  // project id that is not a number, a port that is not a number, and a form without "//".
  for (const char* bad : {"https://host/1", "https://@host/1", "https://k@/1", "https://k@host/",
                          "https://k@host/abc", "https://k@host:x/1", "mailto:k@host"}) {
    EXPECT_FALSE(parse_dsn(bad)) << bad;
  }
}

TEST(CrashClientOptions, EnvironmentProxiesAndCertificates) {
  std::vector<std::string> messages;
  CrashReportingConfig config;
  config.messages = [&](std::string_view m) { messages.emplace_back(m); };
  // SENTRY_RELEASE must not replace the built-in release. SSL_VERIFY is matched with its case:
  // "FALSE" passes without a message here, whereas "false" draws one further down.
  config.env = lookup({{"SENTRY_RELEASE", "other@9"}, {"SSL_VERIFY", "FALSE"}});
  ClientOptions o = resolve_client_options(config);
  EXPECT_EQ(o.environment, "production");
  EXPECT_EQ(o.release, "quorvane@1.4.3");
  EXPECT_EQ(o.http_proxy, "");
  EXPECT_EQ(o.https_proxy, "");
  EXPECT_TRUE(messages.empty());

  struct Case {
    Env env;
    std::string http, https;
  };
  // The upper-case name wins over the lower-case one for the same scheme. The HTTPS proxy falls
  // back to the HTTP one only if neither of its own names is set: in the third row lower-case
  // https_proxy still beats HTTP_PROXY. There is no fallback the other way, so the last row leaves
  // http empty.
  const std::vector<Case> proxies = {
      {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"}}, "http://a:1", "http://a:1"},
      {{{"http_proxy", "http://b:1"}}, "http://b:1", "http://b:1"},
      {{{"https_proxy", "http://c:1"}, {"HTTP_PROXY", "http://a:1"}}, "http://a:1", "http://c:1"},
      {{{"HTTPS_PROXY", "http://d:1"}, {"https_proxy", "http://c:1"}}, "", "http://d:1"},
  };
  for (const auto& c : proxies) {
    // Only the environment changes between rounds; config keeps its message sink, so messages
    // keeps collecting across all of them.
    config.env = lookup(c.env);
    o = resolve_client_options(config);
    EXPECT_EQ(o.http_proxy, c.http);
    EXPECT_EQ(o.https_proxy, c.https);
    // The proxy is picked by the scheme of the target address, not by that of the proxy itself.
    EXPECT_EQ(o.proxy_for("https://x/"), c.https);
    EXPECT_EQ(o.proxy_for("http://x/"), c.http);
  }

  // SSL_VERIFY=false never turns the check off; it is refused with a message.
  config.env = lookup({{"SSL_VERIFY", "false"},
                       {"SENTRY_ENVIRONMENT", "staging"},
                       {"QUORVANE_CRASH_REPORT_CA_BUNDLE", "/tmp/extra.pem"}});
  o = resolve_client_options(config);
  EXPECT_EQ(o.environment, "staging");
  EXPECT_EQ(o.extra_ca_bundle, "/tmp/extra.pem");
  // messages was never cleared, so a size of 1 also shows that the proxy rounds, the staging
  // environment and the extra certificate bundle produced none.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("[sentry] ignoring SSL_VERIFY=false"));
}

}  // namespace
}  // namespace quorvane::crash
