// The weighted horizontal and vertical passes of the separable blurs over RGBA8 rows and the
// unsharp mask, in
// vector code for each instruction set. Every colour lane is the sum, in tap order, of the
// weight times the (edge-repeated) neighbour, in 32-bit floats without fused multiply-add,
// rounded half up and clamped to 0..255 (NaN to 0); alpha lanes copy the source. The
// result is the same to the bit at every SimdLevel and for every split of the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "effects/runtime/simd_level.h"

namespace quorvane::effects::runtime {

// out(x) = sum_i w[i] * src(clamp(x - r + i)), r = w.size() / 2, over `rows` rows of
// `width` pixels. `out` must not overlap `src`.
void weighted_pass_horizontal(const uint8_t* src, uint32_t width, uint32_t rows,
                              std::span<const float> weights, uint8_t* out,
                              SimdLevel level = best_simd_level());

// out(y) = sum_i w[i] * src(clamp(y - r + i)), down the columns.
void weighted_pass_vertical(const uint8_t* src, uint32_t width, uint32_t rows,
                            std::span<const float> weights, uint8_t* out,
                            SimdLevel level = best_simd_level());

// The unsharp mask over `pixels` pixels: where the largest |source - blurred| of red, green
// and blue is below `threshold` the colour stays, else source + difference x amount
// (rounded as above); alpha copies the source.
void unsharp_pixels(const uint8_t* src, const uint8_t* blurred, size_t pixels, float threshold,
                    float amount, uint8_t* out, SimdLevel level = best_simd_level());

// The unsharp mask of `src` against its blur, with the blur's vertical pass made on the way:
// the same bytes as weighted_pass_vertical(mid, ...) into a frame `blurred` followed by
// unsharp_pixels(src, blurred, ...), where `mid` is the horizontal pass of `src` (whose
// alpha it copies), without the blurred frame. `out` must overlap neither `mid` nor `src`.
void vertical_pass_unsharp(const uint8_t* mid, const uint8_t* src, uint32_t width, uint32_t rows,
                           std::span<const float> weights, float threshold, float amount,
                           uint8_t* out, SimdLevel level = best_simd_level());

}  // namespace quorvane::effects::runtime
