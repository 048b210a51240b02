// The "translate" effect: a layer placed on an output canvas through one projective map
// built from position, rotation, scale with flips, skew and a perspective quadrilateral.
// The inverse map (output pixel to source point) samples the source with the effect's
// boundary and interpolation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/transform/translate_parameters.h"
#include "gpu/translate/translate_pass.h"

namespace quorvane::effects {

// Row-major 3 x 3; the identity when the forward map is singular.
std::array<double, 9> translate_inverse_matrix(const TranslateParameters& p, uint32_t width,
                                               uint32_t height, uint32_t out_width,
                                               uint32_t out_height);

// The 80-byte block of the GPU translate program.
using TranslateGpuParams = gpu::TranslateParams;

// The resident translate skips its pass, keeping the input, when the canvas keeps the input
// size, the boundary is transparent and the inverse map is the identity within 1e-6 per
// element.
bool translate_block_is_identity(const TranslateGpuParams& block);

// Nothing when any of the four sizes is 0.
std::optional<TranslateGpuParams> translate_kernel_params(const TranslateParameters& p,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t out_width,
                                                          uint32_t out_height);

// "Translate: size mismatch (N vs E)"; a copy when the map is the identity on a canvas of
// the input size with the transparent boundary.
std::expected<std::vector<uint8_t>, std::string> translate_layer(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, uint32_t out_width,
    uint32_t out_height, const TranslateParameters& p);

}  // namespace quorvane::effects
