// The texture effect ("texture"): a generated pattern of the frame's size, chosen by
// `effectType` ("perlin", "plasma", "worley", "voronoi", "checker", "gradient",
// "whiteNoise"), rendered by the GPU generators; it reads no input pixels and has no CPU
// path.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "effects/texture/texture_parameters.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

// "#rrggbb" (trimmed, any number of leading '#') to 0..1; anything else is `fallback`.
std::array<float, 3> parse_texture_color(const std::optional<std::string>& text,
                                         std::array<float, 3> fallback);

struct TextureGradient {
  uint32_t mode = 0;  // 0 linear, 1 radial, 2 conic, 3 reflected, 4 diamond
  std::array<float, 4> points{};  // start (or centre) x, y and end (or edge) x, y, unclamped
  std::array<uint32_t, 256> lut{};
};
TextureGradient texture_gradient_params(const TextureParameters& p);

// The generator's block for a frame of width x height, as raw bytes, and its family.
struct TextureBlock {
  uint32_t family = 0;  // gpu::TextureFamily
  std::vector<uint8_t> bytes;
  std::array<uint32_t, 256> lut{};
};
std::expected<TextureBlock, std::string> texture_block(const TextureParameters& p, uint32_t width,
                                                       uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_texture(uint32_t width, uint32_t height,
                                                             const TextureParameters& p);
std::expected<gpu::LayerBuffer, std::string> run_texture_resident(uint32_t width, uint32_t height,
                                                                  const TextureParameters& p);

}  // namespace quorvane::effects
