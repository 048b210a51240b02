#pragma once
// The front end's asset commands: imports from a path or from bytes (images, SVG graphics,
// Radiance environments), the metadata of a stored asset, a PNG thumbnail of an image asset
// and a rasterised PNG preview of an SVG asset (both answered as bare base64 text).
//
// Each body reads its camelCase arguments, calls one store, import or decode operation and
// answers JSON or the operation's error text unchanged. Ids that are not stored answer null.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "image/image_state.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::assets {

// 8-bit RGBA PNG, fast deflate, adaptive row filters, no colour-profile or metadata chunks,
// written into a buffer that starts with room for `initial_capacity` bytes and grows.
std::expected<std::vector<uint8_t>, std::string> encode_rgba_png(std::span<const uint8_t> rgba,
                                                                 uint32_t width, uint32_t height,
                                                                 size_t initial_capacity = 0);
// Standard base64 (RFC 4648, "+" and "/", padded).
std::string base64_encode(std::span<const uint8_t> bytes);

// The thumbnail's final size for a W x H image and `max_dim` (0 counts as 1); never larger
// than the source.
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height, uint32_t max_dim);
// Block-averaged reduction to `thumbnail_size`, then PNG.
std::expected<std::vector<uint8_t>, std::string> encode_thumbnail_png(const image::RgbaFrame& image,
                                                                      uint32_t max_dim);

// The last normal component of a path ("\" and "/" both separate; in a Linux path, "/"
// first, only "/"), or none.
std::optional<std::string> path_file_name(std::string_view path);
// Reads a whole regular file; errors are `prefix` + the system's text.
std::expected<std::vector<uint8_t>, std::string> read_asset_file(const std::string& path,
                                                                 std::string_view prefix);

// The command bodies, callable without the dispatcher. Answers are compact JSON text
// (`AssetMeta` members in their written order), "null" for ids that are not stored.
using JsonText = std::expected<std::string, std::string>;
JsonText import_asset_path(const quorvane::assets::AssetStore& store, const std::string& path);
JsonText import_svg_asset_path(const quorvane::assets::AssetStore& store, const std::string& path);
JsonText import_environment_asset_path(const quorvane::assets::AssetStore& store, const std::string& path);
std::string get_asset_meta(const quorvane::assets::AssetStore& store, std::string_view asset_id);
JsonText get_asset_thumbnail(const quorvane::assets::AssetStore& store, std::string_view asset_id, uint32_t max_dim);
JsonText get_svg_asset_preview(const quorvane::assets::AssetStore& store, std::string_view asset_id,
                               uint32_t max_dim);

// Registers the nine asset commands against the managed store.
void register_asset_commands(shell::Dispatcher& dispatcher);
void register_asset_commands(shell::Dispatcher& dispatcher, const quorvane::assets::AssetStore& store);

// Registers `list_system_fonts`.
void register_system_font_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::assets
