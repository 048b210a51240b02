/*
 * Implements the CPU dither kernels, together with the block average and expansion that give them
 * larger dots. Screens add a threshold bias to each pixel on its own and so run their rows in
 * parallel. The diffusion kernels hand each pixel's error to pixels visited later, so they run on
 * one thread and the visiting order is part of the result. Most kernels work from a prepared
 * quantiser; the modulated march uses a tone ladder resolved from the record instead. Buffers must
 * hold w * h * 4 bytes, which the kernels rely on without checking.
 */
#include "effects/dither/dither_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/runtime/parallel.h"

namespace quorvane::effects {

namespace {

using runtime::parallel_rows;

// A tap is {dx, dy, weight}, with dx counted in the direction of travel. The divisor scales the
// weights, and the jitter is a fraction of the quantiser step.
struct NamedKernel {
  std::string_view name;
  std::initializer_list<DiffusionTap> taps;
  float divisor;
  float jitter;
};

// Taps in the current row have a positive dx and no tap has a negative dy, so error reaches only
// pixels still to come; new entries must keep this. The weights add up to the divisor except for
// atkinson, whose 6 of 8 drops a quarter of the error. The first entry is the fallback for unknown
// names.
const NamedKernel kKernels[] = {
    {"floyd_steinberg", {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16, 0},
    {"false_floyd_steinberg", {{1, 0, 3}, {0, 1, 3}, {1, 1, 2}}, 8, 0},
    {"jarvis_judice_ninke",
     {{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3}, {-2, 2, 1}, {-1, 2, 3},
      {0, 2, 5}, {1, 2, 3}, {2, 2, 1}},
     48, 0},
    {"stucki",
     {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}, {-2, 2, 1}, {-1, 2, 2},
      {0, 2, 4}, {1, 2, 2}, {2, 2, 1}},
     42, 0},
    {"burkes", {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}, 32, 0},
    {"sierra3",
     {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3},
      {1, 2, 2}},
     32, 0},
    {"sierra2", {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}, 16, 0},
    {"sierra_lite", {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4, 0},
    {"atkinson", {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8, 0},
    {"stevenson_arce",
     {{2, 0, 32}, {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30}, {3, 1, 16}, {-2, 2, 12}, {0, 2, 26}, {2, 2, 12},
      {-3, 3, 5}, {-1, 3, 12}, {1, 3, 12}, {3, 3, 5}},
     200, 0},
    {"gaussian",
     {{1, 0, 61}, {2, 0, 14}, {-2, 1, 8}, {-1, 1, 37}, {0, 1, 61}, {1, 1, 37}, {2, 1, 8}, {-2, 2, 2},
      {-1, 2, 8}, {0, 2, 14}, {1, 2, 8}, {2, 2, 2}},
     260, 0.1f},
};

// Working colours: the tone curve of every byte, alpha left out.
std::vector<Rgb> collect_working_colours(std::span<const uint8_t> px, uint32_t w, uint32_t h, const Quantizer& q) {
  std::vector<Rgb> buf(static_cast<size_t>(w) * h);
  std::array<float, 256> curve;
  // A byte has only 256 values, so the curve is evaluated once for each and the parallel rows just
  // read the table.
  for (int v = 0; v < 256; ++v) curve[v] = q.adjust(static_cast<float>(v));
  parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * w; i < y1 * w; ++i) {
      buf[i] = {curve[px[i * 4]], curve[px[i * 4 + 1]], curve[px[i * 4 + 2]]};
    }
  });
  return buf;
}

// `p` counts pixels, not bytes. The alpha comes from the caller, as the quantiser gives colour
// only.
void write_rgb(std::vector<uint8_t>& out, size_t p, const Rgb& c, uint8_t alpha) {
  out[p * 4] = to_byte(c[0]);
  out[p * 4 + 1] = to_byte(c[1]);
  out[p * 4 + 2] = to_byte(c[2]);
  out[p * 4 + 3] = alpha;
}

// Tests the source bytes and not the working colours, so diffused error can't move a pixel across
// the gate.
bool gated_at(const Quantizer& q, std::span<const uint8_t> px, size_t p) {
  return q.gated(px[p * 4], px[p * 4 + 1], px[p * 4 + 2]);
}

// Depends on the coordinates alone, so the same frame gets the same noise on each run. The
// multiplications wrap in unsigned arithmetic.
float jitter_hash(uint32_t x, uint32_t y) {
  uint32_t h = (y * 0x85EBCA6Bu) ^ (x * 0x9E3779B9u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  // The XOR stays below 2^24, which a float holds exactly, so the result lies in [0, 1).
  return static_cast<float>((h >> 8) ^ (h >> 23)) / 16777216.0f;
}

int64_t sgn(int64_t v) {
  return (v > 0) - (v < 0);
}

// Walks a rectangle along a generalised Hilbert curve. (ax, ay) is the axis the walk advances
// along and (bx, by) the other. Each has one component that isn't zero, which is why the absolute
// sum gives its length, and the signs give the direction.
template <class Visit>
void walk(int64_t x, int64_t y, int64_t ax, int64_t ay, int64_t bx, int64_t by, Visit& visit) {
  const int64_t w = std::llabs(ax + ay), h = std::llabs(bx + by);
  const int64_t dax = sgn(ax), day = sgn(ay), dbx = sgn(bx), dby = sgn(by);
  // A strip one cell thick is walked straight; this and the next case end the recursion.
  if (h == 1) {
    for (int64_t i = 0; i < w; ++i, x += dax, y += day) visit(x, y);
    return;
  }
  if (w == 1) {
    for (int64_t i = 0; i < h; ++i, x += dbx, y += dby) visit(x, y);
    return;
  }
  int64_t ax2 = ax / 2, ay2 = ay / 2, bx2 = bx / 2, by2 = by / 2;
  const int64_t w2 = std::llabs(ax2 + ay2), h2 = std::llabs(bx2 + by2);
  // A rectangle longer than 3:2 is cut across its long axis only. At 8 by 4, 16 > 12 holds and it
  // becomes two 4 by 4 walks, one after the other.
  if (2 * w > 3 * h) {
    // An odd half is moved to an even length so the first part can end next to the start of the
    // second: a length of 10 splits into 6 and 4 rather than 5 and 5.
    if ((w2 % 2) != 0 && w > 2) ax2 += dax, ay2 += day;
    walk(x, y, ax2, ay2, bx, by, visit);
    walk(x + ax2, y + ay2, ax - ax2, ay - ay2, bx, by, visit);
  } else {
    // The squarer case takes three parts: up half of b with the axes swapped, along the full
    // length of a, then back down on reversed axes.
    if ((h2 % 2) != 0 && h > 2) bx2 += dbx, by2 += dby;
    walk(x, y, bx2, by2, ax2, ay2, visit);
    walk(x + bx2, y + by2, ax, ay, bx - bx2, by - by2, visit);
    // Starts at the far end of a, in the last row of the lower half. For a 4 by 4 walk from (0, 0)
    // that is (3, 1), from where the negative axes lead back to row 0.
    walk(x + (ax - dax) + (bx2 - dbx), y + (ay - day) + (by2 - dby), -bx2, -by2, -(ax - ax2), -(ay - ay2), visit);
  }
}

template <class Visit>
void walk_frame(uint32_t width, uint32_t height, Visit& visit) {
  // The longer side becomes the main axis, so the first cut falls across it.
  if (width >= height) {
    walk(0, 0, width, 0, 0, height, visit);
  } else {
    walk(0, 0, 0, height, width, 0, visit);
  }
}

float clamp_nan(float v, float lo, float hi) {
  // NaN goes to the lower bound, because std::clamp would return it unchanged and it would spread
  // through the march.
  return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

}  // namespace

DiffusionKernel error_diffusion_kernel(std::string_view name) {
  const NamedKernel* k = &kKernels[0];
  for (const NamedKernel& e : kKernels) {
    if (e.name == name) k = &e;
  }
  // Copies the taps, so callers own their kernel and may rescale it.
  return {std::vector<DiffusionTap>(k->taps), k->divisor, k->jitter};
}

// Spreads each pixel's quantisation error over its neighbours with fixed weights. `buf` holds the
// tone-adjusted colours plus the error received so far, and its values may leave the 0 to 255
// range.
std::vector<uint8_t> error_diffuse(std::span<const uint8_t> px, uint32_t w, uint32_t h, const Quantizer& q,
                                   const DiffusionKernel& kernel, float strength, bool serpentine) {
  std::vector<Rgb> buf = collect_working_colours(px, w, h, q);
  const Snap snap(q);
  std::vector<uint8_t> out(px.size(), 0);
  const float k = strength / kernel.divisor;
  std::vector<DiffusionTap> taps = kernel.taps;
  // Strength and divisor are folded into the weights once. A Floyd-Steinberg tap of 7 becomes
  // 0.4375 at full strength and 0.21875 at half; at 0 no error moves at all.
  for (DiffusionTap& t : taps) t.weight *= k;
  const float jitter_amp = kernel.jitter * q.step;
  for (uint32_t y = 0; y < h; ++y) {
    const bool reversed = serpentine && (y % 2 == 1);
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t x = reversed ? w - 1 - i : i;
      const size_t p = static_cast<size_t>(y) * w + x;
      const Rgb v = buf[p];
      Rgb e{0.0f, 0.0f, 0.0f};
      // A gated pixel takes the background colour. The error it had received ends there, and it
      // passes none on.
      if (gated_at(q, px, p)) {
        write_rgb(out, p, q.background, px[p * 4 + 3]);
        continue;
      }
      Rgb probe = v;
      // The noise sways only the choice of target. The error below is taken from `v` without it,
      // so the noise itself isn't diffused.
      if (kernel.jitter > 0.0f) {
        const float n = (jitter_hash(x, y) - 0.5f) * jitter_amp;
        probe = {v[0] + n, v[1] + n, v[2] + n};
      }
      const SnapResult s = snap(probe);
      // Measured against the target, which is in the working space of `buf`, and not against the
      // colour that is written out.
      e = {v[0] - s.target[0], v[1] - s.target[1], v[2] - s.target[2]};
      write_rgb(out, p, s.out, px[p * 4 + 3]);
      for (const DiffusionTap& t : taps) {
        const int64_t ty = static_cast<int64_t>(y) + t.dy;
        // On reversed rows dx is mirrored so that it still points at unvisited pixels. Signed
        // 64-bit values let a position left of column 0 be seen as negative instead of wrapping.
        const int64_t tx = reversed ? static_cast<int64_t>(x) - t.dx : static_cast<int64_t>(x) + t.dx;
        // Error aimed outside the frame is dropped, not shared among the remaining taps.
        if (ty >= h || tx < 0 || tx >= w) continue;
        Rgb& d = buf[static_cast<size_t>(ty) * w + static_cast<size_t>(tx)];
        d[0] += e[0] * t.weight;
        d[1] += e[1] * t.weight;
        d[2] += e[2] * t.weight;
      }
    }
  }
  return out;
}

// Diffuses to three neighbours with weights that vary with brightness. A gated pixel leaves `e` at
// zero, so the spreading steps still run but add nothing.
std::vector<uint8_t> ostromukhov_diffuse(std::span<const uint8_t> px, uint32_t w, uint32_t h, const Quantizer& q,
                                         bool serpentine, float strength) {
  std::vector<Rgb> buf = collect_working_colours(px, w, h, q);
  const Snap snap(q);
  std::vector<uint8_t> out(px.size(), 0);
  const auto add = [&](int64_t x, int64_t y, const Rgb& e, float f) {
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    Rgb& d = buf[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
    for (int c = 0; c < 3; ++c) d[c] += e[c] * f;
  };
  for (uint32_t y = 0; y < h; ++y) {
    const bool reversed = serpentine && (y % 2 == 1);
    const int64_t dir = reversed ? -1 : 1;
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t x = reversed ? w - 1 - i : i;
      const size_t p = static_cast<size_t>(y) * w + x;
      const Rgb v = buf[p];
      Rgb e{0.0f, 0.0f, 0.0f};
      if (gated_at(q, px, p)) {
        write_rgb(out, p, q.background, px[p * 4 + 3]);
      } else {
        const SnapResult s = snap(v);
        e = {v[0] - s.target[0], v[1] - s.target[1], v[2] - s.target[2]};
        write_rgb(out, p, s.out, px[p * 4 + 3]);
      }
      // Uses the working colour with its received error, which can lie outside 0 to 255, hence the
      // clamp.
      const float l = std::clamp(luma709(v[0], v[1], v[2]) / 255.0f, 0.0f, 1.0f);
      // Tau is 0 at black and white and 1 at mid grey. The weights ahead, behind and below run
      // from 12, 1, 3 (sum 16) at the ends to 7, 4, 6 (sum 17) in the middle.
      const float tau = 1.0f - std::fabs(2.0f * l - 1.0f);
      const float ahead = 12.0f - 5.0f * tau, behind = 1.0f + 3.0f * tau, below = 3.0f + 3.0f * tau;
      // Dividing by the sum makes the three shares add up to the strength at every brightness.
      const float s = strength / (ahead + behind + below);
      add(static_cast<int64_t>(x) + dir, y, e, ahead * s);
      if (y + 1 < h) {
        add(static_cast<int64_t>(x) - dir, y + 1, e, behind * s);
        add(x, y + 1, e, below * s);
      }
    }
  }
  return out;
}

void hilbert_walk(int64_t x, int64_t y, int64_t ax, int64_t ay, int64_t bx, int64_t by,
                  const std::function<void(int64_t, int64_t)>& visit) {
  walk(x, y, ax, ay, bx, by, visit);
}

// Diffuses along one space-filling path instead of over rows: each pixel is corrected by the
// errors of the last sixteen ungated pixels on the walk.
std::vector<uint8_t> hilbert_diffuse(std::span<const uint8_t> px, uint32_t w, uint32_t h, const Quantizer& q,
                                     float strength) {
  std::vector<uint8_t> out(px.begin(), px.end());
  if (w == 0 || h == 0) return out;
  const Snap snap(q);
  // A ring buffer with `head` as the next slot to write. It starts at zero, so the first pixels
  // need no special case.
  std::array<Rgb, 16> queue{};
  size_t head = 0;
  std::array<float, 16> weights;
  // Chosen so that r to the power 15 is 1/16: the newest error weighs 1 and the oldest 0.0625,
  // each times the strength.
  const float r = std::pow(16.0f, -1.0f / 15.0f);
  for (int k = 0; k < 16; ++k) weights[k] = strength * std::pow(r, static_cast<float>(k));
  auto visit = [&](int64_t x, int64_t y) {
    const size_t p = static_cast<size_t>(y) * w + static_cast<size_t>(x);
    if (gated_at(q, px, p)) {
      write_rgb(out, p, q.background, px[p * 4 + 3]);
      // Returning before the queue moves keeps the stored errors, so they carry on after the gated
      // stretch.
      return;
    }
    const Rgb base{q.adjust(px[p * 4]), q.adjust(px[p * 4 + 1]), q.adjust(px[p * 4 + 2])};
    Rgb c = base;
    for (size_t k = 0; k < 16; ++k) {
      // Reads from newest to oldest: with head 0, k 0 gives slot 15, the last one written. Adding
      // 16 keeps the unsigned subtraction from wrapping.
      const Rgb& e = queue[(head + 16 - 1 - k) % 16];
      for (int ch = 0; ch < 3; ++ch) c[ch] += weights[k] * e[ch];
    }
    const SnapResult s = snap(c);
    write_rgb(out, p, s.out, px[p * 4 + 3]);
    // The residual is the pixel's own error against the target, without the queued error
    // that was added to the probe: with that included, the sixteen weights (together about
    // 5.7) feed every error back amplified and the walk runs off to one extreme colour.
    queue[head] = {base[0] - s.target[0], base[1] - s.target[1], base[2] - s.target[2]};
    head = (head + 1) % 16;
  };
  walk_frame(w, h, visit);
  return out;
}

// Takes the plain mean of each block for all four channels. Colour isn't weighted by alpha, and
// the division rounds down: 10 and 13 give 11.
std::vector<uint8_t> cell_average(std::span<const uint8_t> px, uint32_t w, uint32_t h, uint32_t cell) {
  const uint32_t sw = cells_covering(w, cell), sh = cells_covering(h, cell);
  std::vector<uint8_t> small(static_cast<size_t>(sw) * sh * 4);
  parallel_rows(sw, sh, [&](size_t y0, size_t y1) {
    for (size_t by = y0; by < y1; ++by) {
      const size_t ya = by * cell, yb = std::min<size_t>(ya + cell, h);
      for (size_t bx = 0; bx < sw; ++bx) {
        // Blocks at the right and bottom edges are cut short. In a frame 10 wide with cell 4, the
        // block starting at 8 ends at 10, and `n` counts just those columns.
        const size_t xa = bx * cell, xb = std::min<size_t>(xa + cell, w);
        uint64_t sum[4] = {0, 0, 0, 0};
        for (size_t y = ya; y < yb; ++y) {
          for (size_t x = xa; x < xb; ++x) {
            for (int c = 0; c < 4; ++c) sum[c] += px[(y * w + x) * 4 + c];
          }
        }
        const uint64_t n = std::max<uint64_t>((yb - ya) * (xb - xa), 1);
        for (int c = 0; c < 4; ++c) small[(by * sw + bx) * 4 + c] = static_cast<uint8_t>(sum[c] / n);
      }
    }
  });
  return small;
}

// Repeats each small pixel over its block, the reverse of cell_average's layout. The frame must
// not be empty, since sw - 1 and sh - 1 would wrap at zero.
std::vector<uint8_t> cell_expand(std::span<const uint8_t> small, uint32_t w, uint32_t h, uint32_t cell) {
  const uint32_t sw = cells_covering(w, cell), sh = cells_covering(h, cell);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const size_t sy = std::min<size_t>(y / cell, sh - 1);
      for (size_t x = 0; x < w; ++x) {
        const size_t sx = std::min<size_t>(x / cell, sw - 1);
        std::copy_n(&small[(sy * sw + sx) * 4], 4, &out[(y * w + x) * 4]);
      }
    }
  });
  return out;
}

// Lets any kernel draw dots of `cell` pixels without knowing about it. The kernel must return a
// frame of the size it was given, as the expansion indexes it by that size.
std::expected<std::vector<uint8_t>, std::string> run_downsampled(std::span<const uint8_t> px, uint32_t w,
                                                                 uint32_t h, uint32_t cell,
                                                                 const CellKernel& kernel) {
  if (cell < 2) return kernel(px, w, h);
  const uint32_t sw = cells_covering(w, cell), sh = cells_covering(h, cell);
  const std::vector<uint8_t> small = cell_average(px, w, h, cell);
  auto done = kernel(small, sw, sh);
  if (!done) return std::unexpected(std::move(done.error()));
  return cell_expand(*done, w, h, cell);
}

namespace {

// Levels form with a matrix: every channel's result depends only on its byte and the
// matrix entry, so the snaps are made once per (entry, byte) pair and looked up.
std::vector<uint8_t> screen_levels_matrix(std::span<const uint8_t> px, uint32_t w, uint32_t h, const Quantizer& q,
                                          const OrderedMatrix& m, uint32_t c, float amplitude) {
  const uint32_t n = std::max(m.size, 1u);
  const Snap snap(q);
  // One row of 256 results per matrix entry, so a matrix of 64 entries takes 16,384 bytes and as
  // many snaps, whatever the frame size.
  std::vector<uint8_t> table(m.thresholds.size() * 256);
  for (size_t e = 0; e < m.thresholds.size(); ++e) {
    const float bias = (m.thresholds[e] - 0.5f) * amplitude;
    for (int v = 0; v < 256; ++v) {
      const float probe = q.adjust(static_cast<float>(v)) + bias;
      // The probe is grey and one channel is read back, so the table serves red, green and blue
      // alike.
      table[e * 256 + v] = to_byte(snap({probe, probe, probe}).out[0]);
    }
  }
  const std::array<uint8_t, 3> bg{to_byte(q.background[0]), to_byte(q.background[1]), to_byte(q.background[2])};
  std::vector<uint8_t> out(px.size());
  parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      // The matrix row repeats every n cells: with c 2 and n 4, y 9 lies in cell 4 and uses row 0
      // again.
      const uint8_t* row_table = &table[((y / c) % n) * n * 256];
      const uint8_t* in = &px[y * w * 4];
      uint8_t* o = &out[y * w * 4];
      for (size_t x = 0; x < w; ++x, in += 4, o += 4) {
        if (q.gate > 0.0f && q.gated(in[0], in[1], in[2])) {
          o[0] = bg[0], o[1] = bg[1], o[2] = bg[2], o[3] = in[3];
          continue;
        }
        const uint8_t* t = row_table + ((x / c) % n) * 256;
        o[0] = t[in[0]];
        o[1] = t[in[1]];
        o[2] = t[in[2]];
        o[3] = in[3];
      }
    }
  });
  return out;
}

}  // namespace

// Quantises each pixel after adding a threshold bias. Pixels don't affect each other's output,
// which is why the rows can run in parallel.
std::vector<uint8_t> screen_dither(std::span<const uint8_t> px, uint32_t w, uint32_t h, const Quantizer& q,
                                   const ThresholdSource& src, uint32_t cell, float amplitude) {
  const uint32_t c = std::max(cell, 1u);
  // The table route covers levels with a matrix. A palette compares all three channels together,
  // and the other sources have no small set of thresholds to tabulate.
  if (q.form == QuantForm::levels && src.kind == ThresholdSource::Kind::matrix && !src.matrix.thresholds.empty()) {
    return screen_levels_matrix(px, w, h, q, src.matrix, c, amplitude);
  }
  std::vector<uint8_t> out(px.size());
  std::array<float, 256> curve;
  for (int v = 0; v < 256; ++v) curve[v] = q.adjust(static_cast<float>(v));
  const Snap snap(q);
  const uint32_t n = std::max(src.matrix.size, 1u);
  parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t p = y * w + x;
        if (gated_at(q, px, p)) {
          write_rgb(out, p, q.background, px[p * 4 + 3]);
          continue;
        }
        float t;
        switch (src.kind) {
          // Uses cell coordinates, so a whole block shares one random value; the procedural case
          // below uses pixel coordinates and ignores `c`.
          case ThresholdSource::Kind::random: t = cpu_random_threshold(x / c, y / c, src.seed); break;
          case ThresholdSource::Kind::procedural:
            t = procedural_threshold(src.field, px, w, h, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            break;
          default: t = src.matrix.thresholds[((y / c) % n) * n + ((x / c) % n)]; break;
        }
        // One bias serves all three channels; 0.5 is the neutral threshold that leaves the colour
        // where it is.
        const float bias = (t - 0.5f) * amplitude;
        const SnapResult s =
            snap({curve[px[p * 4]] + bias, curve[px[p * 4 + 1]] + bias, curve[px[p * 4 + 2]] + bias});
        write_rgb(out, p, s.out, px[p * 4 + 3]);
      }
    }
  });
  return out;
}

size_t ladder_snap(std::span<const LadderEntry> ladder, float v) {
  size_t best = 0;
  float bd = std::fabs(v - ladder[0].t);
  for (size_t i = 1; i < ladder.size(); ++i) {
    const float d = std::fabs(v - ladder[i].t);
    if (d < bd) bd = d, best = i;
  }
  return best;
}

// Gives the dot size in whole pixels, at least 1. A density of 150 dpi gives 2, and 0.5 percent of
// a 1920x1080 frame takes the shorter side: 5.4, rounded to 5.
uint32_t dither_cell_size(const DitherParameters& p, uint32_t w, uint32_t h) {
  float size;
  if (p.densityMode == "dpi") {
    size = 300.0f / std::max(p.dpi, 1.0f);
  } else {
    size = p.dotSize;
    if (p.dotSizeUnit == "percent" || p.dotSizeUnit == "%") {
      size = p.dotSize * static_cast<float>(std::min(w, h)) / 100.0f;
    }
  }
  const double r = std::round(static_cast<double>(size));
  // Negated so that NaN, zero and negative sizes end up at 1 as well. The upper bound is tested
  // before the cast, because converting a float beyond the integer's range is undefined.
  if (!(r > 1.0)) return 1;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

ModulatedDiffuseConfig resolve_modulated_diffuse_config(const DitherParameters& p, uint32_t w, uint32_t h) {
  ModulatedDiffuseConfig c;
  const bool palette = p.quantMode == "palette";
  if (palette) {
    const std::vector<Rgb> colors = resolve_palette_colors(p.palette, p.stops, p.paletteCount);
    const size_t m = colors.size();
    for (size_t i = 0; i < m; ++i) {
      // Colours are spaced evenly by position, not by brightness: four colours sit at 0, 1/3, 2/3
      // and 1. A single colour gets 0, which avoids dividing by zero.
      const float t = m > 1 ? static_cast<float>(i) / static_cast<float>(m - 1) : 0.0f;
      c.ladder.push_back({t, colors[i][0], colors[i][1], colors[i][2]});
    }
  } else {
    // Keeps n between 2 and 16, so n - 1 is at least 1. Three levels give t of 0, 0.5 and 1.
    const uint32_t n = p.levels < 3 ? 2 : std::min(p.levels, 16u);
    for (uint32_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(n - 1);
      c.ladder.push_back({t, 255.0f * t, 255.0f * t, 255.0f * t});
    }
  }
  // Palettes march on a single tone, since one ladder entry sets all three channels at once.
  c.rgb_levels = !palette && p.channels != "mono";
  c.contrast = clamp_nan(p.contrast, 0.0f, 20.0f);
  c.attenuation = clamp_nan(p.attenuation, 0.0f, 1.0f);
  c.wave_amplitude = clamp_nan(p.waveAmplitude, 0.0f, 1.0f);
  // Endless cycles have no wave: as 0 (the carry weight would be not a number on every line).
  c.wave_cycles = std::isfinite(p.waveCycles) ? std::max(p.waveCycles, 0.0f) : 0.0f;
  c.gamma = clamp_nan(p.gamma, 0.05f, 5.0f);
  // Close enough to 1 counts as no curve, which saves a power call per tone in the march.
  c.gamma_identity = std::fabs(c.gamma - 1.0f) < 0.0001f;
  // A non-finite angle has no direction: the default 0.
  c.diffuse_angle = std::isfinite(p.diffuseAngle) ? p.diffuseAngle : 0.0f;
  // "stucki" passes on the whole error and "atkinson" three quarters of it. Other names keep the
  // configuration's initial taps.
  if (p.baseKernel == "stucki") {
    c.tap0 = 0.65f, c.tap1 = 0.35f;
  } else if (p.baseKernel == "atkinson") {
    c.tap0 = 0.5f, c.tap1 = 0.25f;
  }
  c.bleed = clamp_nan(p.bleed, 0.0f, 1.0f);
  c.smoothing = clamp_nan(p.smoothing, 0.0f, 0.99f);
  c.gate = clamp_nan(p.luminanceThreshold, 0.0f, 1.0f);
  // Gated pixels take the first ladder colour, so the ladder needs at least one entry by this
  // point.
  c.background = {c.ladder[0].r, c.ladder[0].g, c.ladder[0].b};
  c.cell = dither_cell_size(p, w, h);
  c.serpentine = p.serpentine;
  c.contrast_aware = p.contrastAware;
  return c;
}

// Cuts the frame into parallel lines at the chosen angle and carries error along each one. Line i
// + 1 may depend on bleed from line i, so the lines run in order.
std::vector<uint8_t> modulated_diffuse_march(std::span<const uint8_t> px, uint32_t w, uint32_t h,
                                             const ModulatedDiffuseConfig& c) {
  std::vector<uint8_t> out(px.begin(), px.end());
  if (w == 0 || h == 0) return out;
  constexpr float kContrastAwareGain = 4.0f;
  const float a = c.diffuse_angle * 0.017453292f;
  const float cs = std::cos(a), sn = std::sin(a);
  // Steps along the axis the direction leans to. The slope then stays within 1 and its divisor
  // can't be zero, so each step of `u` moves at most about one pixel across.
  const bool major_x = std::fabs(cs) >= std::fabs(sn);
  const int64_t L = major_x ? w : h, m = major_x ? h : w;
  const float slope = major_x ? sn / cs : cs / sn;
  const float d = major_x ? cs : sn;
  // A slanted line drifts sideways, so extra lines are needed to fill the corners: a length of 101
  // at slope 0.5 needs 50 more. With a positive slope they begin before the frame, hence the
  // offset.
  const double span_f = std::ceil(static_cast<double>(L - 1) * std::fabs(slope));
  const int64_t span = span_f > 0.0 ? static_cast<int64_t>(std::min(span_f, 4294967295.0)) : 0;
  const int64_t offset = slope > 0.0f ? span : 0;
  const int64_t lines = span + m;
  const std::array<uint8_t, 3> bg{to_byte(c.background[0]), to_byte(c.background[1]), to_byte(c.background[2])};
  const int channels = c.rgb_levels ? 3 : 1;
  std::vector<float> bleed_buf;
  if (c.bleed > 0.0f) bleed_buf.assign(static_cast<size_t>(w) * h * channels, 0.0f);
  const float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  const auto tone_curve = [&](float v) { return c.gamma_identity ? v : std::pow(std::min(v, 1.0f), c.gamma); };
  for (int64_t i = 0; i < lines; ++i) {
    float W = 1.0f;
    if (c.wave_amplitude > 0.0f) {
      W = 1.0f - (0.5f - 0.5f * std::cos(kTwoPi * c.wave_cycles * static_cast<float>(i) /
                                         static_cast<float>(lines))) * c.wave_amplitude;
    }
    float e0[3] = {0, 0, 0}, e1[3] = {0, 0, 0}, avg[3] = {0, 0, 0};
    bool primed = false;
    float prev_tone = 0.0f;
    // The sign of the direction sets the way along the line, and serpentine flips it on odd lines.
    const bool forward = (d >= 0.0f) != (c.serpentine && (i % 2 == 1));
    for (int64_t j = 0; j < L; ++j) {
      const int64_t u = forward ? j : L - 1 - j;
      // The line index enters as a whole number after rounding: added to the float product
      // first, it costs that sum its last bits on large frames, so two neighbouring lines
      // could round onto the same pixel and leave the next one unmarched.
      const int64_t b =
          (i - offset) + static_cast<int64_t>(std::floor(static_cast<float>(u) * slope + 0.5f));
      if (b < 0 || b >= m) continue;
      const size_t x = static_cast<size_t>(major_x ? u : b), y = static_cast<size_t>(major_x ? b : u);
      const size_t p = y * w + x;
      const float tone0 = luma709(px[p * 4], px[p * 4 + 1], px[p * 4 + 2]) / 255.0f;
      // The gate reads the tone before gamma. A skipped pixel leaves e0 and e1 untouched, so the
      // carry resumes after it.
      if (c.gate > 0.0f && tone0 < c.gate) {
        std::copy(bg.begin(), bg.end(), &out[p * 4]);
        continue;
      }
      float tone = tone_curve(tone0);
      float ch[3];
      if (c.rgb_levels) {
        for (int k = 0; k < 3; ++k) ch[k] = tone_curve(std::clamp(px[p * 4 + k] / 255.0f, 0.0f, 1.0f));
      }
      // A running average along the line. With smoothing 0.5, tones 1, 0, 0 become 1, 0.5, 0.25.
      // The first ungated pixel is taken as it is, or every line would start out darkened by the
      // zero average.
      if (c.smoothing > 0.0f) {
        if (primed) {
          tone = tone * (1.0f - c.smoothing) + avg[0] * c.smoothing;
          if (c.rgb_levels) {
            for (int k = 0; k < 3; ++k) ch[k] = ch[k] * (1.0f - c.smoothing) + avg[k] * c.smoothing;
          }
        }
        primed = true;
        if (c.rgb_levels) {
          for (int k = 0; k < 3; ++k) avg[k] = ch[k];
        } else {
          avg[0] = tone;
        }
      }
      float E = 1.0f;
      // Damps the passed error at edges: a tone jump of 0.1 leaves 0.6 of it, and 0.25 or more
      // leaves none. The first pixel of a line is compared with 0.
      if (c.contrast_aware) E = 1.0f - std::min(std::fabs(tone - prev_tone) * kContrastAwareGain, 1.0f);
      const bool has_next = b + 1 < m;
      // The pixel at the same step on the following line, which hasn't been marched yet, so bleed
      // written there will still be read.
      const size_t next = major_x ? (static_cast<size_t>(b + 1) * w + x) : (y * w + static_cast<size_t>(b + 1));
      for (int k = 0; k < channels; ++k) {
        float carry = e0[k];
        if (!bleed_buf.empty()) carry += bleed_buf[p * channels + k];
        const float src = c.rgb_levels ? ch[k] : tone;
        // Contrast turns around 0.5 and is clamped before the carry is added, so the sum may go
        // beyond 0 to 1 and keep its full error.
        const float value = carry * W + std::clamp((src - 0.5f) * c.contrast + 0.5f, 0.0f, 1.0f);
        const size_t li = ladder_snap(c.ladder, value);
        const LadderEntry& e = c.ladder[li];
        if (c.rgb_levels) {
          // Separate channels share one grey ladder, so the position alone gives the byte: 0.5
          // becomes 128.
          out[p * 4 + k] = to_byte(std::round(e.t * 255.0f));
        } else {
          out[p * 4] = to_byte(e.r);
          out[p * 4 + 1] = to_byte(e.g);
          out[p * 4 + 2] = to_byte(e.b);
        }
        float r = (value - e.t) * c.attenuation * E;
        if (!bleed_buf.empty()) {
          // Splits the error between the next line and this one. With bleed 0.25, an error of 0.2
          // sends 0.05 across and keeps 0.15. In the last row the share for the next line is
          // dropped.
          if (has_next) bleed_buf[next * channels + k] += r * c.bleed;
          r *= 1.0f - c.bleed;
        }
        // e0 is what the next pixel receives and e1 what the one after it will. e1 has to be read
        // here before the next line overwrites it. With the "stucki" taps an error of 0.2 gives
        // 0.13, then 0.07.
        e0[k] = e1[k] + c.tap0 * r;
        e1[k] = c.tap1 * r;
      }
      prev_tone = tone;
    }
  }
  return out;
}

}  // namespace quorvane::effects
