#pragma once
// The embedded front end as page files for the hosts: each file prepared per request
// (decompressed, a page's policy with a fresh nonce).

#include <memory>
#include <optional>
#include <string_view>

#include "appconfig/asset_table.h"
#include "appconfig/content_policy.h"
#include "host/page_assets.h"

namespace quorvane::app {

class EmbeddedFrontEnd final : public host::PageAssets {
public:
  std::optional<host::PageFile> find(std::string_view path) const override {
    auto served = appconfig::serve_asset(appconfig::embedded_assets(), path);
    if (!served) return std::nullopt;
    auto owned = std::make_shared<appconfig::AssetResponse>(std::move(*served));
    return host::PageFile{owned->body, owned, owned->content_type,
                          owned->content_security_policy.value_or("")};
  }
};

}  // namespace quorvane::app
