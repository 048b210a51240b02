#pragma once
// Where crash and error reports go, and how they get there.
//
// Consent is the gate: without an accepted legal-consent record no endpoint is chosen, so
// nothing is ever sent, whatever SENTRY_DSN says. With consent the endpoint is the built-in
// one (the build setting QV_CRASH_REPORT_DSN), or SENTRY_DSN when it is set: blank switches
// reporting off, invalid switches it off with a message on standard error. SENTRY_RELEASE
// is never read; the release is always "quorvane@<version>".
//
// Transport settings from the environment: SENTRY_ENVIRONMENT (default "production"),
// HTTP_PROXY / http_proxy and HTTPS_PROXY / https_proxy. Certificates of the service are
// always verified: SSL_VERIFY=false is refused with a message, and the only way to trust
// another certificate is an extra CA bundle named by QUORVANE_CRASH_REPORT_CA_BUNDLE,
// trusted in addition to the system's authorities.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace quorvane::crash {

inline constexpr std::string_view kProductName = "quorvane";
inline constexpr std::string_view kProductVersion = "1.4.3";

// A crash-report service endpoint: scheme://public_key@host[:port]/[path/]project_id.
struct Dsn {
  std::string text;        // as given, trimmed
  std::string scheme;      // "https" or "http"
  std::string public_key;  // user name of the address
  std::string host;        // host, with ":port" when one was given
  std::string path;        // path before the project id, "" or "/prefix"
  std::string project_id;  // decimal digits

  // "<scheme>://<host><path>/api/<project>/envelope/"
  std::string envelope_url() const;
  // The X-Sentry-Auth header value.
  std::string auth_header() const;
};

std::expected<Dsn, std::string> parse_dsn(std::string_view text);

// The compiled-in endpoint (the build setting; may be empty).
std::string_view builtin_dsn();

// Writes one message line to standard error (tests pass their own).
using MessageSink = std::function<void(std::string_view)>;
MessageSink stderr_sink();

// The endpoint rule above. `builtin` defaults to the build setting.
std::optional<Dsn> choose_crash_report_endpoint(
    bool consent, const platform::EnvLookup& env = platform::process_env(),
    const MessageSink& sink = stderr_sink(),
    std::optional<std::string_view> builtin = std::nullopt);

struct ClientOptions {
  std::optional<Dsn> dsn;
  std::string release;          // "quorvane@1.4.3"
  std::string environment;      // SENTRY_ENVIRONMENT or "production"
  std::string http_proxy;       // "" for none
  std::string https_proxy;      // "" for none
  std::string extra_ca_bundle;  // "" for none
  bool auto_session_tracking = true;
  int shutdown_timeout_ms = 2000;
  // The proxy for `url` by its scheme ("" for a direct connection).
  std::string proxy_for(std::string_view url) const;
};

// What init_crash_reporting and the companion need to build their client.
struct CrashReportingConfig {
  // Whether an accepted legal-consent record exists (commands::read_legal_consent).
  bool consent = false;
  platform::EnvLookup env = platform::process_env();
  MessageSink messages = stderr_sink();
  // Replaces the build setting (tests).
  std::optional<std::string> builtin_dsn;
  // Whether init_crash_reporting opens this run's release-health session; a companion
  // process is no run of the editor and passes false.
  bool release_health = true;
};

ClientOptions resolve_client_options(const CrashReportingConfig& config);

}  // namespace quorvane::crash
