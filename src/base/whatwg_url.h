#pragma once
// URL parsing as web browsers do it: the basic URL parser of the WHATWG URL Standard (no state
// override), its serialiser and the per-part getters of the `URL` class.
//
// Covered: scheme; special schemes ("ftp", "file", "http", "https", "ws", "wss") with "\" read
// as "/" and their default ports dropped; user name and password; hosts: domains (ASCII,
// lower-cased, percent-decoded), IPv4 in every number form ("0x" hex, "0" octal, decimal, one to
// four parts, overflow a failure), bracketed IPv6 ("::" compression, embedded IPv4, serialised
// in the compressed form), opaque hosts of non-special schemes; ports up to 65535; hierarchical
// paths with "." and ".." segments (also "%2e" forms) and opaque paths; query; fragment; the
// percent-encode sets for each part; leading and trailing C0 controls and spaces stripped, tabs
// and newlines removed; resolution of a reference against a base URL; "file" URLs with Windows
// drive letters.
//
// Not covered: internationalised domain names. A special URL whose host holds a non-ASCII
// character (also when percent-encoded) fails with "non-ASCII host names are not supported";
// ASCII labels beginning "xn--" are refused as well, since they cannot be checked without
// punycode. The input is taken as UTF-8; non-ASCII bytes outside the host are percent-encoded
// byte by byte.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // The serialised host: a domain, a dotted IPv4 address, "[" IPv6 "]", an opaque host, or
  // empty (a "file" URL, or "sc://" with nothing after it). No value: the URL has no host.
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // no value when absent or equal to the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;              // when has_opaque_path
  std::vector<std::string> path;        // the segments otherwise
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool is_special() const;

  std::string href() const;
  std::string protocol() const;       // scheme followed by ":"
  std::string host_and_port() const;  // the `host` getter: host, then ":" and the port if any
  std::string hostname() const;       // host, or "" when there is none
  std::string port_text() const;      // the `port` getter: the port in decimal, or ""
  std::string pathname() const;
  std::string search() const;  // "" when the query is absent or empty, else "?" query
  std::string hash() const;    // "" when the fragment is absent or empty, else "#" fragment
};

// The default port of a special scheme; no value for "file" and non-special schemes.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses `input`, a reference resolved against `base` when one is given. Errors begin
// "invalid URL: " and name the rule that failed.
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// The path of `input` once parsed, with its dot segments (percent-encoded ones too) resolved;
// nothing for input that does not parse or has an opaque path.
std::optional<std::string> parsed_url_path(std::string_view input);

}  // namespace quorvane::base
