/*
 * Composites, resizes and masks 8-bit pixels on the CPU. composite_layer_bytes_into ties most of
 * it together: it brings the base to the layer's size with the Lanczos resize, then blends,
 * composites normally or copies the layer, and last mixes each channel back towards the base by
 * its own opacity. Colours are stored unmultiplied by alpha; the blend formulas work on
 * premultiplied floats and the result is divided by the combined alpha before rounding. The pixel
 * loops run in blocks through for_pixel_blocks, where a block writes just its own pixels. The mask
 * functions stand apart and check their buffer sizes before they touch a pixel.
 */
#include "pixel/blend.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "pixel/pixel_parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::pixel {
namespace {

// Below this an alpha or a colour difference counts as zero, which keeps the divisions away from
// zero. An 8-bit alpha of 1 is 1/255, about 0.0039, far above it.
constexpr float kEps = 1e-7f;

// Takes a value on the 0 to 255 scale: 127.5 becomes 128.
inline uint8_t quantize(float v) {
  // Half away from zero for the non-negative values produced here; NaN becomes 0.
  if (!(v > 0.0f)) return 0;
  // Tested before the cast, since converting a float outside the range of uint8_t is undefined.
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

inline float clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN included
  return v > 1.0f ? 1.0f : v;
}

// The order here differs from the ids of blend_mode_id (hard_light stands at 4 here and has id 8),
// so mode_of translates case by case; a plain cast would pick wrong modes.
enum class Mode : uint8_t {
  normal,
  multiply,
  screen,
  overlay,
  hard_light,
  darken,
  lighten,
  dodge,
  burn,
  soft_light,
  difference,
  exclusion
};

// Goes through the ids so that aliases such as "dodge" and "color_dodge" are resolved in one
// place. An id without a case here blends as normal.
Mode mode_of(std::string_view name) {
  switch (blend_mode_id(name)) {
    case 1:
      return Mode::multiply;
    case 2:
      return Mode::screen;
    case 3:
      return Mode::overlay;
    case 4:
      return Mode::darken;
    case 5:
      return Mode::lighten;
    case 6:
      return Mode::dodge;
    case 7:
      return Mode::burn;
    case 8:
      return Mode::hard_light;
    case 9:
      return Mode::soft_light;
    case 10:
      return Mode::difference;
    case 11:
      return Mode::exclusion;
    default:
      return Mode::normal;
  }
}

// Blends one channel. The colours s and b are already multiplied by their alphas sa and ba, and
// the result is premultiplied too, so the caller must divide it by the combined alpha. Here f is
// the overlap of the two layers, and outside is what each contributes where the other is absent.
// White at alpha 0.5 multiplied onto an opaque 0.4 gives 0.5 * 0.4 + 0.4 * 0.5 = 0.4, so white
// changes nothing.
inline float blend_channel(Mode mode, float s, float b, float sa, float ba) {
  const float f = sa * ba;
  const float outside = s * (1.0f - ba) + b * (1.0f - sa);
  switch (mode) {
    case Mode::normal:
      return s + b * (1.0f - sa);
    case Mode::multiply:
      return s * b + outside;
    case Mode::screen:
      return s + b - s * b;
    case Mode::darken:
      return std::min(s * ba, b * sa) + outside;
    case Mode::lighten:
      return std::max(s * ba, b * sa) + outside;
    case Mode::difference:
      return s + b - 2.0f * std::min(s * ba, b * sa);
    case Mode::exclusion:
      return s + b - 2.0f * s * b;
    // Hard light multiplies or screens as the layer decides; overlay is the same with the
    // layers' parts swapped: the backdrop decides.
    case Mode::overlay:
    case Mode::hard_light: {
      // Compares the deciding colour with one half without dividing by its alpha. For opaque hard
      // light over 0.4, a layer of 0.25 multiplies to 0.2 and a layer of 0.75 screens to 0.7.
      const bool lower = mode == Mode::overlay ? 2.0f * b <= ba : 2.0f * s <= sa;
      if (lower) return 2.0f * s * b + outside;
      return s * (1.0f + ba) + b * (1.0f + sa) - 2.0f * s * b - f;
    }
    case Mode::dodge: {
      // At s equal to sa the layer is at full brightness and the ratio below would divide by zero.
      // A black backdrop then stays black in the overlap, and any other backdrop becomes full
      // there. Otherwise an opaque 0.5 over 0.2 gives 0.2 / 0.5 = 0.4.
      if (std::fabs(s - sa) < kEps && std::fabs(b) < kEps) return s * (1.0f - ba);
      if (std::fabs(s - sa) < kEps) return f + outside;
      float ratio = 1.0f;
      if (ba > kEps && std::fabs(sa - s) > kEps) ratio = std::min((b / ba) * sa / (sa - s), 1.0f);
      return f * ratio + outside;
    }
    case Mode::burn: {
      // The mirror of dodge: a black layer would divide by zero, so a full backdrop stays full and
      // any other turns black in the overlap. Otherwise an opaque 0.5 over 0.8 gives 1 - 0.2 / 0.5
      // = 0.6.
      if (std::fabs(s) < kEps && std::fabs(b - ba) < kEps) return f + b * (1.0f - sa);
      if (std::fabs(s) < kEps) return b * (1.0f - sa);
      float ratio = 1.0f;
      if (ba > kEps) ratio = std::min((1.0f - b / ba) * sa / s, 1.0f);
      return f * (1.0f - ratio) + outside;
    }
    case Mode::soft_light: {
      // The backdrop colour with its alpha divided out; zero for a transparent backdrop, where the
      // division has no meaning.
      const float m = ba > kEps ? b / ba : 0.0f;
      if (2.0f * s <= sa) return b * (sa + (2.0f * s - sa) * (1.0f - m)) + outside;
      // Dark backdrops use the polynomial and the rest the square root. Both give 0.25 at m =
      // 0.25, so there is no step where the branches meet.
      if (4.0f * b <= ba) {
        return ba * (2.0f * s - sa) * (16.0f * m * m * m - 12.0f * m * m + 3.0f * m) + s - s * ba +
               b;
      }
      return ba * (2.0f * s - sa) * (std::sqrt(m) - m) + s - s * ba + b;
    }
  }
  return s + b * (1.0f - sa);
}

}  // namespace

// A missing name and an unknown one both give 0, the id of normal. The match is exact, so
// "Multiply" with a capital is unknown.
uint32_t blend_mode_id(std::optional<std::string_view> name) {
  if (!name) return 0;
  static constexpr std::pair<std::string_view, uint32_t> kModes[] = {
      {"multiply", 1},    {"screen", 2},      {"overlay", 3},    {"darken", 4}, {"lighten", 5},
      {"color_dodge", 6}, {"dodge", 6},       {"color_burn", 7}, {"burn", 7},   {"hard_light", 8},
      {"soft_light", 9},  {"difference", 10}, {"exclusion", 11}};
  for (const auto& [n, id] : kModes) {
    if (n.size() == name->size() && n == *name) return id;
  }
  return 0;
}

std::string_view blend_mode_name(uint32_t id) {
  // Indexed by id, so the order must follow the ids in blend_mode_id. Aliases come back in their
  // long form: "burn" has id 7, which reads "color_burn".
  static constexpr std::string_view kNames[] = {
      "normal",      "multiply",   "screen",     "overlay",    "darken",     "lighten",
      "color_dodge", "color_burn", "hard_light", "soft_light", "difference", "exclusion"};
  return id < 12 ? kNames[id] : kNames[0];
}

float sanitize_opacity(float opacity) {
  // std::clamp would let a NaN through, and it would then spread into every blended pixel.
  if (std::isnan(opacity)) return 1.0f;
  return std::clamp(opacity, 0.0f, 1.0f);
}

std::vector<uint8_t> blend_layer_pixels(std::span<const uint8_t> backdrop,
                                        std::span<const uint8_t> source, float opacity,
                                        std::string_view mode_name) {
  std::vector<uint8_t> out(backdrop.size());
  blend_layer_pixels_into(backdrop, source, opacity, mode_name, out);
  return out;
}

// Each pixel is premultiplied, blended channel by channel and divided by the combined alpha again.
// Opacity scales the source alpha alone, so at opacity 0 the backdrop shows through unchanged
// wherever it has any alpha.
void blend_layer_pixels_into(std::span<const uint8_t> backdrop, std::span<const uint8_t> source,
                             float opacity, std::string_view mode_name, std::span<uint8_t> out) {
  const Mode mode = mode_of(mode_name);
  opacity = sanitize_opacity(opacity);
  // Cut to the output's length so that neither the pixel loop nor the tail copy can write past it.
  backdrop = backdrop.first(std::min(backdrop.size(), out.size()));
  const size_t n = std::min(backdrop.size(), source.size()) / 4;
  for_pixel_blocks(n, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const uint8_t* B = &backdrop[i * 4];
      const uint8_t* S = &source[i * 4];
      uint8_t* o = &out[i * 4];
      const float sa = S[3] / 255.0f * opacity;
      const float ba = B[3] / 255.0f;
      // Combined coverage of both layers: two alphas of 0.5 give 0.75.
      const float a = clamp01(sa + ba - sa * ba);
      for (int c = 0; c < 3; ++c) {
        const float s = S[c] / 255.0f * sa;
        const float b = B[c] / 255.0f * ba;
        const float p = blend_channel(mode, s, b, sa, ba);
        // With no coverage there is no colour to recover, so the channels become 0 instead of a
        // division by zero.
        o[c] = a > kEps ? quantize(clamp01(p / a) * 255.0f) : 0;
      }
      o[3] = quantize(a * 255.0f);
    }
  });
  // Bytes past the last whole pixel of either input keep the backdrop's.
  for (size_t i = n * 4; i < backdrop.size(); ++i) out[i] = backdrop[i];
}

namespace {

// One pixel of the normal "over": c = layer alpha x opacity, d = base alpha,
// e = d (1 - c) + c; colour = round((base d (1 - c) + layer c) / e), alpha = round(e 255).
// The division is taken as one reciprocal a pixel, as the vector path does.
inline void normal_over_pixel(const uint8_t* B, const uint8_t* L, uint8_t* o, float k) {
  // The factor k is opacity / 255, so c lies between 0 and 1. A layer of 200 with alpha 128 over
  // an opaque 100 at full opacity gives c = 0.502, kb = 0.498 and e = 1, and a colour of 150.
  const float c = static_cast<float>(L[3]) * k;
  const float d = static_cast<float>(B[3]) * (1.0f / 255.0f);
  const float kb = d * (1.0f - c);
  const float e = kb + c;
  // When both pixels are transparent, e is 0 and the zero reciprocal makes all the colour bytes 0.
  const float inv = e > 0.0f ? 1.0f / e : 0.0f;
  for (int ch = 0; ch < 3; ++ch) {
    const float num = static_cast<float>(B[ch]) * kb + static_cast<float>(L[ch]) * c;
    o[ch] = quantize(num * inv);
  }
  o[3] = quantize(e * 255.0f);
}

// Four pixels at a time in SSE2 registers with the arithmetic of normal_over_pixel in the
// same order, so both paths give the same bytes.
void normal_over_run(const uint8_t* base, const uint8_t* layer, uint8_t* out, size_t count,
                     float opacity) {
  const float k = opacity * (1.0f / 255.0f);
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 kv = _mm_set1_ps(k);
  const __m128 inv255 = _mm_set1_ps(1.0f / 255.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 top = _mm_set1_ps(255.0f);
  // Selects the highest lane, which holds the alpha once a pixel is spread over four lanes.
  const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  const __m128i zi = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    // Each 32-bit lane is one pixel with alpha in its top byte, so a shift by 24 isolates it. The
    // loads are unaligned because a block can start at any pixel.
    const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i * 4));
    const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i * 4));
    // Per-pixel factors of the four pixels, one lane each.
    const __m128 c4 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(lb, 24)), kv);
    const __m128 d4 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(bb, 24)), inv255);
    const __m128 kb4 = _mm_mul_ps(d4, _mm_sub_ps(one, c4));
    const __m128 e4 = _mm_add_ps(kb4, c4);
    const __m128 covered = _mm_cmpgt_ps(e4, zero);
    // Uncovered lanes divide by 1 instead of 0 and are then masked to 0, the same result as the
    // scalar branch on e.
    const __m128 inv4 = _mm_and_ps(
        _mm_div_ps(one, _mm_or_ps(_mm_and_ps(covered, e4), _mm_andnot_ps(covered, one))), covered);
    const __m128 a4 = _mm_mul_ps(e4, top);
    // Bytes widen to 16 bits here and to 32 bits at the calls below; the low halves hold pixels 0
    // and 1, the high halves 2 and 3.
    const __m128i b16lo = _mm_unpacklo_epi8(bb, zi), b16hi = _mm_unpackhi_epi8(bb, zi);
    const __m128i l16lo = _mm_unpacklo_epi8(lb, zi), l16hi = _mm_unpackhi_epi8(lb, zi);
    auto pixel = [&](__m128i b32, __m128i l32, __m128 kb, __m128 c, __m128 inv, __m128 a) {
      const __m128 num =
          _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(b32), kb), _mm_mul_ps(_mm_cvtepi32_ps(l32), c));
      __m128 v = _mm_mul_ps(num, inv);
      // The alpha lane of the colour sum has no use, so e * 255 replaces it before the common
      // rounding.
      v = _mm_or_ps(_mm_andnot_ps(alpha_lane, v), _mm_and_ps(alpha_lane, a));
      // Adding a half and then truncating rounds as quantize does, and the limits keep the result
      // within 0 to 255.
      v = _mm_min_ps(_mm_max_ps(_mm_add_ps(v, half), zero), top);
      return _mm_cvttps_epi32(v);
    };
// Spreads one pixel's factor over all four lanes. It is a macro because the shuffle needs a
// compile-time constant.
#define QV_LANE(v, n) _mm_shuffle_ps(v, v, _MM_SHUFFLE(n, n, n, n))
    const __m128i r0 = pixel(_mm_unpacklo_epi16(b16lo, zi), _mm_unpacklo_epi16(l16lo, zi),
                             QV_LANE(kb4, 0), QV_LANE(c4, 0), QV_LANE(inv4, 0), QV_LANE(a4, 0));
    const __m128i r1 = pixel(_mm_unpackhi_epi16(b16lo, zi), _mm_unpackhi_epi16(l16lo, zi),
                             QV_LANE(kb4, 1), QV_LANE(c4, 1), QV_LANE(inv4, 1), QV_LANE(a4, 1));
    const __m128i r2 = pixel(_mm_unpacklo_epi16(b16hi, zi), _mm_unpacklo_epi16(l16hi, zi),
                             QV_LANE(kb4, 2), QV_LANE(c4, 2), QV_LANE(inv4, 2), QV_LANE(a4, 2));
    const __m128i r3 = pixel(_mm_unpackhi_epi16(b16hi, zi), _mm_unpackhi_epi16(l16hi, zi),
                             QV_LANE(kb4, 3), QV_LANE(c4, 3), QV_LANE(inv4, 3), QV_LANE(a4, 3));
#undef QV_LANE
    // The values already fit a byte, so the two saturating packs lose nothing, and their argument
    // order keeps the pixels in sequence.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4),
                     _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3)));
  }
#endif
  // Handles the last one to three pixels, or the whole run where SSE2 is not available.
  for (; i < count; ++i) normal_over_pixel(base + i * 4, layer + i * 4, out + i * 4, k);
}

}  // namespace

void composite_normal_over_into(std::span<const uint8_t> base, std::span<const uint8_t> layer,
                                float opacity, std::span<uint8_t> out) {
  opacity = sanitize_opacity(opacity);
  const size_t n = std::min({base.size(), layer.size(), out.size()}) / 4;
  for_pixel_blocks(n, [&](size_t first, size_t last) {
    normal_over_run(base.data() + first * 4, layer.data() + first * 4, out.data() + first * 4,
                    last - first, opacity);
  });
  // Where the layer is shorter than the base, the rest keeps the base; output bytes beyond the
  // base are not written.
  const size_t tail = std::min(base.size(), out.size());
  for (size_t i = n * 4; i < tail; ++i) out[i] = base[i];
}

std::vector<uint8_t> composite_normal_over(std::span<const uint8_t> base,
                                           std::span<const uint8_t> layer, float opacity) {
  std::vector<uint8_t> out(base.size());
  composite_normal_over_into(base, layer, opacity, out);
  return out;
}

// Out-of-range values are clamped first, so 1.5 counts as full. A NaN counts as not full, which
// only rules out the caller's shortcut; apply_channel_opacity then treats it as 1.
bool channel_opacity_is_full(const ChannelOpacity& c) {
  for (float v : {c.red, c.green, c.blue, c.alpha}) {
    if (std::isnan(v)) return false;
    if (!(std::fabs(std::clamp(v, 0.0f, 1.0f) - 1.0f) < 1e-6f)) return false;
  }
  return true;
}

// Works in place on a finished composite, moving each channel from the base towards the result:
// base 100, result 200 and opacity 0.25 give 125. Both spans must describe the same pixel grid, as
// they are matched by index.
void apply_channel_opacity(std::span<const uint8_t> base, std::span<uint8_t> result,
                           const ChannelOpacity& c) {
  float m[4] = {c.red, c.green, c.blue, c.alpha};
  bool mix[4];
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    // A NaN channel cannot be mixed by: it leaves that channel as composited.
    m[k] = std::isnan(m[k]) ? 1.0f : std::clamp(m[k], 0.0f, 1.0f);
    // Channels at full opacity are skipped, so their bytes stay exactly as composited.
    mix[k] = !(std::fabs(m[k] - 1.0f) < 1e-6f);
    any = any || mix[k];
  }
  if (!any) return;
  const size_t n = std::min(base.size(), result.size()) / 4;
  for_pixel_blocks(n, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      for (int k = 0; k < 4; ++k) {
        if (!mix[k]) continue;
        const float b = base[i * 4 + k];
        const float r = result[i * 4 + k];
        const float v = (r - b) * m[k] + b;
        result[i * 4 + k] = quantize(v);
      }
    }
  });
}

namespace {

// One output sample of a separable pass: the source index of its first tap and the
// normalised weights from there on.
struct LanczosTap {
  // Index of the first source sample. The weights cover consecutive samples from here and never
  // reach past the last one, so the resize loops need no bounds check per tap.
  uint32_t first = 0;
  std::vector<float> w;
};

// Computes the weights for one axis. When shrinking, the kernel widens with the ratio so that no
// source sample is passed over: 8 to 4 gives a support of 6, while enlarging keeps 3. Both sizes
// must be non-zero; the resize returns early otherwise.
std::vector<LanczosTap> lanczos3_taps(uint32_t in, uint32_t outn) {
  std::vector<LanczosTap> taps(outn);
  const double scale = static_cast<double>(in) / outn;
  const double support = 3.0 * std::max(1.0, scale);
  const double fscale = std::max(1.0, scale);
  auto lanczos = [](double x) {
    x = std::fabs(x);
    // The formula would be 0 / 0 at the centre, where its limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  };
  // The weights of one output by source index, over the window of sources its taps reach
  // (edge taps clamp onto the first and last source).
  std::vector<double> acc;
  for (uint32_t o = 0; o < outn; ++o) {
    // Aligns pixel centres instead of corners: for 8 to 4, output 0 lies at 0.5, midway between
    // sources 0 and 1.
    const double center = (o + 0.5) * scale - 0.5;
    const int64_t lo = static_cast<int64_t>(std::floor(center - support));
    const int64_t hi = static_cast<int64_t>(std::ceil(center + support));
    const int64_t base = std::clamp<int64_t>(lo, 0, in - 1);
    acc.assign(static_cast<size_t>(std::clamp<int64_t>(hi, 0, in - 1) - base + 1), 0.0);
    int64_t mn = INT64_MAX, mx = -1;
    double sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const double w = lanczos((j - center) / fscale);
      if (w == 0.0) continue;
      // Taps beyond an edge add their weight to the edge sample. In the 8 to 4 case, output 0
      // scans from -6 to 7, and the weights of the negative indices all go to source 0.
      const int64_t src = std::clamp<int64_t>(j, 0, in - 1);
      acc[static_cast<size_t>(src - base)] += w;
      sum += w;
      mn = std::min(mn, src);
      mx = std::max(mx, src);
    }
    LanczosTap& t = taps[o];
    // Without usable weights the output takes the single source sample at its centre, which also
    // avoids dividing by a zero sum.
    if (mx < 0 || sum == 0.0) {
      t.first = std::min<uint32_t>(static_cast<uint32_t>(std::clamp<double>(center, 0, in - 1)),
                                   in - 1);
      t.w = {1.0f};
      continue;
    }
    t.first = static_cast<uint32_t>(mn);
    for (int64_t j = mn; j <= mx; ++j) {
      // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value.
      t.w.push_back(static_cast<float>(acc[static_cast<size_t>(j - base)] / sum));
    }
  }
  return taps;
}

// Both passes run over whole pixels in the fixed blocks of `for_pixel_blocks`; every output
// value is the same sum in the same order whatever the block it falls in, so the result does
// not depend on the number of threads.
template <int C>
std::vector<uint8_t> resize_lanczos3_channels(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, uint32_t new_width,
                                              uint32_t new_height) {
  // Zero-filled because an empty source returns it as it is, at the size asked for.
  std::vector<uint8_t> out(size_t{new_width} * new_height * C, 0);
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return out;
  // The filter is separable: the first pass resizes the rows into mid, new_width wide and still
  // the old height, and the second combines those rows vertically. The source must hold width *
  // height * C bytes.
  const auto tx = lanczos3_taps(width, new_width);
  const auto ty = lanczos3_taps(height, new_height);
  // Every value of the intermediate is written by the first pass: no fill beforehand.
  const auto mid = std::make_unique_for_overwrite<float[]>(size_t{new_width} * height * C);
  for_pixel_blocks(size_t{new_width} * height, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const size_t x = i % new_width, y = i / new_width;
      float acc[C] = {};
      const LanczosTap& t = tx[x];
      for (size_t k = 0; k < t.w.size(); ++k) {
        const uint8_t* p = &pixels[(y * width + t.first + k) * C];
        for (int c = 0; c < C; ++c) acc[c] += p[c] * t.w[k];
      }
      std::memcpy(&mid[i * C], acc, sizeof acc);
    }
  });
  for_pixel_blocks(size_t{new_width} * new_height, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const size_t x = i % new_width, y = i / new_width;
      const LanczosTap& t = ty[y];
      float acc[C] = {};
      for (size_t k = 0; k < t.w.size(); ++k) {
        const float* p = &mid[((t.first + k) * new_width + x) * C];
        for (int c = 0; c < C; ++c) acc[c] += p[c] * t.w[k];
      }
      // Negative weights can push a sum below 0 or above 255. The intermediate keeps such values
      // as floats, and they are limited only here.
      for (int c = 0; c < C; ++c) out[i * C + c] = quantize(acc[c]);
    }
  });
  return out;
}

}  // namespace

std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height) {
  return resize_lanczos3_channels<4>(pixels, width, height, new_width, new_height);
}

std::vector<uint8_t> resize_lanczos3_gray(std::span<const uint8_t> pixels, uint32_t width,
                                          uint32_t height, uint32_t new_width,
                                          uint32_t new_height) {
  return resize_lanczos3_channels<1>(pixels, width, height, new_width, new_height);
}

std::expected<std::vector<uint8_t>, std::string> composite_layer_bytes(
    std::span<const uint8_t> base, uint32_t base_width, uint32_t base_height,
    std::span<const uint8_t> layer, uint32_t layer_width, uint32_t layer_height,
    std::optional<std::string_view> blend_mode, float opacity, bool partial_coverage,
    const std::optional<ChannelOpacity>& channel_opacity) {
  std::vector<uint8_t> out;
  auto done =
      composite_layer_bytes_into(base, base_width, base_height, layer, layer_width, layer_height,
                                 blend_mode, opacity, partial_coverage, channel_opacity, out);
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// On success the composite is in result; on error result is untouched. Fitting can reallocate it,
// so base and layer must not be views into it.
std::expected<void, std::string> composite_layer_bytes_into(
    std::span<const uint8_t> base, uint32_t base_width, uint32_t base_height,
    std::span<const uint8_t> layer, uint32_t layer_width, uint32_t layer_height,
    std::optional<std::string_view> blend_mode, float opacity, bool partial_coverage,
    const std::optional<ChannelOpacity>& channel_opacity, std::vector<uint8_t>& result) {
  opacity = sanitize_opacity(opacity);
  const bool normal = !blend_mode || *blend_mode == "normal";
  const bool sizes_differ = base_width != layer_width || base_height != layer_height;
  const bool channels_full = !channel_opacity || channel_opacity_is_full(*channel_opacity);
  // `result` keeps its buffer when it already has the size asked for.
  auto fit = [&result](size_t n) {
    if (result.size() != n) result.resize(n);
  };
  // The layer replaces the base outright here, so the base is neither read nor resampled and its
  // byte count does not matter.
  if (sizes_differ && channels_full && !partial_coverage && opacity >= 1.0f && normal) {
    fit(layer.size());
    std::copy(layer.begin(), layer.end(), result.begin());
    return {};
  }
  std::vector<uint8_t> resampled;
  std::span<const uint8_t> b = base;
  if (sizes_differ) {
    // Two 32-bit sizes times 4 can exceed 64 bits, and a wrapped product would pass the length
    // check below.
    const unsigned __int128 need = static_cast<unsigned __int128>(base_width) * base_height * 4;
    if (need > base.size()) {
      return std::unexpected(std::string("Composite: failed to read base image data"));
    }
    resampled = resize_lanczos3(base.first(static_cast<size_t>(need)), base_width, base_height,
                                layer_width, layer_height);
    // From here b views resampled, which is declared outside the block so that it lives until the
    // last use.
    b = resampled;
  }
  // An unknown mode name takes this branch as well, and mode_of turns it into normal there.
  if (blend_mode && *blend_mode != "normal") {
    fit(b.size());
    blend_layer_pixels_into(b, layer, opacity, *blend_mode, result);
  } else if (opacity < 1.0f) {
    fit(b.size());
    composite_normal_over_into(b, layer, opacity, result);
  } else if (partial_coverage) {
    fit(b.size());
    composite_normal_over_into(b, layer, 1.0f, result);
  } else {
    // Normal mode at full opacity with no partial coverage: the layer's bytes are taken as they
    // are, alpha included.
    fit(layer.size());
    std::copy(layer.begin(), layer.end(), result.begin());
  }
  // Mixes with b, not base, since only b has the layer's dimensions after a resample.
  if (channel_opacity) apply_channel_opacity(b, result, *channel_opacity);
  return {};
}

std::expected<void, std::string> apply_masked_matte(std::span<const uint8_t> base,
                                                    uint32_t base_width, uint32_t base_height,
                                                    std::span<uint8_t> result,
                                                    uint32_t result_width, uint32_t result_height,
                                                    std::span<const uint8_t> mask) {
  if (result_width != base_width || result_height != base_height) {
    return std::unexpected(
        fmt::format("Masked Matte effect dimensions {}x{} do not match input {}x{}", result_width,
                    result_height, base_width, base_height));
  }
  const uint64_t n = uint64_t{base_width} * base_height;
  // Checked before the first n * 4, which would otherwise wrap in 64 bits.
  if (n > (uint64_t{1} << 62) - 1)
    return std::unexpected(std::string("Masked Matte byte count overflow"));
  if (base.size() < n * 4 || result.size() < n * 4) {
    return std::unexpected(
        fmt::format("Masked Matte byte count mismatch: base={}, result={}, expected={}",
                    base.size(), result.size(), n * 4));
  }
  // A longer mask is accepted and its extra bytes are ignored.
  if (mask.size() < n) {
    return std::unexpected(fmt::format("Masked Matte mask byte count {} is smaller than {}x{}",
                                       mask.size(), result_width, result_height));
  }
  for_pixel_blocks(static_cast<size_t>(n), [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const uint32_t m = mask[i];
      for (int c = 0; c < 4; ++c) {
        // Mask 255 keeps the result and 0 restores the base, for alpha as well as colour; adding
        // 127 rounds to nearest. Base 100, result 200 and mask 64 give 32027 / 255 = 125.
        const uint32_t v = (base[i * 4 + c] * (255 - m) + result[i * 4 + c] * m + 127) / 255;
        result[i * 4 + c] = static_cast<uint8_t>(std::min<uint32_t>(255, v));
      }
    }
  });
  return {};
}

std::expected<MaskBuffer, std::string> mask_from_bytes(uint32_t width, uint32_t height,
                                                       std::vector<uint8_t> bytes) {
  // The count must match exactly, unlike the span checks in this file that accept longer buffers.
  // The product is taken in 64 bits, so large sizes cannot wrap into a match.
  if (bytes.size() != uint64_t{width} * height) {
    return std::unexpected(
        fmt::format("Mask byte count {} does not match {}x{}", bytes.size(), width, height));
  }
  return MaskBuffer{width, height, std::move(bytes)};
}

std::expected<TaggedMask, std::string> layer_mask_from_bytes(uint32_t width, uint32_t height,
                                                             std::vector<uint8_t> bytes,
                                                             uint8_t code) {
  auto mask = mask_from_bytes(width, height, std::move(bytes));
  if (!mask) return std::unexpected(std::move(mask.error()));
  return TaggedMask{std::move(*mask), code};
}

// Changes the alpha byte alone; the colours are not premultiplied and so need no scaling.
std::expected<void, std::string> multiply_alpha_by_mask(std::span<uint8_t> pixels, uint32_t width,
                                                        uint32_t height,
                                                        std::span<const uint8_t> mask) {
  const uint64_t n = uint64_t{width} * height;
  if (n >= (uint64_t{1} << 62)) return std::unexpected(std::string("Image byte count overflow"));
  if (pixels.size() < n * 4) return std::unexpected(std::string("Image buffer too small"));
  if (mask.size() < n) {
    return std::unexpected(
        fmt::format("Alpha mask byte count {} is smaller than {}x{}", mask.size(), width, height));
  }
  for_pixel_blocks(static_cast<size_t>(n), [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const uint32_t a = pixels[i * 4 + 3];
      // Multiplying by 32897 and shifting by 23 divides by 255 exactly for sums up to 65152, the
      // largest possible here, and the product fits 32 bits. Alpha 200 with mask 128 gives 25727 /
      // 255 = 100, and mask 255 leaves the alpha unchanged.
      pixels[i * 4 + 3] = static_cast<uint8_t>(((a * mask[i] + 127) * 32897u) >> 23);
    }
  });
  return {};
}

}  // namespace quorvane::pixel
