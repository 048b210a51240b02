/*
 * Shifts the pixels of a frame by offsets read from a scalar map, taken from the frame itself,
 * generated fields or an uploaded image, and can light the result as glass. Both arms parse the
 * parameters, scale pixel lengths to the render scale and then resolve them into one bounded
 * record that the samplers and the GPU block rely on. The CPU-visible arm tries the GPU and falls
 * back to the row kernel; the resident arm records a GPU pass or answers that it is not resident.
 */
#include "effects/texture_displacement/texture_displacement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "effects/distortion/warp_resident.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::effects {

namespace {

constexpr float kTwoPi = 6.2831855f;

// A name's position in its list is the code the switches in this file test, so reordering a list
// changes what a name means. Matching is exact, letter case included.
template <size_t N>
std::optional<uint8_t> code_of(const std::string& name, const std::array<const char*, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// The whole cell below v, held well inside the range of int64_t so that a neighbour one cell
// away is still a number: NaN counts as cell 0, a coordinate past any field as its last cell.
int64_t cell_of(float v) {
  constexpr float kFarCell = 4611686018427387904.0f;  // 2^62
  const float f = std::floor(v);
  if (std::isnan(f)) return 0;
  return static_cast<int64_t>(std::clamp(f, -kFarCell, kFarCell));
}

// Narrowing to 32 bits wraps a negative cell (-1 becomes 4294967295). The range includes 1, since
// the largest hashes round up to 2^32 when converted to float.
float hash01(int64_t x, int64_t y, uint32_t seed) {
  return static_cast<float>(hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed)) /
         4294967296.0f;
}

float perlin2(float px, float py, uint32_t seed) {
  const float xf0 = std::floor(px), yf0 = std::floor(py);
  const int64_t xi = cell_of(px), yi = cell_of(py);
  const float xf = px - xf0, yf = py - yf0;
  auto grad = [&](int64_t cx, int64_t cy, float dx, float dy) {
    // Two hash bits choose one of four diagonal gradients. They depend on the corner's own cell,
    // so neighbouring cells agree on a shared corner and the field has no seams.
    switch (hash3(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed) & 3u) {
      case 0: return dx + dy;
      case 1: return -dx + dy;
      case 2: return dx - dy;
      default: return -dx - dy;
    }
  };
  // This curve has zero slope and curvature at 0 and 1, so differences of the map, which become
  // offsets, show no crease along cell lines.
  auto fade = [](float t) { return t * t * t * (t * (6 * t - 15) + 10); };
  const float a = grad(xi, yi, xf, yf), b = grad(xi + 1, yi, xf - 1, yf);
  const float c = grad(xi, yi + 1, xf, yf - 1), d = grad(xi + 1, yi + 1, xf - 1, yf - 1);
  const float u = fade(xf), v = fade(yf);
  const float ac = a + (c - a) * v, bd = b + (d - b) * v;
  return std::clamp(1.4142135f * (ac + (bd - ac) * u), -1.0f, 1.0f);
}

// Four octaves with amplitudes 1, 0.5, 0.25 and 0.125 sum to 1.875, hence the divisor that brings
// the result back to -1..1.
float fbm01(float px, float py, uint32_t seed) {
  float sum = 0, amp = 1, freq = 1;
  for (uint32_t i = 0; i < 4; ++i) {
    sum += perlin2(px * freq, py * freq, seed + 131071u * i) * amp;
    amp *= 0.5f, freq *= 2;
  }
  return std::clamp(sum / 1.875f * 0.5f + 0.5f, 0.0f, 1.0f);
}

// Unlike fbm01 it has five octaves (amplitudes sum to 1.9375) and turns and shifts the point after
// each one, so the lattice lines of the octaves do not coincide.
float form_fbm01(float px, float py, uint32_t seed) {
  float sum = 0, amp = 1, freq = 1, rx = px, ry = py;
  const float c = std::cos(0.75f), s = std::sin(0.75f);
  for (uint32_t i = 0; i < 5; ++i) {
    sum += perlin2(rx * freq, ry * freq, seed + 131071u * i) * amp;
    amp *= 0.5f, freq *= 2;
    const float nx = rx * c - ry * s + 17.31f, ny = rx * s + ry * c - 9.17f;
    rx = nx, ry = ny;
  }
  return std::clamp(sum / 1.9375f * 0.5f + 0.5f, 0.0f, 1.0f);
}

// Needs `b` different from `a`. The callers keep this: the drops pass fixed bounds, and the
// resolver holds the crack width to at least 0.01.
float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Codes follow the resolver's channel list. Luminance uses the Rec. 709 weights on the stored
// bytes without linearizing them; the weights sum to 1, so white gives 1.
float channel_value(const uint8_t* p, uint8_t channel) {
  switch (channel) {
    case 1: return p[0] / 255.0f;
    case 2: return p[1] / 255.0f;
    case 3: return p[2] / 255.0f;
    case 4: return p[3] / 255.0f;
    default: return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
  }
}

struct Vec {
  float x, y;
};

// Maps a pixel to noise space: divide by the feature size (held to at least 1), rotate, then drift
// on a circle of radius flow_depth. Flow 0 adds (depth, 0) and 0.25 adds (0, depth); at 1 the
// drift is back at its start, so an animated flow loops.
Vec form_coords(int64_t x, int64_t y, const ResolvedTextureDisplacement& r) {
  const float qx = static_cast<float>(x) / r.proc_scale, qy = static_cast<float>(y) / r.proc_scale;
  const float c = std::cos(r.form_rotation), s = std::sin(r.form_rotation);
  return {qx * c - qy * s + r.flow_depth * std::cos(kTwoPi * r.flow) + r.form_shift,
          qx * s + qy * c + r.flow_depth * std::sin(kTwoPi * r.flow)};
}

float form_value(int64_t x, int64_t y, const ResolvedTextureDisplacement& r) {
  Vec p = form_coords(x, y, r);
  // Not a number counts as no step (the resolver holds every other liquidity to 0..12).
  const int steps = r.liquidity >= 0.5f ? static_cast<int>(std::round(std::min(r.liquidity, 12.0f)))
                                        : 0;
  // Each step moves the point at right angles to the gradient of a noise field with its own seed,
  // which swirls the pattern. The factor shrinks from 0.55 to 0.55 / 1.35 = 0.41 and on. A step
  // costs four five-octave noises, so 12 steps add 48 to one map read.
  for (int i = 0; i < steps; ++i) {
    const uint32_t s = r.seed + 911u * static_cast<uint32_t>(i + 1);
    const float gx = form_fbm01(p.x + 0.015f, p.y, s) - form_fbm01(p.x - 0.015f, p.y, s);
    const float gy = form_fbm01(p.x, p.y + 0.015f, s) - form_fbm01(p.x, p.y - 0.015f, s);
    const float k = 0.55f / (1 + 0.35f * static_cast<float>(i));
    p = {p.x + gy * k, p.y - gx * k};
  }
  float v = 0;
  // Cases follow the order of kForms, with the last name as the default. Where flow enters a sine
  // it counts as a whole turn, so the pattern stays continuous when flow wraps to 0.
  switch (r.form_type) {
    case 0: v = form_fbm01(p.x, p.y, r.seed); break;
    case 1: {
      const float a = form_fbm01(p.x, p.y, r.seed);
      const float b = form_fbm01(1.71f * p.x + 4.2f, 1.71f * p.y - 2.7f, r.seed + 1777u);
      v = (0.65f * a + 0.35f * b) * 1.1f;
      break;
    }
    case 2: v = std::sin(kTwoPi * (9 * form_fbm01(p.x, p.y, r.seed) + r.flow)) * 0.5f + 0.5f; break;
    case 3: {
      const float n = form_fbm01(0.7f * p.x, 1.65f * p.y, r.seed);
      const float wave = std::clamp(std::sin(2.5f * p.x + 7 * n + kTwoPi * r.flow) * 0.5f + 0.5f, 0.0f, 1.0f);
      v = 0.75f * wave + 0.25f * n;
      break;
    }
    default: {
      const float a = std::sin(3.2f * p.x + 4 * form_fbm01(p.x, p.y, r.seed));
      const float b = std::sin(3.7f * p.y + 4 * form_fbm01(p.x + 8.1f, p.y - 3.2f, r.seed + 41u));
      v = (a + b) * 0.25f + 0.5f;
      break;
    }
  }
  return std::clamp(v, 0.0f, 1.0f);
}

float fracture_value(int64_t x, int64_t y, const ResolvedTextureDisplacement& r) {
  const Vec p = form_coords(x, y, r);
  const int64_t cx = cell_of(p.x), cy = cell_of(p.y);
  float best = std::numeric_limits<float>::max(), second = best;
  int64_t bx = cx, by = cy;
  Vec site_best{0, 0};
  for (int64_t gy = cy - 1; gy <= cy + 1; ++gy) {
    for (int64_t gx = cx - 1; gx <= cx + 1; ++gx) {
      // A site lies at most 0.39 from its cell's middle on either axis, so it stays inside the
      // cell. The seed offset draws y separately from x.
      const Vec site{static_cast<float>(gx) + 0.5f + (hash01(gx, gy, r.seed) - 0.5f) * 0.78f,
                     static_cast<float>(gy) + 0.5f + (hash01(gx, gy, r.seed + 19491u) - 0.5f) * 0.78f};
      const float d2 = (p.x - site.x) * (p.x - site.x) + (p.y - site.y) * (p.y - site.y);
      if (d2 < best) {
        second = best, best = d2, bx = gx, by = gy, site_best = site;
      } else if (d2 < second) {
        second = d2;
      }
    }
  }
  // The gap between the two nearest distances is 0 on a border and grows inward, so the crack is 1
  // there and fades to 0 where the gap reaches crack_width.
  const float edge = std::sqrt(second) - std::sqrt(best);
  const float crack = 1 - smoothstep(0, r.crack_width, edge);
  const float dir = hash01(bx, by, r.seed + 73337u) * kTwoPi;
  // A plate's tilt direction and height bias (up to 0.07 either way) come from its cell, so its
  // pixels share them. Spread 0 removes the tilt, but a crack still adds 0.28 x 0.48 = 0.13.
  const float plane =
      ((p.x - site_best.x) * std::cos(dir) + (p.y - site_best.y) * std::sin(dir)) * 0.18f * r.spread;
  const float bias = (hash01(bx, by, r.seed + 211031u) - 0.5f) * 0.14f;
  return std::clamp(0.5f + plane + bias + crack * (0.28f + 0.72f * r.spread) * 0.48f, 0.0f, 1.0f);
}

// Drops rise from a flat 0.5, which means no offset in scalar mode and has no gradient, so bare
// areas stay still unless smoothing spreads a drop into them.
float drops_value(int64_t x, int64_t y, const ResolvedTextureDisplacement& r) {
  if (r.drop_density <= 0.001f) return 0.5f;
  // Denser drops also sit closer: at feature size 40, density 0.5 gives 2.45 - 0.625 = 1.825 and a
  // spacing of 73 pixels, while density 1 gives 48.
  const float spacing =
      std::max(r.proc_scale, 2.0f) * std::clamp(2.45f - 1.25f * r.drop_density, 1.15f, 2.45f);
  const float u = static_cast<float>(x) / spacing + r.flow_depth * std::cos(kTwoPi * r.flow) * 0.33f;
  const float v = static_cast<float>(y) / spacing + r.flow_depth * std::sin(kTwoPi * r.flow) * 0.33f;
  const int64_t cu = cell_of(u), cv = cell_of(v);
  float height = 0;
  // A drop reaches less than a third of a cell past its own (centre at most 0.82, half height at
  // most 0.42 x 1.18 = 0.50), so these nine cells hold the drops that can cover the point.
  for (int64_t gy = cv - 1; gy <= cv + 1; ++gy) {
    for (int64_t gx = cu - 1; gx <= cu + 1; ++gx) {
      if (hash01(gx, gy, r.seed) > r.drop_density) continue;
      const float ccx = static_cast<float>(gx) + 0.18f + 0.64f * hash01(gx, gy, r.seed + 12347u);
      const float ccy = static_cast<float>(gy) + 0.18f + 0.64f * hash01(gx, gy, r.seed + 98321u);
      const float rx = 0.26f + 0.16f * hash01(gx, gy, r.seed + 44771u);
      const float ry = rx * (0.76f + 0.42f * hash01(gx, gy, r.seed + 63019u));
      const float dx = (u - ccx) / std::max(rx, 0.05f), dy = (v - ccy) / std::max(ry, 0.05f);
      const float q2 = dx * dx + dy * dy;
      if (q2 >= 1) continue;
      const float q = std::sqrt(q2), dome = std::sqrt(1 - q2);
      // The rim is a ring that starts at 68 percent of the radius, peaks at 96 and ends at the
      // outline. Overlapping drops take the higher value, not the sum.
      const float rim = smoothstep(0.68f, 0.96f, q) * (1 - smoothstep(0.96f, 1.0f, q));
      height = std::max(height, dome * (0.82f + 0.18f * r.drop_density) + rim * r.fresnel * 0.7f);
    }
  }
  return std::clamp(0.5f + std::clamp(height, 0.0f, 1.25f) * 0.5f, 0.0f, 1.0f);
}

// Coordinates outside the frame read the nearest edge pixel, which gradients at the border need.
// The frame must have at least one pixel, or the bounds of the clamp would cross.
float self_value(std::span<const uint8_t> px, uint32_t w, uint32_t h, int64_t x, int64_t y,
                 uint8_t channel) {
  const int64_t cx = std::clamp<int64_t>(x, 0, int64_t{w} - 1), cy = std::clamp<int64_t>(y, 0, int64_t{h} - 1);
  return channel_value(&px[(static_cast<size_t>(cy) * w + static_cast<size_t>(cx)) * 4], channel);
}

// Stretches the map over the frame, corner pixel to corner pixel: with a frame 101 wide and a map
// 201 wide, x = 50 gives u = 0.5 and fx = 100. An empty map or one with the wrong byte count reads
// as a neutral 0.5.
float asset_value(const DisplacementMap& m, uint32_t w, uint32_t h, int64_t x, int64_t y,
                  uint8_t channel) {
  if (m.width < 1 || m.height < 1 || m.bytes.size() != uint64_t{m.width} * m.height * 4) return 0.5f;
  const float u = w < 2 ? 0.0f : static_cast<float>(std::clamp<int64_t>(x, 0, w - 1)) / static_cast<float>(w - 1);
  const float v = h < 2 ? 0.0f : static_cast<float>(std::clamp<int64_t>(y, 0, h - 1)) / static_cast<float>(h - 1);
  const float fx = u * static_cast<float>(m.width - 1), fy = v * static_cast<float>(m.height - 1);
  const auto x0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(fx)), 0, m.width - 1);
  const auto y0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(fy)), 0, m.height - 1);
  const int64_t x1 = std::min<int64_t>(x0 + 1, m.width - 1), y1 = std::min<int64_t>(y0 + 1, m.height - 1);
  const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
  auto at = [&](int64_t ix, int64_t iy) {
    return channel_value(&m.bytes[(static_cast<size_t>(iy) * m.width + static_cast<size_t>(ix)) * 4], channel);
  };
  const float top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
  const float bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
  return top * (1 - ty) + bottom * ty;
}

struct Rgba {
  float v[4];
};

Rgba sample_image(std::span<const uint8_t> px, uint32_t w, uint32_t h, float fx, float fy,
                  uint8_t boundary) {
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  // The test is negated so that a NaN coordinate, which fails the comparisons, also reads as
  // transparent.
  if (boundary == 2 && !(fx >= 0 && fy >= 0 && fx <= W - 1 && fy <= H - 1)) return {{0, 0, 0, 0}};
  float x0f = std::floor(fx), y0f = std::floor(fy);
  if (std::isnan(x0f)) x0f = 0;
  if (std::isnan(y0f)) y0f = 0;
  // 2147483520 is the largest float below 2^31. Holding the cell in this range keeps the integer
  // casts defined and leaves room for the neighbour at + 1.
  x0f = std::clamp(x0f, -2147483648.0f, 2147483520.0f);
  y0f = std::clamp(y0f, -2147483648.0f, 2147483520.0f);
  // The fraction past the (clamped) cell: 0 for NaN, at most 1 for a coordinate beyond the
  // clamp (an infinite one among them), so the bilinear weights stay in 0..1.
  const auto fraction = [](float f, float f0) {
    const float d = f - f0;
    return d > 0.0f ? std::min(d, 1.0f) : 0.0f;
  };
  const float dx = fraction(fx, x0f), dy = fraction(fy, y0f);
  const auto x0 = static_cast<int64_t>(x0f), y0 = static_cast<int64_t>(y0f);
  auto fix = [&](int64_t c, uint32_t n) {
    if (boundary == 1) {
      // C++ gives the remainder the sign of the dividend, so a negative one needs the size added:
      // in 100 columns, -1 leaves -1 and becomes 99.
      const int64_t m = c % int64_t{n};
      return m < 0 ? m + n : m;
    }
    return std::clamp<int64_t>(c, 0, int64_t{n} - 1);
  };
  const uint8_t* p00 = &px[(static_cast<size_t>(fix(y0, h)) * w + static_cast<size_t>(fix(x0, w))) * 4];
  const uint8_t* p10 = &px[(static_cast<size_t>(fix(y0, h)) * w + static_cast<size_t>(fix(x0 + 1, w))) * 4];
  const uint8_t* p01 = &px[(static_cast<size_t>(fix(y0 + 1, h)) * w + static_cast<size_t>(fix(x0, w))) * 4];
  const uint8_t* p11 = &px[(static_cast<size_t>(fix(y0 + 1, h)) * w + static_cast<size_t>(fix(x0 + 1, w))) * 4];
  Rgba out;
  for (int c = 0; c < 4; ++c) {
    const float top = p00[c] * (1 - dx) + p10[c] * dx, bottom = p01[c] * (1 - dx) + p11[c] * dx;
    out.v[c] = top * (1 - dy) + bottom * dy;
  }
  return out;
}

// A five-tap cross at distance `blur`. The weights 0.42 + 4 x 0.145 sum to 1, so brightness is
// kept; a radius up to 0.05 takes the single sample and saves four reads.
Rgba blurred_sample(std::span<const uint8_t> px, uint32_t w, uint32_t h, float fx, float fy,
                    uint8_t boundary, float blur) {
  if (blur <= 0.05f) return sample_image(px, w, h, fx, fy, boundary);
  const float r = std::min(blur, 10.0f);
  const Rgba c = sample_image(px, w, h, fx, fy, boundary);
  const Rgba taps[4] = {sample_image(px, w, h, fx + r, fy, boundary), sample_image(px, w, h, fx - r, fy, boundary),
                        sample_image(px, w, h, fx, fy + r, boundary), sample_image(px, w, h, fx, fy - r, boundary)};
  Rgba out;
  for (int k = 0; k < 4; ++k) {
    out.v[k] = 0.42f * c.v[k];
    for (const Rgba& t : taps) out.v[k] += 0.145f * t.v[k];
  }
  return out;
}

uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

std::expected<uint8_t, std::string> parse_texture_displacement_form(const std::string& name) {
  static constexpr std::array<const char*, 5> kForms{"fbm", "curl", "contours", "ribbons", "soap"};
  const auto form = code_of(name, kForms);
  if (!form) return std::unexpected("Unknown texture displacement FORM type: " + name);
  return *form;
}

// Names are tested before numbers, and the first unknown one is the error reported. The form name
// is checked whatever the map source is, so a bad one fails even when no form is drawn.
std::expected<ResolvedTextureDisplacement, std::string> resolve_texture_displacement_params(
    const TextureDisplacementParameters& p, uint32_t width, uint32_t height) {
  static constexpr std::array<const char*, 6> kSources{"self", "procedural", "form", "asset", "fracture", "drops"};
  static constexpr std::array<const char*, 3> kModes{"scalar", "gradient", "curl"};
  static constexpr std::array<const char*, 3> kBoundaries{"clamp", "wrap", "transparent"};
  static constexpr std::array<const char*, 5> kChannels{"luminance", "red", "green", "blue", "alpha"};
  ResolvedTextureDisplacement r;
  const auto source = code_of(p.mapSource, kSources);
  if (!source) return std::unexpected("Unknown texture displacement map source: " + p.mapSource);
  const auto mode = code_of(p.displaceMode, kModes);
  if (!mode) return std::unexpected("Unknown texture displacement mode: " + p.displaceMode);
  const auto boundary = code_of(p.boundary, kBoundaries);
  if (!boundary) return std::unexpected("Unknown texture displacement boundary: " + p.boundary);
  const auto channel = code_of(p.channel, kChannels);
  if (!channel) return std::unexpected("Unknown texture displacement channel: " + p.channel);
  const auto form = parse_texture_displacement_form(p.formType);
  if (!form) return std::unexpected(std::move(form.error()));
  r.map_source = *source, r.mode = *mode, r.boundary = *boundary, r.channel = *channel;
  r.form_type = *form;
  // Any displacement of 1e30 pixels lands past every frame's edge, as a larger or infinite
  // one would; held there, offsets stay finite (an infinite one makes 0 x inf on the other
  // axis). An infinite angle has no direction: 0.
  r.strength = std::clamp(
      runtime::resolve_percent_length(p.strength, p.strengthUnit, width, height), -1e30f, 1e30f);
  r.angle = std::isfinite(p.angle) ? runtime::deg_to_rad(p.angle) : 0.0f;
  r.proc_scale = std::max(p.procScale, 1.0f);
  r.seed = p.procSeed;
  // Nor has an infinite form rotation or light angle, and an infinite shift has no place on
  // the noise: each counts as 0 (not a number, they blackened the frame).
  r.form_rotation = runtime::finite_deg_to_rad(p.formRotation);
  r.form_shift = std::isfinite(p.formShift) ? p.formShift : 0.0f;
  r.liquidity = std::clamp(p.liquidity, 0.0f, 12.0f);
  r.flow = std::isfinite(p.flow) ? p.flow - std::floor(p.flow) : 0.0f;
  // The fraction of 2.25 is 0.25 and that of -0.25 is 0.75, but a tiny negative flow such as -1e-9
  // rounds to exactly 1 in float and is folded back to 0.
  if (r.flow >= 1.0f) r.flow = 0.0f;
  // An endless drift (1e39 in a project) is held to the farthest one: times the zero sine of
  // the phase it was not a number, and the field with it.
  r.flow_depth = runtime::held_length_px(std::max(p.flowDepth, 0.0f));
  const float smooth =
      std::round(runtime::resolve_percent_length(std::max(p.smoothing, 0.0f), p.smoothingUnit, width, height));
  // After rounding, 0.4 turns smoothing off, 3.6 gives radius 4 and 12 is held to 8, which caps a
  // cost that grows with the square of the radius.
  r.smooth_radius = smooth >= 1 ? static_cast<int>(std::min(smooth, 8.0f)) : 0;
  r.roughness = runtime::clamp01(p.glassRoughness);
  r.dispersion = runtime::clamp01(p.glassDispersion);
  r.specular = runtime::clamp01(p.glassSpecular);
  r.fresnel = runtime::clamp01(p.glassFresnel);
  r.ambient = runtime::clamp01(p.glassAmbient);
  r.light_cos = std::cos(runtime::finite_deg_to_rad(p.glassLightAngle));
  r.light_sin = std::sin(runtime::finite_deg_to_rad(p.glassLightAngle));
  r.drop_density = runtime::clamp01(p.dropDensity);
  r.crack_width = std::clamp(p.fractureCrackWidth, 0.01f, 0.45f);
  r.spread = runtime::clamp01(p.fractureSpread);
  return r;
}

// The cases are the codes of kSources. Coordinates are signed because smoothing and gradients ask
// outside the frame: frame and asset reads clamp there, generated fields continue. An asset source
// without a map falls through to the frame's own channel.
float texture_displacement_map_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                   uint32_t height, int64_t x, int64_t y,
                                   const ResolvedTextureDisplacement& r,
                                   const std::optional<DisplacementMap>& map) {
  switch (r.map_source) {
    case 1: return fbm01(static_cast<float>(x) / r.proc_scale, static_cast<float>(y) / r.proc_scale, r.seed);
    case 2: return form_value(x, y, r);
    case 3:
      if (map) return asset_value(*map, width, height, x, y, r.channel);
      break;
    case 4: return fracture_value(x, y, r);
    case 5: return drops_value(x, y, r);
    default: break;
  }
  return self_value(pixels, width, height, x, y, r.channel);
}

// Renders one row. `out_row` must not overlap `pixels`, since an offset can sample far from the
// pixel being written. Rows share no state, so their order does not matter.
void texture_displacement_kernel(uint32_t y, std::span<uint8_t> out_row,
                                 std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height, const ResolvedTextureDisplacement& r,
                                 const std::optional<DisplacementMap>& map) {
  const int rs = r.smooth_radius;
  // The map value averaged over a square. Nothing is cached between pixels: radius 8 takes 17 x 17
  // = 289 map reads for one value and four times that for a gradient.
  auto m = [&](int64_t i, int64_t j) {
    if (rs == 0) return texture_displacement_map_cpu(pixels, width, height, i, j, r, map);
    float sum = 0;
    for (int v = -rs; v <= rs; ++v) {
      for (int u = -rs; u <= rs; ++u) sum += texture_displacement_map_cpu(pixels, width, height, i + u, j + v, r, map);
    }
    return sum / static_cast<float>((2 * rs + 1) * (2 * rs + 1));
  };
  const bool glass = r.glass();
  const auto iy = static_cast<int64_t>(y);
  for (uint32_t xu = 0; xu < width; ++xu) {
    const auto ix = static_cast<int64_t>(xu);
    const float fx = static_cast<float>(xu), fy = static_cast<float>(y);
    float ox = 0, oy = 0, gx = 0, gy = 0;
    // Glass needs the gradient in scalar mode too, because the surface normal is built from it.
    const bool need_gradient = r.mode != 0 || glass;
    if (need_gradient) {
      gx = m(ix + 1, iy) - m(ix - 1, iy);
      gy = m(ix, iy + 1) - m(ix, iy - 1);
    }
    if (r.mode == 0) {
      // A map value of 0.5 is the still point: 0.75 with strength 40 gives 0.25 x 2 x 40 = 20
      // pixels along the angle, and 0.25 gives 20 the other way.
      const float d = (m(ix, iy) - 0.5f) * 2 * r.strength;
      ox = d * std::cos(r.angle), oy = d * std::sin(r.angle);
    } else if (r.mode == 1) {
      // The difference spans two pixels and is not halved: 0.6 on the right and 0.4 on the left
      // with strength 40 give 0.2 x 40 = 8 pixels.
      ox = gx * r.strength, oy = gy * r.strength;
    } else {
      // Curl mode samples along lines of equal height. The length follows the square root of the
      // slope, so gentle slopes still show: gx = 0.04, gy = 0 and strength 40 give amp 0.2 and oy
      // = -8. The floor prevents 0 / 0 on flat ground, where the offset is 0.
      const float len = std::max(std::sqrt(gx * gx + gy * gy), 0.0001f);
      const float amp = std::sqrt(std::min(len, 1.0f));
      ox = gy / len * r.strength * amp, oy = -gx / len * r.strength * amp;
    }
    uint8_t* out = &out_row[static_cast<size_t>(xu) * 4];
    if (!glass) {
      const Rgba s = sample_image(pixels, width, height, fx + ox, fy + oy, r.boundary);
      for (int c = 0; c < 4; ++c) out[c] = to_byte(s.v[c]);
      continue;
    }
    // Red bends more than green and blue less: at dispersion 1 the factors are 1.24, 1 and 0.76.
    // The split scales the offset, so a pixel that does not move gets no colour fringe.
    const float split = 0.24f * r.dispersion, blur = 4 * r.roughness;
    const Rgba R = blurred_sample(pixels, width, height, fx + ox * (1 + split), fy + oy * (1 + split), r.boundary, blur);
    const Rgba G = blurred_sample(pixels, width, height, fx + ox, fy + oy, r.boundary, blur);
    const Rgba B = blurred_sample(pixels, width, height, fx + ox * (1 - split), fy + oy * (1 - split), r.boundary, blur);
    // Relief follows the strength: 48 pixels give factor 1, and 192 or more give 4. Zero or
    // negative strength gives 0 and so a flat normal.
    const float ns = std::clamp(r.strength / 48, 0.0f, 4.0f);
    auto normalize3 = [](float& a, float& b, float& c) {
      const float l = std::max(std::sqrt(a * a + b * b + c * c), 0.000001f);
      a /= l, b /= l, c /= l;
    };
    float nx = -gx * ns, ny = -gy * ns, nz = 1;
    normalize3(nx, ny, nz);
    float lx = r.light_cos, ly = r.light_sin, lz = 0.62f;
    normalize3(lx, ly, lz);
    const float diffuse = std::max(nx * lx + ny * ly + nz * lz, 0.0f);
    float hx = lx, hy = ly, hz = lz + 1;
    normalize3(hx, hy, hz);
    const float shine =
        std::pow(std::max(nx * hx + ny * hy + nz * hz, 0.0f), 18 + 72 * (1 - r.roughness)) * r.specular;
    const float fres = std::pow(1 - std::max(nz, 0.0f), 2.2f) * r.fresnel;
    // An ambient of 0 counts as 1, which makes the shade 1 whatever the light. Otherwise it is the
    // floor: 0.4 with diffuse 0.5 gives 0.4 + 0.6 x 0.5 = 0.7.
    const float a = r.ambient > 0 ? r.ambient : 1.0f;
    const float shade = std::clamp(a + (1 - a) * diffuse, 0.0f, 1.12f);
    const float highlight = std::clamp(0.65f * shine + 0.45f * fres, 0.0f, 0.46f);
    const float channels[3] = {R.v[0] * shade, G.v[1] * shade, B.v[2] * shade};
    // The highlight mixes towards white, so it cannot push a channel past 255: 100 at the cap of
    // 0.46 becomes 100 + 155 x 0.46 = 171.
    for (int c = 0; c < 3; ++c) out[c] = to_byte(channels[c] + (255 - channels[c]) * highlight);
    out[3] = to_byte(std::clamp((R.v[3] + G.v[3] + B.v[3]) / 3, 0.0f, 255.0f));
  }
}

runtime::PerPixelParams pack_texture_displacement_kernel_params(
    const ResolvedTextureDisplacement& r, uint32_t width, uint32_t height) {
  runtime::PerPixelParams p = runtime::make_per_pixel_params(10, width, height);
  p.params_a = {r.strength, r.angle, static_cast<float>(r.map_source), static_cast<float>(r.mode)};
  p.params_b = {static_cast<float>(r.boundary), static_cast<float>(r.channel), r.proc_scale,
                runtime::seed_bits(r.seed)};
  // Two slots of params_c change meaning with the source: fracture stores crack width and spread,
  // drops put their density in the third slot, and the rest store form type and liquidity. The
  // source code in params_a tells which applies.
  const bool fracture = r.map_source == 4;
  p.params_c = {static_cast<float>(r.smooth_radius),
                fracture ? r.crack_width : static_cast<float>(r.form_type),
                fracture ? r.spread : r.map_source == 5 ? r.drop_density : r.liquidity, r.flow};
  p.params_d = {r.flow_depth * std::cos(kTwoPi * r.flow), r.flow_depth * std::sin(kTwoPi * r.flow),
                r.form_rotation, r.form_shift};
  p.params_e = {r.dispersion, r.roughness, r.specular, r.fresnel};
  p.params_f = {r.ambient, r.light_cos, r.light_sin, r.glass() ? 1.0f : 0.0f};
  return p;
}

runtime::PerPixelParams texture_displacement_asset_params(const ResolvedTextureDisplacement& r,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t map_width, uint32_t map_height) {
  runtime::PerPixelParams p = pack_texture_displacement_kernel_params(r, width, height);
  p.params_g = {static_cast<float>(map_width), static_cast<float>(map_height), 0, 0};
  return p;
}

// Buffer size is checked first, then the parameters, then the empty frame, so an unknown name is
// an error even for a frame of no pixels.
std::expected<std::vector<uint8_t>, std::string> apply_texture_displacement(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TextureDisplacementParameters& p, const std::optional<DisplacementMap>& map) {
  if (auto ok = runtime::check_frame_size("TextureDisplacement", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto r = resolve_texture_displacement_params(p, width, height);
  if (!r) return std::unexpected(std::move(r.error()));
  // This must come before the row kernel, whose edge clamps need at least one pixel in each
  // direction.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  runtime::PerPixelParams block = pack_texture_displacement_kernel_params(*r, width, height);
  const auto block_bytes = std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block));
  // Without an uploaded map the asset source reads the frame's own channel, as the generated
  // program does for it.
  if (r->map_source != 3 || !map) {
    // A GPU failure is not returned: control falls through to the CPU rows at the end, which use
    // the same resolved record.
    if (auto gpu = gpu::run_texture_displacement_kernel(block_bytes, pixels, width, height)) {
      return std::move(*gpu);
    }
  } else {
    // `block_bytes` views this same variable, so assigning to `block` is enough to send the asset
    // version.
    block = texture_displacement_asset_params(*r, width, height, map->width, map->height);
    if (auto gpu = gpu::run_texture_displacement_asset(block_bytes, pixels, width, height, map->bytes,
                                                       map->width, map->height)) {
      return std::move(*gpu);
    }
  }
  return runtime::run_cpu_rows(width, height, [&](uint32_t row, std::span<uint8_t> out) {
    texture_displacement_kernel(row, out, pixels, width, height, *r, map);
  });
}

// Having no map is not an error, because the effect then reads the frame itself. The source is
// compared as text since this works on the parameters before they are resolved.
std::optional<UploadedDisplacementMap> resolve_displacement_map(
    const TextureDisplacementParameters& p, const AppHandle* app) {
  if (p.mapSource != "asset" || !p.assetId || p.assetId->empty() || app == nullptr) {
    return std::nullopt;
  }
  auto image = app->decoded_asset_image(*p.assetId);
  if (!image) return std::nullopt;
  return UploadedDisplacementMap{std::move(image)};
}

namespace {

// The offset, the map's pre-blur and the generated field's feature size (always pixels)
// follow the render scale (effects/runtime/units.h).
void texture_displacement_lengths_at_render_scale(TextureDisplacementParameters& p,
                                                  float render_scale) {
  runtime::scale_pixel_length(p.strength, p.strengthUnit, render_scale);
  runtime::scale_pixel_length(p.smoothing, p.smoothingUnit, render_scale);
  p.procScale *= runtime::pixel_length_factor(render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_texture_displacement_arm(const CpuArmCall& call) {
  auto params = parse_texture_displacement_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::texture_displacement, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  // Scaling comes before resolving, so the resolver's limits (feature size at least 1, smoothing
  // radius at most 8) apply to the lengths this render uses.
  texture_displacement_lengths_at_render_scale(*params, request.render_scale);
  const auto uploaded = resolve_displacement_map(*params, request.app);
  auto out = apply_texture_displacement(
      request.pixels, request.width, request.height, *params,
      uploaded ? std::optional<DisplacementMap>(uploaded->view()) : std::nullopt);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

// Prepares the parameters as the CPU-visible arm does. Bad parameters come back as errors, while a
// missing buffer, context or pipeline on the asset path is the outcome "not resident".
ResidentResult run_texture_displacement_resident_arm(const ResidentArmCall& call) {
  auto params = parse_texture_displacement_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::texture_displacement, std::move(params.error())));
  }
  texture_displacement_lengths_at_render_scale(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  auto r = resolve_texture_displacement_params(*params, w, h);
  if (!r) return std::unexpected(std::move(r.error()));
  const auto uploaded = resolve_displacement_map(*params, call.request.app);
  if (r->map_source != 3 || !uploaded) {
    // Without an uploaded map the asset source reads the frame's own channel.
    return run_warp_block_resident(call, pack_texture_displacement_kernel_params(*r, w, h),
                                   WarpProgram::texture_displacement);
  }
  const DisplacementMap map = uploaded->view();
  const gpu::LayerBuffer* buffer = layer_buffer_of(ResidentFrame{w, h, nullptr, call.input_buffer});
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context || map.width == 0 ||
      map.height == 0 || map.bytes.size() != static_cast<size_t>(map.width) * map.height * 4) {
    return ResidentOutcome::not_resident();
  }
  auto pipeline = gpu::shared_texture_displacement_asset_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // A map beyond one storage binding would be refused with the bind group and leave a
  // transparent frame: the CPU-visible path takes the effect.
  if (!gpu::check_frame_binding(*call.gpu.context, "texture_displacement_asset", map.width,
                                map.height)) {
    return ResidentOutcome::not_resident();
  }
  const runtime::PerPixelParams block = texture_displacement_asset_params(*r, w, h, map.width, map.height);
  // The lambda captures by reference, so the block, pipeline and map must still be alive when the
  // pass is encoded.
  return record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::encode_texture_displacement_asset_pass(
        **pipeline, *call.gpu.context, encoder,
        std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)), w, h, *buffer, map.bytes);
  });
}

}  // namespace quorvane::effects
