#pragma once
// Image files and in-memory image bytes to RGBA8 frames in a chosen colour space.
//
// Steps, shared by both forms: determine the format (the first 16 bytes win over the file
// name's extension); read metadata that comes before the pixels (PNG cICP, the TIFF ICC tag);
// create the decoder and test the size it reports against the image limits before any pixel
// is decoded; read the embedded ICC profile; decode; for OpenEXR un-premultiply and encode
// with the sRGB curve; then bring the pixels into the target colour space.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "image/color_management.h"
#include "image/image_state.h"

namespace quorvane::image {

enum class ImageFormat {
  Png,
  Jpeg,
  Gif,
  WebP,
  Tiff,
  Bmp,
  Ico,
  Tga,
  Dds,
  Pnm,
  Farbfeld,
  Hdr,
  OpenExr,
  Avif,
  Qoi
};

std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> head);
// Case-insensitive extension without the dot ("jpg", "TIF").
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);

// What the caller knows of the bytes' format: nothing, the format, or an extension to map.
struct FormatHint {
  std::variant<std::monostate, ImageFormat, std::string> value;
};

// The decoder's allocation limit and the metadata readers' limits.
inline constexpr uint64_t kDecodeAllocationLimit = 536870912;
inline constexpr uint64_t kPngMetadataLimit = 67108864;
inline constexpr uint64_t kTiffTagValueLimit = 1048576;
// Largest file the loader reads (regular files only).
inline constexpr uint64_t kMaxImageFileBytes = uint64_t{2} << 30;

std::expected<RgbaFrame, std::string> decode_image_with_limits(std::span<const uint8_t> bytes,
                                                               const FormatHint& hint,
                                                               ColorSpace target);
// Width and height from the header of bytes of a known format; no pixel is decoded.
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(
    std::span<const uint8_t> bytes, ImageFormat format);
// The same header with the bytes a pixel takes while the format decodes, which the decode
// entries hold against kDecodeAllocationLimit before any pixel buffer exists.
struct ImageHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t native_bytes_per_pixel = 4;
};
std::expected<ImageHeader, std::string> read_image_header(std::span<const uint8_t> bytes,
                                                          ImageFormat format);
// Decodes bytes of a known format to RGBA8 as stored: no colour conversion and no edge or
// area limit, only the decoder's allocation limit.
std::expected<RgbaFrame, std::string> decode_image_unmanaged(std::span<const uint8_t> bytes,
                                                             ImageFormat format);
// Decodes bytes of a known format to their end, as `decode_image_unmanaged` would, and keeps
// no pixels: what it refuses is refused by every later decode (cut-off or corrupt data).
std::expected<void, std::string> check_image_decodes(std::span<const uint8_t> bytes,
                                                     ImageFormat format);
// Reads the colour information of bytes of a known format (PNG cICP, the embedded ICC
// profile) and checks it as `decode_image_with_limits` would before converting: the same
// refusals ("Unsupported image ICC colour model" and the others), without decoding pixels.
std::expected<void, std::string> check_image_colour_handling(std::span<const uint8_t> bytes,
                                                             ImageFormat format);
// The file form: regular files only, at most kMaxImageFileBytes.
std::expected<RgbaFrame, std::string> decode_image_file(const std::filesystem::path& path,
                                                        ColorSpace target);

// Converts pixels from their embedded profile (sRGB when absent) into the target space.
std::expected<void, std::string> apply_embedded_icc_profile(
    std::span<uint8_t> pixels, const std::optional<std::vector<uint8_t>>& profile,
    ColorSpace target);

// Sizes OpenEXR's worker pool to the machine once per process (decoder and encoder).
void ensure_openexr_threads();

// (red, alpha) of every whole pixel, the input of grey-with-alpha transforms.
std::vector<uint8_t> collect_red_alpha_pairs(std::span<const uint8_t> rgba);

// Whether the pixels of a Radiance picture end before its last scanline is complete: the
// stb_image reader would take the missing bytes as 0, or loop on a run that meets the end.
bool radiance_pixel_data_runs_out(std::span<const uint8_t> data);

}  // namespace quorvane::image
