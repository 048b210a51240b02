/*
 * Turns colour stops into 256-entry lookup tables. User records or palette colours become a list
 * of GradientStop in order of position; build_gradient_lut then looks for a stored table and,
 * failing that, computes one by sampling the list and packing each colour. The sampler finds the
 * segment around the parameter, eases the progress within it and blends in the chosen colour
 * space. Calling it directly needs a sorted list, since it searches by position. Tables are shared
 * by the whole process behind one mutex.
 */
#include "effects/color_stops/gradient_lut.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "base/hex_color.h"
#include "effects/shared/builtin_palettes.h"

namespace quorvane::effects::gradient {

namespace {

// std::clamp lets NaN through, so NaN becomes 0 first; the sort by position needs this for a
// consistent order, and pack_unit for a valid byte.
float clamp01(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

uint8_t interp_code(const std::optional<std::string>& interp) {
  if (!interp) return kInterpSmoothing;
  const std::string& s = *interp;
  if (s == "linear") return kInterpLinear;
  if (s == "smooth") return kInterpSmooth;
  if (s == "step") return kInterpStep;
  if (s == "easeIn" || s == "ease_in") return kInterpEaseIn;
  if (s == "easeOut" || s == "ease_out") return kInterpEaseOut;
  return kInterpSmoothing;
}

float ease(uint8_t code, float u, float smoothing) {
  switch (code) {
    case kInterpLinear: return u;
    case kInterpSmooth: return u * u * (3.0f - 2.0f * u);
    // The start colour holds until u reaches 1, so a parameter exactly on the next stop already
    // shows that stop's colour.
    case kInterpStep: return u >= 1.0f ? 1.0f : 0.0f;
    case kInterpEaseIn: return u * u;
    case kInterpEaseOut: return u * (2.0f - u);
    default: break;
  }
  // The flat parts at the two ends take up w of the segment, the ramp the rest. With smoothing
  // 0.5, w is 0.5 and m is 0.25: u = 0.25 gives 0, u = 0.5 gives 0.5 and u = 0.75 gives 1.
  const float w = std::clamp(1.0f - smoothing, 0.0f, 1.0f);
  // At smoothing 0 the ramp has no width; leaving here keeps the last line from dividing by zero.
  if (w >= 1.0f) return u < 0.5f ? 0.0f : 1.0f;
  const float m = 0.5f * w;
  if (u <= m) return 0.0f;
  if (u >= 1.0f - m) return 1.0f;
  return (u - m) / (1.0f - w);
}

float srgb_decode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float srgb_encode(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

std::array<float, 3> rgb_to_hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float c = mx - mn, l = (mx + mn) / 2.0f;
  // Greys have no hue, and c is a divisor below, so they leave with hue and saturation 0.
  if (c <= 0.000001f) return {0.0f, 0.0f, l};
  const float s = l > 0.5f ? c / (2.0f - mx - mn) : c / (mx + mn);
  float sector;
  if (mx == r) {
    // fmod keeps the sign of its dividend: for (1, 0, 0.5) it gives -0.5, which becomes sector 5.5
    // and a hue of about 0.917 turns.
    sector = std::fmod((g - b) / c, 6.0f);
    if (sector < 0.0f) sector += 6.0f;
  } else if (mx == g) {
    sector = (b - r) / c + 2.0f;
  } else {
    sector = (r - g) / c + 4.0f;
  }
  float h = std::fmod(sector / 6.0f, 1.0f);
  if (h < 0.0f) h += 1.0f;
  return {h, s, l};
}

// Follows one channel around the hue circle, in turns: up from p to q over the first sixth, level
// to one half, down to p by two thirds, then level. hsl_to_rgb asks for points a third of a turn
// apart, so x may lie outside 0..1 and is wrapped first.
float hue_channel(float p, float q, float x) {
  x = std::fmod(x, 1.0f);
  if (x < 0.0f) x += 1.0f;
  if (x < 1.0f / 6.0f) return p + (q - p) * 6.0f * x;
  if (x < 0.5f) return q;
  if (x < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - x) * 6.0f;
  return p;
}

std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  if (s <= 0.000001f) return {l, l, l};
  const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  return {hue_channel(p, q, h + 1.0f / 3.0f), hue_channel(p, q, h), hue_channel(p, q, h - 1.0f / 3.0f)};
}

// Cache key: every stop and the params as exact bit patterns.
struct LutKey {
  // Comparing bits rather than floats lets a key holding NaN equal itself, so its table can be
  // found again; 0 and -0 count as different keys.
  std::vector<uint32_t> words;
  bool operator==(const LutKey&) const = default;
};
struct LutKeyHash {
  size_t operator()(const LutKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : k.words) h = (h ^ w) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

LutKey make_key(std::span<const GradientStop> stops, const GradientLutParams& p) {
  LutKey k;
  // Six words for each stop and five for the params, so the length alone tells how many stops a
  // key holds. The params go in unclamped: smoothing 1 and 1.5 give equal tables under separate
  // keys.
  k.words.reserve(stops.size() * 6 + 5);
  for (const GradientStop& s : stops) {
    for (float f : {s.position, s.red, s.green, s.blue, s.alpha}) k.words.push_back(std::bit_cast<uint32_t>(f));
    k.words.push_back(s.interpolation);
  }
  for (float f : {p.smoothing, p.cycles, p.offset}) k.words.push_back(std::bit_cast<uint32_t>(f));
  k.words.push_back(p.color_space);
  k.words.push_back(p.loop_mode);
  return k;
}

constexpr size_t kLutCacheCapacity = 64;

struct LutCache {
  std::mutex lock;
  std::unordered_map<LutKey, GradientLut, LutKeyHash> tables;
  // Holds each key of `tables` once, oldest first. Both containers change together under `lock`;
  // eviction depends on their agreement.
  std::deque<LutKey> order;
};

LutCache& lut_cache() {
  static LutCache cache;
  return cache;
}

uint32_t pack_unit(const std::array<float, 4>& c) {
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) {
    // Rounds to the nearest byte: 0.5 becomes 127.5 and then 128. Component k lands in bits 8k to
    // 8k + 7, which puts red lowest.
    const float v = std::round(clamp01(c[k]) * 255.0f);
    w |= static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f)) << (8 * k);
  }
  return w;
}

// What an empty stop list stands for: opaque black to white.
constexpr GradientStop kBlackToWhite[] = {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0}};

GradientLut compute_lut(std::span<const GradientStop> stops, const GradientLutParams& p) {
  GradientLut lut{};
  if (stops.empty()) stops = kBlackToWhite;
  const float cycles = std::max(p.cycles, 1.0f);
  const float smoothing = clamp01(p.smoothing);
  // An offset that is not finite has no remainder in a loop: it shifts the loop by nothing,
  // as 0 does, instead of filling the table with NaN (a transparent entry for every pixel).
  const float loop_offset = std::isfinite(p.offset) ? p.offset : 0.0f;
  for (size_t n = 0; n < lut.size(); ++n) {
    float t = static_cast<float>(n) / 255.0f;
    if (p.loop_mode == kLoopNone) {
      // t may leave 0..1 here; the sampler then holds the first or last colour.
      t = t + p.offset;
    } else if (p.loop_mode == kLoopRepeat) {
      t = std::fmod(t * cycles + loop_offset, 1.0f);
      // A negative offset leaves a negative remainder: -0.25 at n = 0 becomes 0.75.
      if (t < 0.0f) t += 1.0f;
    } else {
      // A mirror period is 2 long, forwards and then back. With 2 cycles and no offset, n = 204
      // gives t = 0.8, m = 1.6 and a final t of 0.4.
      float m = std::fmod(t * cycles + loop_offset, 2.0f);
      if (m < 0.0f) m += 2.0f;
      t = m <= 1.0f ? m : 2.0f - m;
    }
    lut[n] = pack_unit(sample_gradient(stops, t, smoothing, p.color_space));
  }
  return lut;
}

}  // namespace

std::vector<GradientStop> resolve_color_stops(std::span<const ColorStop> stops) {
  std::vector<GradientStop> out;
  out.reserve(stops.size());
  for (const ColorStop& s : stops) {
    const std::array<float, 4> c = base::parse_hex_color_rgba(s.color);
    const float alpha = s.alpha ? clamp01(*s.alpha) : c[3];
    out.push_back({clamp01(s.position), c[0], c[1], c[2], alpha, interp_code(s.interp)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  return out;
}

std::optional<std::vector<GradientStop>> preset_color_stops(std::string_view name) {
  auto colors = builtin_palette_by_id(name);
  if (!colors || colors->empty()) return std::nullopt;
  // Dividing by n rather than n - 1 gives every colour an equal band. Four colours start at 0,
  // 0.25, 0.5 and 0.75, and the last one fills 0.75 to 1 because the sampler holds the final stop.
  const float n = static_cast<float>(colors->size());
  std::vector<GradientStop> out;
  for (size_t i = 0; i < colors->size(); ++i) {
    const PaletteColor& c = (*colors)[i];
    out.push_back({static_cast<float>(i) / n, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f,
                   kInterpStep});
  }
  return out;
}

std::array<float, 3> srgb_to_oklab(float red, float green, float blue) {
  // The matrices apply to linear light, so the sRGB curve is removed first.
  const float r = srgb_decode(red), g = srgb_decode(green), b = srgb_decode(blue);
  const float l = std::cbrt(0.41222146f * r + 0.53633255f * g + 0.051445995f * b);
  const float m = std::cbrt(0.2119035f * r + 0.6806995f * g + 0.10739696f * b);
  const float s = std::cbrt(0.08830246f * r + 0.28171885f * g + 0.6299787f * b);
  return {0.21045426f * l + 0.7936178f * m - 0.004072047f * s,
          1.9779985f * l - 2.4285922f * m + 0.4505937f * s,
          0.025904037f * l + 0.78277177f * m - 0.80867577f * s};
}

std::array<float, 3> oklab_to_srgb(const std::array<float, 3>& lab) {
  const float l_ = lab[0] + 0.3963377774f * lab[1] + 0.2158037573f * lab[2];
  const float m_ = lab[0] - 0.1055613458f * lab[1] - 0.0638541728f * lab[2];
  const float s_ = lab[0] - 0.0894841775f * lab[1] - 1.2914855480f * lab[2];
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  const float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  const float b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  // Blended colours can fall outside the sRGB range. A negative channel takes the linear branch of
  // srgb_encode, so pow never sees it, and is then clamped to 0.
  return {clamp01(srgb_encode(r)), clamp01(srgb_encode(g)), clamp01(srgb_encode(b))};
}

std::array<float, 4> sample_gradient(std::span<const GradientStop> stops, float t, float smoothing,
                                     uint8_t color_space) {
  const auto whole = [](const GradientStop& s) { return std::array<float, 4>{s.red, s.green, s.blue, s.alpha}; };
  if (t <= stops.front().position) return whole(stops.front());
  if (t >= stops.back().position) return whole(stops.back());
  // Stops at the first segment whose end is not below t; the bound on i keeps stops[i + 1] inside
  // the list. Where two stops share position 0.5, t = 0.5 shows the first of them and any larger t
  // starts from the second, which makes a hard edge.
  size_t i = 0;
  while (i + 2 < stops.size() && stops[i + 1].position < t) ++i;
  const GradientStop& a = stops[i];
  const GradientStop& b = stops[i + 1];
  const float u = std::clamp((t - a.position) / std::max(b.position - a.position, 0.000001f), 0.0f, 1.0f);
  const float h = ease(a.interpolation, u, smoothing);
  // Alpha is blended directly, whichever colour space the colours use.
  const float alpha = a.alpha + (b.alpha - a.alpha) * h;
  if (color_space == kSpaceOklab) {
    const auto la = srgb_to_oklab(a.red, a.green, a.blue);
    const auto lb = srgb_to_oklab(b.red, b.green, b.blue);
    const auto c = oklab_to_srgb({la[0] + (lb[0] - la[0]) * h, la[1] + (lb[1] - la[1]) * h,
                                  la[2] + (lb[2] - la[2]) * h});
    return {c[0], c[1], c[2], alpha};
  }
  if (color_space == kSpaceHsl) {
    const auto ha = rgb_to_hsl(a.red, a.green, a.blue);
    const auto hb = rgb_to_hsl(b.red, b.green, b.blue);
    // Takes the shorter way round the hue circle: from 0.9 to 0.1, d goes from -0.8 to 0.2, and h
    // = 0.25 gives hue 0.95.
    float d = hb[0] - ha[0];
    if (d > 0.5f) d -= 1.0f;
    if (d < -0.5f) d += 1.0f;
    float hue = std::fmod(ha[0] + d * h, 1.0f);
    if (hue < 0.0f) hue += 1.0f;
    const auto c = hsl_to_rgb(hue, ha[1] + (hb[1] - ha[1]) * h, ha[2] + (hb[2] - ha[2]) * h);
    return {c[0], c[1], c[2], alpha};
  }
  return {a.red + (b.red - a.red) * h, a.green + (b.green - a.green) * h,
          a.blue + (b.blue - a.blue) * h, alpha};
}

GradientLut build_gradient_lut(std::span<const GradientStop> stops, const GradientLutParams& params) {
  LutKey key = make_key(stops, params);
  LutCache& cache = lut_cache();
  {
    std::lock_guard guard(cache.lock);
    if (auto it = cache.tables.find(key); it != cache.tables.end()) return it->second;
  }
  // Computed without the lock, so other threads can use the cache meanwhile; two threads may
  // compute the same table.
  const GradientLut lut = compute_lut(stops, params);
  std::lock_guard guard(cache.lock);
  // Another thread may have stored this key in the meantime. Pushing it to `order` again would
  // break the one-entry rule, and a later eviction would drop the table too early.
  if (auto it = cache.tables.find(key); it != cache.tables.end()) {
    it->second = lut;
    return lut;
  }
  // The copy into `order` has to come before the key is moved into the map.
  cache.order.push_back(key);
  cache.tables.emplace(std::move(key), lut);
  while (cache.order.size() > kLutCacheCapacity) {
    // The front key is needed for the erase, so it is popped afterwards. Hits do not move a key,
    // so a table in frequent use is evicted in its turn as well.
    cache.tables.erase(cache.order.front());
    cache.order.pop_front();
  }
  return lut;
}

bool gradient_lut_cached(std::span<const GradientStop> stops, const GradientLutParams& params) {
  const LutKey key = make_key(stops, params);
  LutCache& cache = lut_cache();
  // The answer holds only while the lock does: another thread's insertion may evict the table
  // straight after.
  std::lock_guard guard(cache.lock);
  return cache.tables.contains(key);
}

}  // namespace quorvane::effects::gradient
