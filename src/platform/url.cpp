#include "platform/url.h"

#include <curl/curl.h>

#include <array>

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
    if (handle_ == nullptr || text.find('\0') != std::string_view::npos) return false;
    const std::string owned(text);
    return curl_url_set(handle_, CURLUPART_URL, owned.c_str(), flags) == CURLUE_OK;
  }

  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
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

std::string StandardUrl::serialise() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  for (const auto& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

enum class EncodeSet { c0_control, fragment, query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and everything above ASCII
  auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return any_of(" \"<>`");
    case EncodeSet::query:
      return any_of(" \"#<>");
    case EncodeSet::path:
      return any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

bool forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}

bool single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

// The URL standard's steps, which differ from libcurl's: the scheme is compared in lower
// case and any scheme without special rules is read (libcurl knows its own schemes only);
// an empty host is a host; "@" before the last one belongs to the user information; every
// path segment, the query and the fragment are percent-encoded by their own sets; "." and
// ".." segments, also written "%2e", are taken out; tabs and line breaks anywhere are dropped.
std::optional<StandardUrl> parse_authority_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view s = input;

  StandardUrl url;
  if (s.empty() || !ascii_alpha(s.front())) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() &&
         (ascii_alpha(s[i]) || ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  for (char c : s.substr(0, i)) url.scheme.push_back(ascii_lower(c));
  static constexpr std::array<std::string_view, 6> kSpecial{"ftp",   "file", "http",
                                                            "https", "ws",   "wss"};
  for (auto special : kSpecial) {
    if (url.scheme == special) return std::nullopt;
  }
  s.remove_prefix(i + 1);
  if (!s.starts_with("//")) return std::nullopt;  // no authority, so no host
  s.remove_prefix(2);

  // The authority runs to the first "/", "?" or "#".
  const std::size_t authority_end = s.find_first_of("/?#");
  std::string_view authority = s.substr(0, authority_end);
  s = authority_end == std::string_view::npos ? std::string_view() : s.substr(authority_end);

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string userinfo;
    // Every "@" but the last belongs to the user information, written as "%40".
    for (char c : authority.substr(0, at)) {
      if (c == '@')
        userinfo += "%40";
      else
        userinfo.push_back(c);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;  // user information without a host
    const std::size_t colon = userinfo.find(':');
    append_encoded(url.username, std::string_view(userinfo).substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string::npos) {
      append_encoded(url.password, std::string_view(userinfo).substr(colon + 1),
                     EncodeSet::userinfo);
    }
  }

  if (authority.starts_with('[')) return std::nullopt;  // an IPv6 host is never "auth"
  std::string_view host = authority;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty() && (!url.username.empty() || !url.password.empty() || url.port)) {
    return std::nullopt;
  }
  for (char c : host) {
    if (forbidden_host_char(c)) return std::nullopt;
  }
  url.host.emplace();
  append_encoded(*url.host, host, EncodeSet::c0_control);

  // The path, then the query and the fragment.
  const std::size_t path_end = s.find_first_of("?#");
  std::string_view path = s.substr(0, path_end);
  s = path_end == std::string_view::npos ? std::string_view() : s.substr(path_end);
  if (!path.empty()) {
    path.remove_prefix(1);  // the leading "/"
    while (true) {
      const std::size_t slash = path.find('/');
      const bool last = slash == std::string_view::npos;
      std::string segment;
      append_encoded(segment, path.substr(0, slash), EncodeSet::path);
      if (double_dot(segment)) {
        if (!url.path.empty()) url.path.pop_back();
        if (last) url.path.emplace_back();
      } else if (single_dot(segment)) {
        if (last) url.path.emplace_back();
      } else {
        url.path.push_back(std::move(segment));
      }
      if (last) break;
      path.remove_prefix(slash + 1);
    }
  }
  if (s.starts_with('?')) {
    const std::size_t hash = s.find('#');
    url.query.emplace();
    append_encoded(*url.query, s.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                   EncodeSet::query);
    s = hash == std::string_view::npos ? std::string_view() : s.substr(hash);
  }
  if (s.starts_with('#')) {
    url.fragment.emplace();
    append_encoded(*url.fragment, s.substr(1), EncodeSet::fragment);
  }
  return url;
}

}  // namespace quorvane::platform
