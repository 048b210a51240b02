#pragma once
// Decoding stored assets for rendering, with per-entry decode caches under one budget.
//
// Three decoders, one per cache of `AssetEntry`:
//   - `get_decoded_asset_image`: the raster as stored (8-bit RGBA, no colour conversion), or
//     nothing; callers skip the effect or texture when there is nothing.
//   - `try_decode_asset_image`: the raster in one working colour space, with the image
//     limits; an error text when that fails, nothing when the id is not stored.
//   - `decode_environment_asset`: the float texels of a Radiance environment, or nothing.
// Each lookup stamps the entry from the store's `access_clock`. A decode runs outside the
// lock on the calling thread; the result is cached only when the entry still holds the
// same bytes, and then `evict_decoded_assets` trims the least recently used caches of the
// other entries while the decoded total is above 256 MiB. Handed-out results stay valid
// after their cache is replaced or trimmed.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "assets/asset_store.h"
#include "image/color_management.h"

namespace quorvane::assets {

inline constexpr uint64_t kDecodeBudgetBytes = 268435456;

SharedImage get_decoded_asset_image(const AssetStore& store, std::string_view asset_id);
// `get_decoded_asset_image` over the managed store, as the lookup that renders lend their
// effects (the uploaded map of texture displacement).
std::function<SharedImage(std::string_view asset_id)> managed_decoded_image_lookup();
std::expected<std::optional<SharedImage>, std::string> try_decode_asset_image(
    const AssetStore& store, std::string_view asset_id, image::ColorSpace color_space);
SharedEnvironment decode_environment_asset(const AssetStore& store, std::string_view asset_id);

// Bytes counted against the budget for one entry's present caches (saturating).
uint64_t counted_decode_bytes(const AssetEntry& entry);
void evict_decoded_assets(AssetMap& map, std::string_view kept_id);

// Radiance files, read as Radiance whatever their first bytes say.
std::expected<std::pair<uint32_t, uint32_t>, std::string> radiance_dimensions(
    std::span<const uint8_t> bytes);
std::expected<EnvironmentTexels, std::string> decode_radiance_texels(
    std::span<const uint8_t> bytes);

}  // namespace quorvane::assets
