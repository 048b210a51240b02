/*
 * Computes a luminance field from RGBA bytes, blurs it vertically with normalised Gaussian weights
 * and takes its gradient. Each step returns a new vector and works in parallel over pixel ranges,
 * reading only its input, so blocks do not depend on each other's results.
 */
#include "effects/effect_field/luminance_field.h"

#include <algorithm>
#include <cmath>

#include "pixel/pixel_parallel.h"

namespace quorvane::effects {

namespace {

// Rows [first, last) of a field, on the pool in blocks of whole rows.
template <class Fn>
void for_rows(uint32_t width, uint32_t height, Fn&& fn) {
  // A block may start or end inside a row. With width 10, pixels 5 to 25 become row 0 from 5 to
  // 10, row 1 in full and row 2 from 0 to 5. The width must not be 0, which callers check first.
  pixel::for_pixel_blocks(size_t{width} * height, [&](size_t first, size_t last) {
    const size_t y0 = first / width, y1 = (last + width - 1) / width;
    for (size_t y = y0; y < y1; ++y) {
      const size_t x0 = y == y0 ? first % width : 0;
      const size_t x1 = y + 1 == y1 && last % width != 0 ? last % width : width;
      fn(y, x0, x1);
    }
  });
}

}  // namespace

std::vector<float> luminance_blur_weights(float sigma) {
  // Negated so that a NaN sigma also gives no weights.
  if (!(sigma > 0.0f)) return {};
  // Sigma 1.5 gives r = 5 and 11 weights; sigma 0.1 still gets r = 1 and 3 weights.
  const int r = std::max(static_cast<int>(std::ceil(3.0f * sigma)), 1);
  // The floor keeps the divisor above zero when a tiny sigma squares to 0.
  const float two_s2 = 2.0f * std::max(sigma * sigma, 1e-6f);
  std::vector<float> w(static_cast<size_t>(2 * r + 1));
  float sum = 0.0f;
  for (int k = 0; k <= 2 * r; ++k) {
    w[static_cast<size_t>(k)] = std::exp(-static_cast<float>((k - r) * (k - r)) / two_s2);
    sum += w[static_cast<size_t>(k)];
  }
  // Dividing by the sum keeps a constant field unchanged by the blur, apart from rounding.
  for (float& v : w) v /= sum;
  return w;
}

std::vector<float> luminance_field(std::span<const uint8_t> frame, uint32_t width,
                                   uint32_t height) {
  // A frame shorter than the given size yields a shorter field, whereas the blur and the gradient
  // need width * height values.
  const size_t n = std::min(size_t{width} * height, frame.size() / 4);
  std::vector<float> out(n);
  pixel::for_pixel_blocks(n, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const uint8_t* p = frame.data() + i * 4;
      out[i] = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
  });
  return out;
}

std::vector<float> blur_field_vertical(std::span<const float> field, uint32_t width,
                                       uint32_t height, std::span<const float> weights) {
  std::vector<float> out(field.begin(), field.end());
  if (weights.empty() || width == 0 || height == 0) return out;
  const int64_t r = static_cast<int64_t>(weights.size() / 2);
  for_rows(width, height, [&](size_t y, size_t x0, size_t x1) {
    for (size_t x = x0; x < x1; ++x) {
      float acc = 0.0f;
      for (int64_t k = 0; k <= 2 * r; ++k) {
        // Signed arithmetic lets the row go below 0 before clamping: for y = 0 and r = 2 the rows
        // read are 0, 0, 0, 1, 2.
        const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(y) - r + k, 0, height - 1);
        acc += weights[static_cast<size_t>(k)] * field[static_cast<size_t>(sy) * width + x];
      }
      out[y * width + x] = acc;
    }
  });
  return out;
}

std::vector<std::pair<float, float>> field_gradient(std::span<const float> field, uint32_t width,
                                                    uint32_t height) {
  std::vector<std::pair<float, float>> out(size_t{width} * height);
  if (width == 0 || height == 0) return out;
  for_rows(width, height, [&](size_t y, size_t x0, size_t x1) {
    // A field one pixel high has both neighbours on the same row, so its vertical gradient is 0.
    const size_t up = y > 0 ? y - 1 : 0, down = std::min<size_t>(y + 1, height - 1);
    for (size_t x = x0; x < x1; ++x) {
      const size_t left = x > 0 ? x - 1 : 0, right = std::min<size_t>(x + 1, width - 1);
      out[y * width + x] = {(field[y * width + right] - field[y * width + left]) / 2.0f,
                            (field[down * width + x] - field[up * width + x]) / 2.0f};
    }
  });
  return out;
}

}  // namespace quorvane::effects
