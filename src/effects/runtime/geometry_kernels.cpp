/*
 * Works backwards from the output: the centre of an output pixel is carried to a source position,
 * and the bytes there are read, blended or replaced by an edge or fill rule. In the translate
 * path, resolve_edge first turns a coordinate into a valid one or none, fetch then reads the
 * pixel, and round_clamp_byte turns the blend into a byte. Crop and resample do their own bounds
 * tests on whole indices. Pixels that find no source are mostly just skipped, so the kernels
 * depend on starting from a zeroed frame. Row blocks share the source and write separate rows.
 */
#include "effects/runtime/geometry_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "effects/runtime/parallel.h"

namespace quorvane::effects::runtime {

EdgeMode edge_mode_from_text(std::string_view text) {
  if (text == "clamp") return EdgeMode::clamp;
  if (text == "mirror") return EdgeMode::mirror;
  if (text == "tile") return EdgeMode::tile;
  return EdgeMode::transparent;
}

// Matching is exact, so "tile", which is an edge mode only, gives transparent here.
FillMode fill_mode_from_text(std::string_view text) {
  if (text == "solid") return FillMode::solid;
  if (text == "clamp") return FillMode::clamp;
  if (text == "mirror") return FillMode::mirror;
  return FillMode::transparent;
}

namespace {

// Float to whole number, saturating (NaN gives 0).
int64_t to_i64(double v) {
  if (v != v) return 0;
  // The limits sit just inside the int64_t range (2^63 is about 9.223e18), since casting a double
  // beyond that range is undefined.
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

// Float to unsigned index, saturating: negatives and NaN give 0.
uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// The coordinate c (a whole number as a double) against size n, or none (transparent).
std::optional<double> resolve_edge(double c, uint32_t n, EdgeMode mode) {
  const double nd = static_cast<double>(n);
  // NaN fails both comparisons and so reaches the switch along with the coordinates outside the
  // frame.
  if (c >= 0 && c < nd) return c;
  switch (mode) {
    case EdgeMode::transparent:
      return std::nullopt;
    case EdgeMode::clamp:
      if (c != c) return 0.0;
      return c < 0 ? 0.0 : nd - 1;
    case EdgeMode::mirror: {
      const int64_t k = to_i64(c);
      const int64_t two_n = 2 * static_cast<int64_t>(n);
      // The pattern repeats after 2n pixels and shows the edge pixel twice. With n = 4, c = -1
      // gives t = 7 and m = 0, c = 4 gives m = 3, and c = 5 gives m = 2.
      int64_t t = k % two_n;
      if (t < 0) t += two_n;
      int64_t m = t < static_cast<int64_t>(n) ? t : two_n - 1 - t;
      if (m < 0) m = 0;
      if (m > static_cast<int64_t>(n) - 1) m = n - 1;
      return static_cast<double>(m);
    }
    case EdgeMode::tile: {
      if (c != c || std::isinf(c)) return c;  // fails the bounds test of the fetch
      // fmod keeps the sign of c, so a negative remainder is moved up by one size: with n = 4, c =
      // -1 becomes 3.
      double t = std::fmod(c, nd);
      if (t < 0) t += nd;
      return t;
    }
  }
  return std::nullopt;
}

// One pixel's channels as floats in 0..255. The default is transparent black, which adds nothing
// to a blend.
struct Tap {
  float v[4] = {0, 0, 0, 0};
};

// The source pixel at (col, row), or transparent black when its bytes lie outside.
Tap fetch(std::span<const uint8_t> src, uint32_t src_width, double col, double row) {
  Tap t;
  const uint64_t r = to_u64(row);
  const uint64_t c = to_u64(col);
  // Tested by division before multiplying, so that r * src_width + c cannot wrap round to a small,
  // seemingly valid index. The tests here concern the byte length, not the column: a column at or
  // past src_width would read from a later row, so callers resolve it first.
  if (r > (std::numeric_limits<uint64_t>::max() - c) / (src_width ? src_width : 1)) return t;
  const uint64_t index = r * src_width + c;
  if (index > (std::numeric_limits<uint64_t>::max() - 3) / 4) return t;
  if (index * 4 + 3 >= src.size()) return t;
  for (int k = 0; k < 4; ++k) t.v[k] = static_cast<float>(src[index * 4 + k]);
  return t;
}

uint8_t round_clamp_byte(float v) {
  const float r = std::round(v);
  // The negated test also sends NaN to 0, and with the 255 test it keeps the cast within range,
  // because casting an out-of-range float is undefined. 127.5 rounds to 128.
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

}  // namespace

void translate_rows(std::span<uint8_t> out, uint32_t out_width, uint32_t first_row,
                    std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                    const TranslateValues& v) {
  const auto& m = v.inverse;
  const size_t stride = static_cast<size_t>(out_width) * 4;
  if (stride == 0) return;
  const size_t rows = out.size() / stride;
  for (size_t ry = 0; ry < rows; ++ry) {
    // Counting from first_row gives the pixel centre in the whole frame, so a row comes out the
    // same however the frame is split into blocks.
    const double py = static_cast<double>(first_row + ry) + 0.5;
    uint8_t* o = out.data() + ry * stride;
    for (uint32_t x = 0; x < out_width; ++x) {
      const double px = static_cast<double>(x) + 0.5;
      // Projective divisor: it stays 1 for a matrix whose last row is 0, 0, 1, and varies across
      // the frame when there is perspective.
      const double w = m[6] * px + m[7] * py + m[8];
      uint8_t* p = o + static_cast<size_t>(x) * 4;
      // A vanishing divisor puts the source point at infinity: transparent whatever the
      // boundary.
      if (!(std::fabs(w) >= 1e-12)) {
        std::fill_n(p, 4, uint8_t{0});
        continue;
      }
      const double sx = (m[0] * px + m[1] * py + m[2]) / w;
      const double sy = (m[3] * px + m[4] * py + m[5]) / w;
      // Pixel i has its centre at i + 0.5, so taking off 0.5 gives index coordinates: sx = 2.5 is
      // exactly pixel 2.
      const double u = sx - 0.5;
      const double vv = sy - 0.5;
      if (v.nearest) {
        const auto xi = resolve_edge(std::round(u), src_width, v.edge);
        const auto yi = resolve_edge(std::round(vv), src_height, v.edge);
        // The pixel keeps what `out` already held, so `out` must arrive zero-filled, as
        // translate_kernel provides it. The bilinear path below writes its zeros itself.
        if (!xi || !yi) continue;
        const Tap t = fetch(src, src_width, *xi, *yi);
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(t.v[k]);
        continue;
      }
      // u = 1.25 gives x0 = 1 and fx = 0.25, so column 1 weighs 0.75 and column 2 weighs 0.25.
      // floor, unlike a cast, keeps the fraction in 0..1 for negative u as well.
      const double x0 = std::floor(u);
      const double y0 = std::floor(vv);
      const float fx = static_cast<float>(u - x0);
      const float fy = static_cast<float>(vv - y0);
      // Edges are resolved for each tap, so in transparent mode a border pixel fades into
      // transparent black: at u = -0.5 a red of 200 becomes 100, and alpha falls by the same
      // share.
      auto tap = [&](double tx, double ty) {
        const auto cx = resolve_edge(tx, src_width, v.edge);
        const auto cy = resolve_edge(ty, src_height, v.edge);
        if (!cx || !cy) return Tap{};
        return fetch(src, src_width, *cx, *cy);
      };
      const Tap p00 = tap(x0, y0), p10 = tap(x0 + 1, y0), p01 = tap(x0, y0 + 1),
                p11 = tap(x0 + 1, y0 + 1);
      for (int k = 0; k < 4; ++k) {
        const float r = p00.v[k] * (1 - fx) * (1 - fy) + p10.v[k] * fx * (1 - fy) +
                        p01.v[k] * (1 - fx) * fy + p11.v[k] * fx * fy;
        p[k] = round_clamp_byte(r);
      }
    }
  }
}

Bytes translate_kernel(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                       uint32_t out_width, uint32_t out_height, const TranslateValues& v) {
  Bytes out(frame_length(out_width, out_height), 0);
  // An empty source has to stop here, because mirror mode would take a remainder by 2n = 0.
  if (out.empty() || src_width == 0 || src_height == 0) return out;
  const size_t stride = static_cast<size_t>(out_width) * 4;
  parallel_rows(out_width, out_height, [&](size_t y0, size_t y1) {
    translate_rows(std::span<uint8_t>(out.data() + y0 * stride, (y1 - y0) * stride), out_width,
                   static_cast<uint32_t>(y0), src, src_width, src_height, v);
  });
  return out;
}

Bytes crop_kernel(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                  const CropValues& v) {
  Bytes out(frame_length(v.out_width, v.out_height), 0);
  if (out.empty() || src_width == 0 || src_height == 0) return out;
  const size_t stride = static_cast<size_t>(v.out_width) * 4;
  const double ws = src_width, hs = src_height;
  // Taps outside the source count as transparent black. The sample point itself is inside, but its
  // neighbours may be at -1 or at the width or height, which softens the border.
  auto px = [&](int64_t i, int64_t k, int c) -> float {
    if (i < 0 || k < 0 || i >= static_cast<int64_t>(src_width) ||
        k >= static_cast<int64_t>(src_height)) {
      return 0.0f;
    }
    const size_t idx = (static_cast<size_t>(k) * src_width + static_cast<size_t>(i)) * 4;
    return idx + 3 < src.size() ? static_cast<float>(src[idx + c]) : 0.0f;
  };
  parallel_rows(v.out_width, v.out_height, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < v.out_width; ++x) {
        double X = x + 0.5, Y = y + 0.5;
        // Flips come before the turns, so they act along the output's axes. With a width of 100, X
        // = 0.5 becomes 99.5, the centre of the last column.
        if (v.flip_x) X = v.out_width - X;
        if (v.flip_y) Y = v.out_height - Y;
        double t = X, m = Y;
        // The mask makes 4 turns equal 0 and 5 equal 1. One turn is clockwise: with extent_b = 50,
        // the output's upper left (0.5, 0.5) reads t = 0.5, m = 49.5, the box's lower left.
        switch (v.quarter_turns & 3) {
          case 1:
            t = Y;
            m = v.extent_b - X;
            break;
          case 2:
            t = v.extent_a - X;
            m = v.extent_b - Y;
            break;
          case 3:
            t = v.extent_a - Y;
            m = X;
            break;
          default:
            break;
        }
        // Rotates the offset from (cx, cy), then adds it to (sx0, sy0). With cos_r = 0 and sin_r =
        // 1, an offset of (1, 0) becomes (0, 1).
        const double sx = (t - v.cx) * v.cos_r - (m - v.cy) * v.sin_r + v.sx0;
        const double sy = (m - v.cy) * v.cos_r + (t - v.cx) * v.sin_r + v.sy0;
        // Written as a negation so that NaN is skipped too. It also bounds sx and sy, which keeps
        // the casts to int64_t below in range.
        if (!(sx >= 0 && sy >= 0 && sx < ws && sy < hs)) continue;
        const double fi = std::floor(sx - 0.5), fk = std::floor(sy - 0.5);
        const float fx = static_cast<float>(sx - 0.5 - fi);
        const float fy = static_cast<float>(sy - 0.5 - fk);
        const int64_t i = static_cast<int64_t>(fi), k = static_cast<int64_t>(fk);
        uint8_t* o = out.data() + y * stride + static_cast<size_t>(x) * 4;
        for (int c = 0; c < 4; ++c) {
          const float top = px(i, k, c) * (1 - fx) + px(i + 1, k, c) * fx;
          const float bottom = px(i, k + 1, c) * (1 - fx) + px(i + 1, k + 1, c) * fx;
          o[c] = round_clamp_byte(top * (1 - fy) + bottom * fy);
        }
      }
    }
  });
  return out;
}

namespace {

int64_t mirror_index(int64_t a, int64_t n) {
  // Covers a single pixel, which repeats everywhere, and avoids a remainder by 0. For n = 3, index
  // -1 gives 0 and 3 gives 2.
  if (n < 2) return 0;
  int64_t m = a % (2 * n);
  if (m < 0) m += 2 * n;
  return m < n ? m : 2 * n - 1 - m;
}

}  // namespace

Bytes resample_kernel(std::span<const uint8_t> image, uint32_t image_width, uint32_t image_height,
                      const ResampleValues& v) {
  Bytes out(frame_length(v.canvas_width, v.canvas_height), 0);
  if (out.empty()) return out;
  const size_t stride = static_cast<size_t>(v.canvas_width) * 4;
  const int64_t wi = image_width, hi = image_height;
  auto copy_from = [&](uint8_t* o, int64_t u, int64_t vv) {
    const size_t idx = (static_cast<size_t>(vv) * image_width + static_cast<size_t>(u)) * 4;
    // An image shorter than its stated size leaves the pixel transparent instead of reading past
    // the end.
    if (idx + 3 >= image.size()) return;
    for (int c = 0; c < 4; ++c) o[c] = image[idx + c];
  };
  parallel_rows(v.canvas_width, v.canvas_height, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < v.canvas_width; ++x) {
        uint8_t* o = out.data() + y * stride + static_cast<size_t>(x) * 4;
        // Canvas to image position: with ox = 10, canvas column 12 shows image column 2. A
        // negative ox cuts off the image's left side.
        const int64_t u = static_cast<int64_t>(x) - v.ox;
        const int64_t vv = static_cast<int64_t>(y) - v.oy;
        if (u >= 0 && u < wi && vv >= 0 && vv < hi) {
          copy_from(o, u, vv);
          continue;
        }
        switch (v.fill) {
          case FillMode::solid:
            for (int c = 0; c < 4; ++c) o[c] = v.fill_color[c];
            break;
          case FillMode::clamp:
            // std::clamp needs a lower bound no greater than the upper, which an empty image (wi -
            // 1 = -1) would break; the canvas then stays transparent.
            if (wi > 0 && hi > 0) {
              copy_from(o, std::clamp<int64_t>(u, 0, wi - 1), std::clamp<int64_t>(vv, 0, hi - 1));
            }
            break;
          case FillMode::mirror:
            if (wi > 0 && hi > 0) copy_from(o, mirror_index(u, wi), mirror_index(vv, hi));
            break;
          case FillMode::transparent:
            break;
        }
      }
    }
  });
  return out;
}

}  // namespace quorvane::effects::runtime
