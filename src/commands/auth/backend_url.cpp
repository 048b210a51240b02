#include "commands/auth/backend_url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/unicode_text.h"

#ifndef QV_AUTH_BACKEND_URL
#define QV_AUTH_BACKEND_URL ""
#endif

namespace quorvane::commands::auth {

std::string_view compiled_auth_backend_url() { return QV_AUTH_BACKEND_URL; }

std::expected<std::string, std::string> normalize_auth_backend_url(std::string_view configured) {
  std::string_view url = base::is_valid_utf8(configured)
                             ? base::trim_unicode_whitespace(configured)
                             : configured;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return std::unexpected(std::string(kUnconfiguredError));
  return std::string(url);
}

std::expected<std::string, std::string> auth_backend_base_url(const platform::EnvLookup& env) {
  if (auto set = env(kBackendUrlVariable); set && !set->empty()) {
    return normalize_auth_backend_url(*set);
  }
  return normalize_auth_backend_url(compiled_auth_backend_url());
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

std::optional<UrlParts> parse_url_parts(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string t(text);
  if (curl_url_set(url.get(), CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{.scheme = lower(*scheme),
                  .host = lower(*host),
                  .path = part(CURLUPART_PATH).value_or("/"),
                  .user = part(CURLUPART_USER),
                  .password = part(CURLUPART_PASSWORD),
                  .port = part(CURLUPART_PORT)};
}

namespace {

// True for "http://" followed by a loopback host (no user or password), whatever the port.
bool is_loopback_http(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  auto parts = parse_url_parts(url);
  return parts && !parts->user && !parts->password && is_loopback_host(parts->host);
}

}  // namespace

std::expected<std::string, std::string> validate_auth_backend_url(std::string_view base_url,
                                                                  std::string_view path) {
  std::string out(base_url);
  out += path;
  // The http exception looks at the joined URL, the one that is requested.
  if (!base_url.starts_with("https://") && !is_loopback_http(out)) {
    return std::unexpected(std::string(kNotHttpsError));
  }
  return out;
}

}  // namespace quorvane::commands::auth
