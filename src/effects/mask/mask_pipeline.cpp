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

// The extreme (max for a dilate, min for an erode) of two bytes, and the value no byte changes.
template <bool Dilate>
struct MorphologyExtreme {
  static constexpr uint8_t kIdentity = Dilate ? 0 : 255;
  static uint8_t of(uint8_t a, uint8_t b) { return Dilate ? std::max(a, b) : std::min(a, b); }
};

// acc[i] = extreme(acc[i], src[i]) over n bytes.
template <bool Dilate>
void morphology_fold_run(uint8_t* __restrict acc, const uint8_t* __restrict src, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] = MorphologyExtreme<Dilate>::of(acc[i], src[i]);
}

// acc[i] = extreme(acc[i], a[i], b[i]) over n bytes.
template <bool Dilate>
void morphology_fold_pair_run(uint8_t* __restrict acc, const uint8_t* __restrict a,
                              const uint8_t* __restrict b, size_t n) {
  using E = MorphologyExtreme<Dilate>;
  for (size_t i = 0; i < n; ++i) acc[i] = E::of(acc[i], E::of(a[i], b[i]));
}

// The row buffers of one block of output rows: the rows of one half-width gathered, and the van
// Herk / Gil-Werman running extremes within blocks of the window's length.
struct MorphologyRowBuffers {
  std::vector<uint8_t> gathered, forward, backward;
};

// acc[x] = extreme(acc[x], extreme of t[max(0, x - hw) .. min(w - 1, x + hw)]) for every x, in
// O(w) for any hw: the window's range is clipped to the row, nothing outside it is read.
template <bool Dilate>
void morphology_fold_window(uint8_t* __restrict acc, const uint8_t* __restrict t, int64_t w,
                            int64_t hw, MorphologyRowBuffers& buf) {
  using E = MorphologyExtreme<Dilate>;
  if (hw == 0) {
    morphology_fold_run<Dilate>(acc, t, static_cast<size_t>(w));
    return;
  }
  if (hw >= w - 1) {
    // Every window covers the whole row.
    uint8_t v = E::kIdentity;
    for (int64_t x = 0; x < w; ++x) v = E::of(v, t[x]);
    for (int64_t x = 0; x < w; ++x) acc[x] = E::of(acc[x], v);
    return;
  }
  // Blocks of k = 2 hw + 1 bytes from x = 0: g[i] is the extreme from the start of i's block up
  // to i, b[i] the extreme from i up to the end of its block (or of the row). An unclipped
  // window [x - hw, x + hw] is k long, so it ends in the block after the one it starts in (or
  // is one whole block) and its extreme is extreme(b[x - hw], g[x + hw]).
  const int64_t k = 2 * hw + 1;
  buf.forward.resize(static_cast<size_t>(w));
  buf.backward.resize(static_cast<size_t>(w));
  uint8_t* __restrict g = buf.forward.data();
  uint8_t* __restrict b = buf.backward.data();
  for (int64_t start = 0; start < w; start += k) {
    const int64_t stop = std::min(w, start + k);
    uint8_t v = t[start];
    g[start] = v;
    for (int64_t i = start + 1; i < stop; ++i) g[i] = v = E::of(v, t[i]);
    v = t[stop - 1];
    b[stop - 1] = v;
    for (int64_t i = stop - 2; i >= start; --i) b[i] = v = E::of(v, t[i]);
  }
  // hw < w - 1, so the windows clipped on the left, [0, x + hw] for x <= hw, end inside the
  // first block: g[x + hw] is their extreme.
  const int64_t left_end = std::min(hw + 1, w);
  for (int64_t x = 0; x < left_end; ++x) {
    acc[x] = E::of(acc[x], g[std::min(x + hw, w - 1)]);
  }
  const int64_t right_start = std::max(left_end, w - 1 - hw);
  const int64_t middle = right_start - left_end;
  if (middle > 0) {
    morphology_fold_pair_run<Dilate>(acc + left_end, b + (left_end - hw), g + (left_end + hw),
                                     static_cast<size_t>(middle));
  }
  // The windows clipped on the right, [x - hw, w - 1]: b[x - hw] reaches the row's end when
  // x - hw lies in the last block, otherwise the last block is taken whole as well.
  const int64_t last_block = ((w - 1) / k) * k;
  for (int64_t x = right_start; x < w; ++x) {
    const int64_t lo = x - hw;
    const uint8_t v = lo >= last_block ? b[lo] : E::of(b[lo], g[w - 1]);
    acc[x] = E::of(acc[x], v);
  }
}

// The disc as runs of row offsets dy >= 0 that share one half-width; offsets -dy share it too.
struct DiscRun {
  int64_t first_dy, last_dy, half_width;
};

std::vector<DiscRun> disc_runs(const std::vector<int64_t>& half, int64_t r) {
  std::vector<DiscRun> runs;
  for (int64_t dy = 0; dy <= r; ++dy) {
    const int64_t hw = half[static_cast<size_t>(dy + r)];
    if (!runs.empty() && runs.back().half_width == hw) {
      runs.back().last_dy = dy;
    } else {
      runs.push_back(DiscRun{dy, dy, hw});
    }
  }
  return runs;
}

// Output rows [y0, y1): per run of the disc, the source rows y +- dy inside the mask are
// folded into one row (the extreme commutes with the window's), then that row's window
// extremes of the run's half-width are folded into the output row.
template <bool Dilate>
void morphology_rows(const MaskBuffer& in, MaskBuffer& out, const std::vector<DiscRun>& runs,
                     size_t y0, size_t y1) {
  const int64_t w = in.width, h = in.height;
  MorphologyRowBuffers buf;
  buf.gathered.resize(static_cast<size_t>(w));
  uint8_t* gathered = buf.gathered.data();
  const auto row_of = [&](int64_t sy) { return in.bytes.data() + static_cast<size_t>(sy * w); };
  for (size_t y = y0; y < y1; ++y) {
    const int64_t yi = static_cast<int64_t>(y);
    uint8_t* acc = out.bytes.data() + y * static_cast<size_t>(w);
    std::fill(acc, acc + w, MorphologyExtreme<Dilate>::kIdentity);
    for (const DiscRun& run : runs) {
      // Rows below: y + dy for dy in the run; rows above: y - dy; each clipped to the mask.
      const int64_t below_lo = yi + run.first_dy, below_hi = std::min(h - 1, yi + run.last_dy);
      const int64_t above_lo = std::max<int64_t>(0, yi - run.last_dy);
      const int64_t above_hi = yi - std::max<int64_t>(run.first_dy, 1);
      const bool any_below = below_lo <= below_hi, any_above = above_lo <= above_hi;
      if (!any_below && !any_above) {
        if (yi + run.first_dy > h - 1 && yi - run.first_dy < 0) break;
        continue;
      }
      const int64_t rows =
          (any_below ? below_hi - below_lo + 1 : 0) + (any_above ? above_hi - above_lo + 1 : 0);
      if (rows == 1) {
        const int64_t sy = any_below ? below_lo : above_lo;
        morphology_fold_window<Dilate>(acc, row_of(sy), w, run.half_width, buf);
        continue;
      }
      std::fill(gathered, gathered + w, MorphologyExtreme<Dilate>::kIdentity);
      if (any_below) {
        for (int64_t sy = below_lo; sy <= below_hi; ++sy) {
          morphology_fold_run<Dilate>(gathered, row_of(sy), static_cast<size_t>(w));
        }
      }
      if (any_above) {
        for (int64_t sy = above_lo; sy <= above_hi; ++sy) {
          morphology_fold_run<Dilate>(gathered, row_of(sy), static_cast<size_t>(w));
        }
      }
      morphology_fold_window<Dilate>(acc, gathered, w, run.half_width, buf);
    }
  }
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
  const auto runs = disc_runs(disc_half_widths(r), ri);
  MaskBuffer out{w, h, std::vector<uint8_t>(in.bytes.size())};
  // Out-of-mask neighbours are skipped: every row and column range is clipped to the mask.
  // A row costs O(w) per run of the disc, at most r + 1 runs.
  for_line_blocks(h, size_t{w} * static_cast<size_t>(std::min<uint64_t>(runs.size(), 1u << 20)),
                  [&](size_t y0, size_t y1) {
                    if (dilate) {
                      morphology_rows<true>(in, out, runs, y0, y1);
                    } else {
                      morphology_rows<false>(in, out, runs, y0, y1);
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
        // The colour over the source, both straight: over an opaque pixel the two colours
        // mix by the mask; over a half-transparent one the source counts by its alpha, so
        // that the colour of a pixel nobody sees does not tint (or darken) the colour
        // drawn over it. Where nothing is drawn the pixel stays as it was.
        out[3] = f + a * (1.0f - f);
        for (int c = 0; c < 3; ++c) {
          const float src = p[c] / 255.0f;
          if (a >= 1.0f) {
            out[c] = colour[c] * f + src * (1.0f - f);
          } else if (out[3] * 255.0f >= 0.5f) {
            out[c] = (colour[c] * f + src * a * (1.0f - f)) / out[3];
          } else {
            out[c] = src;
          }
        }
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
