#pragma once
// Bodies of the front-end image commands: load_image, load_and_store_image, export_image,
// estimate_export_size and compute_canvas_histogram. Each takes its already-read argument
// record (described below for the JSON reading engine, member names as the front end sends
// them) and answers the command's exact JSON value or binary body, or its error text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/color_management.h"
#include "image/image_export_codec.h"
#include "image/image_histogram.h"
#include "image/image_state.h"
#include "json/record.h"
#include "json/value.h"

namespace quorvane::image {

inline const auto& describe(json::tag<ColorSpace>) {
  static const auto desc = json::enumeration<ColorSpace>({"srgb", "display-p3"});
  return desc;
}
inline const auto& describe(json::tag<ExportFormat>) {
  static const auto desc =
      json::enumeration<ExportFormat>({"png", "jpeg", "tiff", "webp", "bmp", "tga", "exr"});
  return desc;
}

// The `format` argument of export_image and estimate_export_size: a name or a one-member
// object {"name": null}; `format` null means the member is missing.
std::expected<ExportFormat, std::string> parse_export_format(std::string_view command,
                                                             const json::Value* format);

struct LoadImageArgs {
  std::string path;
};
inline const auto& describe(json::tag<LoadImageArgs>) {
  static const auto desc =
      json::record<LoadImageArgs>("LoadImageArgs").field("path", &LoadImageArgs::path).required();
  return desc;
}

struct ExportImageArgs {
  std::vector<uint8_t> imageData;
  uint32_t width = 0;
  uint32_t height = 0;
  ExportFormat format = ExportFormat::png;
  std::optional<uint8_t> quality;
  ColorSpace colorSpace = ColorSpace::Srgb;
  std::string path;
};
inline const auto& describe(json::tag<ExportImageArgs>) {
  static const auto desc = json::record<ExportImageArgs>("ExportImageArgs")
                               .field("imageData", &ExportImageArgs::imageData)
                               .required()
                               .field("width", &ExportImageArgs::width)
                               .required()
                               .field("height", &ExportImageArgs::height)
                               .required()
                               .field("format", &ExportImageArgs::format)
                               .required()
                               .field("quality", &ExportImageArgs::quality)
                               .field("colorSpace", &ExportImageArgs::colorSpace)
                               .required()
                               .field("path", &ExportImageArgs::path)
                               .required();
  return desc;
}

struct EstimateExportSizeArgs {
  uint32_t width = 0;
  uint32_t height = 0;
  ExportFormat format = ExportFormat::png;
  std::optional<uint8_t> quality;
};
inline const auto& describe(json::tag<EstimateExportSizeArgs>) {
  static const auto desc = json::record<EstimateExportSizeArgs>("EstimateExportSizeArgs")
                               .field("width", &EstimateExportSizeArgs::width)
                               .required()
                               .field("height", &EstimateExportSizeArgs::height)
                               .required()
                               .field("format", &EstimateExportSizeArgs::format)
                               .required()
                               .field("quality", &EstimateExportSizeArgs::quality);
  return desc;
}

// The answer of compute_canvas_histogram, members in this order.
struct CanvasHistogram {
  std::vector<uint32_t> red, green, blue, luminance;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelCount = 0;
  bool sourceFallback = false;
};
inline const auto& describe(json::tag<CanvasHistogram>) {
  static const auto desc = json::record<CanvasHistogram>("CanvasHistogram")
                               .field("red", &CanvasHistogram::red)
                               .field("green", &CanvasHistogram::green)
                               .field("blue", &CanvasHistogram::blue)
                               .field("luminance", &CanvasHistogram::luminance)
                               .field("width", &CanvasHistogram::width)
                               .field("height", &CanvasHistogram::height)
                               .field("pixelCount", &CanvasHistogram::pixelCount)
                               .field("sourceFallback", &CanvasHistogram::sourceFallback);
  return desc;
}

// The 9-byte header (width, height little-endian u32, colour byte) and the pixels.
std::vector<uint8_t> raw_image_body(const RgbaFrame& frame, ColorSpace color_space);

// Binary answer: RawImageHeader and the new source image's pixels, from one snapshot.
std::expected<std::vector<uint8_t>, std::string> load_image(ImageStateManager& state,
                                                            const LoadImageArgs& args);
// JSON answer [width, height].
std::expected<json::Value, std::string> load_and_store_image(ImageStateManager& state,
                                                             const LoadImageArgs& args);
// JSON answer null. The file is replaced atomically; failures end with
// ". This export did not replace the destination."
std::expected<json::Value, std::string> export_image(const ExportImageArgs& args);
// JSON answer: the estimated size in bytes (an unsigned integer).
std::expected<json::Value, std::string> estimate_export_size(const EstimateExportSizeArgs& args);

// The last rendered frame as LastRenderState holds it (absent before any render), or that
// state's error ("LastRenderState poisoned").
using LastRenderFrame = std::function<std::expected<std::optional<RgbaFrame>, std::string>()>;
std::expected<CanvasHistogram, std::string> compute_canvas_histogram(
    const ImageStateManager& state, const LastRenderFrame& last_render);

}  // namespace quorvane::image
