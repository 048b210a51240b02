/*
 * Cuts the first run of a path into intervals in one walk, where a pixel joins the open interval,
 * closes it or is left out. Limits are drawn before the walk and again after each close, so they
 * hold still while an interval grows. The generator and the jitter hash both take their seed from
 * the interval seed and the first path index of the block, which gives the paths of a block the
 * same sequence of draws.
 */
#include "effects/pixel_sort/intervals.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "effects/pixel_sort/seeded_rng.h"
#include "effects/pixel_sort/sort_keys.h"

namespace quorvane::effects {

namespace {

inline int32_t to_i32(double v) {
  // NaN would pass through the clamp, and casting it or an out-of-range double is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  // At most 24 bits remain, so dividing by 16777216 gives a fraction in [0, 1).
  return (x >> 8) ^ (x >> 24);
}

}  // namespace

bool pixel_in_interval(uint32_t colour, float lower, float upper, int32_t length, int32_t lim_min,
                       uint32_t trigger_key, uint32_t target) {
  // A minimum not yet reached admits the pixel whatever its colour, even the 0 refused below.
  if (lim_min > 0 && length < lim_min) return true;
  if (colour == 0) return false;
  const int32_t k = sort_key_value(trigger_key, colour);
  const int32_t lo = to_i32(lower), hi = to_i32(upper);
  if (target == 1) return lo <= k && k <= hi;
  if (target == 2) return k < lo || k > hi;
  return true;
}

std::tuple<int32_t, int32_t, int32_t> jitter_interval_limits(float random_offset, uint32_t seed,
                                                             float min_length, float max_length,
                                                             int32_t drawn_length,
                                                             uint32_t group_start) {
  const uint32_t d = static_cast<uint32_t>(drawn_length);
  // The constant passed as k gives each limit its own hash; the result lies in [-1, 1).
  const auto u = [&](uint32_t k) {
    const uint32_t h = mix(seed * 0x9E3779B1u + d * 0x85EBCA6Bu + group_start + k);
    return static_cast<double>(h) * (1.0 / 16777216.0) * 2.0 - 1.0;
  };
  const double j = std::min(static_cast<double>(random_offset), 1.0);
  const bool jitter = random_offset > 0.0f;
  const double m = min_length, mx = max_length, dl = drawn_length;
  int32_t lim_min = 0;
  // The limit moves by up to half its size times the offset: 40 with an offset of 0.5 lands
  // between 30 and 49 after truncation.
  if (m > 0.0) lim_min = jitter ? to_i32(std::max(m + 0.5 * m * u(0xA5A517D3u) * j, 0.0)) : to_i32(m);
  int32_t lim_max;
  if (jitter) {
    lim_max = mx <= 0.0 ? 0 : to_i32(std::max(mx + 0.5 * mx * u(0xC2B2AE35u) * j, 0.0));
  } else {
    lim_max = to_i32(mx);
  }
  int32_t lim_len;
  if (jitter) {
    lim_len = dl <= 0.0 ? 0 : to_i32(std::max(dl + 0.5 * dl * u(0x27D4EB2Fu) * j, 0.0));
  } else {
    lim_len = drawn_length;
  }
  return {lim_min, lim_max, lim_len};
}

std::vector<SortRun> split_run_into_intervals(const IntervalSettings& s, uint64_t path_index,
                                              const std::vector<SortRun>& entry) {
  std::vector<SortRun> out;
  if (entry.empty()) return out;
  const SortRun& run = entry.front();
  const PixelSortParameters& p = *s.parameters;
  const uint64_t g = s.group_size == 0 ? 1 : s.group_size;
  // Paths 10 to 14 in blocks of 5 all get 10.
  const auto group_start = static_cast<uint32_t>(path_index - path_index % g);
  ChaCha12Rng rng(static_cast<uint64_t>(p.intervalSeed * 0x9E3779B1u + group_start));

  int32_t lim_min = 0, lim_max = 0, lim_len = 0;
  const auto draw = [&] {
    double len = s.interval_length;
    int32_t d = 0;
    if (len > 0.0) {
      double v = std::clamp(static_cast<double>(s.length_variance), 0.0, 100.0) / 100.0;
      if (std::isnan(s.length_variance)) v = 0.0;
      if (v > 0.0) {
        v = std::max(v, 0.001);
        const double r = rng.unit_float_from_mantissa();
        // A length of 100 with 25 percent variance becomes 75 + 50r, so r = 0.5 leaves it at 100.
        len *= 1.0 - v + 2.0 * v * r;
      }
      d = to_i32(std::max(len, 0.0));
    }
    std::tie(lim_min, lim_max, lim_len) =
        jitter_interval_limits(p.randomOffset, p.intervalSeed, s.min_length, s.max_length, d, group_start);
  };
  draw();

  SortRun current;
  const auto close = [&] {
    out.push_back(std::move(current));
    current = SortRun{};
    draw();
  };
  const size_t n = run.colours.size();
  const float lo = p.thresholdLower, hi = p.thresholdUpper;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = run.colours[i];
    const SortPosition pos = i < run.positions.size() ? run.positions[i] : SortPosition{};
    const float a = run.opacities && i < run.opacities->size() ? (*run.opacities)[i] : 1.0f;
    const auto len = static_cast<int32_t>(std::min<size_t>(current.colours.size(), INT32_MAX));
    if (s.mode == 2) {
      if (current.colours.empty()) {
        if (pixel_in_interval(c, lo, hi, 0, lim_min, s.trigger_key, s.target)) {
          push_sort_interval(current, c, pos.x, pos.y, a);
        }
        continue;
      }
      // The length is compared before the push: with lim_len 3 and one colour per push the
      // interval reaches 4 pixels, and the next pixel closes it and joins none. Thresholds are
      // tested just for the pixel that opens an interval.
      if (lim_len < len) {
        close();
        continue;
      }
      push_sort_interval(current, c, pos.x, pos.y, a);
      continue;
    }
    if (pixel_in_interval(c, lo, hi, len, lim_min, s.trigger_key, s.target)) {
      push_sort_interval(current, c, pos.x, pos.y, a);
    }
    const auto after = static_cast<int32_t>(std::min<size_t>(current.colours.size(), INT32_MAX));
    if (lim_max < after) {
      if (!current.colours.empty()) close();
      continue;
    }
    // Tests the same pixel again at the new length. With lim_min 3, a third pixel outside the
    // thresholds was admitted by the minimum, stays in, and now ends the interval. Mode 0 skips
    // this, so a refused pixel leaves its interval open.
    if (s.mode == 1 && !pixel_in_interval(c, lo, hi, after, lim_min, s.trigger_key, s.target)) {
      if (!current.colours.empty()) close();
      continue;
    }
    if (!current.colours.empty() && i + 1 == n) close();
  }
  // The other modes close at the last pixel, so an open interval can remain here in mode 2 alone.
  if (s.mode == 2 && !current.colours.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace quorvane::effects
