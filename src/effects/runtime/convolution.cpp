/*
 * Blurs, sharpens and convolves RGBA8 frames on the CPU. The kernels first cut the height to the
 * whole rows the bytes hold, and the loops here hand ranges of rows to parallel workers that each
 * write their own output rows. The Gaussian and box blurs are separable: a horizontal pass fills
 * an intermediate frame that the vertical pass reads. Kernels that gather samples along a line,
 * arc, ray or disc share one per-pixel loop. The loops written here filter colour only and copy
 * alpha from their input.
 */
#include "effects/runtime/convolution.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "effects/runtime/parallel.h"
#include "effects/runtime/pixel_helpers.h"
#include "effects/runtime/separable_passes.h"
#include "effects/runtime/units.h"
#include "pixel/frame_pool.h"

namespace quorvane::effects::runtime {

namespace {

// Whole rows the byte length holds, at most `height`.
uint32_t rows_of(std::span<const uint8_t> src, uint32_t width, uint32_t height) {
  // Keeps a short buffer from being read past its end: 100 bytes at width 4 hold 100 / 16 = 6
  // whole rows, so a height of 10 becomes 6. The 64-bit product cannot wrap for wide frames.
  if (width == 0) return 0;
  const uint64_t rows = src.size() / (static_cast<uint64_t>(width) * 4);
  return static_cast<uint32_t>(std::min<uint64_t>(rows, height));
}

inline int64_t clampi(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The n positions lo .. lo + n - 1 clamped to 0..last: how many read position 0 (below),
// how many read `last` (above, none when last is 0) and the range [first, end) read as they
// are, so a window sum costs the frame's size at most, whatever its length.
struct ClampedWindow {
  uint64_t below = 0, above = 0;
  int64_t first = 0, end = 0;
};
// With lo = -2, n = 5 and last = 9 the window is -2..2: below = 3 (for -2, -1 and 0), above = 0,
// and positions 1 and 2 are read directly. With lo = 7 it is 7..11: 7 and 8 are direct and above =
// 3. The three parts add up to n.
ClampedWindow clamped_window(int64_t lo, uint64_t n, int64_t last) {
  ClampedWindow w;
  if (n == 0) return w;
  const int64_t hi = lo + static_cast<int64_t>(n) - 1;
  // On a line of one pixel, position 0 and `last` are the same; counting everything as `below`
  // keeps it from being counted twice.
  if (last <= 0) {
    w.below = n;
    return w;
  }
  // Position 0 itself belongs to `below` and `last` itself to `above`, so the direct range stays
  // within 1..last - 1.
  w.below = static_cast<uint64_t>(std::max<int64_t>(std::min<int64_t>(hi, 0) - lo + 1, 0));
  w.above = static_cast<uint64_t>(std::max<int64_t>(hi - std::max<int64_t>(lo, last) + 1, 0));
  w.first = std::max<int64_t>(lo, 1);
  // The lower bound makes the range empty, not reversed, when the window lies wholly past one
  // edge.
  w.end = std::max(std::min<int64_t>(hi, last - 1) + 1, w.first);
  return w;
}

// A frame of `size` bytes of which the caller writes the first `written`: a kept buffer of
// the frame pool (no fresh pages, no zero fill) when every byte is written, else zeroed.
Bytes output_frame(size_t size, size_t written) {
  if (written == size) return pixel::frame_pool().acquire(size);
  return Bytes(size, 0);
}

}  // namespace

// Builds 2r + 1 symmetric weights that add up to 1, so a flat area keeps its value. Sigma is a
// third of the radius; the floor of 0.5 takes effect for r = 0 and 1 and prevents a division by
// zero. For r = 1 the weights are about 0.107, 0.787 and 0.107.
std::vector<float> gaussian_kernel_1d(int32_t r) {
  r = std::max(r, 0);
  const float sigma = std::max(static_cast<float>(r) / 3.0f, 0.5f);
  std::vector<float> w(static_cast<size_t>(r) * 2 + 1);
  float sum = 0.0f;
  for (int32_t i = 0; i <= 2 * r; ++i) {
    const float d = static_cast<float>(i - r);
    w[i] = std::exp(-(d * d) / (2.0f * sigma * sigma));
    sum += w[i];
  }
  if (sum > 0.0f) {
    for (float& v : w) v /= sum;
  }
  return w;
}

// Bounds the number of taps by the line length instead of the radius: r = 300 with an extent of
// 100 gives 201 weights, not 601. `extent` must be no smaller than the longest line the kernel is
// used on, or the folded taps would stand for different pixels.
std::vector<float> gaussian_kernel_within(int32_t r, uint32_t extent) {
  const int64_t reach = std::max<int64_t>(extent, 1);
  if (r <= reach) return gaussian_kernel_1d(r);
  // Every tap at reach or beyond reads the clamped edge pixel at every position of a line of
  // at most `extent` pixels, so the weights of the taps from reach to r (on each side) are
  // summed into the tap at reach; a long tail is summed in closed form (the integral with the
  // trapezoid ends, whose error is far below float precision at such widths).
  const double sigma = static_cast<double>(r) / 3.0;
  // The same curve as gaussian_kernel_1d. The floor on sigma is not needed, since r is at least 2
  // here and sigma therefore at least 2/3.
  const auto f = [sigma](double i) { return std::exp(-(i * i) / (2.0 * sigma * sigma)); };
  const auto R = static_cast<double>(reach);
  const auto rr = static_cast<double>(r);
  double tail = 0.0;
  // About a million terms are added one by one at most; past that the closed form keeps the cost
  // constant.
  if (r - reach <= (int64_t{1} << 20)) {
    for (int64_t i = reach; i <= r; ++i) tail += f(static_cast<double>(i));
  } else {
    const double s2 = sigma * std::sqrt(2.0);
    tail = sigma * std::sqrt(std::acos(-1.0) / 2.0) * (std::erf(rr / s2) - std::erf(R / s2)) +
           (f(R) + f(rr)) / 2.0;
  }
  std::vector<double> w(static_cast<size_t>(reach) * 2 + 1);
  double sum = 0.0;
  // Leaves out both end taps, because the tail sum starts at `reach` and already contains them.
  for (int64_t i = -reach + 1; i < reach; ++i) {
    w[static_cast<size_t>(i + reach)] = f(static_cast<double>(i));
    sum += w[static_cast<size_t>(i + reach)];
  }
  w.front() = w.back() = tail;
  sum += 2.0 * tail;
  std::vector<float> out(w.size());
  // Normalised in double and narrowed only at the end, so small weights are not lost while
  // summing.
  for (size_t i = 0; i < w.size(); ++i) out[i] = static_cast<float>(w[i] / sum);
  return out;
}

// The horizontal weighted pass alone. The output has the source's length, with zeros after the
// last whole row; without weights it is all zeros, and without a whole row it is empty.
Bytes convolution_kernel_a(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           std::span<const float> weights) {
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  Bytes out(src.size(), 0);
  if (!weights.empty()) weighted_pass_horizontal(src.data(), width, rows, weights, out.data());
  return out;
}

// The vertical counterpart of convolution_kernel_a, with the same results for missing weights or
// rows.
Bytes convolution_kernel_b(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           std::span<const float> weights) {
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  Bytes out(src.size(), 0);
  if (!weights.empty()) weighted_pass_vertical(src.data(), width, rows, weights, out.data());
  return out;
}

// Filtering rows and then columns matches a square kernel, apart from the rounding of the
// intermediate to bytes. For r = 10 that takes 2 * 21 = 42 taps per pixel instead of 441.
Bytes convolve_rgba(std::span<const uint8_t> src, uint32_t width, uint32_t height, int32_t r) {
  if (src.empty() || width == 0 || height == 0) return {};
  // No blur: the bytes are copied whole, including any after the last full row, which the blurred
  // path leaves at zero.
  if (r < 1) return Bytes(src.begin(), src.end());
  const uint32_t rows = rows_of(src, width, height);
  // One kernel serves both passes, so its limit is the longer of the two sides.
  const std::vector<float> w = gaussian_kernel_within(r, std::max(width, rows));
  // The intermediate is written in full by the first pass; it goes back to the frame pool.
  const size_t used = static_cast<size_t>(width) * rows * 4;
  Bytes mid = pixel::frame_pool().acquire(used);
  weighted_pass_horizontal(src.data(), width, rows, w, mid.data());
  Bytes out = output_frame(src.size(), used);
  weighted_pass_vertical(mid.data(), width, rows, w, out.data());
  pixel::frame_pool().release(std::move(mid));
  return out;
}

// Applies nine weights, row by row from the top left, without flipping the kernel. Pixels outside
// the frame read the nearest edge pixel. `divisor` must not be zero.
Bytes convolution_kernel_c(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           const std::array<float, 9>& k, float divisor) {
  if (width == 0 || height == 0) return {};
  const uint32_t rows = rows_of(src, width, height);
  Bytes out(src.size(), 0);
  const size_t stride = static_cast<size_t>(width) * 4;
  parallel_rows(width, rows, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* rowp[3];
      for (int dy = -1; dy <= 1; ++dy) {
        // The row above the first reads the first row, and the row below the last reads the last.
        rowp[dy + 1] =
            src.data() +
            static_cast<size_t>(clampi(static_cast<int64_t>(y) + dy, 0, rows - 1)) * stride;
      }
      uint8_t* o = out.data() + y * stride;
      for (uint32_t x = 0; x < width; ++x) {
        size_t xs[3];
        for (int dx = -1; dx <= 1; ++dx) {
          xs[dx + 1] = static_cast<size_t>(clampi(static_cast<int64_t>(x) + dx, 0, width - 1)) * 4;
        }
        for (int c = 0; c < 3; ++c) {
          float s = 0.0f;
          for (int t = 0; t < 9; ++t) {
            // For t = 5, t / 3 = 1 and t % 3 = 2, which is the right-hand neighbour in the current
            // row.
            s += k[t] * static_cast<float>(rowp[t / 3][xs[t % 3] + c]);
          }
          o[x * 4 + c] = to_byte(s / divisor);
        }
        o[x * 4 + 3] = rowp[1][x * 4 + 3];
      }
    }
  });
  return out;
}

// Dividing by the kernel's sum preserves brightness: nine ones divide by 9. A kernel that sums to
// about zero, such as 8 in the centre with -1 around it, divides by 1 instead, as the quotient
// would otherwise blow up.
Bytes convolve_rgba_3x3(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                        const std::array<float, 9>& kernel) {
  float sum = 0.0f;
  for (float v : kernel) sum += v;
  const float divisor = std::fabs(sum) < kFloatEpsilon ? 1.0f : sum;
  return convolution_kernel_c(src, width, height, kernel, divisor);
}

// Averages n pixels of a row starting r to the left, when `scale` is 1 / n. The sum slides along
// the row, so the cost per pixel does not depend on n, and integer sums gather no rounding error
// on the way.
Bytes convolution_kernel_d(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           uint32_t n, int32_t r, float scale) {
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  Bytes out(src.size(), 0);
  const size_t stride = static_cast<size_t>(width) * 4;
  const int64_t last = static_cast<int64_t>(width) - 1;
  parallel_rows(width, rows, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* row = src.data() + y * stride;
      uint8_t* o = out.data() + y * stride;
      // Running integer sums over the window [x - r, x - r + n).
      uint64_t sum[3] = {0, 0, 0};
      const ClampedWindow win = clamped_window(-static_cast<int64_t>(r), n, last);
      for (int c = 0; c < 3; ++c) {
        sum[c] = win.below * row[c] + win.above * row[static_cast<size_t>(last) * 4 + c];
        for (int64_t i = win.first; i < win.end; ++i) sum[c] += row[static_cast<size_t>(i) * 4 + c];
      }
      for (uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) o[x * 4 + c] = to_byte(static_cast<float>(sum[c]) * scale);
        o[x * 4 + 3] = row[x * 4 + 3];
        // Clamped like the starting window, so an edge pixel is removed as often as it was
        // counted. With r = 2 and n = 5, the step after x = 0 drops position -2, read as 0, and
        // adds position 3, leaving -1..3.
        const size_t drop = static_cast<size_t>(clampi(static_cast<int64_t>(x) - r, 0, last)) * 4;
        const size_t add = static_cast<size_t>(clampi(
                               static_cast<int64_t>(x) - r + static_cast<int64_t>(n), 0, last)) *
                           4;
        for (int c = 0; c < 3; ++c) sum[c] = sum[c] - row[drop + c] + row[add + c];
      }
    }
  });
  return out;
}

// The vertical counterpart of convolution_kernel_d. It keeps one sum per byte of a row and moves
// down whole rows, so memory is read in order rather than column by column.
Bytes convolution_kernel_e(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           uint32_t n, int32_t r, float scale) {
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  Bytes out(src.size(), 0);
  const size_t stride = static_cast<size_t>(width) * 4;
  const int64_t last = static_cast<int64_t>(rows) - 1;
  parallel_rows(width, rows, [&](size_t y0, size_t y1) {
    // Every worker builds its own window at y0, so the result does not depend on how the rows are
    // divided. Alpha is summed too, which keeps the loops uniform, but those sums are not used.
    std::vector<uint64_t> sum(stride);
    // The window of the first row, then slide it down one row at a time.
    const ClampedWindow win = clamped_window(static_cast<int64_t>(y0) - r, n, last);
    const uint8_t* top = src.data();
    const uint8_t* bottom = src.data() + static_cast<size_t>(last) * stride;
    for (size_t k = 0; k < stride; ++k) sum[k] = win.below * top[k] + win.above * bottom[k];
    for (int64_t i = win.first; i < win.end; ++i) {
      const uint8_t* p = src.data() + static_cast<size_t>(i) * stride;
      for (size_t k = 0; k < stride; ++k) sum[k] += p[k];
    }
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* row = src.data() + y * stride;
      uint8_t* o = out.data() + y * stride;
      for (uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          o[x * 4 + c] = to_byte(static_cast<float>(sum[x * 4 + c]) * scale);
        }
        o[x * 4 + 3] = row[x * 4 + 3];
      }
      // Both rows come from `src`, never from the output; reading filtered rows would corrupt the
      // sums.
      const uint8_t* drop =
          src.data() + static_cast<size_t>(clampi(static_cast<int64_t>(y) - r, 0, last)) * stride;
      const uint8_t* add =
          src.data() +
          static_cast<size_t>(clampi(static_cast<int64_t>(y) - r + n, 0, last)) * stride;
      for (size_t k = 0; k < stride; ++k) sum[k] = sum[k] - drop[k] + add[k];
    }
  });
  return out;
}

// A negative radius counts as 0, a window of one pixel. Radius 1 gives n = 3 and a scale of 1/3 in
// each direction. If the first pass returns nothing, the second finds no rows and returns nothing
// as well.
Bytes box_blur(std::span<const uint8_t> src, uint32_t width, uint32_t height, int32_t r) {
  if (width == 0 || height == 0) return {};
  r = std::max(r, 0);
  const uint32_t n = static_cast<uint32_t>(r) * 2 + 1;
  const float scale = 1.0f / static_cast<float>(n);
  Bytes mid = convolution_kernel_d(src, width, height, n, r, scale);
  return convolution_kernel_e(mid, width, height, n, r, scale);
}

namespace {

// A per-pixel sampling kernel over the rows of a new frame; body(x, y, sum[3]) returns
// false to copy the source pixel.
template <class Body>
Bytes sampled(std::span<const uint8_t> src, uint32_t width, uint32_t height, Body body) {
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  Bytes out(src.size(), 0);
  const size_t stride = static_cast<size_t>(width) * 4;
  parallel_rows(width, rows, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const size_t i = y * stride + static_cast<size_t>(x) * 4;
        float sum[3] = {0.0f, 0.0f, 0.0f};
        // The sum starts at zero for each pixel, and `body` must have scaled it before returning
        // true; nothing is divided here.
        if (body(static_cast<float>(x), static_cast<float>(y), sum)) {
          for (int c = 0; c < 3; ++c) out[i + c] = to_byte(sum[c]);
        } else {
          for (int c = 0; c < 3; ++c) out[i + c] = src[i + c];
        }
        out[i + 3] = src[i + 3];
      }
    }
  });
  return out;
}

inline void add_sample(std::span<const uint8_t> src, uint32_t w, uint32_t h, float x, float y,
                       float sum[3]) {
  const auto s = sample_bilinear_rgba8(src.data(), src.size(), w, h, x, y);
  sum[0] += s[0];
  sum[1] += s[1];
  sum[2] += s[2];
}

inline void scale_sum(float sum[3], float scale) {
  sum[0] *= scale;
  sum[1] *= scale;
  sum[2] *= scale;
}

}  // namespace

// Gathers n evenly spaced samples on a line through the pixel along (dx, dy). With n = 5, span = 8
// and half_span = 4, t runs -4, -2, 0, 2, 4. A single sample sits on the pixel itself. `scale` has
// to be 1 / n for brightness to hold.
Bytes blur_kernel_a(std::span<const uint8_t> src, uint32_t width, uint32_t height, uint32_t n,
                    float span, float half_span, float dx, float dy, float scale) {
  const uint32_t rows = rows_of(src, width, height);
  return sampled(src, width, rows, [&](float x, float y, float sum[3]) {
    for (uint32_t j = 0; j < n; ++j) {
      const float t =
          n == 1 ? 0.0f : static_cast<float>(j) / static_cast<float>(n - 1) * span - half_span;
      add_sample(src, width, rows, x + dx * t, y + dy * t, sum);
    }
    scale_sum(sum, scale);
    return true;
  });
}

Bytes blur_kernel_b(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                    const TiltShiftValues& v) {
  const uint32_t rows = rows_of(src, width, height);
  const uint32_t n = v.samples;
  return sampled(src, width, rows, [&](float x, float y, float sum[3]) {
    // Distance to the line through (px, py) with normal (nx, ny); it is in pixels only if that
    // normal has length 1.
    const float d = std::fabs((y - v.py) * v.ny + (x - v.px) * v.nx);
    float b = 0.0f;
    // With no transition the blur switches on at the band's edge, and the division below is
    // avoided.
    if (v.transition <= 0.0f) {
      b = d >= v.half_width + v.transition ? 1.0f : 0.0f;
    } else {
      // An eased ramp from 0 to 1 across the transition. With half_width = 50 and transition = 20,
      // d = 55 gives u = 0.25 and b = 0.156, and d = 60 gives 0.5 for both.
      const float u = clamp01((d - v.half_width) / v.transition);
      b = u * u * (3.0f - 2.0f * u);
    }
    const float radius = b * v.strength;
    // Under half a pixel the source is copied. Written as a negation, the test also catches a NaN
    // radius.
    if (!(radius >= 0.5f)) return false;
    for (uint32_t j = 0; j < n; ++j) {
      // Each sample turns about 137.5 degrees from the one before, so the samples do not line up
      // in spokes. The square root gives each an equal share of the disc's area: with n = 4 and
      // radius 8 the distances run from 2.83 to 7.48.
      const float angle = 2.3999631f * static_cast<float>(j);
      const float rr = std::sqrt((static_cast<float>(j) + 0.5f) / static_cast<float>(n)) * radius;
      add_sample(src, width, rows, x + std::cos(angle) * rr, y + std::sin(angle) * rr, sum);
    }
    scale_sum(sum, v.scale);
    return true;
  });
}

// The row count comes from `src` alone, so `blurred` must hold at least as many whole rows.
Bytes blur_kernel_c(std::span<const uint8_t> src, std::span<const uint8_t> blurred, uint32_t width,
                    uint32_t height, float threshold, float amount) {
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  Bytes out = output_frame(src.size(), static_cast<size_t>(width) * rows * 4);
  unsharp_pixels(src.data(), blurred.data(), static_cast<size_t>(width) * rows, threshold, amount,
                 out.data());
  return out;
}

// Samples the circle around (cx, cy) that passes through the pixel, from angle a - start over
// `total` radians. With start = 0.1, total = 0.2 and n = 3 it reads a - 0.1, a and a + 0.1; a
// single sample reads a - start.
Bytes blur_kernel_d(std::span<const uint8_t> src, uint32_t width, uint32_t height, float cx,
                    float cy, float start, float total, uint32_t n, float scale) {
  const uint32_t rows = rows_of(src, width, height);
  return sampled(src, width, rows, [&](float x, float y, float sum[3]) {
    const float ddx = x - cx;
    const float ddy = y - cy;
    const float v = std::sqrt(ddx * ddx + ddy * ddy);
    // So close to the centre, turning hardly moves the sample, so the source pixel is kept.
    if (v < 0.5f) return false;
    const float a = std::atan2(ddy, ddx);
    for (uint32_t k = 0; k < n; ++k) {
      const float frac = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
      const float angle = a - start + frac * total;
      add_sample(src, width, rows, cx + v * std::cos(angle), cy + v * std::sin(angle), sum);
    }
    scale_sum(sum, scale);
    return true;
  });
}

// Samples the ray from (cx, cy) through the pixel, from its own distance to 1 + strength times it.
// With strength 0.2 and n = 3, a pixel 100 away reads at 100, 110 and 120. The smear grows with
// distance, and a negative strength reads towards the centre.
Bytes blur_kernel_e(std::span<const uint8_t> src, uint32_t width, uint32_t height, float cx,
                    float cy, float strength, uint32_t n, float scale) {
  const uint32_t rows = rows_of(src, width, height);
  return sampled(src, width, rows, [&](float x, float y, float sum[3]) {
    for (uint32_t j = 0; j < n; ++j) {
      const float frac = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
      const float k = frac * strength + 1.0f;
      add_sample(src, width, rows, cx + (x - cx) * k, cy + (y - cy) * k, sum);
    }
    scale_sum(sum, scale);
    return true;
  });
}

Bytes sharpen_cpu(std::span<const uint8_t> src, uint32_t width, uint32_t height, float amount,
                  int32_t radius, uint8_t threshold) {
  if (src.empty() || width == 0 || height == 0) return {};
  // Without a radius or a noticeable amount the source is copied whole before any buffer is taken
  // from the pool.
  if (radius < 1 || std::fabs(amount) < kFloatEpsilon) return Bytes(src.begin(), src.end());
  const uint32_t rows = rows_of(src, width, height);
  if (rows == 0) return {};
  // The horizontal pass into a kept buffer, then the vertical pass and the mask together.
  const std::vector<float> w = gaussian_kernel_within(radius, std::max(width, rows));
  const size_t used = static_cast<size_t>(width) * rows * 4;
  Bytes mid = pixel::frame_pool().acquire(used);
  weighted_pass_horizontal(src.data(), width, rows, w, mid.data());
  Bytes out = output_frame(src.size(), used);
  // Takes the half-blurred rows and the untouched source together, so the finished blur needs no
  // frame of its own. The threshold stays on the 0..255 scale.
  vertical_pass_unsharp(mid.data(), src.data(), width, rows, w, static_cast<float>(threshold),
                        amount, out.data());
  pixel::frame_pool().release(std::move(mid));
  return out;
}

}  // namespace quorvane::effects::runtime
