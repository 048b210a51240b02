/*
 * Divides the pixels of a w by h frame into ordered paths, one set per kind of field. Each
 * generator works out for a pixel which bucket it belongs to and a key that gives its place along
 * the path, and puts it in exactly one bucket. The wave-like fields share one banded scheme and
 * differ in the displacement they pass to it, while the others number their own buckets. All of
 * them end in finish_path_buckets, which sorts, drops empty buckets and consumes its input. A
 * frame of zero width or height gives no paths, and seeded fields repeat exactly for equal input.
 */
#include "effects/pixel_sort/path_generators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "effects/pixel_sort/seeded_rng.h"
#include "effects/runtime/parallel.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Round half away from zero, then saturate to i32 (NaN gives 0).
int32_t band_number(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  // As a float this limit is 2147483648, already too large for the cast, so equality must saturate
  // too.
  if (r >= 2147483647.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

uint64_t to_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.8446744073709552e19) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Wraps into [0, m] for positive m. The upper end can occur when a tiny negative remainder plus m
// rounds to m, so an index derived from the result still needs clamping.
float rem(float a, float m) {
  float r = std::fmod(a, m);
  if (r < 0) r += m;
  return r;
}

float max_ignoring_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float min_ignoring_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Keys are kept in double precision: single-precision keys widen without changing order.
struct Entry {
  double key;
  uint32_t x, y;
};

// A total order on keys: numbers ascending, NaN after every number.
inline bool key_less(double a, double b) {
  // The sort requires a strict weak ordering, which a plain < does not give once NaN keys occur.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Every bucket sorted stably by key (optionally by a per-bucket rotated key) into a path.
GeneratedPaths finish_path_buckets(std::vector<std::vector<Entry>>& buckets, bool reverse = false) {
  std::vector<std::vector<PixelPosition>> paths(buckets.size());
  // Work on bucket b touches just buckets[b] and paths[b], and both vectors have their full size
  // beforehand, so the ranges need no lock.
  rt::parallel_ranges(buckets.size(), 16, [&](size_t first, size_t end) {
    for (size_t b = first; b < end; ++b) {
      auto& bucket = buckets[b];
      std::stable_sort(bucket.begin(), bucket.end(), [](const Entry& l, const Entry& r) { return key_less(l.key, r.key); });
      if (reverse) std::reverse(bucket.begin(), bucket.end());
      auto& path = paths[b];
      path.reserve(bucket.size());
      for (const Entry& e : bucket) path.push_back({e.x, e.y});
      // Swapping with an empty vector releases the memory at once, where clear would keep the
      // capacity.
      std::vector<Entry>().swap(bucket);
    }
  });
  // Left until the loop is done, because removing paths shifts the indices that pair them with
  // buckets. The remaining paths keep bucket order.
  std::erase_if(paths, [](const auto& p) { return p.empty(); });
  return paths;
}

// The banded scheme: band = round((p − d(t)) / s) for every pixel, one bucket per band.
template <class Displacement>
GeneratedPaths banded(float angle, float spacing, uint32_t w, uint32_t h, Displacement d) {
  if (w == 0 || h == 0) return {};
  const float s = std::sin(angle), c = std::cos(angle);
  struct Record {
    int32_t band;
    uint32_t x, y;
    float t;
  };
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(w) * h);
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      // t runs along the direction and p across it. At angle 0 they are x and y, so with no
      // displacement a spacing of 4 puts rows 2 to 5 in band 1.
      const float t = c * fx + s * fy;
      const float p = fy * c - fx * s;
      const int32_t band = band_number((p - d(t)) / spacing);
      records.push_back({band, x, y, t});
      lo = std::min(lo, band);
      hi = std::max(hi, band);
    }
  }
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
  // Limits the number of buckets to the number of pixels, so memory follows the frame size however
  // far the bands spread.
  if (range <= records.size()) {
    std::vector<std::vector<Entry>> buckets(static_cast<size_t>(range));
    for (const Record& r : records) {
      buckets[static_cast<size_t>(static_cast<int64_t>(r.band) - lo)].push_back({r.t, r.x, r.y});
    }
    return finish_path_buckets(buckets);
  }
  // A displacement far beyond the frame spreads the bands over more numbers than there are
  // pixels: only the bands in use get a bucket, still in increasing band order (empty bands
  // make no path either way) and each in scan order.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.band < b.band; });
  std::vector<std::vector<Entry>> buckets;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i == 0 || records[i].band != records[i - 1].band) buckets.emplace_back();
    buckets.back().push_back({records[i].t, records[i].x, records[i].y});
  }
  return finish_path_buckets(buckets);
}

}  // namespace

GeneratedPaths generate(const LinearField& f, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return {};
  const float s = std::sin(f.angle), c = std::cos(f.angle);
  const float fw = static_cast<float>(w - 1), fh = static_cast<float>(h - 1);
  const float corners[] = {0.0f, -fw * s, fh * c, fh * c - fw * s};
  const int32_t lo = band_number(std::floor(*std::min_element(std::begin(corners), std::end(corners))));
  const int32_t hi = band_number(std::ceil(*std::max_element(std::begin(corners), std::end(corners))));
  // The distance across the direction is linear in x and y, so the corners bound it; a spare
  // bucket at each end takes rounding. At angle 0 a height of 100 gives lo 0, hi 99 and 102
  // buckets, with row 0 in bucket 1.
  const int64_t count = std::max<int64_t>(static_cast<int64_t>(hi) - lo + 3, 1);
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(count));
  const auto bucket_of = [&](uint32_t x, uint32_t y, float& t) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    t = c * fx + s * fy;
    const float p = fy * c - fx * s;
    return static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(band_number(p)) - lo + 1, 0, count - 1));
  };
  // Counted first, so that every bucket is allocated once.
  std::vector<uint32_t> sizes(buckets.size(), 0);
  float t = 0.0f;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) ++sizes[bucket_of(x, y, t)];
  }
  for (size_t b = 0; b < buckets.size(); ++b) buckets[b].reserve(sizes[b]);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t b = bucket_of(x, y, t);
      buckets[b].push_back({t, x, y});
    }
  }
  return finish_path_buckets(buckets);
}

GeneratedPaths generate(const WaveField& f, uint32_t w, uint32_t h) {
  // The lower bound keeps the divisor away from zero. As the value divides t directly, a full wave
  // takes 2π times the wavelength: 10 repeats about every 62.8 pixels.
  const float lambda = std::max(std::fabs(f.wavelength), 1.0f);
  return banded(f.angle, std::max(f.spacing, 1.0f), w, h,
                [&](float t) { return f.amplitude * std::sin((f.origin + t) / lambda); });
}

GeneratedPaths generate(const ZigzagField& f, uint32_t w, uint32_t h) {
  const float lambda = std::max(std::fabs(f.wavelength), 1.0f);
  // The arcsine of a sine is a triangle wave peaking at π/2, so the largest shift is about 1.57
  // times the amplitude.
  return banded(f.angle, std::max(f.spacing, 1.0f), w, h,
                [&](float t) { return f.amplitude * std::asin(std::sin((f.origin + t) / lambda)); });
}

GeneratedPaths generate(const CurveField& f, uint32_t w, uint32_t h) {
  const float s = std::sin(f.angle), c = std::cos(f.angle);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Half the frame's extent along the direction; tc is the t of its middle. At angle 0 and width
  // 200 they are 100 and 99.5, so the arc peaks at t = 99.5 with a shift of 100 times the
  // curvature.
  const float radius = (std::fabs(c) * fw + std::fabs(s) * fh) * 0.5f;
  const float tc = ((fw - 1.0f) * c + (fh - 1.0f) * s) * 0.5f;
  return banded(f.angle, std::max(f.spacing, 1.0f), w, h, [&](float t) {
    const float q = radius * radius - (t - tc) * (t - tc);
    return q > 0.0f ? f.curvature * std::sqrt(q) : 0.0f;
  });
}

GeneratedPaths generate(const SweepField& f, uint32_t w, uint32_t h) {
  const float s = std::fabs(std::sin(f.angle)), c = std::fabs(std::cos(f.angle));
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float extent = std::max(s * fw + c * fh, s * fh + c * fw);
  // The scale is a percentage of the extent: scale 2 with extent 1000 gives k = 20, so exponent
  // 0.5 shifts a point 100 away from the pivot by 10 * 20 = 200.
  const float k = f.scale * std::max(extent, 1.0f) / 100.0f;
  const float e = std::max(f.exponent, 0.05f);
  return banded(f.angle, 1.0f, w, h, [&](float t) {
    const float delta = t - 0.5f * f.origin;
    // The power takes the absolute distance because a negative base with a fractional exponent
    // gives NaN. The sign is put back below unless mirror bends both sides alike.
    const float g = std::pow(std::fabs(delta), e) * k;
    if (delta >= 0.0f || std::isnan(delta)) return g;
    return f.mirror ? g : -g;
  });
}

PerlinNoise::PerlinNoise(uint32_t seed) {
  ChaCha12Rng rng(seed);
  for (int i = 0; i < 256; ++i) perm_[i] = static_cast<uint8_t>(i);
  // Swaps merely rearrange the table, so it stays a permutation of 0 to 255.
  for (uint32_t i = 255; i > 0; --i) std::swap(perm_[i], perm_[rng.below(i + 1)]);
  // The second copy saves the lookups a wrap: perm_[xi] + yi + 1 reaches at most 255 + 255 + 1 =
  // 511.
  for (int i = 0; i < 256; ++i) perm_[256 + i] = perm_[i];
}

double PerlinNoise::at(double x, double y) const {
  const double fx = std::floor(x), fy = std::floor(y);
  // Lattice cells repeat every 256, and the mask handles negatives too: x = -0.3 has floor -1,
  // cell 255 and dx 0.7.
  const int xi = static_cast<int>(static_cast<int64_t>(fx) & 255), yi = static_cast<int>(static_cast<int64_t>(fy) & 255);
  const double dx = x - fx, dy = y - fy;
  // Eight unit gradients: the axes and the diagonals.
  const auto grad = [&](int hash, double gx, double gy) {
    constexpr double d = 0.7071067811865476;
    static constexpr double dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {d, d}, {-d, d}, {d, -d}, {-d, -d}};
    return dirs[hash & 7][0] * gx + dirs[hash & 7][1] * gy;
  };
  // The slope is zero at 0 and 1, so neighbouring cells join without a crease.
  const auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  const int aa = perm_[perm_[xi] + yi], ab = perm_[perm_[xi] + yi + 1];
  const int ba = perm_[perm_[xi + 1] + yi], bb = perm_[perm_[xi + 1] + yi + 1];
  const double u = fade(dx), v = fade(dy);
  const double x1 = std::lerp(grad(aa, dx, dy), grad(ba, dx - 1, dy), u);
  const double x2 = std::lerp(grad(ab, dx, dy - 1), grad(bb, dx - 1, dy - 1), u);
  // The largest magnitude of this sum is √2 / 2: scaled into [−1, 1].
  return std::clamp(std::lerp(x1, x2, v) * std::numbers::sqrt2, -1.0, 1.0);
}

GeneratedPaths generate(const RainField& f, uint32_t w, uint32_t h) {
  const PerlinNoise noise(f.seed);
  const float sigma = std::max(f.noise_scale, 1.0f);
  // Noise is read along the line y = 0 and vanishes at whole arguments: with a noise scale of 50
  // the shift is 0 at t = 0, 50 and 100.
  return banded(f.angle, 1.0f, w, h, [&](float t) {
    const double u = static_cast<double>(t / sigma);
    return f.noise_amplitude * static_cast<float>(noise.at(u, 0.0));
  });
}

GeneratedPaths generate(const RadialField& f, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return {};
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float cx = f.centre_x * fw, cy = f.centre_y * fh;
  const float rmin = min_ignoring_nan(min_ignoring_nan(cx, fw - cx), min_ignoring_nan(cy, fh - cy));
  // Aims at one pixel of arc per sector at the distance of the nearest edge: 100 gives ceil(628.3)
  // = 629 sectors. A centre outside the frame makes that distance negative, and the minimum of 64
  // takes over.
  const uint64_t sectors = std::max<uint64_t>(64, to_u64(std::ceil(kTwoPi * max_ignoring_nan(rmin, 1.0f))));
  const float m = static_cast<float>(sectors);
  const float jitter = std::min(1.0f, max_ignoring_nan(0.0f, f.jitter));
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(sectors));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      // The added half sector puts the direction straight left, where the angle jumps from π to
      // -π, in the middle of sector 0 instead of on a boundary.
      float a = rem((std::atan2(dy, dx) + kPi) / kTwoPi + 0.5f / m, 1.0f);
      if (jitter > 0.0f) {
        // Hashes the coordinates alone, so a pixel gets the same jitter on each call; the shift is
        // at most one sector width.
        const uint32_t g = (x * 73856093u) ^ (y * 19349663u);
        const uint32_t hh = ((g >> 13) ^ g) * 1274126177u;
        const float u = static_cast<float>(hh) * (1.0f / 4294967296.0f);
        a = rem(a + (2.0f * u - 1.0f) * jitter / m, 1.0f);
      }
      const uint64_t sector = std::min<uint64_t>(to_u64(a * m), sectors - 1);
      buckets[static_cast<size_t>(sector)].push_back({std::sqrt(dx * dx + dy * dy), x, y});
    }
  }
  return finish_path_buckets(buckets);
}

GeneratedPaths generate(const CircularField& f, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return {};
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float cx = f.centre_x * fw, cy = f.centre_y * fh;
  const float rx = max_ignoring_nan(cx, fw - cx), ry = max_ignoring_nan(cy, fh - cy);
  // Rounded distance to the farthest corner: a centred 200 by 100 frame gives 111.8, so 112 and
  // 114 buckets.
  const uint64_t r = to_u64(std::round(std::sqrt(rx * rx + ry * ry)));
  const float phi0 = rem(f.start_angle, kTwoPi);
  const float jitter = std::min(1.0f, max_ignoring_nan(0.0f, f.jitter));
  // The cap bounds the allocation when the centre lies far off the frame; rings beyond it share
  // the last bucket.
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(std::min<uint64_t>(r, 1u << 26) + 2));
  const uint64_t last = buckets.size() - 1;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      const uint64_t ring = std::min<uint64_t>(to_u64(std::round(std::sqrt(dx * dx + dy * dy))), last);
      buckets[static_cast<size_t>(ring)].push_back({rem(std::atan2(dy, dx) - phi0, kTwoPi), x, y});
    }
  }
  // Ring rotation: ring k > 0 starts at a seeded offset in [−2π, 2π) scaled by the jitter.
  if (jitter > 0.0f) {
    rt::parallel_ranges(buckets.size(), 64, [&](size_t first, size_t end) {
      for (size_t k = std::max<size_t>(first, 1); k < end; ++k) {
        // Seeding by ring number makes the rotation independent of how rings are divided among
        // ranges. It changes where the ring's path starts, not its pixels: at full jitter u = 0.75
        // turns it by π and u = 0.5 not at all.
        ChaCha12Rng rng(k);
        const float u = rng.unit_float_from_mantissa();
        const float rot = (u * 4.0f * kPi - kTwoPi) * jitter;
        for (Entry& e : buckets[k]) e.key = rem(static_cast<float>(e.key) - rot, kTwoPi);
      }
    });
  }
  return finish_path_buckets(buckets);
}

GeneratedPaths generate(const BlastField& f, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return {};
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float px = clamp01(f.origin_x) * fw, py = clamp01(f.origin_y) * fh;
  const float vx = fw / 2 - px, vy = fh / 2 - py;
  const float vl = std::sqrt(vx * vx + vy * vy);
  // An origin in the middle of the frame gives no direction to normalise, so the blast points
  // right.
  const float hx = vl < 0.001f ? 1.0f : vx / vl, hy = vl < 0.001f ? 0.0f : vy / vl;
  const float qs[4][2] = {{0, 0}, {fw - 1, 0}, {0, fh - 1}, {fw - 1, fh - 1}};
  float m = std::numeric_limits<float>::infinity();
  for (const auto& q : qs) m = std::min(m, hx * (q[0] - px) + hy * (q[1] - py));
  // Moves the apex back until every corner lies about 0.5 or more ahead of it, which keeps the
  // division by sqrt(a) below away from zero.
  const float back = std::max(-m, 0.0f) + 0.5f;
  const float ax = px - back * hx, ay = py - back * hy;
  float max_along = 0.0f, max_lateral = 0.0f;
  for (const auto& q : qs) {
    max_along = std::max(max_along, hx * (q[0] - ax) + hy * (q[1] - ay));
    max_lateral = std::max(max_lateral, std::fabs(hx * (q[1] - ay) - hy * (q[0] - ax)));
  }
  const float l = std::max(8.0f, std::sqrt(std::max(max_along, 1.0f)));
  // 0.70710677 is the square root of that 0.5, the smallest distance ahead, so n bounds the band
  // numbers.
  const int32_t n = band_number(std::ceil(max_lateral / 0.70710677f * l));
  const int64_t count = std::max<int64_t>(2 * static_cast<int64_t>(n) + 5, 1);
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(count));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float a = std::max(hx * (fx - ax) + hy * (fy - ay), 0.001f);
      const float c = hx * (fy - ay) - hy * (fx - ax);
      // Bands widen with the square root of the distance, so their edges are parabolas: with l =
      // 20, c = 20 at a = 100 and c = 40 at a = 400 both give 40.
      const float v = std::round(c / std::sqrt(a) * l);
      // Band 0 sits at index n + 2, with two spare buckets at each end: for n = 10, bands -10 to
      // 10 take 2 to 22 of 25. NaN goes to band 0.
      const int64_t b = std::isnan(v) ? static_cast<int64_t>(n) + 2
                                      : static_cast<int64_t>(band_number(v)) + n + 2;
      buckets[static_cast<size_t>(std::clamp<int64_t>(b, 0, count - 1))].push_back({a, x, y});
    }
  }
  return finish_path_buckets(buckets);
}

namespace {

double rem_d(double a, double m) {
  double r = std::fmod(a, m);
  if (r < 0) r += m;
  return r;
}

double dmax_ignoring_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Number of binary digits, so v >> bit_length(v) is 0 for widths below 64; 5 gives 3 and 0 gives
// 0.
uint32_t bit_length(uint64_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

}  // namespace

uint32_t spiral_curve_steps(float curve_smoothness) {
  const float s = std::isnan(curve_smoothness) ? 0.0f : std::clamp(curve_smoothness, 0.0f, 100.0f);
  if (s >= 99.5f) return 0;
  // Each 16 points double the count: 0 gives 8, 16 gives 16, 50 gives 70, and 88 already meets the
  // cap of 360.
  const double n = std::round(std::pow(2.0, static_cast<double>(s) / 16.0) * 8.0);
  return static_cast<uint32_t>(std::clamp(n, 8.0, 360.0));
}

// Groups pixels along logarithmic spirals, smooth when steps is 0 and made of straight edges
// otherwise. The angle beta runs from circles at tightness 0 through 45 degrees at 1 to rays at 2
// for the smooth form. Bucket 0 holds the centre, the others hold rings if the spiral barely grows
// and arms if it does. A negative tightness mirrors the frame vertically and reverses the finished
// paths.
GeneratedPaths generate(const SpiralPathField& f, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return {};
  constexpr double pi = std::numbers::pi, two_pi = 2.0 * std::numbers::pi;
  const double fw = w, fh = h;
  const double cx = static_cast<double>(f.centre_x) * fw, cy = static_cast<double>(f.centre_y) * fh;
  const double mx = dmax_ignoring_nan(cx, fw - cx), my = dmax_ignoring_nan(cy, fh - cy);
  const double rmax = std::max(1.0, std::sqrt(mx * mx + my * my));
  const float tau = std::isnan(f.tightness) ? 0.0f : std::clamp(f.tightness, -2.0f, 2.0f);
  const double alpha = static_cast<double>(tau) * pi / 4.0;
  const bool negative = alpha < 0;
  double beta, growth, k_edge = 0, n_angle = 0, phase = 0, f_edge = 0;
  uint32_t edges = 0;
  if (f.steps == 0) {
    beta = std::min(std::fabs(alpha), pi / 2);
    growth = beta >= 1.5707963257948965 ? std::numeric_limits<double>::infinity() : two_pi * std::tan(beta);
  } else {
    edges = f.steps == 1 ? 2 : std::min<uint32_t>(f.steps, 360);
    k_edge = two_pi / edges;
    // With three or more edges this cap keeps n_angle above half of k_edge, so the sine dividing
    // inside the logarithm stays positive.
    beta = std::min(std::fabs(alpha), pi / 2 - 0.55 * k_edge);
    n_angle = pi / 2 - beta;
    phase = 0.5 * k_edge - pi / 2 + beta;
    f_edge = std::log(std::sin(0.5 * k_edge + n_angle) / std::sin(n_angle - 0.5 * k_edge));
    growth = f_edge * edges;
  }
  // Puts neighbouring arms about 2 pixels apart at rmax: 45 degrees and rmax 100 give round(222.1)
  // = 222 arms. At radius r the gap between arms is r * az.
  const double arms_d = std::clamp(std::round(pi * std::sin(beta) * rmax), 0.0, 4294967295.0);
  const uint64_t arms = std::max<uint64_t>(static_cast<uint64_t>(arms_d), 1);
  const double az = two_pi * std::sin(beta) / static_cast<double>(arms);
  const bool degenerate = beta < 0.001 || std::fabs(growth) < 0.001;
  const double cot = (!degenerate && beta < pi / 2 - 1e-9) ? 1.0 / std::tan(beta) : 0.0;
  const double tan_b = std::tan(std::min(beta, 1.5706963267948966));
  const uint64_t e = degenerate ? static_cast<uint64_t>(std::ceil(rmax)) + 2 : arms;
  const uint32_t bits = bit_length(arms);
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(e + 1));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double q = y + 0.5 - cy;
      const double qm = negative ? -q : q;
      const double dx = x + 0.5 - cx;
      const double r = std::sqrt(dx * dx + q * q);
      const auto centre = [&] { buckets[0].push_back({rem_d(std::atan2(q, dx), two_pi), x, y}); };
      if (r < 0.75) {
        centre();
        continue;
      }
      const double theta = std::atan2(qm, dx);
      double g, v, u_len;
      if (f.steps == 0) {
        g = rem_d(theta, two_pi);
        v = (std::log(r) * cot - g) / two_pi;
        u_len = r;
      } else {
        const double m = static_cast<double>(std::min<uint64_t>(edges - 1, to_u64(rem_d(theta - phase, two_pi) / k_edge)));
        const double a0 = phase + m * k_edge, a1 = (m + 1) * k_edge;
        const double d = std::cos(a0) * std::sin(a1) - std::sin(a0) * std::cos(a1);
        // Splits the pixel's offset into l along direction a0 and a remainder along the edge
        // direction a1. Moving along an edge leaves l unchanged, so l serves as the radius.
        const double l = (std::sin(a1) * dx - std::cos(a1) * qm) / d;
        if (!(l > 1e-9)) {
          centre();
          continue;
        }
        double phi = m * k_edge;
        const double vv = std::sin(k_edge) * l / std::sin(n_angle - 0.5 * k_edge);
        if (vv > 1e-12) {
          const double hh = std::clamp((std::cos(a0) * qm - std::sin(a0) * dx) / d / vv, 0.0, 0.999999);
          phi = (hh + m) * k_edge;
        }
        // Removes the growth of the m edges already passed, so that v stays the same when an arm
        // turns a corner.
        const double rho = std::log(l) - m * f_edge;
        v = rho / growth;
        g = rem_d(phi, two_pi);
        u_len = std::exp(rho);
      }
      if (degenerate) {
        const uint64_t j = std::min<uint64_t>(e - 1, to_u64(std::round(u_len)));
        // Golden-ratio steps give each ring its own starting angle, 0.618 of a turn for ring 1 and
        // 0.236 for ring 2, so the starts do not line up.
        const double a = static_cast<double>(j) * 0.6180339887498949;
        const double key = rem_d(g - (a - std::trunc(a)) * two_pi, two_pi);
        buckets[static_cast<size_t>(j + 1)].push_back({key, x, y});
        continue;
      }
      const double scaled = std::clamp(rem_d(v, 1.0) * static_cast<double>(arms), 0.0, 4294967295.0);
      const uint32_t arm = static_cast<uint32_t>(std::min<uint64_t>(arms - 1, static_cast<uint64_t>(scaled)));
      uint32_t b = bits;
      // Merges arms in groups of 2^b towards the centre, where they crowd, until the gap is about
      // a pixel. With az = 0.02 and jit = 1, radius 10 has gaps of 0.2, 0.4, 0.8 and 1.6, so b = 3
      // and 8 arms share a path.
      for (uint32_t level = 1; level <= bits; ++level) {
        const uint32_t shifted = level >= 32 ? 0 : arm >> level;
        // Arms that would merge at this level share arm >> level and so the same jitter, which
        // makes them merge at one radius while other groups merge at theirs.
        const uint32_t hash = lowbias32(shifted * 0x9E3779B9u + (level - 1) * 0x85EBCA6Bu);
        const double jit = std::pow(2.0, (static_cast<double>(hash) / 4294967296.0 - 0.5) * 0.8);
        if (r >= jit / (std::ldexp(1.0, static_cast<int>(level) - 1) * az)) {
          b = level - 1;
          break;
        }
      }
      const uint32_t shift = b % 32;
      // Clearing the low bits names the group by its first arm: arm 13 with b = 2 goes to 12.
      const uint32_t first = (arm >> shift) << shift;
      // g drops back to 0 after a full turn; the floor counts whole turns, so the key keeps rising
      // across that seam. The logarithm of the radius orders the pixels where arms are nearly rays
      // and the angle hardly changes.
      const double key =
          g + (std::log(r) * tan_b + std::floor(v - static_cast<double>(first) / static_cast<double>(arms)) * two_pi);
      buckets[static_cast<size_t>(first) + 1].push_back({key, x, y});
    }
  }
  return finish_path_buckets(buckets, negative);
}

}  // namespace quorvane::effects
