#pragma once
// URLs: libcurl's reading of a URL into its parts, its normalised form of a URL and its
// resolution of a reference against a base URL, the loopback-host check, and the URL
// standard's reading of a URL whose scheme has no special rules ("quorvane://..."), which
// libcurl reads differently. Text holding a NUL byte is never a URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/whatwg_url.h"

namespace quorvane::platform {

// The parts of a URL as libcurl's parser reads it (dot segments removed, scheme and host in
// lower case, percent-encoding left as written); none when it is no URL or has no host.
// Absent user, password, port, query and fragment are none; an empty path is "/".
struct UrlParts {
  std::string scheme, host, path;
  std::optional<std::string> user, password, port, query, fragment;
};
std::optional<UrlParts> parse_url(std::string_view text);

// Which schemes libcurl's reading takes: the ones libcurl can fetch, or any well-formed one.
enum class UrlSchemes : std::uint8_t { supported, any };

// An absolute URL as libcurl's parser normalises it. `text` is the whole URL written back
// (dot segments removed, scheme in lower case, percent-encoding left as written); the parts
// are as libcurl gives them, none when absent. `port` is none also when it is the scheme's
// default port, which `text` keeps as written.
struct Url {
  std::string text;
  std::string scheme;
  std::optional<std::string> user, password, host, port, path, query, fragment;

  // None when libcurl refuses `text` as an absolute URL.
  static std::optional<Url> parse(std::string_view text,
                                  UrlSchemes schemes = UrlSchemes::supported);

  // `reference` seen from this URL, as a redirect's Location is: an absolute URL stands for
  // itself, "//host/x" keeps the scheme, "/x" the scheme and authority, "?q" also the path,
  // and a relative path ("x", "../x") replaces the last segment. None when refused.
  std::optional<Url> resolve(std::string_view reference,
                             UrlSchemes schemes = UrlSchemes::supported) const;
};

// True for the host part of a URL that names this machine's loopback interface.
bool is_loopback_host(std::string_view host);

// A URL read by the URL standard's rules for a scheme without special rules: the standard's
// own record (base::Url), whose path is its list of segments and whose host is none for a URL
// without an authority.
struct StandardUrl : base::Url {
  // The standard's serialisation.
  std::string serialise() const { return href(); }
};

// Reads `input` by the URL standard's parser (base::parse_url) as an absolute URL of a scheme
// without special rules followed by an authority ("scheme://..."). Every other shape (no
// authority, an IPv6 host, a special scheme such as http), text holding a NUL byte and every
// URL the standard refuses gives none.
std::optional<StandardUrl> parse_authority_url(std::string_view input);

// ASCII case-insensitive equality.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace quorvane::platform
