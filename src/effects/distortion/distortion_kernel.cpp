/*
 * Warps an RGBA frame backwards: for each output pixel the chosen mode works out where in the
 * source red, green and blue are read, so every output pixel gets a value and no holes appear.
 * Parameters are first resolved into pixels, radians and bounded factors, and the mode functions
 * rely on those bounds instead of checking again. The resolved record is then packed into a block
 * for the GPU warp pass, and when that pass gives no result the same record drives a row-by-row
 * CPU kernel. In the kernel a mode yields three positions and a highlight, the edge rule turns
 * each position into a byte offset or drops it, and the bytes read there are written out. Both
 * routes start from one resolved record, so a changed bound or unit affects both, while a changed
 * formula here affects the CPU route alone.
 */
#include "effects/distortion/distortion_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/warp/warp_pass.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

// Keeps the fraction of a turn: 2.25 gives 0.25 and -0.25 gives 0.75, because fmod keeps the sign
// and the negative remainder is lifted by 1. Infinity and NaN have no fraction and count as 0.
float turns(float v) {
  if (!std::isfinite(v)) return 0.0f;
  float r = std::fmod(v, 1.0f);
  if (r < 0.0f) r += 1.0f;
  return r;
}

float fract(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return v - std::floor(v);
}

// The floor on the width avoids a division by zero when both edges meet; the ramp then acts as a
// hard step at a. Callers lean on this when an upper edge is capped close to its lower one.
float smoothstep(float a, float b, float x) {
  float s = rt::clamp01((x - a) / std::max(b - a, 0.000001f));
  return s * s * (3.0f - 2.0f * s);
}

float mix(float a, float b, float t) {
  return a + (b - a) * t;
}

float length_px(float value, const std::string& unit, uint32_t w, uint32_t h) {
  return rt::resolve_percent_length(value, unit, w, h);
}

float round_clamp(float v, float lo, float hi) {
  return rt::clamp_range(std::round(v), lo, hi);
}

// Weight of a lens at t, the distance from its centre over its radius: 1 inside, fading to 0 at
// the rim over the outer `smooth` share. With smooth 0.4 the fade starts at 0.6, and t = 0.8 gives
// 0.5. A smooth of 0 returns 1 throughout, so the lens ends in a hard edge.
float lens_mask(float t, float smooth) {
  if (smooth <= 0.0001f) return 1.0f;
  float e = std::min(std::max(1.0f - smooth, 0.0f), 0.999f);
  float s = rt::clamp01((t - e) / std::max(std::fabs(1.0f - e), 0.000001f));
  return 1.0f - s * s * (3.0f - 2.0f * s);
}

// A source position in pixels, still fractional; Frame::tap cuts it down to a whole pixel.
struct Coord {
  float x = 0, y = 0;
};

// Where one output pixel reads each colour channel, plus the light laid over it. The unit of
// highlight depends on the mode: the prism gives a share of the way to white, the lenses give byte
// levels to add.
struct PixelMap {
  std::array<Coord, 3> c;  // red, green, blue
  float highlight = 0;
  void all(Coord p) { c = {p, p, p}; }
};

// All four shapes have period 2π and range -1 to 1, so amplitude means the same for each. The
// sawtooth starts at -1 for t = 0 and crosses 0 at π, unlike the sine and triangle, which start at
// 0.
float wave_eval(Waveform wf, float t) {
  switch (wf) {
    case Waveform::triangle:
      // 0.6366 is 2/π, which brings asin's range back to -1..1. The clamp keeps a rounded sine
      // just past 1 from turning asin into NaN.
      return 0.63661975f * std::asin(rt::clamp_range(std::sin(t), -1.0f, 1.0f));
    case Waveform::square:
      return std::sin(t) >= 0.0f ? 1.0f : -1.0f;
    case Waveform::sawtooth:
      return 2.0f * (t - kTwoPi * std::floor(t / kTwoPi)) / kTwoPi - 1.0f;
    case Waveform::sine:
      break;
  }
  return std::sin(t);
}

// The edge transform of modes 4 and up; false when a transparent edge drops the tap.
bool apply_edge(float& x, float& y, float w, float h, EdgeMode edge) {
  switch (edge) {
    case EdgeMode::clamp:
      x = rt::clamp_range(x, 0.0f, w - 1.0f);
      y = rt::clamp_range(y, 0.0f, h - 1.0f);
      return true;
    case EdgeMode::wrap: {
      // fmod keeps the sign of x, so a position left of the frame needs one width added: with w =
      // 4, -1 becomes 3.
      x = std::fmod(x, w);
      if (x < 0) x += std::fabs(w);
      y = std::fmod(y, h);
      if (y < 0) y += std::fabs(h);
      return true;
    }
    case EdgeMode::mirror: {
      // Reflects with the edge pixel shown twice: for s = 4, 3 stays 3, 4 gives 3 and -1 gives 0.
      // Between pixels the result can drop just below 0 (-0.5 stays -0.5), which the clamp in
      // Frame::tap brings back to 0.
      auto fold = [](float v, float s) {
        if (s <= 0) return 0.0f;
        float q = std::fmod(v, 2 * s);
        if (q < 0) q += 2 * s;
        return q < s ? q : 2 * s - q - 1;
      };
      x = fold(x, w);
      y = fold(y, h);
      return true;
    }
    case EdgeMode::transparent:
      break;
  }
  // The comparisons are written so that NaN fails them, which drops the tap instead of reading a
  // made-up pixel.
  return x >= 0 && x < w && y >= 0 && y < h;
}

// The source frame with its size kept both as integers, for offsets, and as floats, for the edge
// arithmetic.
struct Frame {
  std::span<const uint8_t> px;
  uint32_t w, h;
  float fw, fh;

  // Byte offset of the pixel a tap reads, or -1 when the tap is dropped.
  int64_t tap(Coord c, bool edges, EdgeMode edge) const {
    float x = c.x, y = c.y;
    // Without the edge transform a position outside the frame simply falls to the nearest border
    // pixel through the clamps below.
    if (edges && !apply_edge(x, y, fw, fh, edge)) return -1;
    x = x >= 0.0f ? std::min(x, fw - 1.0f) : 0.0f;  // NaN becomes 0
    y = y >= 0.0f ? std::min(y, fh - 1.0f) : 0.0f;
    // The casts truncate, so a tap reads one whole pixel without blending neighbours. The clamps
    // have already kept both values between 0 and the last index, and 64-bit arithmetic keeps
    // large frames from overflowing the offset.
    return (static_cast<int64_t>(y) * w + static_cast<int64_t>(x)) * 4;
  }
  // Brightness from 0 to 1 with the Rec. 709 weights, applied to the stored bytes as they are. A
  // tap dropped by a transparent edge counts as black, so nothing outside the frame feeds a smear.
  float luma_at(float x, float y, EdgeMode edge) const {
    int64_t o = tap({x, y}, true, edge);
    if (o < 0) return 0.0f;
    return (0.2126f * px[o] + 0.7152f * px[o + 1] + 0.0722f * px[o + 2]) / 255.0f;
  }
};

// Turns the offset (dx, dy) by beta radians and adds the centre: (10, 0) at a quarter turn lands
// 10 pixels below the centre. It is the reading position that turns, so the picture itself appears
// to turn the other way.
Coord rotate_about(float cx, float cy, float dx, float dy, float beta) {
  float c = std::cos(beta), s = std::sin(beta);
  return {cx + dx * c - dy * s, cy + dx * s + dy * c};
}

// Noise height and its slope along the two input axes.
struct GlassField {
  float h, gx, gy;
};

// The same noise as phoenix_fbm_signed, but with its exact slope worked out alongside, which saves
// extra noise samples for finite differences. Its hash, octave matrix and offsets repeat the ones
// there, so a change to one has to be made in the other to keep the two patterns alike.
GlassField glass_fbm_gradient(float px, float py) {
  float amp = 0.5f, sum_h = 0, sum_x = 0, sum_y = 0, norm = 0;
  // How the current octave's coordinates change with the original x (Xx, Xy) and the original y
  // (Yx, Yy). It starts as the identity, since the first octave uses the input directly.
  float Xx = 1, Xy = 0, Yx = 0, Yy = 1;
  for (int o = 0; o < 4; ++o) {
    float ix = std::floor(px), iy = std::floor(py);
    float ex = px - ix, ey = py - iy;
    float ux = ex * ex * (3 - 2 * ex), uy = ey * ey * (3 - 2 * ey);
    float dux = 6 * ex * (1 - ex), duy = 6 * ey * (1 - ey);
    float c00 = phoenix_hash21(ix, iy), c10 = phoenix_hash21(ix + 1, iy);
    float c01 = phoenix_hash21(ix, iy + 1), c11 = phoenix_hash21(ix + 1, iy + 1);
    float value = mix(mix(c00, c10, ux), mix(c01, c11, ux), uy);
    // Derivative of the bilinear blend inside the cell: the corner differences times the
    // derivative of the smoothing curve. It is 0 on cell borders, so slopes join without a crease.
    float qx = mix(c10 - c00, c11 - c01, uy) * dux;
    float qy = mix(c01 - c00, c11 - c10, ux) * duy;
    sum_h += (value * 2 - 1) * amp;
    // The chain rule carries the octave's slope back to the input axes; the factor 2 comes from
    // stretching the value from 0..1 to -1..1. Each octave is about twice as fine and half as
    // strong, so all four weigh about equally in the slope though not in the height.
    sum_x += 2 * (qx * Xx + qy * Xy) * amp;
    sum_y += 2 * (qx * Yx + qy * Yy) * amp;
    norm += amp;
    // Both new coordinates need the old px and py, hence the temporaries; assigning px first would
    // skew the second one. The same holds for the derivative terms below.
    float npx = 1.62f * px - 1.18f * py + 13.17f, npy = 1.18f * px + 1.62f * py - 7.31f;
    px = npx;
    py = npy;
    float nXx = 1.62f * Xx - 1.18f * Xy, nXy = 1.18f * Xx + 1.62f * Xy;
    float nYx = 1.62f * Yx - 1.18f * Yy, nYy = 1.18f * Yx + 1.62f * Yy;
    Xx = nXx, Xy = nXy, Yx = nYx, Yy = nYy;
    amp *= 0.5f;
  }
  return {sum_h / norm, sum_x / norm, sum_y / norm};
}

// Source position for one channel of a starburst, with k scaling how far it moves. A pixel is
// pulled towards the centre most strongly along the ray axes, and the centre itself, or a zero
// scale, maps to itself.
Coord starburst_source_coord(const ResolvedDistortion& r, float x, float y, float k) {
  float dx = x - r.cx, dy = y - r.cy;
  float d = std::sqrt(dx * dx + dy * dy);
  if (r.starburst_scale <= 0.0001f || d <= 0.0001f) return {x, y};
  float rn = std::min(d / r.half_diagonal, 1.5f);
  float theta0 = std::atan2(dy, dx);
  float seg = kTwoPi / std::max(r.starburst_rays, 2.0f);
  float half = seg / 2;
  float g = r.starburst_gravity;
  float tf = theta0 - r.starburst_rotation;
  // Only the spiral kind shifts the ray angle with distance, which curves the rays; with gravity 0
  // they stay straight.
  if (r.starburst_kind == 2.0f) tf += g * rn * 2.4f;
  float q = std::fmod(tf, seg);
  if (q < 0) q += seg;
  // Mirrors the angle within its wedge, so q measures the distance to the nearest ray axis. With 8
  // rays a wedge spans 45 degrees: a direction at 40 degrees folds to 5, giving an align of 1 -
  // 5/22.5, about 0.78. A higher starburst_power then narrows the ray.
  if (q > half) q = seg - q;
  float align = 1.0f - rt::clamp01(q / std::max(half, 0.0001f));
  float ray = std::pow(std::max(align, 0.0f), r.starburst_power);
  float radial = rt::clamp01(std::pow(rt::clamp01(1 - 0.22f * rn), 0.55f) *
                             (0.55f + 0.45f * std::pow(std::min(rn, 1.0f), 0.18f)));
  // Positive gravity strengthens the pull inside half of the half-diagonal and weakens it outside:
  // at gravity 1 the factor is 1.675 at the centre and 0.325 at rn = 1.
  float bias = rt::clamp_range(1 + g * (0.5f - rn) * 1.35f, 0.1f, 2.0f);
  float disp = std::max(k, 0.0f) * r.starburst_scale * ray * radial * bias;
  // A pull longer than the distance stops at the centre; without the floor the position would
  // cross to the opposite side.
  float rho = std::max(d - disp, 0.0f);
  float kk = disp / std::max(d, 1.0f);
  float theta = theta0;
  if (r.starburst_kind == 1.0f) {
    // Turns the direction part of the way towards its folded copy, so neighbouring wedges start to
    // mirror each other; the share grows with the pull relative to the distance.
    theta = mix(theta0, q + r.starburst_rotation, rt::clamp01((0.65f + 0.35f * ray) * kk));
  } else if (r.starburst_kind == 2.0f) {
    // Gravity sets the direction of the twist, and the added 1 in its strength keeps a spiral
    // turning even at gravity 0.
    float sign = std::signbit(g) ? -1.0f : 1.0f;
    theta = theta0 + sign * (std::fabs(g) + 1) * (rn + 1.2f) * kk;
  }
  return {r.cx + rho * std::cos(theta), r.cy + rho * std::sin(theta)};
}

// Channel split for red, green and blue. Green is the unsplit reference, which is also why the
// kernel takes alpha from the green tap.
constexpr float kBias[3] = {1.0f, 0.0f, -1.0f};

// Modes 8, 14, 15: the dimension lens profiles.
void dimension_lens(const ResolvedDistortion& r, float dx, float dy, float d, PixelMap& m) {
  // Pixels outside the radius keep the identity mapping that map_pixel set before the call, and so
  // does the exact centre, which has no direction.
  const float R = r.lens_radius;
  if (dx * dx + dy * dy == 0 || d >= R) return;
  float t = rt::clamp01(d / R);
  float lam = lens_mask(t, r.lens_smoothness);
  if (lam <= 0.0001f) return;
  // Height of a unit dome at t, 1 in the middle and 0 at the rim; t = 0.6 gives 0.8. The bending
  // in all three profiles grows with 1 - z, so it is weak in the middle and steep near the rim.
  float z = std::sqrt(std::max(1 - t * t, 0.0f));
  const float P = r.lens_power, Z = r.lens_zoom, S = r.lens_specular, Q = r.lens_rim;
  if (r.mode == DistortionMode::dimension_lens) {
    float bend = 1 - z;
    for (int k = 0; k < 3; ++k) {
      float b = kBias[k] * r.lens_dispersion;
      float Pk = P * (1 + b * 0.35f);
      float Zk = std::max(Z * (1 + b * 0.08f), 0.05f);
      float rk = std::max(1 - Pk * bend, 0.02f);
      // g scales the offset from the centre, and lam blends it towards 1 so that the lens meets
      // the untouched picture. With power 0.5, zoom 1, t = 0.6 and lam = 1, rk is 0.9 and a pixel
      // 60 out reads from 54 out, which magnifies. Negative power reads farther out and shrinks.
      float g = 1 + lam * (rk / Zk - 1);
      m.c[k] = {r.cx + dx * g, r.cy + dy * g};
    }
    // A surface normal of the dome for a fixed light. The squared length uses 0.72 for 0.85
    // squared (0.7225), so the normal comes out very near unit length rather than exactly so.
    float nx = -0.85f * dx / R, ny = -0.85f * dy / R, nz = z + 0.12f;
    float len = std::max(std::sqrt(0.72f * (dx / R) * (dx / R) + 0.72f * (dy / R) * (dy / R) +
                                   nz * nz),
                         0.0001f);
    nx /= len, ny /= len, nz /= len;
    float c = std::max(nx * -0.411934f + ny * -0.549245f + nz * 0.726304f, 0.0f);
    // A stronger lens gets a wider glint, as the exponent falls from 72 to 32 with |P|. The
    // factors 165 and 95 are byte levels added to each channel.
    float shine = std::pow(c, 72 - 40 * std::fabs(P)) * S * 165 * lam;
    float rim = smoothstep(0.58f, 0.9f, t) * (1 - smoothstep(0.9f, 1, t)) * Q * 95;
    m.highlight = shine + rim;
  } else if (r.mode == DistortionMode::observer_lens) {
    // The exponent below 1 makes the bend set in earlier than in the profile above: at z = 0.8 it
    // is about 0.31 instead of 0.2. The compress factor, up to 1.2 near the rim, works against
    // that pull.
    float bend = std::pow(1 - z, 0.72f);
    float compress = 1 + std::fabs(P) * std::pow(t, 2.4f) * 0.2f;
    for (int k = 0; k < 3; ++k) {
      float b = kBias[k] * r.lens_dispersion;
      float Pk = P * (1 + b * 0.28f);
      float Zk = std::max(Z * (1 + b * 0.06f), 0.05f);
      float ck = std::max(1 - Pk * bend * 1.08f, 0.035f);
      float g = 1 + lam * (ck * compress / Zk - 1);
      m.c[k] = {r.cx + dx * g, r.cy + dy * g};
    }
    float nx = -0.95f * dx / R, ny = -0.95f * dy / R, nz = z + 0.06f;
    float len = std::max(std::sqrt(nx * nx + ny * ny + nz * nz), 0.0001f);
    nx /= len, ny /= len, nz /= len;
    float shine = std::pow(std::max(nx * -0.338643f + ny * -0.620846f + nz * 0.706346f, 0.0f),
                          112.0f) *
                 S * 220 * lam;
    float band = smoothstep(0.72f, 0.94f, t) * (1 - smoothstep(0.94f, 1, t));
    float fresnel = std::pow(1 - z, 2.2f) * Q * 44 * lam;
    m.highlight = shine + band * Q * 125 + fresnel;
  } else {
    // Only the size of the power counts here, not its sign. At zoom 1 the radial factor stays at 1
    // or more, so the picture shrinks towards the rim; ax and ay add a sideways stretch and a
    // vertical squeeze, and the tangent term a slight twist that dies out at the rim.
    float bowl = 1 - z, c = std::fabs(P);
    float ux = dx / std::max(d, 0.0001f), uy = dy / std::max(d, 0.0001f);
    float tx = -uy, ty = ux;
    float ax = dx * c * bowl * lam * 0.18f, ay = -dy * c * bowl * lam * 0.1f;
    float wmag = R * c * lam * (1 - t) * 0.06f;
    for (int k = 0; k < 3; ++k) {
      float b = kBias[k] * r.lens_dispersion;
      float Zk = std::max(Z * (1 + b * 0.06f), 0.05f);
      float base = (1 + c * bowl * 1.65f) / Zk;
      float pull = 1 + c * std::pow(t, 2.2f) * 0.22f;
      float g = 1 + lam * (base * pull - 1);
      float q = 1 + b * 0.42f;
      m.c[k] = {r.cx + dx * g + ax + tx * wmag * q, r.cy + dy * g + ay + ty * wmag * q};
    }
    // Both lights depend on direction and the edge fade alone, not on depth, so they form wedges
    // from the centre: one towards the upper left, one towards the upper right.
    float shine = std::pow(std::max(ux * -0.552f + uy * -0.834f, 0.0f), 20.0f) * S * 170 * lam;
    float crescent = std::pow(std::max(ux * 0.848f + uy * -0.53f, 0.0f), 42.0f) * S * 80 * lam;
    float band = smoothstep(0.64f, 0.93f, t) * (1 - smoothstep(0.93f, 1, t));
    m.highlight = shine + crescent + band * Q * 110;
  }
}

// The centre pixel is mapped like its neighbours: the glass field's offset does not vanish
// there, so leaving that one pixel in place would show it as a dot of its own.
void liquid_glass(const ResolvedDistortion& r, float dx, float dy, float d, PixelMap& m) {
  const float R = r.lens_radius, Z = r.lens_zoom;
  // Leaves early for pixels well outside the lens, before any noise is computed.
  if (d >= 1.08f * R) return;
  // Size of one noise cell in pixels: a radius of 400 at zoom 1 gives 104, and zoom 2 gives 52.
  // The floor of 1 keeps tiny lenses from dividing by almost nothing.
  float f = std::max(R * 0.26f / Z, 1.0f);
  float px = dx / f + 2.7f, py = dy / f - 1.9f;
  // Noise moves the outline in or out by up to about 8.5 percent, so the lens is not a perfect
  // circle; t is measured against this local radius.
  float beta = rt::clamp_range(
      1 + phoenix_fbm_signed(px * 0.7f + 5.1f, py * 0.7f - 3.7f) * 0.085f, 0.78f, 1.12f);
  float t = std::min(d / std::max(R * beta, 1.0f), 1.0f);
  // t is capped at 1, so the distance has to be compared too. This exit matters at smoothness 0,
  // where lens_mask returns 1 even at the rim.
  if (d > R * beta && t >= 1) return;
  float lam = lens_mask(t, r.lens_smoothness);
  if (lam <= 0.0001f) return;
  GlassField g = glass_fbm_gradient(px, py);
  float z = std::sqrt(std::max(1 - t * t, 0.0f));
  float bend = 1 - z;
  float ux = dx / std::max(d, 0.0001f), uy = dy / std::max(d, 0.0001f);
  float s = R * r.lens_power * 0.18f * lam;
  // Joins the dome's radial bend with the slope of the noise surface. The result is subtracted
  // below, so positive power moves the reading position towards the centre before the noise
  // displaces it.
  float ox = ux * (bend * s) - g.gx * (s * 0.72f), oy = uy * (bend * s) - g.gy * (s * 0.72f);
  for (int k = 0; k < 3; ++k) {
    float b = kBias[k] * r.lens_dispersion;
    float Zk = std::max(Z * (1 + b * 0.05f), 0.05f);
    // Zoom acts at 45 percent of its nominal strength here: zoom 2 with lam = 1 gives 0.775 rather
    // than 0.5.
    float gk = 1 + (1 / Zk - 1) * lam * 0.45f;
    float qk = 1 + b * 0.48f;
    m.c[k] = {r.cx + dx * gk - ox * qk, r.cy + dy * gk - oy * qk};
  }
  float nx = -0.9f * g.gx, ny = -0.9f * g.gy, nz = 1.0f;
  float len = std::max(std::sqrt(nx * nx + ny * ny + nz * nz), 0.0001f);
  nx /= len, ny /= len, nz /= len;
  float wet = std::pow(std::max(nx * -0.514496f + ny * -0.514496f + nz * 0.685994f, 0.0f), 48.0f) *
              r.lens_specular * (135 + std::max(g.h, 0.0f) * 55);
  float band = smoothstep(0.66f, 0.94f, t) * (1 - smoothstep(0.94f, 1, t));
  m.highlight = (wet + band * r.lens_rim * 120) * lam;
}

// Cuts the frame into parallel bands across the prism angle, each shifting its pixels by a slope
// that runs from one side of the band to the other.
void prism(const ResolvedDistortion& r, float fx, float fy, float dx, float dy, float w, float h,
           PixelMap& m) {
  const float L = r.prism_strength;
  if (L <= 0.0001f) return;
  float ca = std::cos(r.prism_angle), sa = std::sin(r.prism_angle);
  float along = ca * dx + sa * dy;
  float across = -sa * dx + ca * dy;
  float N = r.prism_facets;
  // Band width in pixels, the frame diagonal over the facet count: 1920 by 1080 with 8 facets
  // gives about 275. The shift counts in whole pattern widths, so 0.25 moves 8 facets by two
  // bands.
  float period = std::max(2 * r.half_diagonal / N, 1.0f);
  float kappa = across / period + N * r.prism_shift;
  float cell = std::floor(kappa);
  float local = kappa - cell - 0.5f;
  // One random value per band, between -0.5 and 0.5. It tilts the band's slope and shift direction
  // so the facets don't look alike.
  float j = phoenix_hash21(cell, N) - 0.5f;
  float micro = std::sin(along / period * kTwoPi + j * kPi);
  float slope = rt::clamp_range(2 * local + 0.35f * j + 0.18f * micro, -1.6f, 1.6f);
  float seam = smoothstep(0.34f, 0.5f, std::fabs(local)) * r.prism_bevel;
  float rx = -sa + 0.22f * j * ca, ry = ca + 0.22f * j * sa;
  for (int k = 0; k < 3; ++k) {
    float s = L * slope * (1 + kBias[k] * r.prism_dispersion * 0.55f);
    m.c[k] = {fx + rx * s, fy + ry * s};
  }
  // Brightens the band borders, where |local| passes 0.34, as a share of the way to white.
  // Stronger prisms get brighter seams, capped at 0.75 so the picture stays visible beneath.
  m.highlight = seam * std::min(0.16f + L / std::max(std::min(w, h), 1.0f) * 1.15f, 0.75f);
}

// A swirl and an outward or inward push, both broken up by warped noise and fading out at about
// one half-diagonal from the centre; beyond that pixels stay put.
void phoenix(const ResolvedDistortion& r, float fx, float fy, float dx, float dy, float d,
             PixelMap& m) {
  const float W = r.phoenix_power;
  if (W <= 0 || d <= 0.0001f) return;
  float n = std::min(d / r.half_diagonal, 2.0f);
  float falloff = 1 - smoothstep(0.05f, 1.05f, n);
  if (falloff <= 0) return;
  float cr = std::cos(r.phoenix_rotation), sr = std::sin(r.phoenix_rotation);
  int steps = static_cast<int>(std::min(std::max(std::round(r.phoenix_liquidity), 0.0f), 12.0f));
  float ux = dx / d, uy = dy / d;
  float tx = -uy, ty = ux;
  // The tangent has no stable direction at the centre, so the swirl eases in from 0 there instead
  // of showing a sharp knot.
  float guard = smoothstep(0, 0.12f, n);
  // Channels differ in phase, not in distance: full chromatic puts red and blue a quarter turn
  // ahead of and behind green. Since the phase enters through its sine and cosine alone, phase 0
  // and phase 1 give the same picture.
  const float offsets[3] = {0.25f * r.phoenix_chromatic, 0.0f, -0.25f * r.phoenix_chromatic};
  for (int k = 0; k < 3; ++k) {
    float psi = fract(offsets[k] + r.phoenix_phase) * kTwoPi;
    float cp = std::cos(psi), sp = std::sin(psi);
    float px = (dx * cr - dy * sr) / r.phoenix_scale + 0.55f * cp;
    float py = (dx * sr + dy * cr) / r.phoenix_scale + 0.55f * sp;
    // Each round feeds the noise position through the noise again, with shrinking steps (0.38,
    // 0.27, 0.21 and so on), which folds the pattern into more liquid shapes. Both e1 and e2 are
    // taken before px or py moves; otherwise the second would see a half-updated point. At up to
    // 12 rounds for each of three channels, this is a costly loop.
    for (int i = 0; i < steps; ++i) {
      float fi = static_cast<float>(i);
      float e1 = phoenix_fbm_signed(px + 11.17f + 1.37f * fi, py - 3.91f + 0.5f * sp);
      float e2 = phoenix_fbm_signed(py + 5.23f - 0.4f * cp, px - 8.31f + 1.11f * fi);
      float step = 0.38f / (1 + 0.4f * fi);
      px += e2 * step;
      py += -e1 * step;
    }
    float noise = phoenix_fbm_signed(1.15f * px + 0.73f, 1.15f * py - 0.41f);
    // The angle is doubled to give two arms. A whole multiple is needed, because atan2 jumps by a
    // full turn on the left side and any other factor would show a seam there.
    float band = std::sin(2 * (std::atan2(dy, dx) + r.phoenix_rotation) + 7.5f * n +
                          2.8f * noise + psi);
    float swirl = W * falloff * guard * (0.72f + 0.28f * band);
    float push = W * falloff * r.phoenix_gravity * (0.35f + 0.65f * std::fabs(noise));
    m.c[k] = {fx + tx * swirl + ux * push, fy + ty * swirl + uy * push};
  }
}

// Shimmer moves pixels sideways, wind moves them vertically, and the colour split is horizontal
// only. The phase enters through sines and cosines, so a full turn returns to the start.
void mirage(const ResolvedDistortion& r, float fx, float fy, float h, PixelMap& m) {
  const float M = r.mirage_amount;
  if (M <= 0.0001f) return;
  float psi = r.mirage_phase * kTwoPi;
  float px = fx / r.mirage_scale + 0.37f * std::cos(psi);
  float py = fy / r.mirage_scale + 0.37f * std::sin(psi);
  float e1 = phoenix_fbm_signed(px + 3.1f, py - 1.7f);
  float e2 = phoenix_fbm_signed(1.7f * px - 8.4f, 1.7f * py + 2.6f);
  float band = std::sin(psi + 8 * fy / r.mirage_scale + 2.4f * e1);
  float yn = std::min(fy / std::max(h, 1.0f), 1.0f);
  float bt = (r.mirage_vertical_bias + 1) * 0.5f;
  // Vertical bias -1 puts the strength at the top, 1 at the bottom, and 0 gives an even 0.5
  // everywhere. The floor of 0.15 keeps the calm side from standing still.
  float weight = rt::clamp_range((1 - yn) * (1 - bt) + yn * bt, 0.15f, 1.0f);
  float shimmer = weight * (0.64f * e1 + 0.26f * e2 + 0.22f * band);
  float wind = 0.22f * r.mirage_vertical_bias + 0.16f * e2;
  float chroma = 0.38f * r.mirage_chromatic * e2;
  m.c[0] = {fx + M * (shimmer + chroma), fy + M * wind};
  m.c[1] = {fx + M * shimmer, fy + M * wind};
  m.c[2] = {fx + M * (shimmer - chroma), fy + M * wind};
}

// Slides random shards of parallel bands along the tear angle. A pixel passes several gates in
// turn (band chosen, inside the shard, bright enough), and failing any of them leaves it in place.
void tear(const ResolvedDistortion& r, float fx, float fy, float luma, PixelMap& m) {
  const float dist = r.tear_distance, density = r.tear_density, jag = r.tear_jaggedness;
  const float seed = r.tear_seed, phase = r.tear_phase;
  if (dist <= 0.0001f || density <= 0.0001f) return;
  float ux = std::cos(r.tear_angle), uy = std::sin(r.tear_angle);
  float nx = -uy, ny = ux;
  float along = ux * fx + uy * fy, across = nx * fx + ny * fy;
  float s = r.tear_band_scale;
  float kappa = across / s + phase * (2 + 6 * density);
  float cell = std::floor(kappa), local = kappa - cell;
  // Numbers the steps along a band. Jaggedness makes them up to five times shorter, so the torn
  // edge gets finer teeth.
  float ac = std::floor(along / s * (1 + 4 * jag) + 17 * phase);
  float h0 = phoenix_hash21(cell + 17.13f * seed, 3.71f * seed);
  // Each band draws h0 and is torn when the density exceeds it, so density is roughly the share of
  // torn bands. At 0.5, bands with h0 below 0.42 tear fully, those above 0.58 not at all, and the
  // ones between in part.
  float active = smoothstep(h0 - 0.08f, h0 + 0.08f, density);
  if (active <= 0.0001f) return;
  float shard_end =
      rt::clamp_range(0.36f + 0.48f * phoenix_hash21(5.31f * cell + seed, 1.73f * ac), 0.18f, 0.92f);
  float edge_width = 0.04f + 0.11f * jag;
  float band = smoothstep(0, edge_width, local) * (1 - smoothstep(shard_end, 1, local));
  // Uses the output pixel's own brightness. The cap at 1.0001 keeps the upper edge above the
  // threshold, so at a threshold of 1 even white does not tear.
  float gate = smoothstep(r.tear_threshold, std::min(r.tear_threshold + 0.35f, 1.0001f), luma);
  float tooth = phoenix_hash21(11.7f * cell + 2.31f * ac + 19 * seed, ac - 7 * cell);
  float serrate = rt::clamp_range(1 + jag * (1.7f * tooth - 0.85f), 0.1f, 1.65f);
  float t = rt::clamp_range(active * band * gate * serrate, 0.0f, 1.35f);
  if (t <= 0.0001f) return;
  // About 18 percent of the bands slide the other way.
  float sign = phoenix_hash21(cell - 2.3f * seed, 41) < 0.18f ? -1.0f : 1.0f;
  float lam = phoenix_hash21(cell + 31, ac + 13 * seed);
  float jg = (tooth - 0.5f) * jag * dist * 0.24f * t;
  for (int k = 0; k < 3; ++k) {
    float total = (dist * t * (0.42f + 0.9f * lam) +
                   kBias[k] * r.tear_spread * dist * (0.16f + 0.54f * t)) *
                  sign;
    // The distance is subtracted because this is the reading position: reading backwards moves the
    // picture forwards along the tear angle.
    m.c[k] = {fx - ux * total + nx * jg, fy - uy * total + ny * jg};
  }
}

// Drags bright areas along the smear angle. Each pixel looks back at four points up to the smear
// distance and, when one is bright enough, reads its colour from that direction.
void smear(const ResolvedDistortion& r, const Frame& f, float fx, float fy, float luma,
           PixelMap& m) {
  const float dist = r.smear_distance, density = r.smear_density, jag = r.smear_jaggedness;
  const float seed = r.smear_seed;
  if (dist <= 0.0001f || density <= 0.0001f) return;
  float ux = std::cos(r.smear_angle), uy = std::sin(r.smear_angle);
  float nx = -uy, ny = ux;
  const float fr[4] = {0.12f, 0.32f, 0.58f, 0.86f};
  float l[4];
  float upstream = 0, slope = 0, lsum = 0, weighted = 0;
  for (int j = 0; j < 4; ++j) {
    l[j] = f.luma_at(fx - ux * dist * fr[j], fy - uy * dist * fr[j], r.edge);
    upstream = j == 0 ? l[j] : std::max(upstream, l[j]);
    // The largest brightness gain over this pixel. Starting from 0, it stays 0 when nothing
    // upstream is brighter.
    slope = std::max(slope, l[j] - luma);
    lsum += l[j];
    weighted += fr[j] * l[j];
  }
  slope = std::max(slope, 0.0f);
  // A strong rise can open the gate where plain brightness would not: an upstream 0.6 over a black
  // pixel counts as 0.81, which at a threshold of 0.7 opens the gate to about 0.66.
  float gate = smoothstep(r.smear_threshold, std::min(r.smear_threshold + 0.18f, 1.0001f),
                          std::max(upstream, 1.35f * slope));
  if (gate <= 0.0001f) return;
  float s = std::max(r.smear_streak_scale, 0.75f);
  float along = ux * fx + uy * fy, across = nx * fx + ny * fy;
  float psi = r.smear_phase * kTwoPi;
  float qx = 1.7f * std::cos(psi), qy = 1.7f * std::sin(psi);
  // Noise cells are stretched along the smear so that it breaks into streaks: a streak scale of 4
  // and a distance of 200 give cells 30 pixels across and 162 along.
  float flow = phoenix_fbm_signed(across / (7.5f * s) + 0.071f * seed + qx,
                                  along / std::max(0.65f * dist + 8 * s, 1.0f) + 0.113f * seed + qy);
  float slow = phoenix_fbm_signed(across / (18 * s) - 0.043f * seed + qy,
                                  along / std::max(1.35f * dist + 22 * s, 1.0f) + 0.059f * seed - qx);
  float A = std::sin((across + flow * s * jag * 3.5f) / s * kTwoPi + psi + 1.8f * slow);
  float B = std::sin(across / std::max(0.47f * s, 0.25f) * kTwoPi + 0.73f * psi + 2.4f * flow);
  float filament =
      rt::clamp_range(0.82f + density * (0.16f * A + 0.07f * B) + 0.12f * slow * jag, 0.48f, 1.22f);
  // Brightness-weighted mean of the tap fractions: if only the farthest tap is lit the result is
  // 0.86, so the pull reaches towards the light it found. All-dark taps have already left at the
  // gate; the floor guards the division.
  float tap_average = weighted / std::max(lsum, 0.0001f);
  float pull_fraction = 0.5f * (0.28f + 0.36f * upstream) + 0.5f * tap_average;
  float pull = rt::clamp_range(dist * pull_fraction * gate * (0.45f + 0.55f * density) * filament,
                               0.0f, 1.08f * dist);
  if (pull <= 0.0001f) return;
  float normal = (0.65f * flow + 0.22f * A + 0.13f * B) * dist * gate * jag * (0.025f + 0.045f * density);
  float cpull = r.smear_spread * dist * gate * (0.012f + 0.082f * density) * (0.72f + 0.22f * filament);
  float cnormal = r.smear_spread * dist * gate * jag * 0.012f * (B + 0.5f * slow);
  for (int k = 0; k < 3; ++k) {
    float a = pull + kBias[k] * cpull, b = normal + kBias[k] * cnormal;
    m.c[k] = {fx - ux * a + nx * b, fy - uy * a + ny * b};
  }
}

// Starts from the identity, which the mode functions rely on: when one returns early, the pixel
// shows its own source pixel with no highlight.
PixelMap map_pixel(const ResolvedDistortion& r, const Frame& f, uint32_t x, uint32_t y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float dx = fx - r.cx, dy = fy - r.cy;
  const float d2 = dx * dx + dy * dy;
  const float d = std::sqrt(d2);
  PixelMap m;
  m.all({fx, fy});
  const float off[3] = {r.channel_phase, 0.0f, -r.channel_phase};
  switch (r.mode) {
    case DistortionMode::wave: {
      float c = std::cos(r.wave_angle), s = std::sin(r.wave_angle);
      // Distance across the wave's direction, while the shift runs along it. At angle 0 this is
      // the row number, so rows slide sideways.
      float perp = fy * c - fx * s;
      for (int k = 0; k < 3; ++k) {
        float sk = r.amplitude * wave_eval(r.waveform, r.phase + off[k] + perp * r.wave_omega);
        m.c[k] = {fx + sk * c, fy + sk * s};
      }
      break;
    }
    case DistortionMode::ripple:
      // The centre has no direction; skipping it avoids 0/0 in the unit vector.
      if (d2 > 0) {
        float n = std::min(d / r.half_diagonal, 2.0f);
        float a = std::exp(-r.decay * n);
        float ux = dx / d, uy = dy / d;
        for (int k = 0; k < 3; ++k) {
          float sk = a * wave_eval(r.waveform, d * r.ripple_omega + off[k]) * r.amplitude;
          m.c[k] = {fx + ux * sk, fy + uy * sk};
        }
      }
      break;
    case DistortionMode::bulge:
      if (d < r.bulge_radius) {
        float q = 1 - d / r.bulge_radius;
        // Strength 0.5 halfway to the radius gives q = 0.5 and g = 0.875, so a pixel 100 out reads
        // from 87.5 out. The effect reaches 0 at the radius, which avoids a visible ring.
        float g = 1 - q * q * r.bulge_strength;
        // The comparison order matters: std::max(g, 0.05f) would pass NaN on. The floor also keeps
        // positions from crossing the centre.
        g = g >= 0.05f ? g : 0.05f;  // NaN too
        m.all({r.cx + dx * g, r.cy + dy * g});
      }
      break;
    case DistortionMode::swirl:
      if (d2 > 0 && d < r.swirl_radius) {
        // The angle falls evenly to 0 at the radius, so the turned disc joins the still picture
        // around it.
        m.all(rotate_about(r.cx, r.cy, dx, dy, r.swirl_angle * (1 - d / r.swirl_radius)));
      }
      break;
    case DistortionMode::pinch:
      if (d < r.pinch_radius) {
        float g = std::max(
            1 - r.pinch_strength * std::pow(1 - d / r.pinch_radius, r.pinch_falloff), 0.05f);
        m.all({r.cx + dx * g, r.cy + dy * g});
      }
      break;
    case DistortionMode::fisheye:
      if (r.edge == EdgeMode::transparent && d >= r.fisheye_aperture) {
        // A position outside the frame, which the transparent edge then drops, so everything
        // beyond the aperture becomes transparent.
        m.all({-1.0f, -1.0f});
      } else {
        float ax = dx / r.fisheye_radius, ay = dy / r.fisheye_radius;
        float g = std::max(1 + r.fisheye_k1 * (ax * ax + ay * ay), 0.05f);
        m.all({r.cx + dx * g, r.cy + dy * g});
      }
      break;
    case DistortionMode::twirl:
      if (d2 > 0 && d < r.twirl_radius) {
        float beta = r.twirl_angle * std::pow(1 - d / r.twirl_radius, r.twirl_falloff);
        m.all(rotate_about(r.cx, r.cy, dx, dy, beta));
      }
      break;
    case DistortionMode::kaleidoscope: {
      float rho = d * r.kaleido_inverse_zoom;
      float a = std::atan2(dy, dx) - r.kaleido_rotation;
      float seg = kTwoPi / r.kaleido_segments;
      // Folds the direction into half a wedge. With 6 segments a wedge is 60 degrees: 100 degrees
      // leaves 40, which is past 30 and mirrors to 20. The rotation is removed before the fold and
      // put back after it, so it turns the mirror axes along with the picture.
      a = std::fmod(a, seg);
      if (a < 0) a += std::fabs(seg);
      if (a > seg * 0.5f) a = seg - a;
      a += r.kaleido_rotation;
      m.all({r.cx + rho * std::cos(a), r.cy + rho * std::sin(a)});
      break;
    }
    case DistortionMode::dimension_lens:
    case DistortionMode::observer_lens:
    case DistortionMode::spoon_lens:
      dimension_lens(r, dx, dy, d, m);
      break;
    case DistortionMode::liquid_glass:
      liquid_glass(r, dx, dy, d, m);
      break;
    case DistortionMode::prismatic_refraction:
      prism(r, fx, fy, dx, dy, f.fw, f.fh, m);
      break;
    case DistortionMode::starburst: {
      Coord g = starburst_source_coord(r, fx, fy, 1);
      m.all(g);
      // Red is pulled farther and blue less than green; at 0 the two extra evaluations are skipped
      // and all channels share one position.
      if (r.starburst_chromatic > 0.0001f) {
        m.c[0] = starburst_source_coord(r, fx, fy, 1 + r.starburst_chromatic);
        m.c[2] = starburst_source_coord(r, fx, fy, std::max(1 - r.starburst_chromatic, 0.0f));
      }
      break;
    }
    case DistortionMode::phoenix_flow:
      phoenix(r, fx, fy, dx, dy, d, m);
      break;
    case DistortionMode::heat_mirage:
      mirage(r, fx, fy, f.fh, m);
      break;
    case DistortionMode::spectral_tear:
    case DistortionMode::spectral_smear: {
      // Brightness of this pixel itself, which both modes compare with their thresholds. Widening
      // before the multiplication keeps the offset from wrapping on large frames.
      size_t o = (static_cast<size_t>(y) * f.w + x) * 4;
      float luma =
          (0.2126f * f.px[o] + 0.7152f * f.px[o + 1] + 0.0722f * f.px[o + 2]) / 255.0f;
      if (r.mode == DistortionMode::spectral_tear) {
        tear(r, fx, fy, luma, m);
      } else {
        smear(r, f, fx, fy, luma, m);
      }
      break;
    }
  }
  return m;
}

}  // namespace

// Repeatable pseudo-random value from 0 to 1 for a grid point. The large factor leaves only
// low-order digits of the sine, so the pattern depends on the exact constants and on float
// precision; changing either changes every noise-based mode.
float phoenix_hash21(float x, float y) {
  float v = std::sin(x * 127.1f + y * 311.7f) * 43758.547f;
  return v - std::floor(v);
}

// Four octaves of smoothed grid noise, from -1 to 1.
float phoenix_fbm_signed(float x, float y) {
  float sum = 0, weight = 0.5f;
  for (int o = 0; o < 4; ++o) {
    float ix = std::floor(x), iy = std::floor(y);
    float fx = x - ix, fy = y - iy;
    float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
    float a = phoenix_hash21(ix, iy), b = phoenix_hash21(ix + 1, iy);
    float c = phoenix_hash21(ix, iy + 1), e = phoenix_hash21(ix + 1, iy + 1);
    float value = mix(mix(a, b, ux), mix(c, e, ux), uy);
    sum += (2 * value - 1) * weight;
    weight *= 0.5f;
    // Turns the grid by about 36 degrees and scales it by about 2 for the next octave. The turn
    // keeps the grid lines of the octaves from lining up, and the offset moves the origin so they
    // don't share a fixed point.
    float nx = 1.62f * x - 1.18f * y + 13.17f, ny = 1.18f * x + 1.62f * y - 7.31f;
    x = nx;
    y = ny;
  }
  // 0.9375 is the sum of the weights 0.5, 0.25, 0.125 and 0.0625.
  return rt::clamp_range(sum / 0.9375f, -1.0f, 1.0f);
}

// Maps exact, case-sensitive names to modes; some modes have two names.
std::expected<DistortionMode, std::string> distortion_mode_of(std::string_view type,
                                                              std::string_view lens_mode) {
  struct Row {
    std::string_view name;
    DistortionMode mode;
  };
  static constexpr Row kRows[] = {
      {"wave", DistortionMode::wave},
      {"ripple", DistortionMode::ripple},
      {"bulge", DistortionMode::bulge},
      {"swirl", DistortionMode::swirl},
      {"pinch", DistortionMode::pinch},
      {"fisheye", DistortionMode::fisheye},
      {"twirl", DistortionMode::twirl},
      {"kaleidoscope", DistortionMode::kaleidoscope},
      {"starburst", DistortionMode::starburst},
      {"starburst_warp", DistortionMode::starburst},
      {"phoenix_flow", DistortionMode::phoenix_flow},
      {"prismatic_refraction", DistortionMode::prismatic_refraction},
      {"prism_refraction", DistortionMode::prismatic_refraction},
      {"heat_mirage", DistortionMode::heat_mirage},
      {"atmospheric_shimmer", DistortionMode::heat_mirage},
      {"liquid_glass", DistortionMode::liquid_glass},
      {"spectral_tear", DistortionMode::spectral_tear},
      {"spectral_smear", DistortionMode::spectral_smear},
      {"glitch_machine", DistortionMode::spectral_smear},
  };
  // The one type that also depends on the lens mode. An unknown lens mode falls back to the plain
  // dimension lens, while an unknown type is an error.
  if (type == "dimension_lens") {
    if (lens_mode == "observer") return DistortionMode::observer_lens;
    if (lens_mode == "spoon") return DistortionMode::spoon_lens;
    return DistortionMode::dimension_lens;
  }
  for (const Row& row : kRows) {
    if (row.name == type) return row.mode;
  }
  return std::unexpected("Unknown distortion type: " + std::string(type));
}

// Turns the record into bounded working values. The fields of all modes are filled whatever the
// mode, and the unknown type name is the sole failure, which callers can take to mean that the
// mode does not exist.
std::expected<ResolvedDistortion, std::string> distortion_resident_params(
    const DistortionParameters& p, uint32_t width, uint32_t height) {
  auto mode = distortion_mode_of(p.distortionType, p.dimensionLensMode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Two reference lengths: the short side scales strengths and the linear wave, the half-diagonal
  // scales radii measured from the centre. The floors of 1 keep later divisions valid for an empty
  // frame.
  const float shortside = std::max(std::min(w, h), 1.0f);
  const float half_diag = std::max(0.5f * std::sqrt(w * w + h * h), 1.0f);
  using rt::clamp_range;
  using rt::clamp01;
  // Angles that are not finite (1e39 in a project reads as infinity) have no direction and
  // count as 0; tear and smear distances past kFarDistance act as that one, far past every edge,
  // so neither puts NaN into the sample positions.
  const auto deg_to_rad = rt::finite_deg_to_rad;
  constexpr float kFarDistance = 1e30f;
  ResolvedDistortion r;
  r.mode = *mode;
  // The centre is given as a fraction of the frame, 0.5 being the middle, and may lie outside it.
  r.cx = w * p.centerX;
  r.cy = h * p.centerY;
  r.amplitude = length_px(p.amplitude, p.amplitudeUnit, width, height);
  // Frequency counts waves over the short side: 5 on a 1080-pixel side gives one wave every 216
  // pixels.
  r.wave_omega = kTwoPi * std::max(p.frequency, 0.0f) / shortside;
  r.wave_angle = deg_to_rad(p.angle);
  r.phase = deg_to_rad(p.phase);
  r.channel_phase = p.chromatic * kTwoPi;
  r.ripple_omega = kTwoPi * std::max(p.frequency, 0.0f) / half_diag;
  r.decay = p.decay;
  r.bulge_radius = std::max(p.bulgeRadius * half_diag, 1.0f);
  r.bulge_strength = clamp_range(p.bulgeStrength * 0.01f, -1.0f, 1.0f);
  r.swirl_radius = std::max(p.swirlRadius * half_diag, 1.0f);
  r.swirl_angle = deg_to_rad(p.swirlAngle);
  r.half_diagonal = half_diag;
  r.pinch_strength = clamp_range(p.pinchStrength * 0.01f, -1.0f, 1.0f);
  r.pinch_radius = std::max(p.pinchRadius * half_diag, 1.0f);
  r.pinch_falloff = std::max(p.pinchFalloff, 0.01f);
  // Positive strength gives a negative k1, at most 0.5 in size, so reading positions draw in
  // towards the centre with distance.
  r.fisheye_k1 = -0.5f * clamp_range(p.fisheyeStrength * 0.01f, -1.0f, 1.0f);
  r.fisheye_radius = std::max(p.fisheyeRadius * 0.5f * shortside, 1.0f);
  // For negative k1 this is the distance at which 1 + k1·a² falls to 0.05, the floor map_pixel
  // applies: k1 = -0.5 gives about 1.38 radii. Past it the mapping would start to grow linearly,
  // so the picture ends there under a transparent edge.
  r.fisheye_aperture = r.fisheye_k1 < 0
                           ? std::sqrt(std::max(-0.95f / r.fisheye_k1, 1.0f)) * r.fisheye_radius
                           : r.fisheye_radius;
  r.twirl_angle = deg_to_rad(p.twirlAngle);
  r.twirl_radius = std::max(p.twirlRadius * half_diag, 1.0f);
  r.twirl_falloff = std::max(p.twirlFalloff, 0.01f);
  // Endless segments act as the most, kFarDistance: each wedge is then thinner than any
  // angle, so every direction reads along the rotation ray (at infinity the wedge was 0 wide
  // and every position NaN).
  r.kaleido_segments = std::min(std::max(p.kaleidoSegments, 2.0f), kFarDistance);
  r.kaleido_rotation = deg_to_rad(p.kaleidoRotation);
  r.kaleido_inverse_zoom = 1.0f / std::max(p.kaleidoZoom, 0.01f);
  float lens_base = half_diag;
  // Liquid glass measures its radius against twice the distance to the farthest corner, so
  // dimensionRadius 0.5 just reaches that corner even with the centre moved aside.
  if (r.mode == DistortionMode::liquid_glass) {
    float a = std::max(std::fabs(r.cx), std::fabs(w - r.cx));
    float b = std::max(std::fabs(r.cy), std::fabs(h - r.cy));
    lens_base = 2 * std::sqrt(a * a + b * b);
  }
  r.lens_radius = std::max(lens_base * p.dimensionRadius, 1.0f);
  r.lens_smoothness = clamp01(p.dimensionSmoothness);
  r.lens_power = clamp_range(p.dimensionPower * 0.01f, -1.0f, 1.0f);
  r.lens_zoom = std::max(p.dimensionScale, 0.05f);
  r.lens_dispersion = clamp01(p.dimensionDispersion);
  r.lens_specular = clamp01(p.dimensionSpecular);
  r.lens_rim = clamp01(p.dimensionRim);
  r.starburst_rays = round_clamp(p.starburstRays, 2, 64);
  // A percentage of the short side: 30 on 1080 pixels is 324 pixels.
  r.starburst_scale = std::max(p.starburstScale, 0.0f) * 0.01f * shortside;
  r.starburst_power = std::max(p.starburstPower, 0.05f);
  r.starburst_gravity = clamp_range(p.starburstGravity, -1.0f, 1.0f);
  r.starburst_rotation = deg_to_rad(p.starburstRotation);
  const std::string& sm = p.starburstMode;
  // 0 is a straight pull, 2 the spiral, and every other name gives 1, the mirrored kind.
  r.starburst_kind = (sm == "radial" || sm == "burst") ? 0.0f
                     : (sm == "spiral" || sm == "vortex") ? 2.0f
                                                           : 1.0f;
  r.starburst_chromatic = clamp01(p.starburstChromatic);
  r.phoenix_scale = std::max(p.phoenixScale, 1.0f);
  // The percentage is limited to 200 before scaling; 100 on a 1080-pixel short side gives about
  // 194 pixels.
  r.phoenix_power = clamp_range(p.phoenixPower, 0.0f, 200.0f) * 0.01f * shortside * 0.18f;
  r.phoenix_phase = turns(p.phoenixPhase);
  r.phoenix_liquidity = clamp_range(p.phoenixLiquidity, 0.0f, 12.0f);
  r.phoenix_rotation = deg_to_rad(p.phoenixRotation);
  r.phoenix_gravity = clamp_range(p.phoenixGravity, -1.0f, 1.0f);
  r.phoenix_chromatic = clamp01(p.phoenixChromatic);
  r.prism_angle = deg_to_rad(p.prismAngle);
  r.prism_strength = clamp_range(p.prismStrength, 0.0f, 200.0f) * 0.01f * shortside * 0.28f;
  r.prism_dispersion = clamp01(p.prismDispersion);
  r.prism_facets = round_clamp(p.prismFacets, 2, 64);
  r.prism_bevel = clamp01(p.prismBevel);
  r.prism_shift = turns(p.prismShift);
  r.mirage_amount = clamp_range(p.mirageAmount, 0.0f, 200.0f) * 0.01f * shortside * 0.22f;
  r.mirage_scale = std::max(p.mirageScale, 4.0f);
  r.mirage_phase = turns(p.miragePhase);
  r.mirage_vertical_bias = clamp_range(p.mirageVerticalBias, -1.0f, 1.0f);
  r.mirage_chromatic = clamp01(p.mirageChromatic);
  // Seeds are multiplied into the hash inputs, so NaN would spread to every band; it becomes 0,
  // and infinity becomes 9999.
  auto seed = [](float s) { return std::isnan(s) ? 0.0f : clamp_range(s, 0.0f, 9999.0f); };
  r.tear_angle = deg_to_rad(p.tearAngle);
  // Negative lengths are cut to 0 before the unit is resolved, and the far limit is applied after
  // it, when the value is in pixels.
  r.tear_distance = std::min(
      length_px(std::max(p.tearDistance, 0.0f), p.tearDistanceUnit, width, height), kFarDistance);
  r.tear_band_scale = std::max(
      length_px(std::max(p.tearBandScale, 0.01f), p.tearBandScaleUnit, width, height), 1.0f);
  r.tear_density = clamp01(p.tearDensity);
  r.tear_jaggedness = clamp01(p.tearJaggedness);
  r.tear_threshold = clamp01(p.tearThreshold);
  r.tear_spread = clamp01(p.spectralSpread);
  r.tear_phase = turns(p.tearPhase);
  r.tear_seed = seed(p.tearSeed);
  r.smear_angle = deg_to_rad(p.smearAngle);
  r.smear_distance = std::min(
      length_px(std::max(p.smearDistance, 0.0f), p.smearDistanceUnit, width, height), kFarDistance);
  r.smear_streak_scale = std::max(
      length_px(std::max(p.smearStreakScale, 0.01f), p.smearStreakScaleUnit, width, height), 1.0f);
  r.smear_density = clamp01(p.smearDensity);
  r.smear_jaggedness = clamp01(p.smearJaggedness);
  r.smear_threshold = clamp01(p.smearThreshold);
  r.smear_spread = clamp01(p.smearSpectralSpread);
  r.smear_phase = turns(p.smearPhase);
  r.smear_seed = seed(p.smearSeed);
  const std::string& wf = p.waveform;
  // Unknown names fall back to sine, and unknown edge names below to transparent, without an
  // error.
  r.waveform = wf == "triangle"                  ? Waveform::triangle
               : wf == "square"                  ? Waveform::square
               : (wf == "saw" || wf == "sawtooth") ? Waveform::sawtooth
                                                   : Waveform::sine;
  const std::string& e = p.edgeMode;
  r.edge = e == "clamp"    ? EdgeMode::clamp
           : e == "wrap"   ? EdgeMode::wrap
           : e == "mirror" ? EdgeMode::mirror
                           : EdgeMode::transparent;
  return r;
}

// Renders one output row. It reads the shared source and writes its own row alone, so rows can be
// computed in any order; out_row needs width * 4 bytes and must not overlap the source.
void distortion_kernel(uint32_t y, std::span<uint8_t> out_row, std::span<const uint8_t> source,
                       uint32_t width, uint32_t height, const ResolvedDistortion& r) {
  const Frame f{source, width, height, static_cast<float>(width), static_cast<float>(height)};
  const bool edges = static_cast<uint8_t>(r.mode) > 3;
  // These two modes behave like a sheet over the picture: colour is displaced but the pixel keeps
  // its own alpha, so the outline of the layer does not move.
  const bool own_alpha = r.mode == DistortionMode::prismatic_refraction ||
                         r.mode == DistortionMode::liquid_glass;
  for (uint32_t x = 0; x < width; ++x) {
    const PixelMap m = map_pixel(r, f, x, y);
    uint8_t* out = &out_row[static_cast<size_t>(x) * 4];
    int64_t green_tap = 0;
    for (int k = 0; k < 3; ++k) {
      int64_t o = f.tap(m.c[k], edges, r.edge);
      if (k == 1) green_tap = o;
      float b = o < 0 ? 0.0f : static_cast<float>(source[o + k]);
      if (m.highlight > 0) {
        // The prism blends towards white, the other modes add: a byte of 100 becomes 177.5 with a
        // prism highlight of 0.5 and 140 with a lens highlight of 40. Adding 0.5 rounds at the
        // cast, and the cap at 255 keeps the cast in range.
        float v = r.mode == DistortionMode::prismatic_refraction ? b + (255 - b) * m.highlight
                                                                 : b + m.highlight;
        b = std::min(rt::clamp_range(v, 0.0f, 255.0f) + 0.5f, 255.0f);
      }
      out[k] = static_cast<uint8_t>(b);
    }
    // A dropped green tap makes the pixel transparent in every mode, even when red or blue still
    // found a source pixel.
    if (green_tap < 0) {
      out[3] = 0;
    } else if (own_alpha) {
      out[3] = source[(static_cast<size_t>(y) * width + x) * 4 + 3];
    } else {
      out[3] = source[green_tap + 3];
    }
  }
}

// Packs the resolved values into the block the GPU warp reads. The mode number in the last slot of
// params_a tells what the other slots mean, so the order in each case is a contract with the
// shader, and moving a value here needs the same move there.
rt::PerPixelParams resolve_distortion_params(const ResolvedDistortion& r, uint32_t width,
                                             uint32_t height) {
  rt::PerPixelParams p = rt::make_per_pixel_params(1, width, height);
  const auto mode = static_cast<uint8_t>(r.mode);
  const float edge = static_cast<float>(r.edge);
  p.params_a = {r.amplitude, r.cx, r.cy, static_cast<float>(mode)};
  switch (r.mode) {
    case DistortionMode::wave:
      p.params_b = {r.wave_omega, r.wave_angle, r.channel_phase, r.phase};
      p.params_c = {static_cast<float>(r.waveform), 0, 0, 0};
      break;
    case DistortionMode::ripple:
      p.params_b = {r.channel_phase, static_cast<float>(r.waveform), r.ripple_omega, r.decay};
      break;
    case DistortionMode::bulge:
    // Bulge and swirl share one layout, each case sending the other's values as well.
    case DistortionMode::swirl:
      p.params_c = {r.bulge_radius, r.bulge_strength, r.swirl_radius, r.swirl_angle};
      break;
    case DistortionMode::pinch:
      p.params_b = {r.pinch_strength, r.pinch_radius, r.pinch_falloff, edge};
      break;
    case DistortionMode::fisheye:
      p.params_b = {r.fisheye_k1, r.fisheye_radius, r.fisheye_aperture, edge};
      break;
    case DistortionMode::twirl:
      p.params_b = {r.twirl_angle, r.twirl_radius, r.twirl_falloff, edge};
      break;
    case DistortionMode::kaleidoscope:
      p.params_b = {r.kaleido_segments, r.kaleido_rotation, r.kaleido_inverse_zoom, edge};
      break;
    case DistortionMode::dimension_lens:
    case DistortionMode::liquid_glass:
    case DistortionMode::observer_lens:
    case DistortionMode::spoon_lens:
      p.params_b = {r.lens_radius, r.lens_smoothness, r.lens_power, edge};
      p.params_c = {r.lens_zoom, r.lens_dispersion, r.lens_specular, r.lens_rim};
      break;
    case DistortionMode::starburst:
      p.params_b = {r.starburst_rays, r.starburst_scale, r.starburst_power, r.starburst_gravity};
      p.params_c = {r.starburst_rotation, r.starburst_kind, r.starburst_chromatic, edge};
      break;
    case DistortionMode::phoenix_flow:
      p.params_b = {r.phoenix_power, r.phoenix_scale, r.phoenix_phase, r.phoenix_liquidity};
      p.params_c = {r.phoenix_rotation, r.phoenix_gravity, r.phoenix_chromatic, edge};
      break;
    case DistortionMode::prismatic_refraction:
      p.params_b = {r.prism_angle, r.prism_strength, r.prism_dispersion, edge};
      p.params_c = {r.prism_facets, r.prism_bevel, r.prism_shift, 0};
      break;
    case DistortionMode::heat_mirage:
      p.params_b = {r.mirage_amount, r.mirage_scale, r.mirage_phase, r.mirage_vertical_bias};
      // The edge mode sits in the second slot here, whereas other modes carry it in the fourth
      // slot of params_b or params_c. Wave, ripple, bulge and swirl send none.
      p.params_c = {r.mirage_chromatic, edge, 0, 0};
      break;
    case DistortionMode::spectral_tear:
      p.params_b = {r.tear_angle, r.tear_distance, r.tear_band_scale, r.tear_density};
      p.params_c = {r.tear_jaggedness, r.tear_threshold, r.tear_spread, edge};
      p.params_d = {r.tear_phase, r.tear_seed, 0, 0};
      break;
    case DistortionMode::spectral_smear:
      p.params_b = {r.smear_angle, r.smear_distance, r.smear_streak_scale, r.smear_density};
      p.params_c = {r.smear_jaggedness, r.smear_threshold, r.smear_spread, edge};
      p.params_d = {r.smear_phase, r.smear_seed, 0, 0};
      break;
  }
  return p;
}

// The checks run in a fixed order: buffer size, then empty frame, then type name. An empty frame
// is therefore a success with no pixels even when the type is unknown.
std::expected<std::vector<uint8_t>, std::string> apply_distortion(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const DistortionParameters& p) {
  if (auto ok = rt::check_frame_size("Distortion", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  auto resolved = distortion_resident_params(p, width, height);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const ResolvedDistortion& r = *resolved;
  QV_TRACE("trossenik::distortion", "resolved distortion amplitude in px", {"amplitude_px", r.amplitude});
  const rt::PerPixelParams block = resolve_distortion_params(r, width, height);
  // The GPU result is optional; when there is none, execution goes on to the CPU rows with the
  // same resolved values, so a failed GPU pass is not reported as an error from here.
  if (auto gpu = gpu::run_warp_kernel(
          std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)), pixels, width, height)) {
    return std::move(*gpu);
  }
  return rt::run_cpu_rows(width, height, [&](uint32_t row, std::span<uint8_t> out) {
    distortion_kernel(row, out, pixels, width, height, r);
  });
}

}  // namespace quorvane::effects
