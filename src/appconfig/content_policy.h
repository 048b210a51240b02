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
// policy extended with the script hashes and its inline-script hashes, and a fresh nonce in
// place of the nonce placeholder. An unsafe or unknown path answers nothing; a path answered
// by a fallback is logged at debug level.
//
// The nonce is not added to "style-src": a source list with a nonce makes browsers ignore
// "'unsafe-inline'", which would block the style elements that the interface kit injects at
// run time. The page's own inline style is admitted by "'unsafe-inline'" like them.
std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets,
                                         std::string_view request_path,
                                         BuildKind kind = kBuildKind);

}  // namespace quorvane::appconfig
