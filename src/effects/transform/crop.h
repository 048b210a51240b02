// The "crop" effect: a rectangle of the input (size `scale` of the input, its `anchor`
// placed at `translate`, tilted by `rotate`) straightened into a frame of its own size,
// then turned by `canvasRotate` and mirrored. Positions outside the input are transparent.
// The GPU crop pass runs first; without a GPU the CPU kernel gives the same pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "effects/transform/crop_parameters.h"

namespace quorvane::effects {

inline constexpr uint32_t kMaxCropSide = 16384;

// The derived values of a crop of a width x height input.
struct CropGeometry {
  uint32_t out_width = 1, out_height = 1;
  float rect_w = 0, rect_h = 0;
  float anchor_local_x = 0, anchor_local_y = 0;
  float anchor_world_x = 0, anchor_world_y = 0;
  float theta = 0;  // radians, clockwise on screen
  uint32_t canvas_rotate = 0;
  bool flip_horizontal = false, flip_vertical = false;
};

// The output size: |scale| times the input size per side, rounded half away from zero, a
// non-number counting as 0, each side in 1..16384, exchanged for a quarter turn; a zero input
// side is raised to 1.
std::pair<uint32_t, uint32_t> crop_output_size(uint32_t width, uint32_t height,
                                               const CropParameters& p);

CropGeometry crop_geometry(const CropParameters& p, uint32_t width, uint32_t height);

// True when the crop leaves a width x height frame as it is (the anchor does not count).
bool crop_is_identity(const CropParameters& p, uint32_t width, uint32_t height);

struct CropFrame {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
};

// The CPU kernel over all rows of the output.
std::vector<uint8_t> crop_kernel(std::span<const uint8_t> source, uint32_t width,
                                 uint32_t height, const CropGeometry& g);

// "Crop: input is N bytes, expected E for WxH RGBA" for a frame of the wrong length.
std::expected<CropFrame, std::string> apply_crop(std::span<const uint8_t> pixels, uint32_t width,
                                                 uint32_t height, const CropParameters& p);

}  // namespace quorvane::effects
