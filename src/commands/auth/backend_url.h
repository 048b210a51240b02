#pragma once
// The maker backend's base URL that every online feature starts from, and the address check
// and path join of the requests that carry the saved sign-in.
//
// The base URL is the build setting QV_AUTH_BACKEND_URL. How far it may be replaced is the
// build's backend policy: a release build takes the built-in URL as it stands and accepts
// only "https://"; a development build (QV_DEVELOPMENT_BUILD) takes QUORVANE_AUTH_BACKEND_URL
// in its place when set, also accepts plain http to this machine's loopback host
// (127.0.0.1, [::1] or localhost), where nothing crosses the network, and trusts the extra CA
// bundle named by QUORVANE_BACKEND_CA_BUNDLE (loopback fakes with a certificate of their own).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace quorvane::commands::auth {

inline constexpr std::string_view kBackendUrlVariable = "QUORVANE_AUTH_BACKEND_URL";
inline constexpr std::string_view kBackendCaBundleVariable = "QUORVANE_BACKEND_CA_BUNDLE";
inline constexpr std::string_view kUnconfiguredError =
    "AUTH_UNCONFIGURED:Set QUORVANE_AUTH_BACKEND_URL to enable sign in.";
inline constexpr std::string_view kNotHttpsError =
    "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).";

// The built-in base URL of this build (empty when the build names none).
std::string_view compiled_auth_backend_url();

// Where the backend is and what the clients of the account requests accept.
struct AuthBackendPolicy {
  std::string configured_base_url;  // as configured: not yet trimmed
  bool loopback_http = false;       // plain http to the loopback host is accepted
  std::optional<std::filesystem::path> extra_ca_bundle;  // trusted beside the system's CAs
};

// The release policy: the built-in base URL, https only, the system's CAs only.
AuthBackendPolicy release_auth_backend_policy(std::string_view built_in = compiled_auth_backend_url());
// The development policy, read from `env` (see above).
AuthBackendPolicy development_auth_backend_policy(const platform::EnvLookup& env,
                                                  std::string_view built_in = compiled_auth_backend_url());
// The policy of this build: development when built with QV_DEVELOPMENT_BUILD, else release.
AuthBackendPolicy build_auth_backend_policy(const platform::EnvLookup& env = platform::process_env());

// The base URL trimmed of Unicode white space and of every trailing "/".
std::expected<std::string, std::string> auth_backend_base_url(const AuthBackendPolicy& policy);
// Same, under this build's policy.
std::expected<std::string, std::string> auth_backend_base_url(
    const platform::EnvLookup& env = platform::process_env());
// Same, from a given configured text.
std::expected<std::string, std::string> normalize_auth_backend_url(std::string_view configured);

// The base URL immediately followed by `path`, when the base URL begins with exactly
// "https://" (or, when the policy allows it, is http on the loopback host); otherwise
// kNotHttpsError.
std::expected<std::string, std::string> validate_auth_backend_url(std::string_view base_url,
                                                                  std::string_view path,
                                                                  const AuthBackendPolicy& policy);
// Same, under this build's policy.
std::expected<std::string, std::string> validate_auth_backend_url(std::string_view base_url,
                                                                  std::string_view path);

}  // namespace quorvane::commands::auth
