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
  if (r >= 2147483647.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

uint64_t to_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.8446744073709552e19) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

float rem(float a, float m) {
  float r = std::fmod(a, m);
  if (r < 0) r += m;
  return r;
}

float max_ignoring_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float min_ignoring_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

struct Entry {
  float key;
  uint32_t x, y;
};

// A total order on keys: numbers ascending, NaN after every number.
inline bool key_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Every bucket sorted stably by key (optionally by a per-bucket rotated key) into a path.
GeneratedPaths finish_path_buckets(std::vector<std::vector<Entry>>& buckets) {
  std::vector<std::vector<PixelPosition>> paths(buckets.size());
  rt::parallel_ranges(buckets.size(), 16, [&](size_t first, size_t end) {
    for (size_t b = first; b < end; ++b) {
      auto& bucket = buckets[b];
      std::stable_sort(bucket.begin(), bucket.end(), [](const Entry& l, const Entry& r) { return key_less(l.key, r.key); });
      auto& path = paths[b];
      path.reserve(bucket.size());
      for (const Entry& e : bucket) path.push_back({e.x, e.y});
      std::vector<Entry>().swap(bucket);
    }
  });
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
      const float t = c * fx + s * fy;
      const float p = fy * c - fx * s;
      const int32_t band = band_number((p - d(t)) / spacing);
      records.push_back({band, x, y, t});
      lo = std::min(lo, band);
      hi = std::max(hi, band);
    }
  }
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(static_cast<int64_t>(hi) - lo + 1));
  for (const Record& r : records) buckets[static_cast<size_t>(static_cast<int64_t>(r.band) - lo)].push_back({r.t, r.x, r.y});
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
  const int64_t count = std::max<int64_t>(static_cast<int64_t>(hi) - lo + 3, 1);
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(count));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float t = c * fx + s * fy;
      const float p = fy * c - fx * s;
      const int64_t b = std::clamp<int64_t>(static_cast<int64_t>(band_number(p)) - lo + 1, 0, count - 1);
      buckets[static_cast<size_t>(b)].push_back({t, x, y});
    }
  }
  return finish_path_buckets(buckets);
}

GeneratedPaths generate(const WaveField& f, uint32_t w, uint32_t h) {
  const float lambda = std::max(std::fabs(f.wavelength), 1.0f);
  return banded(f.angle, std::max(f.spacing, 1.0f), w, h,
                [&](float t) { return f.amplitude * std::sin((f.origin + t) / lambda); });
}

GeneratedPaths generate(const ZigzagField& f, uint32_t w, uint32_t h) {
  const float lambda = std::max(std::fabs(f.wavelength), 1.0f);
  return banded(f.angle, std::max(f.spacing, 1.0f), w, h,
                [&](float t) { return f.amplitude * std::asin(std::sin((f.origin + t) / lambda)); });
}

GeneratedPaths generate(const CurveField& f, uint32_t w, uint32_t h) {
  const float s = std::sin(f.angle), c = std::cos(f.angle);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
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
  const float k = f.scale * std::max(extent, 1.0f) / 100.0f;
  const float e = std::max(f.exponent, 0.05f);
  return banded(f.angle, 1.0f, w, h, [&](float t) {
    const float delta = t - 0.5f * f.origin;
    const float g = std::pow(std::fabs(delta), e) * k;
    if (delta >= 0.0f || std::isnan(delta)) return g;
    return f.mirror ? g : -g;
  });
}

GeneratedPaths generate(const RadialField& f, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return {};
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float cx = f.centre_x * fw, cy = f.centre_y * fh;
  const float rmin = min_ignoring_nan(min_ignoring_nan(cx, fw - cx), min_ignoring_nan(cy, fh - cy));
  const uint64_t sectors = std::max<uint64_t>(64, to_u64(std::ceil(kTwoPi * max_ignoring_nan(rmin, 1.0f))));
  const float m = static_cast<float>(sectors);
  const float jitter = std::min(1.0f, max_ignoring_nan(0.0f, f.jitter));
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(sectors));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      float a = rem((std::atan2(dy, dx) + kPi) / kTwoPi + 0.5f / m, 1.0f);
      if (jitter > 0.0f) {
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
  const uint64_t r = to_u64(std::round(std::sqrt(rx * rx + ry * ry)));
  const float phi0 = rem(f.start_angle, kTwoPi);
  const float jitter = std::min(1.0f, max_ignoring_nan(0.0f, f.jitter));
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
        ChaCha12Rng rng(k);
        const float u = rng.unit_float_from_mantissa();
        const float rot = (u * 4.0f * kPi - kTwoPi) * jitter;
        for (Entry& e : buckets[k]) e.key = rem(e.key - rot, kTwoPi);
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
  const float hx = vl < 0.001f ? 1.0f : vx / vl, hy = vl < 0.001f ? 0.0f : vy / vl;
  const float qs[4][2] = {{0, 0}, {fw - 1, 0}, {0, fh - 1}, {fw - 1, fh - 1}};
  float m = std::numeric_limits<float>::infinity();
  for (const auto& q : qs) m = std::min(m, hx * (q[0] - px) + hy * (q[1] - py));
  const float back = std::max(-m, 0.0f) + 0.5f;
  const float ax = px - back * hx, ay = py - back * hy;
  float max_along = 0.0f, max_lateral = 0.0f;
  for (const auto& q : qs) {
    max_along = std::max(max_along, hx * (q[0] - ax) + hy * (q[1] - ay));
    max_lateral = std::max(max_lateral, std::fabs(hx * (q[1] - ay) - hy * (q[0] - ax)));
  }
  const float l = std::max(8.0f, std::sqrt(std::max(max_along, 1.0f)));
  const int32_t n = band_number(std::ceil(max_lateral / 0.70710677f * l));
  const int64_t count = std::max<int64_t>(2 * static_cast<int64_t>(n) + 5, 1);
  std::vector<std::vector<Entry>> buckets(static_cast<size_t>(count));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float a = std::max(hx * (fx - ax) + hy * (fy - ay), 0.001f);
      const float c = hx * (fy - ay) - hy * (fx - ax);
      const float v = std::round(c / std::sqrt(a) * l);
      const int64_t b = std::isnan(v) ? static_cast<int64_t>(n) + 2
                                      : static_cast<int64_t>(band_number(v)) + n + 2;
      buckets[static_cast<size_t>(std::clamp<int64_t>(b, 0, count - 1))].push_back({a, x, y});
    }
  }
  return finish_path_buckets(buckets);
}

}  // namespace quorvane::effects
