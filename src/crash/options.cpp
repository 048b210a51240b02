/*
 * Decides whether and where crash reports are sent. `resolve_client_options` gathers everything a
 * client needs from the configuration's environment lookup: `choose_crash_report_endpoint` picks
 * and parses the endpoint, then release, environment name, proxies and CA bundle are filled in.
 * The other settings are filled in even when no endpoint was chosen, so callers must test `dsn`
 * before sending. Problems with an address go to the message sink and end in no endpoint, not in
 * an error for the caller.
 */
#include "crash/options.h"

#include <unistd.h>
#include <cstdio>

#include "base/unicode_text.h"

#ifndef QV_CRASH_REPORT_DSN
#define QV_CRASH_REPORT_DSN ""
#endif

namespace quorvane::crash {
namespace {

// An empty string is no number, so "host:" fails as a port.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A variable that is set but empty counts as unset, so an empty HTTP_PROXY still lets http_proxy
// apply.
std::string env_or(const platform::EnvLookup& env, std::string_view first,
                   std::string_view second) {
  if (auto v = env(first); v && !v->empty()) return *v;
  if (auto v = env(second); v && !v->empty()) return *v;
  return {};
}

}  // namespace

// `path` is empty or starts with a slash and never ends with one, so the parts join without
// doubled slashes.
std::string Dsn::envelope_url() const {
  return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
  return "Sentry sentry_version=7, sentry_key=" + public_key +
         ", sentry_client=" + std::string(kProductName) + "/" + std::string(kProductVersion);
}

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  Dsn d;
  d.text = std::string(text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected(std::string("invalid url"));
  d.scheme = std::string(text.substr(0, sep));
  if (d.scheme != "https" && d.scheme != "http") {
    return std::unexpected(std::string("unsupported scheme"));
  }
  std::string_view rest = text.substr(sep + 3);
  for (char c : rest) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '?' || c == '#' || c == '\\') {
      return std::unexpected(std::string("invalid url"));
    }
  }
  size_t at = rest.find('@');
  size_t slash = rest.find('/');
  // An '@' after the first slash belongs to the path, so it does not mark a user name.
  if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash)) {
    return std::unexpected(std::string("username is empty"));
  }
  std::string_view user = rest.substr(0, at);
  // Anything after a colon in the user part is dropped and never reaches the auth header.
  if (size_t colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);
  if (user.empty()) return std::unexpected(std::string("username is empty"));
  d.public_key = std::string(user);
  rest = rest.substr(at + 1);
  slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (host.empty() || host.front() == ':') return std::unexpected(std::string("empty host"));
  // A bracketed IPv6 host contains colons of its own, so the last colon need not start a port.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.front() != '[') {
    if (!all_digits(host.substr(colon + 1))) return std::unexpected(std::string("invalid port"));
  }
  d.host = std::string(host);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so the last segment is the project: "/pre/42" splits at
  // index 4. A bare "/" has become empty and ends here.
  size_t last = path.rfind('/');
  if (last == std::string_view::npos || last + 1 >= path.size()) {
    return std::unexpected(std::string("no project id"));
  }
  std::string_view project = path.substr(last + 1);
  if (!all_digits(project)) return std::unexpected(std::string("invalid project id"));
  d.project_id = std::string(project);
  d.path = std::string(path.substr(0, last));
  return d;
}

std::string_view builtin_dsn() {
  return QV_CRASH_REPORT_DSN;
}

MessageSink stderr_sink() {
  return [](std::string_view line) {
    std::string s(line);
    s += '\n';
    // The newline is appended first so that text and line end go out in one call.
    ssize_t ignored = ::write(STDERR_FILENO, s.data(), s.size());
    (void)ignored;
  };
}

std::optional<Dsn> choose_crash_report_endpoint(bool consent, const platform::EnvLookup& env,
                                                const MessageSink& sink,
                                                std::optional<std::string_view> builtin) {
  // Comes before the environment is read, so without consent not even a message about a bad
  // address appears.
  if (!consent) return std::nullopt;
  // Passes on the parser's reason but not the address, which holds the key.
  auto disabled = [&](std::string_view what, std::string_view error) {
    sink("[sentry] ignoring invalid " + std::string(what) + " value: " + std::string(error) +
         "; crash/error capture disabled");
  };
  std::optional<std::string> value = env("SENTRY_DSN");
  // Only an unset SENTRY_DSN falls back to the built-in address; one set to blank turns reporting
  // off further down.
  if (!value) {
    std::string_view text = builtin.value_or(builtin_dsn());
    text = base::is_valid_utf8(text) ? base::trim_unicode_whitespace(text) : text;
    if (text.empty()) return std::nullopt;
    auto dsn = parse_dsn(text);
    if (!dsn) {
      disabled("default DSN", dsn.error());
      return std::nullopt;
    }
    return *dsn;
  }
  if (!base::is_valid_utf8(*value)) {
    sink("[sentry] ignoring non-unicode SENTRY_DSN value; crash/error capture disabled");
    return std::nullopt;
  }
  std::string_view text = base::trim_unicode_whitespace(*value);
  if (text.empty()) return std::nullopt;
  auto dsn = parse_dsn(text);
  if (!dsn) {
    disabled("SENTRY_DSN", dsn.error());
    return std::nullopt;
  }
  return *dsn;
}

std::string ClientOptions::proxy_for(std::string_view url) const {
  // The case-sensitive test is enough for envelope addresses, since `parse_dsn` accepts only
  // lower-case schemes.
  return url.starts_with("https://") ? https_proxy : http_proxy;
}

ClientOptions resolve_client_options(const CrashReportingConfig& config) {
  const auto& env = config.env;
  ClientOptions o;
  std::optional<std::string_view> builtin;
  // A view into `config`, which outlives the call below.
  if (config.builtin_dsn) builtin = *config.builtin_dsn;
  o.dsn = choose_crash_report_endpoint(config.consent, env, config.messages, builtin);
  o.release = std::string(kProductName) + "@" + std::string(kProductVersion);
  auto environment = env("SENTRY_ENVIRONMENT");
  o.environment = environment && !environment->empty() ? *environment : "production";
  o.http_proxy = env_or(env, "HTTP_PROXY", "http_proxy");
  o.https_proxy = env_or(env, "HTTPS_PROXY", "https_proxy");
  // Works one way only: an HTTPS proxy is never used for plain http.
  if (o.https_proxy.empty()) o.https_proxy = o.http_proxy;
  if (auto verify = env("SSL_VERIFY"); verify && *verify == "false") {
    config.messages(
        "[sentry] ignoring SSL_VERIFY=false; certificates are always verified (name an extra CA "
        "bundle in QUORVANE_CRASH_REPORT_CA_BUNDLE instead)");
  }
  if (auto bundle = env("QUORVANE_CRASH_REPORT_CA_BUNDLE"); bundle && !bundle->empty()) {
    o.extra_ca_bundle = *bundle;
  }
  return o;
}

}  // namespace quorvane::crash
