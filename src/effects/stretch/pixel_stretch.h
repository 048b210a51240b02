// The pixel stretch effect: the strip under the base edge of a warp quad dragged across the
// quad as streaks. `resolve_pixel_stretch` turns the record into the patch in pixels (or
// nothing to do), `build_pixel_stretch_params` packs the GPU block; GPU only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/stretch/pixel_stretch_parameters.h"
#include "gpu/pixel_stretch/pixel_stretch_pass.h"

namespace quorvane::effects {

struct Vec2f {
  float x = 0, y = 0;
};

struct ResolvedPatch {
  std::array<Vec2f, 4> base, far, left, right;  // start, handle, handle, end
  Vec2f c00, c10, c01, c11;
  Vec2f base_normal;
  float sample_offset = 0, extent = 1, feather = 0, start_feather = 0, end_feather = 0, band = 0;
  uint32_t band_taps = 1;
  bool bilinear = true, self_overlap = false;
  std::vector<std::pair<float, float>> twist;  // (v, radians), sorted by v; empty: none
  bool twist_smooth = false;
};

std::optional<ResolvedPatch> resolve_pixel_stretch(const PixelStretchParameters& p,
                                                   uint32_t width, uint32_t height);

gpu::PixelStretchParams build_pixel_stretch_params(const ResolvedPatch& patch, uint32_t width,
                                                   uint32_t height);

// "Pixel stretch: image size mismatch (N vs E)"; nothing to stretch gives a copy; without a
// GPU "Pixel stretch: GPU dispatch failed (<error>)".
std::expected<std::vector<uint8_t>, std::string> run_pixel_stretch(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const PixelStretchParameters& p);

}  // namespace quorvane::effects
