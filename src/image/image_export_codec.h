#pragma once
// Still-image export: a finished RGBA8 frame to the complete bytes of a PNG, JPEG, TIFF,
// WebP, BMP, TGA or OpenEXR file.
//
// PNG, JPEG, TIFF and WebP keep the pixel values and embed the fixed ICC profile of the
// frame's colour space (PNG also a cICP chunk); BMP, TGA and OpenEXR get a copy converted to
// sRGB first. JPEG and BMP drop alpha by compositing over black; OpenEXR stores linear,
// premultiplied 32-bit float RGBA.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::image {

enum class ExportFormat : uint8_t {
  png = 0,
  jpeg = 1,
  tiff = 2,
  webp = 3,
  bmp = 4,
  tga = 5,
  exr = 6
};
inline constexpr std::string_view kExportFormatNames[] = {"png", "jpeg", "tiff", "webp",
                                                          "bmp", "tga",  "exr"};

// The size and byte-count checks shared by the encoder and the export command.
std::expected<void, std::string> check_export_frame(std::span<const uint8_t> pixels, uint32_t width,
                                                    uint32_t height);

std::expected<std::vector<uint8_t>, std::string> encode_export_image(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, ExportFormat format,
    std::optional<uint8_t> quality, uint8_t color_space);

// RGB8 of each whole pixel composited over black: floor((c * a + 127) / 255).
std::vector<uint8_t> flatten_rgba_over_black(std::span<const uint8_t> rgba);

// Receives encoded bytes as they are produced; an error ends the encode.
using ByteSink = std::function<std::expected<void, std::string>(std::span<const uint8_t>)>;

// Streams a PNG (IHDR, iCCP, cICP, IDAT..., IEND) into `sink`. The frame is not checked here.
std::expected<void, std::string> write_export_png(std::span<const uint8_t> pixels, uint32_t width,
                                                  uint32_t height, uint8_t color_space,
                                                  const ByteSink& sink);

}  // namespace quorvane::image
