// Luminance fields of a frame, from which the image-driven vector fields (image gradient and
// isophote) are traced: per-pixel luminance (0..255, not normalised), the vertical pass of
// the separable Gaussian blur of that field (the caller runs its own horizontal pass and
// supplies the weights) and the central-difference gradient. Borders clamp: a missing
// neighbour is the pixel itself, which halves the one-sided difference.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quorvane::effects {

// 2r + 1 weights for r = max(ceil(3 sigma), 1), proportional to exp(-(k - r)^2 /
// (2 max(sigma^2, 1e-6))) and summing to 1; empty for sigma <= 0 (no blur).
std::vector<float> luminance_blur_weights(float sigma);

// L = 0.2126 R + 0.7152 G + 0.0722 B per pixel of an RGBA8 frame.
std::vector<float> luminance_field(std::span<const uint8_t> frame, uint32_t width,
                                   uint32_t height);
// out(x, y) = sum over k of w_k in(x, clamp(y - r + k, 0, H - 1)).
std::vector<float> blur_field_vertical(std::span<const float> field, uint32_t width,
                                       uint32_t height, std::span<const float> weights);
// Interleaved (gx, gy) per pixel.
std::vector<std::pair<float, float>> field_gradient(std::span<const float> field, uint32_t width,
                                                    uint32_t height);

}  // namespace quorvane::effects
