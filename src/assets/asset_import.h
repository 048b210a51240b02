#pragma once
// Turning bytes and a file name into a stored asset: type detection, the checks the
// renderers need, SVG content rasterised to PNG, the pixel or document size from the header
// only (no pixel is decoded at import), then `insert_asset`.
//
// The raster format is told only by the first bytes (`kRasterSignatures`, tried in order);
// a recognised format the renderers cannot use is refused by its name. Every failure
// stores nothing. The bytes move into the store on success.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_store.h"

namespace quorvane::assets {

struct RasterFormat {
  std::string_view name;  // as "Unsupported image format: " reports it
  std::string_view mime;  // empty: recognised but not accepted
};

// The raster format named by the first bytes, or none.
std::optional<RasterFormat> match_raster_signature(std::span<const uint8_t> bytes);

struct RasterProbe {
  std::string mime;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::expected<RasterProbe, std::string> probe_raster(std::span<const uint8_t> bytes);

// The text after the last dot of the file name's final component (none for ".hdr", "sky",
// ".." or text that is not UTF-8).
std::optional<std::string> file_name_extension(std::string_view filename);
// "model/gltf+json", "model/gltf-binary" or "model/obj" by extension.
std::optional<std::string> model_mime_for_filename(std::string_view filename);

std::expected<AssetMeta, std::string> store_asset_bytes(const AssetStore& store,
                                                        std::vector<uint8_t> bytes,
                                                        std::string filename);
// `store_asset_bytes` for an image the user imports to show as an image layer: what the layer's
// decode refuses (an edge above 16384 pixels, a CMYK profile, an HDR cICP) would make every
// render of it fail, so it is refused here with the decode's message.
std::expected<AssetMeta, std::string> import_image_asset_bytes(const AssetStore& store,
                                                               std::vector<uint8_t> bytes,
                                                               std::string filename);
std::expected<AssetMeta, std::string> import_svg_asset(const AssetStore& store,
                                                       std::vector<uint8_t> bytes,
                                                       std::string filename);
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_radiance_environment(
    std::span<const uint8_t> bytes, std::string_view filename);
std::expected<AssetMeta, std::string> import_environment_asset(const AssetStore& store,
                                                               std::vector<uint8_t> bytes,
                                                               std::string filename);
std::expected<AssetMeta, std::string> import_environment_asset_with_id(const AssetStore& store,
                                                                       std::string asset_id,
                                                                       std::vector<uint8_t> bytes,
                                                                       std::string filename);
// Restores stored bytes under an id the caller already has; replaces an existing entry.
std::expected<AssetMeta, std::string> import_typed_asset_bytes(const AssetStore& store,
                                                               std::string asset_id,
                                                               std::vector<uint8_t> bytes,
                                                               std::string filename);

}  // namespace quorvane::assets
