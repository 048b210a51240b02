#pragma once
// The maker backend's base URL that every online feature starts from, and the address check
// and path join of the requests that carry the saved sign-in.
//
// The base URL is the build setting QV_AUTH_BACKEND_URL, or, when set, the environment
// variable QUORVANE_AUTH_BACKEND_URL (a development and test setup). Requests accept only an
// https base URL, except plain http to this machine's loopback host (127.0.0.1, [::1] or
// localhost), where nothing crosses the network.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace quorvane::commands::auth {

inline constexpr std::string_view kBackendUrlVariable = "QUORVANE_AUTH_BACKEND_URL";
inline constexpr std::string_view kUnconfiguredError =
    "AUTH_UNCONFIGURED:Set QUORVANE_AUTH_BACKEND_URL to enable sign in.";
inline constexpr std::string_view kNotHttpsError =
    "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).";

// The built-in base URL of this build (empty when the build names none).
std::string_view compiled_auth_backend_url();

// The base URL trimmed of Unicode white space and of every trailing "/".
std::expected<std::string, std::string> auth_backend_base_url(
    const platform::EnvLookup& env = platform::process_env());
// Same, from a given configured text.
std::expected<std::string, std::string> normalize_auth_backend_url(std::string_view configured);

// The base URL immediately followed by `path`, when the base URL is https (or http on the
// loopback host); otherwise kNotHttpsError.
std::expected<std::string, std::string> validate_auth_backend_url(std::string_view base_url,
                                                                  std::string_view path);

}  // namespace quorvane::commands::auth
