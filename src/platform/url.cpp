/*
 * Wraps libcurl's URL handle to split, normalise and resolve URLs, and passes authority URLs to
 * the base parser instead. The entry points that use libcurl each make one short-lived CurlUrl,
 * feed it text with set and then copy the parts out, so no state outlives a call. A refusal by
 * either parser becomes an empty optional, with no reason given.
 */
#include "platform/url.h"

#include <curl/curl.h>

namespace quorvane::platform {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

namespace {

// One libcurl URL handle.
class CurlUrl {
public:
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl_url_cleanup(handle_); }

  // Reads `text` as an absolute URL, or once one is held, as a reference seen from it.
  bool set(std::string_view text, unsigned flags) {
    // The handle is null when its allocation failed. A NUL is refused because libcurl takes a C
    // string and would read only the text before it.
    if (handle_ == nullptr || text.find('\0') != std::string_view::npos) return false;
    const std::string owned(text);
    return curl_url_set(handle_, CURLUPART_URL, owned.c_str(), flags) == CURLUE_OK;
  }

  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    // libcurl reports an absent part as an error code, so absence and failure both become none.
    // The returned string belongs to libcurl's allocator and is copied before curl_free releases
    // it.
    if (curl_url_get(handle_, which, &value, flags) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
  }

  std::optional<Url> url() const {
    auto text = part(CURLUPART_URL);
    auto scheme = part(CURLUPART_SCHEME);
    if (!text || text->empty() || !scheme || scheme->empty()) return std::nullopt;
    return Url{.text = std::move(*text),
               .scheme = lower(std::move(*scheme)),
               .user = part(CURLUPART_USER),
               .password = part(CURLUPART_PASSWORD),
               .host = part(CURLUPART_HOST),
               .port = part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT),
               .path = part(CURLUPART_PATH),
               .query = part(CURLUPART_QUERY),
               .fragment = part(CURLUPART_FRAGMENT)};
  }

private:
  CURLU* handle_ = curl_url();
};

unsigned scheme_flags(UrlSchemes schemes) {
  return schemes == UrlSchemes::any ? CURLU_NON_SUPPORT_SCHEME : 0U;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  CurlUrl url;
  if (!url.set(text, 0)) return std::nullopt;
  auto scheme = url.part(CURLUPART_SCHEME);
  auto host = url.part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  // The scheme and host are lowered here so that callers can compare them directly; the path and
  // query keep their case.
  return UrlParts{.scheme = lower(*scheme),
                  .host = lower(*host),
                  .path = url.part(CURLUPART_PATH).value_or("/"),
                  .user = url.part(CURLUPART_USER),
                  .password = url.part(CURLUPART_PASSWORD),
                  .port = url.part(CURLUPART_PORT),
                  .query = url.part(CURLUPART_QUERY),
                  .fragment = url.part(CURLUPART_FRAGMENT)};
}

std::optional<Url> Url::parse(std::string_view text, UrlSchemes schemes) {
  CurlUrl url;
  if (!url.set(text, scheme_flags(schemes))) return std::nullopt;
  return url.url();
}

std::optional<Url> Url::resolve(std::string_view reference, UrlSchemes schemes) const {
  CurlUrl url;
  if (!url.set(text, scheme_flags(schemes)) || !url.set(reference, scheme_flags(schemes))) {
    return std::nullopt;
  }
  return url.url();
}

std::optional<StandardUrl> parse_authority_url(std::string_view input) {
  if (input.find('\0') != std::string_view::npos) return std::nullopt;
  auto url = base::parse_url(input);
  // An IPv6 host is refused too: a host of this shape is never looked at as an address.
  if (!url || url->is_special() || !url->host || url->has_opaque_path || url->host->starts_with('[')) {
    return std::nullopt;
  }
  return StandardUrl{std::move(*url)};
}

}  // namespace quorvane::platform
