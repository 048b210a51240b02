/*
 * Collects the pixels of a path into a run, then orders and finishes the run's colours in place.
 * `process_sort_run` first decides whether the run survives, next shuffles, sorts or adopts a
 * ready-made list, and then passes the colours through the optional finishing steps in a fixed
 * order. Those steps rewrite colours by their place in the run and leave positions alone, so their
 * order matters. The random draws are seeded from pixel positions, which makes them repeatable for
 * the same run.
 */
#include "effects/pixel_sort/sort_run.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/pixel_sort/seeded_rng.h"
#include "effects/pixel_sort/sort_keys.h"

namespace quorvane::effects {

namespace {

inline uint32_t ch(uint32_t c, int i) { return (c >> (8 * i)) & 0xFFu; }
inline uint32_t with_channel(uint32_t c, int i, uint32_t v) {
  return (c & ~(0xFFu << (8 * i))) | (v << (8 * i));
}
// Truncates after clamping, so callers round first; otherwise 127.9 would become 127.
inline uint32_t clamp_byte(double v) {
  return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
}
// Truncation toward zero, saturating, NaN as 0.
inline int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
inline float clampf(float v, float lo, float hi) {
  if (std::isnan(v)) return lo;
  return std::min(std::max(v, lo), hi);
}

// Keys of the codes with a formula lie in 0..765, so a counting sort over the products
// −765..765 is exact and stable.
constexpr int32_t kKeySpan = 766;

void drop_run(SortRun& run) {
  run.colours.clear();
  run.positions.clear();
  run.opacities.reset();
  run.partial_opacity = false;
}

// Colours each pixel by its place in the run, ignoring its old colour and replacing alpha too.
// With three pixels the table indices are 0, 128 (127.5 rounded) and 255; a single pixel takes
// index 0, which avoids dividing by n − 1 = 0.
void apply_gradient(std::vector<uint32_t>& c, const std::array<uint32_t, 256>& lut) {
  const size_t n = c.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t e =
        n == 1 ? 0
               : static_cast<size_t>(std::round(static_cast<double>(i) / static_cast<double>(n - 1) * 255.0));
    c[i] = lut[std::min<size_t>(e, 255)];
  }
}

// Blends each inner pixel toward the 1-2-1 average of itself and its neighbours; the two end
// pixels and alpha keep their values. For 0, 100, 0 the middle becomes 50 at full strength and 75
// at half.
void apply_smoothing(std::vector<uint32_t>& c, float smoothing) {
  const size_t n = c.size();
  const double s = std::min(static_cast<double>(smoothing) / 100.0, 1.0);
  // Neighbours are read from this copy; reading `c` would feed already smoothed values into the
  // next pixel.
  const std::vector<uint32_t> copy = c;
  for (size_t i = 1; i + 1 < n; ++i) {
    uint32_t out = copy[i];
    for (int k = 0; k < 3; ++k) {
      const double a = ch(copy[i - 1], k), b = ch(copy[i], k), d = ch(copy[i + 1], k);
      const double v = std::round(((a + 2.0 * b + d) * 0.25 - b) * s + b);
      out = with_channel(out, k, clamp_byte(v));
    }
    c[i] = out;
  }
}

void apply_mirror(std::vector<uint32_t>& c, float knee_percent) {
  const size_t n = c.size();
  const double knee = clampf(knee_percent, 0.0f, 100.0f) / 100.0;
  const auto k = static_cast<int64_t>(std::round(knee * static_cast<double>(n - 1)));
  const std::vector<uint32_t> copy = c;
  for (size_t i = 0; i < n; ++i) {
    // Past the knee the index runs back toward the start: five pixels with a 50 percent knee give
    // k = 2 and sources 0, 1, 2, 1, 0.
    int64_t j = static_cast<int64_t>(i) <= k ? static_cast<int64_t>(i) : 2 * k - static_cast<int64_t>(i);
    // A knee below the middle makes 2k − i negative near the end, and the clamp then repeats the
    // first colour.
    j = std::clamp<int64_t>(j, 0, static_cast<int64_t>(n) - 1);
    c[i] = copy[static_cast<size_t>(j)];
  }
}

// Widest box of the interval blur (odd). Wider boxes only move every value further toward
// the middle of the run's two end values; at this width the sums stay exact in 64 bits and
// in a double.
constexpr int64_t kMaxBoxWidth = (int64_t{1} << 40) + 1;

void box_pass(std::vector<uint8_t>& v, std::vector<uint8_t>& scratch, size_t n, int ch_off,
              int64_t radius) {
  if (radius <= 0) return;
  const auto last = static_cast<int64_t>(n) - 1;
  const auto at = [&](int64_t t) {
    t = std::clamp<int64_t>(t, 0, last);
    return static_cast<int64_t>(v[static_cast<size_t>(t) * 3 + ch_off]);
  };
  const double width = 2.0 * static_cast<double>(radius) + 1.0;
  // The first window, -radius..radius: the positions before the run repeat its first value,
  // those past its end its last one, so its sum costs the run's length, not the radius.
  int64_t sum = radius * at(0) + std::max<int64_t>(radius - last, 0) * at(last);
  for (int64_t t = 0; t <= std::min(radius, last); ++t) sum += at(t);
  for (size_t t = 0; t < n; ++t) {
    const double mean = static_cast<double>(sum) / width;
    // The result goes to `scratch` because the sliding sum still has to subtract original values
    // at positions already passed.
    scratch[t * 3 + ch_off] = static_cast<uint8_t>(clamp_byte(std::nearbyint(mean)));
    // Slides the window by one with a single add and subtract, so the cost doesn't grow with the
    // radius. For 10, 20, 30 at radius 1 the sums are 40, 60 and 80, giving 13, 20 and 27.
    sum += at(static_cast<int64_t>(t) + radius + 1) - at(static_cast<int64_t>(t) - radius);
  }
  for (size_t t = 0; t < n; ++t) v[t * 3 + ch_off] = scratch[t * 3 + ch_off];
}

// Approximates a Gaussian blur by three box passes over red, green and blue; alpha is kept. Sigma
// grows with run length: blur 100 on 100 pixels gives sigma 10.
void apply_interval_blur(std::vector<uint32_t>& c, float blur) {
  const size_t n = c.size();
  const double sigma = static_cast<double>(blur) / 100.0 * static_cast<double>(n) / 10.0;
  int64_t widths[3] = {1, 1, 1};
  if (sigma > 0.0) {
    const double ideal = std::floor(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0));
    int64_t w =
        ideal < static_cast<double>(kMaxBoxWidth) ? static_cast<int64_t>(ideal) : kMaxBoxWidth;
    // Boxes must be odd to have a centre pixel. For sigma 10 the ideal width 20 drops to 19, m
    // rounds from 1.5 to 2, and the widths become 19, 19 and 21.
    if (w % 2 == 0) --w;
    const double wd = static_cast<double>(w);
    double m =
        std::round((12.0 * sigma * sigma - 3.0 * wd * wd - 12.0 * wd - 9.0) / (-4.0 * wd - 4.0));
    if (!(m >= 0)) m = 0;
    for (int i = 0; i < 3; ++i) widths[i] = i < m ? w : w + 2;
  }
  std::vector<uint8_t> rgb(n * 3), scratch(n * 3);
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = static_cast<uint8_t>(ch(c[i], k));
  }
  for (int64_t b : widths) {
    for (int k = 0; k < 3; ++k) box_pass(rgb, scratch, n, k, (b - 1) / 2);
  }
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) c[i] = with_channel(c[i], k, rgb[i * 3 + k]);
  }
}

// Fades alpha toward both ends with a smoothstep curve. Ten pixels with a 20 percent knee give a
// ramp of 2: the end pixels are scaled by `op`, their neighbours halfway between `op` and 1, and
// the rest keep their alpha.
void apply_feather(std::vector<uint32_t>& c, float knee_percent, float opacity_percent) {
  const size_t n = c.size();
  const double knee = clampf(knee_percent, 0.0f, 50.0f) / 100.0;
  const double op = clampf(opacity_percent, 0.0f, 100.0f) / 100.0;
  const double len = std::round(static_cast<double>(n) * knee);
  if (len == 0.0) return;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(std::min(i, n - 1 - i));
    const double t = std::min(d / len, 1.0);
    const double f = op + (1.0 - op) * t * t * (3.0 - 2.0 * t);
    c[i] = with_channel(c[i], 3, clamp_byte(std::round(ch(c[i], 3) * f)));
  }
}

void apply_shift(std::vector<uint32_t>& c, float shift) {
  const auto n = static_cast<int64_t>(c.size());
  // A fractional shift truncates toward zero: 25 percent of ten pixels is 2, moving the last two
  // colours to the front, and −25 percent moves the first two to the back. The remainder wraps
  // larger shifts and needs a non-empty run.
  const int64_t s = trunc_i32(static_cast<double>(shift) / 100.0 * static_cast<double>(n));
  const int64_t r = s % n;
  if (r >= 0) {
    std::rotate(c.begin(), c.end() - r, c.end());
  } else {
    std::rotate(c.begin(), c.begin() + (-r), c.end());
  }
}

}  // namespace

void push_sort_interval(SortRun& run, uint32_t colour, int32_t x, int32_t y, float opacity) {
  run.colours.push_back(colour);
  run.positions.push_back({x, y});
  const float a = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  if (a < 0.999f) {
    // The colour is already appended, so size − 1 counts the earlier pixels. If the third pixel is
    // the first translucent one, the list starts as 1, 1 and then takes its value.
    if (!run.opacities) run.opacities.emplace(run.colours.size() - 1, 1.0f);
    run.opacities->push_back(a);
  } else if (run.opacities) {
    run.opacities->push_back(1.0f);
  }
  // A fully transparent pixel creates the opacity list but doesn't set this flag.
  if (a > 0.001f && a < 0.999f) run.partial_opacity = true;
}

void stable_sort_by_key(std::vector<uint32_t>& colours, uint32_t key, int32_t direction) {
  const size_t n = colours.size();
  if (n < 2) return;
  // Short runs skip the counting sort, whose table of 1533 counters has to be cleared and summed
  // whatever the run length.
  if (n < 48) {
    // Insertion sort: stable and fastest for short runs.
    for (size_t i = 1; i < n; ++i) {
      const uint32_t c = colours[i];
      const int32_t k = sort_key_value(key, c) * direction;
      size_t j = i;
      while (j > 0 && sort_key_value(key, colours[j - 1]) * direction > k) {
        colours[j] = colours[j - 1];
        --j;
      }
      colours[j] = c;
    }
    return;
  }
  std::vector<uint16_t> slot(n);
  std::vector<uint32_t> counts(2 * kKeySpan + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    // The offset makes negated keys valid indices: key 765 lands at 1531 ascending and at 1
    // descending. This relies on `direction` being +1 or −1.
    const int32_t k = sort_key_value(key, colours[i]) * direction + kKeySpan;
    slot[i] = static_cast<uint16_t>(k);
    ++counts[static_cast<size_t>(k)];
  }
  // Turns counts into first output slots: 2, 0, 3 becomes 0, 2, 2. Filling in input order from
  // there keeps equal keys in order.
  uint32_t sum = 0;
  for (uint32_t& c : counts) {
    const uint32_t here = c;
    c = sum;
    sum += here;
  }
  std::vector<uint32_t> out(n);
  for (size_t i = 0; i < n; ++i) out[counts[slot[i]]++] = colours[i];
  colours.swap(out);
}

void process_sort_run(const SortContext& ctx, SortRun& run,
                      std::optional<std::vector<uint32_t>>* slot_a,
                      std::optional<std::vector<uint32_t>>* slot_b) {
  const PixelSortParameters& p = *ctx.parameters;
  if (p.quantity < 100.0f) {
    int64_t seed = 0;
    if (!run.positions.empty()) {
      // Seeded from x + y of the last pixel, so runs ending at (3, 5) and (5, 3) share the same
      // draw.
      seed = static_cast<int64_t>(run.positions.back().x) + static_cast<int64_t>(run.positions.back().y);
    }
    ChaCha12Rng rng(static_cast<uint64_t>(seed));
    if (!(rng.unit_float_from_mantissa() * 100.0f < p.quantity)) {
      drop_run(run);
      return;
    }
  }
  std::vector<uint32_t>& c = run.colours;
  if (ctx.key == 11) {
    if (!run.positions.empty() && c.size() >= 2) {
      const SortPosition first = run.positions.front();
      const uint64_t seed = (static_cast<uint64_t>(static_cast<uint32_t>(first.x)) << 32) |
                            static_cast<uint64_t>(static_cast<int64_t>(first.y));
      ChaCha12Rng rng(seed);
      for (size_t i = 1; i < c.size(); ++i) {
        std::swap(c[i], c[rng.below(static_cast<uint32_t>(i + 1))]);
      }
    }
  } else if (ctx.key != 0) {
    // Both slots are emptied even though one list at most is used, with `slot_a` winning. Key
    // codes 0 and 11 don't reach this branch and leave the slots as they were.
    std::optional<std::vector<uint32_t>> a, b;
    if (slot_a != nullptr) a = std::exchange(*slot_a, std::nullopt);
    if (slot_b != nullptr) b = std::exchange(*slot_b, std::nullopt);
    if (a) {
      c = std::move(*a);
    } else if (b) {
      c = std::move(*b);
    } else {
      // The counting sort is stable, so it serves the unstable form as well.
      stable_sort_by_key(c, ctx.key, ctx.direction);
    }
  }
  // Measured after the sort because a slot's list replaces `c`. The guards below protect the steps
  // that divide by n − 1 or take a remainder by n.
  const size_t n = c.size();
  if (ctx.gradient) apply_gradient(c, *ctx.gradient);
  if (p.smoothing > 0.0f && n >= 3) apply_smoothing(c, p.smoothing);
  if (p.mirror && n >= 2) apply_mirror(c, p.mirrorKnee);
  if (p.intervalBlur > 0.0f && n > 0) apply_interval_blur(c, p.intervalBlur);
  if (p.feather && n >= 1) apply_feather(c, p.featherKnee, p.featherOpacity);
  if (p.intervalShift != 0.0f && n >= 1) apply_shift(c, p.intervalShift);
}

}  // namespace quorvane::effects
