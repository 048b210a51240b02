/*
 * Builds the policy that says where the backend is and which addresses count, then turns it into
 * request URLs. auth_backend_base_url cleans the configured text, and validate_auth_backend_url
 * joins a path to a base URL and checks the scheme. Cleaning checks no scheme and validation trims
 * nothing, so configured text has to pass through both, in that order.
 */
#include "commands/auth/backend_url.h"

#include "base/unicode_text.h"
#include "platform/url.h"

#ifndef QV_AUTH_BACKEND_URL
#define QV_AUTH_BACKEND_URL ""
#endif

namespace quorvane::commands::auth {

std::string_view compiled_auth_backend_url() { return QV_AUTH_BACKEND_URL; }

AuthBackendPolicy release_auth_backend_policy(std::string_view built_in) {
  return {.configured_base_url = std::string(built_in), .loopback_http = false, .extra_ca_bundle = std::nullopt};
}

AuthBackendPolicy development_auth_backend_policy(const platform::EnvLookup& env, std::string_view built_in) {
  AuthBackendPolicy policy{.configured_base_url = std::string(built_in), .loopback_http = true, .extra_ca_bundle = {}};
  // An empty variable counts as unset, so the built-in URL stays in force; the value is stored
  // untrimmed because normalisation comes later.
  if (auto set = env(kBackendUrlVariable); set && !set->empty()) policy.configured_base_url = *set;
  if (auto bundle = env(kBackendCaBundleVariable); bundle && !bundle->empty()) policy.extra_ca_bundle = *bundle;
  return policy;
}

AuthBackendPolicy build_auth_backend_policy(const platform::EnvLookup& env) {
#ifdef QV_DEVELOPMENT_BUILD
  return development_auth_backend_policy(env);
#else
  (void)env;
  return release_auth_backend_policy();
#endif
}

// Text that is not valid UTF-8 skips the white-space trim but still loses its trailing slashes.
// Text made of slashes alone ends up empty and is reported as unconfigured.
std::expected<std::string, std::string> normalize_auth_backend_url(std::string_view configured) {
  std::string_view url = base::is_valid_utf8(configured)
                             ? base::trim_unicode_whitespace(configured)
                             : configured;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return std::unexpected(std::string(kUnconfiguredError));
  return std::string(url);
}

std::expected<std::string, std::string> auth_backend_base_url(const AuthBackendPolicy& policy) {
  return normalize_auth_backend_url(policy.configured_base_url);
}

std::expected<std::string, std::string> auth_backend_base_url(const platform::EnvLookup& env) {
  return auth_backend_base_url(build_auth_backend_policy(env));
}

namespace {

// True for "http://" followed by a loopback host (no user or password), whatever the port.
bool is_loopback_http(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  auto parts = platform::parse_url(url);
  // A user part is refused because it can pose as the host: in "localhost@other" the host is
  // "other".
  return parts && !parts->user && !parts->password && platform::is_loopback_host(parts->host);
}

}  // namespace

std::expected<std::string, std::string> validate_auth_backend_url(std::string_view base_url,
                                                                  std::string_view path,
                                                                  const AuthBackendPolicy& policy) {
  std::string out(base_url);
  // No separator is added, so the path brings its own slash. A path "1/x" would turn host
  // "localhost" into "localhost1", which the http exception refuses.
  out += path;
  // The http exception looks at the joined URL, the one that is requested.
  if (!base_url.starts_with("https://") && !(policy.loopback_http && is_loopback_http(out))) {
    return std::unexpected(std::string(kNotHttpsError));
  }
  return out;
}

std::expected<std::string, std::string> validate_auth_backend_url(std::string_view base_url,
                                                                  std::string_view path) {
  // This lookup finds nothing, so the environment is not read; the check needs only loopback_http,
  // which the build fixes.
  return validate_auth_backend_url(base_url, path, build_auth_backend_policy([](std::string_view) {
                                     return std::optional<std::string>();
                                   }));
}

}  // namespace quorvane::commands::auth
