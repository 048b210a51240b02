/*
 * Accepts image, SVG, environment and model bytes, decides their type, validates them and hands
 * them to insert_asset with a mime type and size. Functions for new imports derive the id from a
 * digest of the bytes they store, while the restoring ones use the caller's id. Raster imports
 * pass through store_raster_bytes, which turns SVG content into PNG, probes the header and then
 * decodes other files once as a check. The validation steps only view the bytes; ownership moves
 * on in the final call, so a refusal by these checks comes before the store is touched.
 */
#include "assets/asset_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/asset_decode.h"
#include "base/unicode_text.h"
#include "image/image_decode.h"
#include "image/image_state.h"
#include "image/svg_document.h"

namespace quorvane::assets {
namespace {

// The size test comes first so that memcmp stays inside the buffer; short input simply does not
// match.
bool starts_with(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both separators count on every platform: "maps\sky.hdr" gives "sky.hdr", and a name ending in a
// slash gives an empty component.
std::string_view final_component(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Document size rounded half away from zero, at least 1, saturated to 32 bits.
uint32_t svg_side(float v) {
  const double r = std::round(static_cast<double>(v));
  // Written as a negation so that NaN also gives 1. A size of 0.4 rounds to 0 and becomes 1; 2.5
  // becomes 3.
  if (!(r >= 1.0)) return 1;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

// Decodes raster bytes through to their end without keeping pixels: the decoder's error for
// data that is cut off or damaged after a readable header.
std::expected<void, std::string> check_raster_decodes(std::span<const uint8_t> bytes) {
  auto format = image::image_format_from_signature(bytes.first(std::min<size_t>(16, bytes.size())));
  if (!format) return std::unexpected(std::string("Unrecognised image format"));
  return image::check_image_decodes(bytes, *format);
}

// The colour information of raster bytes, checked as the decode for an image layer checks it.
std::expected<void, std::string> check_raster_colour(std::span<const uint8_t> bytes) {
  auto format = image::image_format_from_signature(bytes.first(std::min<size_t>(16, bytes.size())));
  if (!format) return std::unexpected(std::string("Unrecognised image format"));
  return image::check_image_colour_handling(bytes, *format);
}

// Pass ext in lower case without its dot: "SKY.HDR" matches "hdr", while a file named just ".hdr"
// does not.
bool has_extension(std::string_view filename, std::string_view ext) {
  auto e = file_name_extension(filename);
  return e && lower_ascii(*e) == ext;
}

}  // namespace

// Tests run in order and the first hit wins. A format with an empty mime is still recognised, so
// that probe_raster can name what it refuses. Two bytes suffice for Bmp: data starting with "BM"
// counts as one.
std::optional<RasterFormat> match_raster_signature(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return RasterFormat{"Png", "image/png"};
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return RasterFormat{"Jpeg", "image/jpeg"};
  if (starts_with(b, "GIF89a") || starts_with(b, "GIF87a")) return RasterFormat{"Gif", "image/gif"};
  // RIFF is a container shared with other formats such as WAV, so the tag at offset 8 is needed
  // too.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8))
    return RasterFormat{"WebP", "image/webp"};
  // The explicit lengths matter because of the embedded NULs: built from a plain literal, the view
  // would stop at the first NUL, leaving only "MM" here and, for Ico below, an empty signature
  // that matches everything.
  if (starts_with(b, std::string_view("MM\0*", 4)) || starts_with(b, std::string_view("II*\0", 4)))
    return RasterFormat{"Tiff", "image/tiff"};
  if (starts_with(b, "DDS ")) return RasterFormat{"Dds", ""};
  if (starts_with(b, "BM")) return RasterFormat{"Bmp", "image/bmp"};
  if (starts_with(b, std::string_view("\0\0\1\0", 4))) return RasterFormat{"Ico", ""};
  if (starts_with(b, "#?RADIANCE")) return RasterFormat{"Hdr", ""};
  // The first four bytes hold the size of the leading box; requiring the upper two to be 0 limits
  // it to 65535. The box type and brand follow at offset 4.
  if (b.size() >= 12 && b[0] == 0 && b[1] == 0 && starts_with(b, "ftypavif", 4))
    return RasterFormat{"Avif", ""};
  if (b.size() >= 4 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01)
    return RasterFormat{"OpenExr", ""};
  if (starts_with(b, "qoif")) return RasterFormat{"Qoi", ""};
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return RasterFormat{"Pnm", ""};
  if (starts_with(b, "farbfeld")) return RasterFormat{"Farbfeld", ""};
  return std::nullopt;
}

std::expected<RasterProbe, std::string> probe_raster(std::span<const uint8_t> bytes) {
  // The bytes are in memory, so reading their start cannot fail ("Couldn't probe image
  // format: " has no cause here).
  auto format = match_raster_signature(bytes);
  if (!format) return std::unexpected(std::string("Unrecognised image format"));
  // For example, bytes starting with "#?RADIANCE" end here with "Unsupported image format: Hdr",
  // whatever the file is called.
  if (format->mime.empty()) {
    return std::unexpected("Unsupported image format: " + std::string(format->name));
  }
  // The decoder has its own signature test, and its answer selects the header reader, so the bytes
  // must be recognised by both.
  auto decoder_format =
      image::image_format_from_signature(bytes.first(std::min<size_t>(16, bytes.size())));
  if (!decoder_format) {
    return std::unexpected(std::string("Couldn't read image dimensions: unknown signature"));
  }
  auto dims = image::read_image_dimensions(bytes, *decoder_format);
  if (!dims) return std::unexpected("Couldn't read image dimensions: " + dims.error());
  return RasterProbe{std::string(format->mime), dims->first, dims->second};
}

std::optional<std::string> file_name_extension(std::string_view filename) {
  const std::string_view name = final_component(filename);
  // The last dot of ".." is at index 1, so the test for a leading dot would miss it.
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return std::nullopt;
  return std::string(ext);
}

std::optional<std::string> model_mime_for_filename(std::string_view filename) {
  auto ext = file_name_extension(filename);
  if (!ext) return std::nullopt;
  const std::string e = lower_ascii(*ext);
  if (e == "gltf") return std::string("model/gltf+json");
  if (e == "glb") return std::string("model/gltf-binary");
  if (e == "obj") return std::string("model/obj");
  return std::nullopt;
}

namespace {

// `store_asset_bytes`; with `for_image_layer`, raster bytes that the decode for an image layer
// refuses (an edge above its limit, colour information it cannot convert) are refused too, with
// the decode's message: stored, they would make every render of the layer fail.
std::expected<AssetMeta, std::string> store_raster_bytes(const AssetStore& store,
                                                         std::vector<uint8_t> bytes,
                                                         std::string filename,
                                                         bool for_image_layer) {
  // A true result means SVG. The document is replaced by its PNG, so the probe, the digest and the
  // stored bytes all concern the PNG, while the file name keeps its old extension.
  const bool svg = image::sniff_image_kind(bytes, filename);
  if (svg) {
    auto png = image::rasterize_svg(bytes);
    if (!png) return std::unexpected(std::move(png.error()));
    bytes = std::move(*png);
  }
  auto probe = probe_raster(bytes);
  if (!probe) return std::unexpected(std::move(probe.error()));
  // A file cut off or damaged after its header would be stored and then fail every render:
  // it is decoded through once here (no pixels kept) and refused with the decoder's reason.
  // An image over the pixel limit is left to `insert_asset`, which refuses it by its size.
  if (!svg && uint64_t{probe->width} * probe->height <= kMaxImportPixels) {
    if (for_image_layer) {
      // The edge limit needs just the header, so it is tested before the costly decode.
      auto ok = image::validate_image_dimensions(probe->width, probe->height, "Image");
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = check_raster_decodes(bytes); !ok) return std::unexpected(std::move(ok.error()));
    if (for_image_layer) {
      if (auto ok = check_raster_colour(bytes); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  // The id must exist before the call below: argument evaluation is unordered, so hashing inside
  // it could read bytes already moved from.
  std::string id = asset_id_for_digest(bytes);
  return insert_asset(store, std::move(id), std::move(bytes), std::move(filename),
                      std::move(probe->mime), probe->width, probe->height, false, std::nullopt);
}

}  // namespace

std::expected<AssetMeta, std::string> store_asset_bytes(const AssetStore& store,
                                                        std::vector<uint8_t> bytes,
                                                        std::string filename) {
  return store_raster_bytes(store, std::move(bytes), std::move(filename), false);
}

std::expected<AssetMeta, std::string> import_image_asset_bytes(const AssetStore& store,
                                                               std::vector<uint8_t> bytes,
                                                               std::string filename) {
  return store_raster_bytes(store, std::move(bytes), std::move(filename), true);
}

// Keeps the SVG document itself, unlike store_raster_bytes. Parsing serves to reject a broken
// document and to obtain its size.
std::expected<AssetMeta, std::string> import_svg_asset(const AssetStore& store,
                                                       std::vector<uint8_t> bytes,
                                                       std::string filename) {
  if (!image::sniff_image_kind(bytes, filename)) {
    return std::unexpected(std::string("Unsupported SVG asset; use an .svg file"));
  }
  auto tree = image::parse_svg_tree(bytes);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const uint32_t w = svg_side(tree->width());
  const uint32_t h = svg_side(tree->height());
  std::string id = asset_id_for_digest(bytes);
  return insert_asset(store, std::move(id), std::move(bytes), std::move(filename), "image/svg+xml",
                      w, h, false, std::nullopt);
}

// Shared gate for both environment imports. Tests run from cheap to costly: name, byte count,
// header, dimensions, then the scanline walk. The extension and the Radiance signature are both
// required.
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_radiance_environment(
    std::span<const uint8_t> bytes, std::string_view filename) {
  if (!has_extension(filename, "hdr")) {
    return std::unexpected(std::string("Unsupported environment format; use a Radiance .hdr file"));
  }
  if (bytes.size() > 67108864) {
    return std::unexpected(
        std::string("Environment is too large; Radiance payloads are limited to 64 MiB"));
  }
  auto dims = radiance_dimensions(bytes);
  if (!dims) {
    return std::unexpected("Couldn't read Radiance environment dimensions: " + dims.error());
  }
  const auto [w, h] = *dims;
  if (w == 0 || h == 0)
    return std::unexpected(std::string("Environment dimensions must be non-zero"));
  // Both limits are inclusive. A 4096 by 2048 map decodes to 128 MiB of texels, half of
  // kDecodeBudgetBytes.
  if (w > 4096 || h > 2048)
    return std::unexpected(std::string("Environment exceeds the 4096x2048 limit"));
  // Square maps pass; only a height above the width is refused, such as 1024 by 2048.
  if (w < h) {
    return std::unexpected(
        std::string("Environment must use a landscape equirectangular orientation"));
  }
  // Pixels that end before the last scanline would be stored and then never decode: every
  // 3D render would go without the environment. The scanlines are walked, nothing decoded.
  if (image::radiance_pixel_data_runs_out(bytes)) {
    return std::unexpected(std::string("Environment pixel data is truncated"));
  }
  return *dims;
}

std::expected<AssetMeta, std::string> import_environment_asset(const AssetStore& store,
                                                               std::vector<uint8_t> bytes,
                                                               std::string filename) {
  auto dims = read_radiance_environment(bytes, filename);
  if (!dims) return std::unexpected(std::move(dims.error()));
  std::string id = asset_id_for_digest(bytes);
  return insert_asset(store, std::move(id), std::move(bytes), std::move(filename),
                      "image/vnd.radiance", dims->first, dims->second, false, std::nullopt);
}

// No digest is taken: the id is used as given. The true flag accompanies ids supplied by the
// caller, false the ids derived from a digest.
std::expected<AssetMeta, std::string> import_environment_asset_with_id(const AssetStore& store,
                                                                       std::string asset_id,
                                                                       std::vector<uint8_t> bytes,
                                                                       std::string filename) {
  auto dims = read_radiance_environment(bytes, filename);
  if (!dims) return std::unexpected(std::move(dims.error()));
  return insert_asset(store, std::move(asset_id), std::move(bytes), std::move(filename),
                      "image/vnd.radiance", dims->first, dims->second, true, std::nullopt);
}

// Routes by file name first and by content last, and the order decides the outcome. A PNG named
// "sky.hdr" goes to the environment path and fails there, while bytes sniffed as SVG under another
// name are rasterised.
std::expected<AssetMeta, std::string> import_typed_asset_bytes(const AssetStore& store,
                                                               std::string asset_id,
                                                               std::vector<uint8_t> bytes,
                                                               std::string filename) {
  if (has_extension(filename, "hdr")) {
    return import_environment_asset_with_id(store, std::move(asset_id), std::move(bytes),
                                            std::move(filename));
  }
  // Model bytes are passed on without being parsed, with 0 by 0 as the size since they have no
  // pixel dimensions.
  if (auto model = model_mime_for_filename(filename)) {
    return insert_asset(store, std::move(asset_id), std::move(bytes), std::move(filename),
                        std::move(*model), 0, 0, true, std::nullopt);
  }
  // Compares the end of the whole name, so a file named just ".svg" is included, which
  // has_extension would miss.
  if (lower_ascii(filename).ends_with(".svg")) {
    if (match_raster_signature(bytes)) {
      return std::unexpected(std::string("Unsupported SVG asset; use an .svg file"));
    }
    auto tree = image::parse_svg_tree(bytes);
    if (!tree) return std::unexpected(std::move(tree.error()));
    const uint32_t w = svg_side(tree->width());
    const uint32_t h = svg_side(tree->height());
    return insert_asset(store, std::move(asset_id), std::move(bytes), std::move(filename),
                        "image/svg+xml", w, h, true, std::nullopt);
  }
  if (image::sniff_image_kind(bytes, filename)) {
    auto png = image::rasterize_svg(bytes);
    if (!png) return std::unexpected(std::move(png.error()));
    bytes = std::move(*png);
  }
  // Only the signature and header are read on this path; the full decode check of
  // store_raster_bytes belongs to new imports.
  auto probe = probe_raster(bytes);
  if (!probe) return std::unexpected(std::move(probe.error()));
  return insert_asset(store, std::move(asset_id), std::move(bytes), std::move(filename),
                      std::move(probe->mime), probe->width, probe->height, true, std::nullopt);
}

}  // namespace quorvane::assets
