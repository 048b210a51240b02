#pragma once
// Content security policies of the pages and how a page is served from the embedded table.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appconfig/asset_table.h"

namespace quorvane::appconfig {

enum class BuildKind { Release, Development };

// The build kind of this program.
#ifdef QV_DEVELOPMENT_BUILD
inline constexpr BuildKind kBuildKind = BuildKind::Development;
#else
inline constexpr BuildKind kBuildKind = BuildKind::Release;
#endif

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The directive map for a build kind, in the table's order.
std::vector<Directive> base_policy(BuildKind kind);

// The directives as one header value: "name src src; name src".
std::string policy_text(const std::vector<Directive>& policy);

// The placeholder that a page's nonce attributes carry in the build output.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QV_STYLE_NONCE__";

// A fresh nonce: 16 random bytes in Base64.
std::string make_nonce();

struct AssetResponse {
  std::string key;  // the table key that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
};

// Resolves a request path against the table and prepares the response: for a page, its
// policy extended with the script hashes and its inline-script hashes; a page that carries the
// nonce placeholder gets a fresh nonce in its place, and that nonce joins "style-src". An
// unsafe or unknown path answers nothing; a path answered by a fallback is logged at debug
// level.
//
// A nonce in "style-src" makes browsers ignore "'unsafe-inline'": only the page's own style
// element and style sheets from the page's origin apply, and style attributes in markup or
// style elements added at run time are refused (styles set through the CSSOM still apply).
// Only the Canvas Output page carries the placeholder; it loads no interface kit. The editor
// page has none, and the style elements its interface kit injects stay admitted by
// "'unsafe-inline'".
std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets,
                                         std::string_view request_path,
                                         BuildKind kind = kBuildKind);

}  // namespace quorvane::appconfig
