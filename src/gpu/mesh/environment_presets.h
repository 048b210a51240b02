// The base level of a 3D scene's surrounding light: an equirectangular radiance map in
// linear RGB (alpha 1), evaluated from one of twelve named lighting presets or resampled from
// an imported HDR image. CPU arithmetic only.
//
// Texel (x, y) of a W x H map has its centre at u = (x + 0.5) / W, v = (y + 0.5) / H and
// stands for the direction (sin θ sin φ, cos θ, sin θ cos φ) with φ = 2π(u − 0.5), θ = πv:
// v = 0 is straight up, u = 0.5 faces +Z and u = 0.75 faces +X. Rows run top to bottom.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane::gpu {

struct EnvironmentImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::array<float, 4>> texels;
};

// The map of a preset name (byte for byte); a name outside the table evaluates
// "neutral_studio".
EnvironmentImage evaluate_environment_preset(std::string_view name, uint32_t width,
                                             uint32_t height);

// The bilinear sample at (u, v): u wraps around the seam, v is clamped at the poles. The
// source must hold at least one texel.
std::array<float, 4> sample_environment_bilinear(const EnvironmentImage& source, float u, float v);

// Every texel of a width x height map sampled from `source` at its centre.
EnvironmentImage resample_environment_image(const EnvironmentImage& source, uint32_t width,
                                            uint32_t height);

// The base size of a quality tier (0, 1, 2): 256, 512 or 1024 wide, half as high.
std::array<uint32_t, 2> environment_base_size(uint32_t tier);

}  // namespace quorvane::gpu
