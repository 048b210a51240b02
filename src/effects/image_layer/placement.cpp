/*
 * Draws an RGBA8 picture with straight alpha over an RGBA8 frame and returns a new buffer, leaving
 * both inputs unchanged. draw_image_layer fits the picture inside the canvas, centred, and takes a
 * pixel-for-pixel path when size and transform leave nothing to resample; otherwise
 * place_image_rect maps output pixels back into the picture and blends bilinear samples. Both
 * paths blend partial alpha through composite_pixel. Parallel tasks write disjoint parts of the
 * output, so they need no locks.
 */
#include "effects/image_layer/placement.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "pixel/frame_pool.h"

namespace quorvane::effects {
namespace {

uint8_t truncate_byte(double v) {
  // The negated test also sends NaN to 0, which the cast below could not convert. Fractions are
  // dropped, not rounded: 254.9 gives 254.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// "Over" of a source with straight colour `src` (0..255) times its alpha `a` (0..1), given
// as premultiplied colour `pre`, onto the frame pixel `d`.
void composite_pixel(const double pre[3], double a, uint8_t* d) {
  const double m = d[3] / 255.0;
  // Half-transparent 200 over an opaque 100: pre is 100, A is 0.5 + 1 * 0.5 = 1, and the colour is
  // 100 + 0.5 * 100 = 150.
  const double A = a + m * (1.0 - a);
  // With both alphas zero there is nothing to divide by, and the pixel becomes all zero.
  if (A <= 0.0) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) d[c] = truncate_byte((pre[c] + (1.0 - a) * m * d[c]) / A);
  d[3] = truncate_byte(A * 255.0);
}

// Rows run in parallel in no fixed order, so fn may write only to its own row.
template <class Fn>
void for_each_row(uint32_t height, Fn&& fn) {
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height, 1),
                    [&](const tbb::blocked_range<uint32_t>& r) {
                      for (uint32_t y = r.begin(); y != r.end(); ++y) fn(y);
                    });
}

// The columns of a row where the placed image can land: U and V (the image coordinates
// below) are affine in X, so each of 0 <= U <= 1 and 0 <= V <= 1 holds on one interval of
// the row. The interval is widened by a margin above the rounding of that affine form, and
// every pixel inside it is still tested, so the result is the same as testing every column.
std::pair<uint32_t, uint32_t> covered_columns(uint32_t W, double qy, double shift, double c,
                                              double s, double sx, double sy, double px, double py,
                                              double ox, double oy, double dw, double dh) {
  // qx = X + 0.5 - shift; U = (px + (qx c + qy s) / sx - ox) / dw; V likewise.
  const double q0 = 0.5 - shift;
  // u0 is U at column 0 and du its step per column. An unturned 50-wide rectangle at 25 on a
  // 100-wide canvas gives -0.49 and 0.02, hence 24.5..74.5, widened by 2 and rounded outwards to
  // columns 22 up to, not including, 77.
  const double u0 = (px + (q0 * c + qy * s) / sx - ox) / dw, du = c / sx / dw;
  const double v0 = (py + (qy * c - q0 * s) / sy - oy) / dh, dv = -s / sy / dh;
  double lo = 0.0, hi = static_cast<double>(W);
  auto narrow = [&](double a0, double da) {
    const double scale = std::abs(a0) + std::abs(da) * W + 1.0;
    // Guards the divisions by da. Without rotation V does not change along a row, so the row is
    // dropped or kept whole.
    if (!(std::abs(da) * W > 1e-9 * scale)) {
      // Nearly constant along the row: decided by the row's first value alone, widely.
      if (a0 < -1e-6 * scale || a0 > 1.0 + 1e-6 * scale) hi = lo;
      return;
    }
    const double margin = 2.0 + 1e-9 * scale / std::abs(da);
    double x0 = (0.0 - a0) / da, x1 = (1.0 - a0) / da;
    // A mirrored or turned image can make da negative, which reverses the two bounds.
    if (x0 > x1) std::swap(x0, x1);
    lo = std::max(lo, x0 - margin);
    hi = std::min(hi, x1 + margin);
  };
  narrow(u0, du);
  narrow(v0, dv);
  if (!(hi > lo)) return {0, 0};
  const double first = std::floor(std::max(lo, 0.0));
  const double end = std::ceil(std::min(hi, static_cast<double>(W)));
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(std::max(end, first))};
}

// The anchor is left out because it cancels when nothing is turned or scaled.
bool is_identity(const Transform& t) {
  return t.translate.x == 0.5f && t.translate.y == 0.5f && t.scale.x == 1.0f && t.scale.y == 1.0f &&
         t.rotate == 0.0f;
}

}  // namespace

std::vector<uint8_t> composite_image_over(std::span<const uint8_t> frame,
                                          std::span<const uint8_t> image) {
  std::vector<uint8_t> out(frame.begin(), frame.end());
  // Frame bytes beyond the shorter buffer keep the values copied above.
  const size_t pixels = std::min(frame.size(), image.size()) / 4;
  constexpr size_t kRow = 4096;
  tbb::parallel_for(size_t{0}, (pixels + kRow - 1) / kRow, [&](size_t block) {
    const size_t end = std::min(pixels, (block + 1) * kRow);
    for (size_t i = block * kRow; i < end; ++i) {
      const uint8_t* s = &image[i * 4];
      uint8_t* d = &out[i * 4];
      const uint8_t t = s[3];
      if (t == 0) {
        // Matches composite_pixel, which also clears colour under zero alpha; a visible frame
        // pixel stays exactly as it was.
        if (d[3] == 0) d[0] = d[1] = d[2] = 0;
      } else if (t == 255) {
        std::copy_n(s, 4, d);
      } else {
        const double a = t / 255.0;
        const double pre[3] = {s[0] * a, s[1] * a, s[2] * a};
        composite_pixel(pre, a, d);
      }
    }
  });
  return out;
}

std::vector<uint8_t> place_image_rect(std::span<const uint8_t> frame, uint32_t W, uint32_t H,
                                      std::span<const uint8_t> image, uint32_t iw, uint32_t ih,
                                      const Transform& t, double ox, double oy, double dw,
                                      double dh) {
  const double sx = t.scale.x, sy = t.scale.y;
  // A near-zero scale would blow up the divisions below. Negative scales pass and mirror the
  // image.
  if (std::abs(sx) < 0.000001 || std::abs(sy) < 0.000001 || !(dw > 0.0) || !(dh > 0.0) || iw == 0 ||
      ih == 0 || image.size() < uint64_t{iw} * ih * 4 || frame.size() < uint64_t{W} * H * 4) {
    return std::vector<uint8_t>(frame.begin(), frame.end());
  }
  // Every byte is written below (each row is copied, then drawn on): a kept buffer serves.
  std::vector<uint8_t> out = pixel::frame_pool().acquire(frame.size());
  // Bytes past the last full row are not reached by the row loop, so they are copied here.
  if (const size_t rows_end = uint64_t{W} * H * 4; rows_end < frame.size()) {
    std::memcpy(out.data() + rows_end, frame.data() + rows_end, frame.size() - rows_end);
  }

  // The anchor is a fraction of the unplaced rectangle and is the pivot for both rotation and
  // scale.
  const double px = ox + dw * t.anchor.x, py = oy + dh * t.anchor.y;
  // A translate of 0.5 means no shift; 0.75 on a 400-pixel width moves the image 100 pixels right.
  const double tx = (t.translate.x - 0.5) * W, ty = (t.translate.y - 0.5) * H;
  const double rad = static_cast<double>(t.rotate) * std::numbers::pi / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  const double max_x = iw - 1.0, max_y = ih - 1.0;

  for_each_row(H, [&](uint32_t Y) {
    const double qy = Y + 0.5 - ty - py;
    uint8_t* row = &out[uint64_t{Y} * W * 4];
    std::memcpy(row, &frame[uint64_t{Y} * W * 4], size_t{W} * 4);
    const auto [first, end] = covered_columns(W, qy, tx + px, c, s, sx, sy, px, py, ox, oy, dw, dh);
    for (uint32_t X = first; X < end; ++X) {
      const double qx = X + 0.5 - tx - px;
      // Runs the placement backwards: the shift is already taken off, the rotation is undone here,
      // then the scale.
      const double u = (qx * c + qy * s) / sx;
      const double v = (qy * c - qx * s) / sy;
      const double U = (px + u - ox) / dw;
      const double V = (py + v - oy) / dh;
      if (!(U >= 0.0 && U <= 1.0 && V >= 0.0 && V <= 1.0)) continue;
      // U = 1 would give iw, one past the last column; with iw = 640 the clamp holds it at 639.
      const double fx = std::clamp(U * iw, 0.0, max_x);
      const double fy = std::clamp(V * ih, 0.0, max_y);
      const uint32_t x0 = static_cast<uint32_t>(fx), y0 = static_cast<uint32_t>(fy);
      // At the right and bottom edges the neighbour is the edge pixel itself, so no read leaves
      // the image.
      const uint32_t x1 = std::min(x0 + 1, iw - 1), y1 = std::min(y0 + 1, ih - 1);
      const double wx = fx - x0, wy = fy - y0;
      const uint8_t* p00 = &image[(uint64_t{y0} * iw + x0) * 4];
      const uint8_t* p10 = &image[(uint64_t{y0} * iw + x1) * 4];
      const uint8_t* p01 = &image[(uint64_t{y1} * iw + x0) * 4];
      const uint8_t* p11 = &image[(uint64_t{y1} * iw + x1) * 4];
      double val[4];
      for (int k = 0; k < 4; ++k) {
        const double top = p00[k] + (p10[k] - p00[k]) * wx;
        const double bottom = p01[k] + (p11[k] - p01[k]) * wx;
        val[k] = top + (bottom - top) * wy;
      }
      const double a = val[3] / 255.0;
      const double pre[3] = {val[0] * a, val[1] * a, val[2] * a};
      composite_pixel(pre, a, row + uint64_t{X} * 4);
    }
  });
  return out;
}

std::vector<uint8_t> draw_image_layer(std::span<const uint8_t> frame, uint32_t W, uint32_t H,
                                      std::span<const uint8_t> image, uint32_t iw, uint32_t ih,
                                      const Transform& t) {
  if (iw == 0 || ih == 0 || image.size() != uint64_t{iw} * ih * 4) {
    return std::vector<uint8_t>(frame.begin(), frame.end());
  }
  // The comparison is exact: the slightest change to the transform goes through resampling
  // instead.
  if (iw == W && ih == H && is_identity(t) && frame.size() == image.size()) {
    const bool frame_zero =
        std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0; });
    bool hidden_colour = false;
    if (frame_zero) {
      for (size_t i = 0; i < image.size(); i += 4) {
        // Colour under zero alpha must not reach the output, so one such pixel rules out the plain
        // copy and composite_image_over clears it.
        if (image[i + 3] == 0 && (image[i] | image[i + 1] | image[i + 2]) != 0) {
          hidden_colour = true;
          break;
        }
      }
    }
    if (frame_zero && !hidden_colour) return std::vector<uint8_t>(image.begin(), image.end());
    return composite_image_over(frame, image);
  }
  double dw, dh;
  // The canvas is relatively wider than the image, so height limits the fit: 1000x1000 on
  // 1920x1080 becomes 1080x1080, starting at x = 420. A canvas side of 0 gives an empty rectangle,
  // for which place_image_rect returns the frame copy.
  if (static_cast<double>(W) / H > static_cast<double>(iw) / ih) {
    dh = H;
    dw = static_cast<double>(H) * iw / ih;
  } else {
    dw = W;
    dh = static_cast<double>(W) * ih / iw;
  }
  return place_image_rect(frame, W, H, image, iw, ih, t, (W - dw) / 2.0, (H - dh) / 2.0, dw, dh);
}

}  // namespace quorvane::effects
