// CPU convolution and blur kernels of RGBA8 frames.
//
// Common rules, unless a kernel says otherwise: only red, green and blue are filtered and
// the output alpha is the source pixel's alpha; each result channel is rounded half away
// from zero and clamped to 0..255; neighbours outside the frame repeat the nearest edge
// pixel; sums run in 32-bit floats in tap order (vectorised across pixels, never across
// taps, so the result equals the scalar loop). Every kernel reads a source and writes a new
// frame through the row blocks of effects/runtime/parallel.h. Sizes are the callers'
// (length = width x height x 4); a width or height of 0 gives an empty frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/runtime/module_frame.h"

namespace quorvane::effects::runtime {

// 2r + 1 Gaussian weights: sigma = max(r / 3, 0.5); w(i) = exp(-i^2 / (2 sigma^2)) for
// i = -r..r, divided by their sum when it is positive. A negative r counts as 0.
std::vector<float> gaussian_kernel_1d(int32_t r);

// The weights of gaussian_kernel_1d(r) as applied with clamped edges to lines of at most
// `extent` pixels: the same weights while r <= max(extent, 1); for a wider r, radius
// max(extent, 1) with the weight of every tap at or beyond it on each side summed into its
// outermost tap (the same result with a kernel no wider than the frame).
std::vector<float> gaussian_kernel_within(int32_t r, uint32_t extent);

// Weighted passes with 2r + 1 weights: horizontal (a) and vertical (b); each rounds.
Bytes convolution_kernel_a(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           std::span<const float> weights);
Bytes convolution_kernel_b(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           std::span<const float> weights);

// Separable Gaussian blur of radius r (weights of gaussian_kernel_within the frame's longer
// side), horizontal into a byte intermediate, then vertical. r < 1: an unchanged copy.
Bytes convolve_rgba(std::span<const uint8_t> src, uint32_t width, uint32_t height, int32_t r);

// 3x3 convolution (row-major weights from the upper left), divided by the sum of the
// weights, or by 1 when that sum is below the float epsilon in magnitude.
Bytes convolve_rgba_3x3(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                        const std::array<float, 9>& kernel);
// The same with the divisor given (convolution_kernel_c).
Bytes convolution_kernel_c(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           const std::array<float, 9>& kernel, float divisor);

// Box passes: out = scale x sum of the n source pixels starting at x - r (d, horizontal) or
// y - r (e, vertical).
Bytes convolution_kernel_d(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           uint32_t n, int32_t r, float scale);
Bytes convolution_kernel_e(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           uint32_t n, int32_t r, float scale);
// Box blur of radius r: n = 2r + 1, scale 1 / n, horizontal then vertical.
Bytes box_blur(std::span<const uint8_t> src, uint32_t width, uint32_t height, int32_t r);

// Directional (motion) blur: for j < n, t = j / (n - 1) x span - half_span (0 when n = 1),
// bilinear sample at (x + dx t, y + dy t); sum times scale.
Bytes blur_kernel_a(std::span<const uint8_t> src, uint32_t width, uint32_t height, uint32_t n,
                    float span, float half_span, float dx, float dy, float scale);

// Tilt-shift blur around the focus line through (px, py) with unit normal (nx, ny): half
// width f and transition g give the blur factor (smoothstep, or a step when g <= 0); radius
// R = factor x strength; R < 0.5 copies the pixel; else n golden-angle spiral samples.
struct TiltShiftValues {
  float px = 0.0f, py = 0.0f, nx = 0.0f, ny = 1.0f;
  float half_width = 0.0f, transition = 0.0f, strength = 0.0f;
  uint32_t samples = 1;
  float scale = 1.0f;
};
Bytes blur_kernel_b(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                    const TiltShiftValues& v);

// Unsharp mask with threshold from the source and its blurred copy: where the largest
// |source - blurred| of R, G, B is below the threshold the colour stays; else
// source + diff x amount.
Bytes blur_kernel_c(std::span<const uint8_t> src, std::span<const uint8_t> blurred, uint32_t width,
                    uint32_t height, float threshold, float amount);

// Spin blur about (cx, cy): pixels within half a pixel of the centre are copied; else n
// samples on the circle through the pixel from angle a - start over `total`.
Bytes blur_kernel_d(std::span<const uint8_t> src, uint32_t width, uint32_t height, float cx,
                    float cy, float start, float total, uint32_t n, float scale);

// Zoom blur towards (cx, cy): samples at cx + (x - cx) k with k = j / (n - 1) x strength + 1.
Bytes blur_kernel_e(std::span<const uint8_t> src, uint32_t width, uint32_t height, float cx,
                    float cy, float strength, uint32_t n, float scale);

// The sharpen filter's CPU path: convolve_rgba with the radius, then blur_kernel_c. A copy
// when radius < 1 or |amount| is below the float epsilon.
Bytes sharpen_cpu(std::span<const uint8_t> src, uint32_t width, uint32_t height, float amount,
                  int32_t radius, uint8_t threshold);

}  // namespace quorvane::effects::runtime
