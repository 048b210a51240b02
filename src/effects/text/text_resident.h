// The text raster of the GPU-resident path: the text effect's layout for a canvas, copied
// out of the shared layout so the resident executor owns what it uploads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "effects/text/text_layout.h"
#include "effects/text/text_parameters.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

struct TextRaster {
  std::vector<uint8_t> pixels;  // RGBA8, width x height x 4, straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  TextPlacement placement;
  float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;  // ink bounds, layout pixels
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  TextMeasurement measurement;
};

// Nothing to draw: the text was skipped or passed through, or it is scaled to nothing (then
// the measurement is still given).
struct NoTextRaster {
  std::optional<TextMeasurement> measurement;
};

using ResidentTextRaster = std::variant<NoTextRaster, TextRaster>;

std::expected<ResidentTextRaster, std::string> rasterize_text_resident(const TextParameters& params,
                                                                       uint32_t canvas_width,
                                                                       uint32_t canvas_height,
                                                                       float scale);

// The placed raster composited over a layer buffer of the frame by the GPU text pass; the
// error of the program, or of a frame or bitmap beyond the largest storage binding.
std::expected<gpu::LayerBuffer, std::string> text_encode(const gpu::GpuContext& ctx,
                                                         const gpu::LayerBuffer& input,
                                                         uint32_t width, uint32_t height,
                                                         const TextRaster& raster);

}  // namespace quorvane::effects
