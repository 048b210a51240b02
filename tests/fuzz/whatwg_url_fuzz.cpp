// deps: qv_base
// max_len: 1024
// libFuzzer target for the URL parser (deep links, the addresses of network answers, pasted
// links): the input is a URL, or a base URL, a NUL byte and a reference resolved against it.
// A refusal says "invalid URL: " and why; a URL that parses serialises to printable ASCII, and
// its serialisation parses back, without a base, to the same parts and the same text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/whatwg_url.h"
#include "fuzz/fuzz_checks.h"

namespace {

using quorvane::base::Url;
using fuzz_checks::require;

bool same_parts(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.has_opaque_path == b.has_opaque_path &&
         a.opaque_path == b.opaque_path && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

void check_parsed(const std::expected<Url, std::string>& url) {
  using quorvane::base::parse_url;
  if (!url) {
    require(url.error().starts_with("invalid URL: ") && url.error().size() > 13,
            "a refusal says why");
    return;
  }
  const std::string href = url->href();
  for (char c : href) {
    require(c >= 0x20 && c <= 0x7E, "a serialised URL is printable ASCII");
  }
  require(href.starts_with(url->protocol()), "the serialisation starts with the scheme");
  require(!url->port || url->port != quorvane::base::default_port(url->scheme),
          "a default port is no port");
  auto again = parse_url(href);
  require(again.has_value(), "a serialised URL parses again");
  require(same_parts(*url, *again), "a serialised URL parses back to the same parts");
  require(again->href() == href, "a serialised URL parses back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvane::base::parse_url;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) {
    const auto url = parse_url(input);
    check_parsed(url);
    const std::optional<std::string> path = quorvane::base::parsed_url_path(input);
    require(path == (url && !url->has_opaque_path ? std::optional(url->pathname()) : std::nullopt),
            "the parsed path is the path of the parsed URL");
    return 0;
  }
  const auto base = parse_url(input.substr(0, nul));
  check_parsed(base);
  if (!base) return 0;
  check_parsed(parse_url(input.substr(nul + 1), &*base));
  return 0;
}
