/*
 * Supplies the thresholds that screen dithering compares pixels against: fixed ordered matrices, a
 * void-and-cluster blue noise table, a procedural field and hashed random values. The matrices go
 * through ordered_dither_matrix by name, and the blue noise table behind one of them is built once
 * and then shared. The procedural path has two steps: resolve_procedural_field turns the
 * parameters into a sanitised ProceduralField, then procedural_threshold evaluates it per pixel,
 * warping the position by image content before sampling one or two patterns. Apart from the cached
 * table nothing is kept between calls, so equal inputs give equal thresholds.
 */
#include "effects/dither/threshold_sources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

// Row-major ranks, each value from 0 to 15 once; from_ranks depends on that for evenly spaced
// thresholds.
constexpr uint8_t kClustered4[16] = {12, 5, 6, 13, 4, 0, 1, 7, 11, 3, 2, 8, 15, 10, 9, 14};
constexpr uint8_t kClustered8[64] = {
    24, 10, 12, 26, 35, 47, 49, 37, 8,  0,  2,  14, 45, 59, 61, 51, 22, 6,  4,  16, 43, 57,
    63, 53, 30, 20, 18, 28, 33, 41, 55, 39, 34, 46, 48, 36, 25, 11, 13, 27, 44, 58, 60, 50,
    9,  1,  3,  15, 42, 56, 62, 52, 23, 7,  5,  17, 32, 40, 54, 38, 31, 21, 19, 29};

// Puts each rank at the middle of its step, so no threshold is 0 or 1: with n = 4, rank 0 gives
// 0.03125 and rank 15 gives 0.96875. ranks must hold n * n entries.
OrderedMatrix from_ranks(std::span<const uint8_t> ranks, uint32_t n) {
  OrderedMatrix m{{}, n};
  for (uint8_t r : ranks) m.thresholds.push_back((static_cast<float>(r) + 0.5f) / static_cast<float>(n * n));
  return m;
}

// Void and cluster on a 64 x 64 torus: a Gaussian energy (sigma 1.9) over a 13 x 13
// window, 409 initial points from a fixed 64-bit generator, relaxed, then ranked.
struct EnergyTap {
  int dx, dy;
  float weight;
};

std::vector<EnergyTap> blue_noise_kernel() {
  std::vector<EnergyTap> taps;
  for (int dy = -6; dy <= 6; ++dy) {
    for (int dx = -6; dx <= 6; ++dx) {
      // The divisor 7.22 is 2 x 1.9 squared. The cutoff below drops just the four window corners:
      // at (6, 6) the weight is about 0.00005, at (6, 5) about 0.0002.
      const float w = std::exp(static_cast<float>(dx * dx + dy * dy) / -7.22f);
      if (w > 1e-4f) taps.push_back({dx, dy, w});
    }
  }
  return taps;
}

// Running energy of a point set on the torus. It does not hold the points themselves, so callers
// must pair every change of a bit with the matching add, or extreme will rank cells by stale
// energy.
class BlueNoiseField {
 public:
  static constexpr int kSide = 64, kCells = kSide * kSide;
  explicit BlueNoiseField(const std::vector<EnergyTap>& taps) : taps_(taps), energy_(kCells, 0.0f) {}

  void add(int p, float sign) {
    const int col = p % kSide, row = p / kSide;
    for (const EnergyTap& t : taps_) {
      // Adding kSide before the remainder keeps the index non-negative: column 0 with dx -6
      // becomes 58. One addition is enough because taps reach at most 6 cells.
      const int c = (col + t.dx + kSide) % kSide, r = (row + t.dy + kSide) % kSide;
      energy_[r * kSide + c] += sign * t.weight;
    }
  }
  // The highest-energy point (want 1) or the lowest-energy empty cell (want 0); ties keep
  // the lowest index.
  int extreme(const std::vector<uint8_t>& bits, uint8_t want) const {
    // Stays -1 when no cell holds the wanted bit. Callers index with the result unchecked, so at
    // least one such cell must exist.
    int best = -1;
    for (int i = 0; i < kCells; ++i) {
      if (bits[i] != want) continue;
      if (best < 0 || (want ? energy_[i] > energy_[best] : energy_[i] < energy_[best])) best = i;
    }
    return best;
  }

 private:
  // A reference, so the tap list must outlive the field.
  const std::vector<EnergyTap>& taps_;
  std::vector<float> energy_;
};

}  // namespace

// Returns 409 distinct cells in draw order. The start state is fixed, so the blue noise table is
// the same on every run. draws may be null; otherwise it receives the number of generator steps,
// rejected repeats included.
std::vector<int> blue_noise_initial_cells(size_t* draws) {
  constexpr int kPoints = 409;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<uint8_t> taken(4096, 0);
  std::vector<int> cells;
  size_t n = 0;
  while (cells.size() < kPoints) {
    state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    ++n;
    // Takes 12 bits from the upper half of the state, because the low bits of a power-of-two
    // congruential generator repeat with short periods. The mask gives 0 to 4095, one value per
    // cell.
    const int p = static_cast<int>((state >> 33) & 4095);
    if (taken[p]) continue;
    taken[p] = 1;
    cells.push_back(p);
  }
  if (draws != nullptr) *draws = n;
  return cells;
}

namespace {

std::vector<float> build_blue_noise() {
  constexpr int count = BlueNoiseField::kCells;
  const std::vector<EnergyTap> taps = blue_noise_kernel();
  std::vector<uint8_t> bits(count, 0);
  BlueNoiseField field(taps);
  const std::vector<int> initial = blue_noise_initial_cells(nullptr);
  for (int p : initial) {
    bits[p] = 1;
    field.add(p, 1.0f);
  }
  const int ones = static_cast<int>(initial.size());
  // Relaxation: lift the most crowded point, then drop it into the emptiest cell. The point's
  // energy must be removed before the search, or its old place could not win as the largest void.
  // When it does win, the pattern is stable and the bits are as they were before the step. The
  // number of points never changes.
  while (true) {
    const int c = field.extreme(bits, 1);
    bits[c] = 0;
    field.add(c, -1.0f);
    const int v = field.extreme(bits, 0);
    bits[v] = 1;
    field.add(v, 1.0f);
    if (v == c) break;
  }
  // Restarts from the relaxed pattern with energy summed anew, so both ranking passes begin at the
  // same state and without rounding error left by the relaxation's additions and subtractions.
  const auto fresh = [&](std::vector<uint8_t>& b) {
    BlueNoiseField f(taps);
    b = bits;
    for (int i = 0; i < count; ++i) {
      if (b[i]) f.add(i, 1.0f);
    }
    return f;
  };
  std::vector<int> rank(count, 0);
  {
    std::vector<uint8_t> b;
    BlueNoiseField f = fresh(b);
    // Ranks the initial points by taking away the most crowded one each time, from 408 down to 0.
    // Low thresholds therefore end up on the points that stay well spread when few are left.
    for (int r = ones - 1; r >= 0; --r) {
      const int c = f.extreme(b, 1);
      b[c] = 0;
      f.add(c, -1.0f);
      rank[c] = r;
    }
  }
  {
    std::vector<uint8_t> b;
    BlueNoiseField f = fresh(b);
    // Ranks the remaining cells 409 to 4095 by filling the largest void each time. Together the
    // passes give every cell a unique rank.
    for (int r = ones; r < count; ++r) {
      const int v = f.extreme(b, 0);
      b[v] = 1;
      f.add(v, 1.0f);
      rank[v] = r;
    }
  }
  std::vector<float> out(count);
  for (int i = 0; i < count; ++i) out[i] = (static_cast<float>(rank[i]) + 0.5f) / 4096.0f;
  return out;
}

// Uses floor rather than truncation, so the pattern continues across zero: -0.25 gives 0.75.
float fract(float v) {
  return v - std::floor(v);
}

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Hashes a lattice point to [0, 1). Negative coordinates are fine, since the conversion to
// unsigned and the products wrap.
float field_hash01(int32_t ix, int32_t iy) {
  uint32_t h = static_cast<uint32_t>(ix) * 0x9E3779B9u ^ static_cast<uint32_t>(iy) * 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // 24 bits fit a float exactly, so the result cannot round up to 1.
  return static_cast<float>(h >> 8) / 16777216.0f;
}

// Blends the hashes of the four surrounding lattice points with smoothed weights, which hides
// creases at cell borders. At (2.5, 3) the result is the mean of the hashes at (2, 3) and (3, 3).
float value_noise(float px, float py) {
  const float fx = std::floor(px), fy = std::floor(py);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  const float tx = px - fx, ty = py - fy;
  const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
  const float a = field_hash01(ix, iy), b = field_hash01(ix + 1, iy);
  const float c = field_hash01(ix, iy + 1), d = field_hash01(ix + 1, iy + 1);
  const float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
  return top + (bottom - top) * sy;
}

// Nearest and second-nearest distances to the cell seeds around (px, py).
std::array<float, 2> cell_distances(float px, float py, float ph) {
  float d1 = 1e20f, d2 = 1e20f;
  const int32_t bx = static_cast<int32_t>(std::floor(px)), by = static_cast<int32_t>(std::floor(py));
  for (int32_t oy = -1; oy <= 1; ++oy) {
    for (int32_t ox = -1; ox <= 1; ++ox) {
      const int32_t ix = bx + ox, iy = by + oy;
      // The shifted lookups draw further values from the same hash, so the y jitter and the orbit
      // start do not simply follow the x jitter.
      const float jx = field_hash01(ix, iy) - 0.5f, jy = field_hash01(ix + 37, iy - 17) - 0.5f;
      const float orbit = kTau * (ph + field_hash01(ix - 91, iy + 53));
      // Jitter adds at most 0.28 and the orbit 0.08, so a seed stays between 0.14 and 0.86 of its
      // own cell. A whole turn of ph brings it back to the same spot.
      const float sx = static_cast<float>(ix) + 0.5f + 0.56f * jx + 0.08f * std::cos(orbit);
      const float sy = static_cast<float>(iy) + 0.5f + 0.56f * jy + 0.08f * std::sin(orbit);
      const float d = std::hypot(px - sx, py - sy);
      if (d < d1) {
        d2 = d1;
        d1 = d;
      } else if (d < d2) {
        d2 = d;
      }
    }
  }
  return {d1, d2};
}

// Settings of one pattern layer; inv is the reciprocal of the period in pixels. The primary and
// the secondary field each fill one, so they share pattern_value.
struct Layer {
  uint32_t id;
  float inv, cos, sin, ph;
};

// Samples one pattern, nominally in 0 to 1. u and v are the position turned by the layer's angle;
// the centred patterns (3, 4, 5) and the noise ones (9, 12) ignore that angle. Only case 16 reads
// luma. Unlisted ids, 0 among them, give a plain sine along u.
float pattern_value(const Layer& L, float x, float y, float cx, float cy, float luma) {
  const float u = x * L.cos + y * L.sin, v = -x * L.sin + y * L.cos;
  const float inv = L.inv, ph = L.ph;
  const float dx = x - cx, dy = y - cy;
  switch (L.id) {
    case 1: return 0.5f + 0.5f * std::sin(kTau * (u * inv + ph)) * std::sin(kTau * (v * inv + ph));
    case 2: {
      // The second wave's direction is the layer's angle plus 30 degrees, by the angle sum
      // formulas.
      const float c2 = L.cos * 0.8660254f - L.sin * 0.5f, s2 = L.sin * 0.8660254f + L.cos * 0.5f;
      const float u2 = x * c2 + y * s2;
      return 0.5f + 0.25f * (std::sin(kTau * (u * inv + ph)) + std::sin(kTau * (u2 * inv + ph)));
    }
    case 3: {
      const float r = std::sqrt(dx * dx + dy * dy), th = std::atan2(dy, dx);
      return 0.5f + 0.5f * std::sin(kTau * r * inv + th + kTau * ph);
    }
    case 4: {
      const float r = std::sqrt(dx * dx + dy * dy), th = std::atan2(dy, dx);
      // The factor on th makes five arms. It must stay a whole number, or a seam shows where atan2
      // jumps from pi to -pi.
      return 0.5f + 0.5f * std::sin(kTau * r * inv * 0.5f + 5.0f * th + kTau * ph);
    }
    case 5: {
      const float r = std::sqrt(dx * dx + dy * dy);
      return 0.5f + 0.5f * std::sin(kTau * (r * inv + ph));
    }
    case 6: return fract(u * inv - ph);
    // The phase moves the sample point around a unit circle in noise space, so phases 0 and 1 meet
    // without a jump.
    case 9: return value_noise(x * inv + std::cos(kTau * ph), y * inv + std::sin(kTau * ph));
    case 10: {
      const int64_t cu = static_cast<int64_t>(std::floor(u * inv + ph));
      const int64_t cv = static_cast<int64_t>(std::floor(v * inv + ph));
      // A negative odd sum has remainder -1, so testing against 0 keeps the checks alternating on
      // both sides of the origin.
      return ((cu + cv) % 2 == 0) ? 0.25f : 0.75f;
    }
    case 11:
      return std::clamp(std::fabs(fract(u * inv + ph) - 0.5f) + std::fabs(fract(v * inv + ph) - 0.5f), 0.0f, 1.0f);
    case 12: {
      const float px = x * inv + std::cos(kTau * ph), py = y * inv + std::sin(kTau * ph);
      const float f = 0.6667f * value_noise(px, py) + 0.3333f * value_noise(2.0f * px, 2.0f * py);
      // Folds five bands of the noise into triangle waves, which draws contour lines of the noise.
      return std::clamp(std::fabs(fract(f * 5.0f) - 0.5f) * 2.0f, 0.0f, 1.0f);
    }
    case 13: return smoothstep(0.06f, 0.78f, cell_distances(u * inv, v * inv, ph)[0]);
    case 14: {
      const auto d = cell_distances(u * inv, v * inv, ph);
      // The two distances are nearly equal on the border between cells, so borders come out near 1
      // and cell interiors fall to 0.
      return 1.0f - smoothstep(0.025f, 0.22f, std::clamp(d[1] - d[0], 0.0f, 1.0f));
    }
    case 15: {
      // Three line families 60 degrees apart; the smallest distance picks the nearest line, which
      // comes out bright.
      const float a = std::fabs(fract(u * inv + ph) - 0.5f);
      const float b = std::fabs(fract((0.5f * u + 0.8660254f * v) * inv + ph) - 0.5f);
      const float c = std::fabs(fract((-0.5f * u + 0.8660254f * v) * inv + ph) - 0.5f);
      return 1.0f - smoothstep(0.04f, 0.24f, 2.0f * std::min({a, b, c}));
    }
    case 16: {
      const float d1 = cell_distances(u * inv, v * inv, ph)[0];
      const float ring = 0.5f + 0.5f * std::cos(kTau * (3.25f * d1 - ph));
      const float gate = smoothstep(0.30f, 0.88f, std::clamp(luma, 0.0f, 1.0f));
      // The rings fade to a neutral 0.5 at luma 0.30 and below, and reach full depth at 0.88.
      return 0.5f + (ring - 0.5f) * gate;
    }
    default: return 0.5f + 0.5f * std::sin(kTau * (u * inv + ph));
  }
}

// Brings a phase into one turn: fmod keeps the sign, so -0.25 is lifted to 0.75. Infinity makes
// fmod return not-a-number, which becomes 0 like a not-a-number input.
float wrap_phase(float p) {
  float v = std::fmod(p, 1.0f);
  if (v < 0.0f) v += 1.0f;
  return std::isnan(v) ? 0.0f : v;
}

// The explicit test is needed because std::clamp passes not-a-number through.
float clamp01(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

float unit_scale(float value, std::string_view unit, uint32_t w, uint32_t h) {
  if (unit == "percent" || unit == "%") return value * static_cast<float>(std::min(w, h)) / 100.0f;
  return value;
}

// Rec. 709 weights applied to the stored bytes without linearising; alpha is ignored. The index is
// widened before multiplying so large frames do not wrap at 32 bits.
float pixel_luma(std::span<const uint8_t> px, uint32_t w, uint32_t x, uint32_t y) {
  const size_t i = (static_cast<size_t>(y) * w + x) * 4;
  return (0.2126f * px[i] + 0.7152f * px[i + 1] + 0.0722f * px[i + 2]) / 255.0f;
}

}  // namespace

// Doubles the matrix order times, so its side is 2 to the power of order; order 0 gives the single
// threshold 0.5.
std::vector<float> bayer_matrix(uint32_t order) {
  std::vector<uint32_t> m{0};
  uint32_t n = 1;
  for (uint32_t k = 0; k < order; ++k) {
    const uint32_t n2 = n * 2;
    std::vector<uint32_t> next(n2 * n2);
    for (uint32_t j = 0; j < n2; ++j) {
      for (uint32_t i = 0; i < n2; ++i) {
        // Quadrant offsets are 0 and 2 on top, 3 and 1 below. Scaling the old rank by 4 first
        // leaves room for them, so ranks stay unique. Order 1 gives 0.125, 0.625, 0.875, 0.375.
        const uint32_t q = (j < n) ? (i < n ? 0 : 2) : (i < n ? 3 : 1);
        next[j * n2 + i] = 4 * m[(j % n) * n + (i % n)] + q;
      }
    }
    m = std::move(next);
    n = n2;
  }
  std::vector<float> out;
  out.reserve(m.size());
  for (uint32_t v : m) out.push_back((static_cast<float>(v) + 0.5f) / static_cast<float>(n * n));
  return out;
}

OrderedMatrix ordered_dither_matrix(std::string_view name) {
  if (name == "bayer2") return {bayer_matrix(1), 2};
  if (name == "bayer8") return {bayer_matrix(3), 8};
  if (name == "bayer16") return {bayer_matrix(4), 16};
  if (name == "clustered_dot_4") return from_ranks(kClustered4, 4);
  if (name == "clustered_dot_8") return from_ranks(kClustered8, 8);
  if (name == "blue_noise") {
    const auto b = generate_blue_noise();
    return {std::vector<float>(b.begin(), b.end()), 64};
  }
  // Any other name lands here, a plain 4 x 4 Bayer included.
  return {bayer_matrix(2), 4};
}

std::span<const float> generate_blue_noise() {
  // Built on the first call, which pays the whole cost; the language makes that initialisation
  // thread-safe. Later calls return a view of the same table.
  static const std::vector<float> table = build_blue_noise();
  return table;
}

uint32_t procedural_pattern_id(std::string_view name) {
  // The ids must match the case labels in pattern_value.
  static constexpr std::pair<std::string_view, uint32_t> kNames[] = {
      {"sine", 1},        {"interference", 2}, {"spiral", 3},      {"vortex", 4},
      {"radial", 5},      {"scan", 6},         {"value_noise", 9}, {"checker", 10},
      {"diamond", 11},    {"contour", 12},     {"cellular", 13},   {"crystalline", 14},
      {"honeycomb", 15},  {"peak_rings", 16}};
  for (const auto& [n, id] : kNames) {
    if (n == name) return id;
  }
  return 0;
}

ProceduralField resolve_procedural_field(const DitherParameters& p, uint32_t w, uint32_t h, float s) {
  ProceduralField f;
  // The floor of one pixel prevents division by zero and caps the frequency at one cycle per
  // pixel.
  f.inv_scale = 1.0f / std::max(unit_scale(p.fieldScale, p.fieldScaleUnit, w, h), 1.0f);
  f.secondary_inv_scale =
      1.0f / std::max(unit_scale(p.fieldSecondaryScale, p.fieldSecondaryScaleUnit, w, h), 1.0f);
  f.pattern_id = procedural_pattern_id(p.fieldPattern);
  f.secondary_pattern_id = procedural_pattern_id(p.fieldSecondaryPattern);
  const std::string& ws = p.fieldWarpSource;
  f.warp_source = ws == "luma" ? 1 : ws == "contrast" ? 2 : ws == "edge" ? 3 : 0;
  const std::string& bm = p.fieldBlendMode;
  f.blend_mode = bm == "add" ? 1 : bm == "multiply" ? 2 : bm == "min" ? 3 : bm == "max" ? 4 : bm == "difference" ? 5 : 0;
  // A non-finite angle has no direction: the default 0 (its cosine would make every
  // threshold not a number and the frame black).
  const float a = runtime::finite_deg_to_rad(p.fieldAngle),
              a2 = runtime::finite_deg_to_rad(p.fieldSecondaryAngle);
  f.cos = std::cos(a);
  f.sin = std::sin(a);
  f.secondary_cos = std::cos(a2);
  f.secondary_sin = std::sin(a2);
  f.intensity = clamp01(p.fieldIntensity);
  f.warp_amount = clamp01(p.fieldWarpAmount);
  f.secondary_intensity = clamp01(p.fieldSecondaryIntensity);
  f.phase = wrap_phase(p.fieldPhase);
  f.secondary_phase = wrap_phase(p.fieldSecondaryPhase);
  // Positions are multiplied by this before sampling, so w and h here must be in the scaled units
  // for cx and cy to be the centre.
  f.coord_scale = s > 1.0f ? s : 1.0f;
  f.cx = static_cast<float>(w) * 0.5f;
  f.cy = static_cast<float>(h) * 0.5f;
  return f;
}

// Threshold for pixel (ix, iy) of px, whose size is w x h. The image is read at the unscaled
// index, while the pattern is sampled at the scaled and possibly warped position.
float procedural_threshold(const ProceduralField& f, std::span<const uint8_t> px, uint32_t w, uint32_t h,
                           uint32_t ix, uint32_t iy) {
  float x = static_cast<float>(ix) * f.coord_scale, y = static_cast<float>(iy) * f.coord_scale;
  const float l = pixel_luma(px, w, ix, iy);
  float mx = clamp01(l), my = 0.0f, ex = 0.0f, ey = 0.0f;
  if (f.warp_amount > 0.0f && (f.warp_source == 2 || f.warp_source == 3)) {
    // At the frame edge the pixel stands in for its missing neighbour, so reads stay in bounds and
    // that side adds no contrast.
    const float left = pixel_luma(px, w, ix > 0 ? ix - 1 : 0, iy);
    const float right = pixel_luma(px, w, std::min(ix + 1, w - 1), iy);
    const float up = pixel_luma(px, w, ix, iy > 0 ? iy - 1 : 0);
    const float down = pixel_luma(px, w, ix, std::min(iy + 1, h - 1));
    ex = (right - left) / 2.0f;
    ey = (down - up) / 2.0f;
    my = std::clamp((std::fabs(l - left) + std::fabs(l - right) + std::fabs(l - up) + std::fabs(l - down)) / 2.0f,
                    0.0f, 1.0f);
  }
  if (f.warp_amount > 0.0f && f.warp_source != 0) {
    const float scale_px = std::max(1.0f / std::max(f.inv_scale, 0.000001f), 1.0f);
    // The warp reaches at most three quarters of a period: a scale of 4 pixels at full amount
    // gives 3 pixels.
    const float shift = f.warp_amount * scale_px * 0.75f;
    if (f.warp_source == 1) {
      // Mid grey stays put, while black and white move the full shift in opposite directions along
      // the field angle.
      const float k = (mx - 0.5f) * 2.0f * shift;
      x += f.cos * k;
      y += f.sin * k;
    } else if (f.warp_source == 2) {
      const float k = std::clamp(my, 0.0f, 1.0f) * shift;
      x += f.cos * k;
      y += f.sin * k;
    } else {
      const float g = std::sqrt(ex * ex + ey * ey);
      if (g > 0.000001f) {
        // Dividing by g turns the gradient into a unit direction, hence the guard against tiny g.
        // The distance grows with edge strength: g = 0.2 moves 0.6 of the shift.
        const float k = std::clamp(3.0f * g, 0.0f, 1.0f) * shift / g;
        x += ex * k;
        y += ey * k;
      }
    }
  }
  const float a = pattern_value({f.pattern_id, f.inv_scale, f.cos, f.sin, f.phase}, x, y, f.cx, f.cy, mx);
  float v = a;
  if (f.blend_mode != 0 && f.secondary_intensity > 0.0f) {
    const float b = pattern_value(
        {f.secondary_pattern_id, f.secondary_inv_scale, f.secondary_cos, f.secondary_sin, f.secondary_phase}, x, y,
        f.cx, f.cy, mx);
    float op;
    switch (f.blend_mode) {
      // In this mode and in multiply, a secondary value of 0.5 leaves the primary unchanged.
      case 1: op = std::clamp(a + b - 0.5f, 0.0f, 1.0f); break;
      case 2: op = std::clamp(2.0f * a * b, 0.0f, 1.0f); break;
      case 3: op = std::min(a, b); break;
      case 4: op = std::max(a, b); break;
      default: op = std::fabs(a - b); break;
    }
    // Intensity sets how far the result moves from the primary towards the blend: a 0.4, op 0.8
    // and intensity 0.5 give 0.6.
    v = std::clamp(a + (op - a) * f.secondary_intensity, 0.0f, 1.0f);
  }
  // Intensity 0 flattens everything to 0.5, which adds no bias in screening. The factor 0.998
  // keeps full intensity within about 0.001 to 0.999.
  return std::clamp(0.5f + 0.998f * f.intensity * (v - 0.5f), 0.0f, 1.0f);
}

// 32-bit hash of cell and seed. Both seed halves are mixed in, so seeds that differ only in their
// upper 32 bits still give different patterns.
float gpu_random_threshold(uint32_t cx, uint32_t cy, uint64_t seed) {
  uint32_t h = cx * 0x9E3779B9u;
  h ^= cy * 0x85EBCA6Bu;
  h ^= static_cast<uint32_t>(seed) * 0xC2B2AE35u;
  h ^= static_cast<uint32_t>(seed >> 32) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // The added half keeps a zero hash above threshold 0.
  return (static_cast<float>(h >> 8) + 0.5f) / 16777216.0f;
}

// A separate 64-bit hash that keeps the top 24 bits. It does not reproduce gpu_random_threshold,
// so swapping the two changes the pattern for a given seed.
float cpu_random_threshold(uint64_t cx, uint64_t cy, uint64_t seed) {
  uint64_t m = cx * 0x9E3779B97F4A7C15ull ^ cy * 0xC2B2AE3D27D4EB4Full ^ seed * 0x165667B19E3779F9ull;
  m ^= m >> 33;
  m *= 0xFF51AFD7ED558CCDull;
  return (static_cast<float>(m >> 40) + 0.5f) / 16777216.0f;
}

}  // namespace quorvane::effects
