#include "effects/mask/mask_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "pixel/pixel_parallel.h"

namespace quorvane::effects {

namespace {

using pixel::for_pixel_blocks;

// Calls fn(first, last) over [0, count) lines in fixed blocks of lines covering at least
// kPixelBlock samples (`line_length` samples a line).
template <class Fn>
void for_line_blocks(size_t count, size_t line_length, Fn&& fn) {
  if (count == 0) return;
  const size_t per = std::max<size_t>(1, pixel::kPixelBlock / std::max<size_t>(line_length, 1));
  if (count <= per) {
    fn(size_t{0}, count);
    return;
  }
  const size_t blocks = (count + per - 1) / per;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, blocks, 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t b = r.begin(); b != r.end(); ++b) {
          fn(b * per, std::min(count, (b + 1) * per));
        }
      },
      tbb::simple_partitioner());
}

uint8_t to_byte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::round(v));
}

uint8_t to_byte(float v) { return to_byte(static_cast<double>(v)); }

std::expected<uint64_t, std::string> checked_pixels(size_t frame_len, uint64_t width,
                                                    uint64_t height) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(width, height, &n)) {
    return std::unexpected(std::string("Image dimensions overflow"));
  }
  if (n >= (uint64_t{1} << 62)) return std::unexpected(std::string("Image byte count overflow"));
  if (frame_len < n * 4) return std::unexpected(std::string("Image buffer too small"));
  if (width > std::numeric_limits<uint32_t>::max() ||
      height > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(std::string("Image dimensions overflow"));
  }
  return n;
}

// The per-pixel and per-byte loops take their buffers as pointers that alias nothing, so that
// the compiler may vectorise them.
template <class PixelFn>
void map_pixel_run(uint8_t* __restrict out, const uint8_t* __restrict rgba, size_t n,
                   PixelFn pixel) {
  for (size_t i = 0; i < n; ++i) out[i] = pixel(rgba + i * 4);
}

template <class ByteFn>
void map_byte_run(uint8_t* __restrict out, const uint8_t* __restrict in, size_t n, ByteFn fn) {
  for (size_t i = 0; i < n; ++i) out[i] = fn(in[i]);
}

// out[i] = pixel(rgba + 4 i) for every output byte; `rgba` holds at least 4 x out.size() bytes.
template <class PixelFn>
void map_pixels(std::span<uint8_t> out, const uint8_t* rgba, PixelFn pixel) {
  for_pixel_blocks(out.size(), [&](size_t first, size_t last) {
    map_pixel_run(out.data() + first, rgba + first * 4, last - first, pixel);
  });
}

constexpr auto alpha_of = [](const uint8_t* p) { return p[3]; };

template <class PixelFn>
std::expected<MaskBuffer, std::string> frame_mask(std::span<const uint8_t> frame, uint64_t width,
                                                  uint64_t height, PixelFn pixel) {
  auto n = checked_pixels(frame.size(), width, height);
  if (!n) return std::unexpected(std::move(n.error()));
  std::vector<uint8_t> out(*n);
  map_pixels(out, frame.data(), pixel);
  return mask_from_bytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         std::move(out));
}

// The disc of a dilate or erode, dx^2 + dy^2 <= r^2, as one half-width per row offset dy
// (index dy + r), so that it takes O(r) memory.
std::vector<int64_t> disc_half_widths(uint64_t r) {
  const int64_t ri = static_cast<int64_t>(r);
  std::vector<int64_t> half(static_cast<size_t>(2 * ri + 1));
  for (int64_t dy = -ri; dy <= ri; ++dy) {
    int64_t dx = static_cast<int64_t>(std::sqrt(static_cast<double>(ri * ri - dy * dy)));
    while (dx * dx + dy * dy > ri * ri) --dx;
    while ((dx + 1) * (dx + 1) + dy * dy <= ri * ri) ++dx;
    half[static_cast<size_t>(dy + ri)] = dx;
  }
  return half;
}

MaskBuffer morphology(const MaskBuffer& in, uint64_t r, bool dilate) {
  const uint32_t w = in.width, h = in.height;
  if (r == 0 || w == 0 || h == 0) return in;
  // A radius beyond the mask's diagonal reaches every pixel: the whole mask's extreme.
  const uint64_t reach = uint64_t{w} + h;
  if (r > reach) {
    const auto [lo, hi] = std::minmax_element(in.bytes.begin(), in.bytes.end());
    return MaskBuffer{w, h, std::vector<uint8_t>(in.bytes.size(), dilate ? *hi : *lo)};
  }
  const int64_t ri = static_cast<int64_t>(r);
  const auto half = disc_half_widths(r);
  MaskBuffer out{w, h, std::vector<uint8_t>(in.bytes.size())};
  // Out-of-mask neighbours are skipped: every row and column range is clipped to the mask.
  for_line_blocks(h, size_t{w} * static_cast<size_t>(std::min<uint64_t>(r * r + 1, 1u << 20)),
                  [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const int64_t ylo = std::max<int64_t>(0, static_cast<int64_t>(y) - ri);
      const int64_t yhi = std::min<int64_t>(h - 1, static_cast<int64_t>(y) + ri);
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t v = dilate ? 0 : 255;
        for (int64_t sy = ylo; sy <= yhi; ++sy) {
          const int64_t hw = half[static_cast<size_t>(sy - static_cast<int64_t>(y) + ri)];
          const int64_t xlo = std::max<int64_t>(0, int64_t{x} - hw);
          const int64_t xhi = std::min<int64_t>(w - 1, int64_t{x} + hw);
          const uint8_t* row = in.bytes.data() + static_cast<size_t>(sy) * w;
          for (int64_t sx = xlo; sx <= xhi; ++sx) {
            v = dilate ? std::max(v, row[sx]) : std::min(v, row[sx]);
          }
        }
        out.bytes[y * w + x] = v;
      }
    }
  });
  return out;
}

MaskBuffer box_blur_pass(const MaskBuffer& in, uint64_t r) {
  const uint32_t w = in.width, h = in.height;
  MaskBuffer horizontal{w, h, std::vector<uint8_t>(in.bytes.size())};
  for_line_blocks(h, w, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      box_filter_line(std::span(in.bytes).subspan(y * w, w),
                      std::span(horizontal.bytes).subspan(y * w, w), w, r);
    }
  });
  // The vertical pass over blocks of columns walking down the rows, so that reads stay
  // row-major; per column it is box_filter_column's window, sum and rounding.
  MaskBuffer out{w, h, std::vector<uint8_t>(in.bytes.size())};
  constexpr size_t kColumns = 256;
  const size_t blocks = (size_t{w} + kColumns - 1) / kColumns;
  for_line_blocks(blocks, kColumns * h, [&](size_t b0, size_t b1) {
    std::vector<uint64_t> sums(kColumns);
    for (size_t b = b0; b < b1; ++b) {
      const size_t x0 = b * kColumns, x1 = std::min<size_t>(w, x0 + kColumns);
      std::fill(sums.begin(), sums.end(), 0);
      const size_t rr = static_cast<size_t>(std::min<uint64_t>(r, h));
      size_t lo = 0, hi = 0;
      for (size_t x = x0; x < x1; ++x) sums[x - x0] = horizontal.bytes[x];
      for (size_t y = 0; y < h; ++y) {
        const size_t want_lo = y > rr ? y - rr : 0, want_hi = std::min<size_t>(h - 1, y + rr);
        while (hi < want_hi) {
          ++hi;
          const uint8_t* row = horizontal.bytes.data() + hi * w;
          for (size_t x = x0; x < x1; ++x) sums[x - x0] += row[x];
        }
        while (lo < want_lo) {
          const uint8_t* row = horizontal.bytes.data() + lo * w;
          for (size_t x = x0; x < x1; ++x) sums[x - x0] -= row[x];
          ++lo;
        }
        const double count = static_cast<double>(hi - lo + 1);
        uint8_t* dst = out.bytes.data() + y * w;
        for (size_t x = x0; x < x1; ++x) {
          dst[x] = static_cast<uint8_t>(
              std::min(255.0, std::round(static_cast<double>(sums[x - x0]) / count)));
        }
      }
    }
  });
  return out;
}

// out[i] = fn(in[i]) for every output byte; `in` holds at least out.size() bytes.
template <class ByteFn>
void map_span(std::span<uint8_t> out, std::span<const uint8_t> in, ByteFn fn) {
  for_pixel_blocks(out.size(), [&](size_t first, size_t last) {
    map_byte_run(out.data() + first, in.data() + first, last - first, fn);
  });
}

template <class ByteFn>
MaskBuffer map_bytes(const MaskBuffer& in, ByteFn fn) {
  MaskBuffer out{in.width, in.height, std::vector<uint8_t>(in.bytes.size())};
  map_span(out.bytes, in.bytes, fn);
  return out;
}

uint8_t threshold_byte(uint8_t v, uint8_t level) { return v >= level ? 255 : 0; }

MaskBuffer thresholded(const MaskBuffer& in, uint8_t level) {
  MaskBuffer out{in.width, in.height, std::vector<uint8_t>(in.bytes.size())};
  threshold_mask_kernel(out.bytes, in.bytes, level);
  return out;
}

MaskBuffer sobel(const MaskBuffer& in) {
  const uint32_t w = in.width, h = in.height;
  MaskBuffer out{w, h, std::vector<uint8_t>(in.bytes.size(), 0)};
  if (w < 3 || h < 3) return out;
  for_line_blocks(h - 2, w, [&](size_t first, size_t last) {
    for (size_t y = first + 1; y < last + 1; ++y) {
      const uint8_t* t = in.bytes.data() + (y - 1) * w;
      const uint8_t* m = in.bytes.data() + y * w;
      const uint8_t* b = in.bytes.data() + (y + 1) * w;
      for (uint32_t x = 1; x + 1 < w; ++x) {
        const int gx = (t[x + 1] + 2 * m[x + 1] + b[x + 1]) - (t[x - 1] + 2 * m[x - 1] + b[x - 1]);
        const int gy = (b[x - 1] + 2 * b[x] + b[x + 1]) - (t[x - 1] + 2 * t[x] + t[x + 1]);
        const float g = std::sqrt(static_cast<float>(gx * gx + gy * gy)) * 0.25f;
        out.bytes[y * w + x] = to_byte(g);
      }
    }
  });
  return out;
}

MaskBuffer apply_op(const MaskBuffer& in, const MaskOp& op) {
  return std::visit(
      [&](const auto& o) -> MaskBuffer {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, MaskOffset>) {
          const uint32_t w = in.width, h = in.height;
          MaskBuffer out{w, h, std::vector<uint8_t>(in.bytes.size(), 0)};
          for_line_blocks(h, w, [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) {
              const int64_t sy = static_cast<int64_t>(y) - o.dy;
              if (sy < 0 || sy >= h) continue;
              for (uint32_t x = 0; x < w; ++x) {
                const int64_t sx = int64_t{x} - o.dx;
                if (sx >= 0 && sx < w) {
                  out.bytes[y * w + x] = in.bytes[static_cast<size_t>(sy) * w +
                                                  static_cast<size_t>(sx)];
                }
              }
            }
          });
          return out;
        } else if constexpr (std::is_same_v<T, MaskDilate>) {
          return morphology(in, o.radius, true);
        } else if constexpr (std::is_same_v<T, MaskErode>) {
          return morphology(in, o.radius, false);
        } else if constexpr (std::is_same_v<T, MaskBoxBlur>) {
          MaskBuffer cur = in;
          if (o.radius == 0 || in.width == 0 || in.height == 0) return cur;
          for (uint64_t p = 0; p < o.passes; ++p) cur = box_blur_pass(cur, o.radius);
          return cur;
        } else if constexpr (std::is_same_v<T, MaskThreshold>) {
          return thresholded(in, o.level);
        } else if constexpr (std::is_same_v<T, MaskSmoothstep>) {
          if (o.low >= o.high) {
            return thresholded(in, o.low);
          }
          const float lo = o.low, span = static_cast<float>(o.high) - o.low;
          return map_bytes(in, [=](uint8_t v) {
            const float s = std::clamp((static_cast<float>(v) - lo) / span, 0.0f, 1.0f);
            return to_byte(s * s * (3.0f - 2.0f * s) * 255.0f);
          });
        } else if constexpr (std::is_same_v<T, MaskRemap>) {
          const float b = o.black / 255.0f, wt = o.white / 255.0f;
          const float span = std::max(wt - b, 1.0f / 255.0f);
          const bool invert = o.invert;
          return map_bytes(in, [=](uint8_t v) {
            float g = std::clamp((v / 255.0f - b) / span, 0.0f, 1.0f);
            if (invert) g = 1.0f - g;
            return to_byte(g * 255.0f);
          });
        } else {
          return sobel(in);
        }
      },
      op);
}

}  // namespace

std::expected<MaskBuffer, std::string> mask_from_alpha(std::span<const uint8_t> frame,
                                                       uint64_t width, uint64_t height) {
  return frame_mask(frame, width, height, alpha_of);
}

void mask_from_alpha_kernel(std::span<uint8_t> mask, std::span<const uint8_t> rgba) {
  if (rgba.size() / 4 < mask.size()) std::abort();  // the callers check the frame's size
  map_pixels(mask, rgba.data(), alpha_of);
}

void threshold_mask_kernel(std::span<uint8_t> out, std::span<const uint8_t> src,
                           uint8_t threshold) {
  if (src.size() < out.size()) std::abort();  // the callers pass masks of one size
  map_span(out, src, [threshold](uint8_t v) { return threshold_byte(v, threshold); });
}

std::expected<MaskBuffer, std::string> mask_from_luminance(std::span<const uint8_t> frame,
                                                           uint64_t width, uint64_t height) {
  return frame_mask(frame, width, height, [](const uint8_t* p) {
    const float v = ((0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2]) * (p[3] / 255.0f);
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
  });
}

MaskBuffer run_mask_pipeline(const MaskBuffer& mask, std::span<const MaskOp> ops) {
  MaskBuffer cur = mask;
  for (const MaskOp& op : ops) cur = apply_op(cur, op);
  return cur;
}

void box_filter_line(std::span<const uint8_t> in, std::span<uint8_t> out, size_t n, uint64_t r) {
  if (n == 0) return;
  if (r == 0) {
    std::copy_n(in.begin(), n, out.begin());
    return;
  }
  const size_t rr = static_cast<size_t>(std::min<uint64_t>(r, n));
  // Running sum over [lo, hi] clipped to the line.
  uint64_t sum = 0;
  for (size_t i = 0; i <= std::min(rr, n - 1); ++i) sum += in[i];
  size_t lo = 0, hi = std::min(rr, n - 1);
  for (size_t k = 0; k < n; ++k) {
    const size_t want_lo = k > rr ? k - rr : 0;
    const size_t want_hi = std::min(n - 1, k + rr);
    while (hi < want_hi) sum += in[++hi];
    while (lo < want_lo) sum -= in[lo++];
    const double mean = static_cast<double>(sum) / static_cast<double>(hi - lo + 1);
    out[k] = static_cast<uint8_t>(std::min(255.0, std::round(mean)));
  }
}

std::vector<uint8_t> box_filter_column(const MaskBuffer& mask, uint32_t x, uint64_t r) {
  std::vector<uint8_t> column(mask.height), out(mask.height);
  for (uint32_t y = 0; y < mask.height; ++y) column[y] = mask.bytes[size_t{y} * mask.width + x];
  box_filter_line(column, out, mask.height, r);
  return out;
}

std::expected<MaskBuffer, std::string> subtract_masks(const MaskBuffer& a, const MaskBuffer& b) {
  if (a.width != b.width || a.height != b.height) {
    return std::unexpected(fmt::format("Mask dimensions {}x{} and {}x{} do not match", a.width,
                                       a.height, b.width, b.height));
  }
  std::vector<uint8_t> out(a.bytes.size());
  for_pixel_blocks(out.size(), [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      out[i] = a.bytes[i] >= b.bytes[i] ? static_cast<uint8_t>(a.bytes[i] - b.bytes[i]) : 0;
    }
  });
  return mask_from_bytes(a.width, a.height, std::move(out));
}

void composite_solid_through_mask(std::span<uint8_t> pixels, std::span<const uint8_t> mask,
                                  float red, float green, float blue, float opacity,
                                  SolidPlacement placement) {
  const size_t n = std::min(pixels.size() / 4, mask.size());
  const float colour[3] = {red, green, blue};
  for_pixel_blocks(n, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      uint8_t* p = pixels.data() + i * 4;
      const float f = mask[i] / 255.0f * opacity;
      const float a = p[3] / 255.0f;
      float out[4];
      if (placement == SolidPlacement::over_source) {
        for (int c = 0; c < 3; ++c) out[c] = colour[c] * f + p[c] / 255.0f * (1.0f - f);
        out[3] = f + a * (1.0f - f);
      } else {
        // The source over the colour, both straight: the mixed colour is divided by the
        // alpha it ends with, so that a pixel the colour does not reach keeps its own (and
        // one whose alpha rounds to 0 is transparent black).
        out[3] = a + f * (1.0f - a);
        for (int c = 0; c < 3; ++c) {
          const float mixed = p[c] / 255.0f * a + colour[c] * f * (1.0f - a);
          out[c] = out[3] * 255.0f >= 0.5f ? mixed / out[3] : 0.0f;
        }
      }
      for (int c = 0; c < 4; ++c) p[c] = to_byte(out[c] * 255.0f);
    }
  });
}

void mix_through_mask(std::span<uint8_t> pixels, std::span<const uint8_t> mask,
                      const uint8_t line[4], int background_kind, const uint8_t background[4]) {
  const size_t n = std::min(pixels.size() / 4, mask.size());
  for_pixel_blocks(n, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      uint8_t* p = pixels.data() + i * 4;
      const float u = std::min(mask[i] / 255.0f, 1.0f);
      for (int c = 0; c < 4; ++c) {
        const float bg = background_kind == 0   ? p[c]
                         : background_kind == 1 ? background[c]
                                                : 0.0f;
        p[c] = to_byte(line[c] * u + bg * (1.0f - u));
      }
    }
  });
}

}  // namespace quorvane::effects
