/*
 * Turns the optics parameters into GPU plans for bloom, halation, anamorphic flare, lens flare and
 * diffusion glow, and runs them on a frame. Resolvers scale percentages to the frame, clamp the
 * controls and return no plan when the strength is not above zero; the runners then hand back a
 * copy of the input without touching the GPU. `apply_optics` checks the frame length, clamps the
 * intensity and picks a runner by submode, while `apply_bloom` is a separate entry for bloom
 * alone. A failed GPU run comes back as an error carrying the effect's label. Nothing is kept
 * between calls.
 */
#include "effects/optics/optics.h"

#include <algorithm>
#include <cmath>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

// Gives -1 for a character that is no hexadecimal digit, which `six_hex_digits` tests before it
// combines a pair.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly six hexadecimal digits as red, green and blue in 0..1; anything else is white.
std::array<float, 3> six_hex_digits(std::string_view text) {
  if (text.size() != 6) return {1, 1, 1};
  std::array<float, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    // One bad digit turns the whole colour white, so a half-read colour never gets out.
    if (hi < 0 || lo < 0) return {1, 1, 1};
    // Two digits make one byte: "80" is 8 * 16 + 0 = 128, and 128 / 255 is about 0.502.
    out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::vector<uint8_t> copy_of(std::span<const uint8_t> pixels) {
  return std::vector<uint8_t>(pixels.begin(), pixels.end());
}

// Negative lengths become 0. A percentage is taken of the shorter side, so 5 "%" of a 1920x1080
// frame is 54 pixels in either orientation.
float percent_or_px(float value, const std::string& unit, uint32_t width, uint32_t height) {
  const float v = std::max(value, 0.0f);
  return unit == "%" ? v * static_cast<float>(std::min(width, height)) / 100.0f : v;
}

// "<Label> requires a GPU adapter: " and the GPU's text.
template <class T>
std::expected<T, std::string> needs_gpu(std::string_view label, std::expected<T, std::string> r) {
  if (!r) return std::unexpected(runtime::requires_gpu_message(label, r.error()));
  return r;
}

}  // namespace

// Strips surrounding blanks and then every leading "#", so " ##ff8000 " reads as about (1, 0.502,
// 0). Text that is not six digits after that is white.
std::array<float, 3> parse_hex_color_rgb(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  // For an all-blank text the search returns npos, and npos + 1 wraps to 0, which leaves an empty
  // view rather than an out-of-range one.
  text = text.substr(0, text.find_last_not_of(blanks) + 1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return six_hex_digits(text);
}

// The reduction factor for a blur of width `sigma`: wide blurs lose little at low resolution and
// cost far fewer taps. The bounds belong to the smaller factor, so 8 gives 2 and 8.1 gives 4.
uint32_t optics_levels(float sigma) {
  if (sigma <= 2.0f) return 1;
  if (sigma <= 8.0f) return 2;
  if (sigma <= 32.0f) return 4;
  return 8;
}

float optics_radius_px(const OpticsParameters& p, uint32_t width, uint32_t height) {
  return percent_or_px(p.radius, p.radiusUnit, width, height);
}

// Splits one wide bloom into up to six Gaussian octaves, each twice as wide and half as strong as
// the one before. Worked through for a 54 pixel radius: sigma is 18, the reduction 4 and the first
// width 4.5, so three octaves aim at 4.5, 9 and 18 reduced pixels.
std::optional<gpu::BloomGpuPlan> bloom_octave_plan(const OpticsParameters& p, uint32_t width,
                                                   uint32_t height, float intensity) {
  // The negated test also catches an intensity that is not a number.
  if (!(intensity > 0.0f)) return std::nullopt;
  gpu::BloomGpuPlan plan;
  plan.intensity = intensity;
  plan.threshold = clamp01(p.threshold);
  plan.softness = clamp01(p.softness);
  plan.tint = parse_hex_color_rgb(p.tint);
  // The radius counts as three standard deviations; the floor keeps a zero radius from giving a
  // zero width.
  const float sigma = std::max(optics_radius_px(p, width, height) / 3.0f, 0.6f);
  plan.downsample = optics_levels(sigma);
  // From here on widths are in pixels of the reduced image, hence the division.
  const float sigma0 = std::max(sigma / static_cast<float>(plan.downsample), 0.5f);
  // A scale count of 0 still gives one octave, and anything above 6 gives six.
  const uint32_t n = std::clamp<uint32_t>(p.scales, 1, 6);
  float total = 0.0f;
  // Summed ahead of the loop so that the octave weights add up to 1: three octaves total 1.75 and
  // weigh about 0.571, 0.286 and 0.143.
  for (uint32_t i = 0; i < n; ++i) total += std::ldexp(1.0f, -static_cast<int>(i));
  float previous = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float target = std::ldexp(sigma0, static_cast<int>(i));
    gpu::BloomOctave o;
    // A width too large for its square to be a float blurs flat: the target itself.
    const float spread = std::sqrt(target * target - previous * previous);
    o.sigma = std::isfinite(spread) ? std::max(spread, 0.5f) : target;
    // Three deviations hold nearly all of a Gaussian. The cap of 200 bounds a kernel to 401 taps,
    // so a width above about 66.7 has its tails cut off.
    o.radius = std::min(runtime::saturate_i32(std::ceil(3.0f * o.sigma)), 200);
    o.weight = std::ldexp(1.0f, -static_cast<int>(i)) / std::max(total, 0.0001f);
    // The kernel is symmetric with its centre at index `radius`; a radius of 14 needs 29 entries.
    o.weights.resize(static_cast<size_t>(2 * o.radius + 1));
    float sum = 0.0f;
    for (int32_t x = -o.radius; x <= o.radius; ++x) {
      const float fx = static_cast<float>(x);
      // The centre tap is exp(0) = 1, so `sum` is at least 1 and the division below cannot be by
      // zero.
      sum += o.weights[static_cast<size_t>(x + o.radius)] =
          std::exp(-(fx * fx) / (2.0f * o.sigma * o.sigma));
    }
    // Scaling to a sum of 1 keeps the brightness, and also makes up for tails lost to the cap.
    for (float& w : o.weights) w /= sum;
    plan.octaves.push_back(std::move(o));
    // Variances of successive Gaussians add, so the next octave holds only what is missing from
    // this total width: from 4.5 to 9 takes sqrt(81 - 20.25), about 7.8.
    previous = target;
  }
  return plan;
}

namespace {
// The part halation and diffusion glow have in common. The second width and its reduction stay
// unset here, and each caller must fill them in from `sigma`.
ResolvedGlow shared_glow(const OpticsParameters& p, uint32_t width, uint32_t height,
                         float strength) {
  ResolvedGlow g;
  g.strength = strength;
  g.threshold = clamp01(p.threshold);
  g.falloff = std::max(p.falloff, 1.0f);
  g.sigma = std::max(optics_radius_px(p, width, height) / 3.0f, 0.5f);
  g.levels = optics_levels(g.sigma);
  return g;
}
}  // namespace

// The second blur is a quarter of the first, floored at 0.5: a sigma of 18 (reduction 4) pairs
// with 4.5 (reduction 2). Each width gets its own reduction.
std::optional<ResolvedGlow> resolve_halation_params(const OpticsParameters& p, uint32_t width,
                                                    uint32_t height, float strength) {
  if (!(strength > 0.0f)) return std::nullopt;
  ResolvedGlow g = shared_glow(p, width, height, strength);
  g.sigma_wide = std::max(0.25f * g.sigma, 0.5f);
  g.levels_wide = optics_levels(g.sigma_wide);
  g.color = parse_hex_color_rgb(p.color);
  return g;
}

// Here the second blur is three times the first, so 18 pairs with 54 at reduction 8. It needs no
// floor, since `sigma` is already at least 0.5.
std::optional<ResolvedGlow> resolve_diffusion_glow_params(const OpticsParameters& p,
                                                          uint32_t width, uint32_t height,
                                                          float strength) {
  if (!(strength > 0.0f)) return std::nullopt;
  ResolvedGlow g = shared_glow(p, width, height, strength);
  g.sigma_wide = 3.0f * g.sigma;
  g.levels_wide = optics_levels(g.sigma_wide);
  // Softness moves the veil between 0.35 and 1, so it never vanishes entirely.
  g.veil = 0.35f + 0.65f * clamp01(p.softness);
  return g;
}

// Resolves one long thin streak blur. The lens profile supplies a blue cast and a stretch, and a
// larger stretch makes the streak both longer and thinner. Unlike in `lens_profile`, "auto" counts
// as the blue anamorphic lens here; an unknown name keeps the neutral starting values.
std::optional<ResolvedAnamorphicFlare> resolve_anamorphic_flare_params(const OpticsParameters& p,
                                                                       uint32_t width,
                                                                       uint32_t height,
                                                                       float strength) {
  if (!(strength > 0.0f)) return std::nullopt;
  float blue = 0.58f, stretch = 1.0f;
  if (p.lensProfile == "anamorphic_blue" || p.lensProfile == "auto") {
    blue = 0.95f, stretch = 2.35f;
  } else if (p.lensProfile == "spherical_clean") {
    blue = 0.3f, stretch = 1.0f;
  } else if (p.lensProfile == "dirty_zoom") {
    blue = 0.5f, stretch = 1.18f;
  }
  // The squeeze floor of 0.1 keeps the product positive, and the clamp keeps the square root and
  // division below well defined.
  const float ratio = std::clamp(std::max(p.squeeze, 0.1f) * stretch, 0.5f, 4.0f);
  const float length = percent_or_px(p.streakLength, p.streakLengthUnit, width, height);
  // How far the tint moves toward blue, at most 0.55: full coating on the blue profile gives 0.55
  // * 0.95, about 0.52.
  const float t = 0.55f * clamp01(clamp01(p.coating) * blue);
  const auto tint = parse_hex_color_rgb(p.tint);
  constexpr std::array<float, 3> kBlue{0.45f, 0.72f, 1.0f};
  ResolvedAnamorphicFlare f;
  f.strength = strength;
  f.threshold = clamp01(p.threshold);
  f.falloff = std::max(p.falloff, 1.0f);
  // With a ratio of 2.35 and a length of 540 pixels this is 1.367 * 540 / 6, about 123.
  f.streak_sigma_x = std::max((0.85f + 0.22f * ratio) * length / 6.0f, 0.5f);
  // The thickness follows the shorter side: 1080 pixels at ratio 2.35 give 1.944 / 1.533, about
  // 1.27.
  f.streak_sigma_y =
      std::max(static_cast<float>(std::min(width, height)) * 0.0018f / std::sqrt(ratio), 0.65f);
  // An infinite angle has no direction and streaks along 0 degrees.
  const float angle = std::isfinite(p.angle) ? p.angle : 0.0f;
  f.angle_rad = runtime::deg_to_rad(angle);
  // The long axis alone picks the reduction.
  f.levels = optics_levels(f.streak_sigma_x);
  f.streak_r = tint[0] + (kBlue[0] - tint[0]) * t;
  f.streak_g = tint[1] + (kBlue[1] - tint[1]) * t;
  f.streak_b = tint[2] + (kBlue[2] - tint[2]) * t;
  // A streak looks the same after half a turn, so the angle is folded into 0..180; `fmod` keeps
  // the sign, hence the added 180. An angle of 180.3 becomes 0.3 and counts as horizontal, while
  // -90 becomes 90 and does not.
  float a = std::fmod(angle, 180.0f);
  if (a < 0.0f) a += 180.0f;
  f.horizontal = a < 0.5f;
  return f;
}

// The braces fill the GPU plan by position. Several neighbours share a type, so a swapped pair
// would still compile.
gpu::HalationGpuPlan halation_plan(const ResolvedGlow& g) {
  return gpu::HalationGpuPlan{g.strength, g.threshold, g.falloff, g.sigma, g.sigma_wide,
                              g.levels,   g.levels_wide, g.color};
}

// Filled by position as well, with the three streak channels gathered into one colour.
gpu::AnamorphicFlareGpuPlan anamorphic_flare_plan(const ResolvedAnamorphicFlare& f) {
  return gpu::AnamorphicFlareGpuPlan{f.strength,
                                     f.threshold,
                                     f.falloff,
                                     f.streak_sigma_x,
                                     f.streak_sigma_y,
                                     f.angle_rad,
                                     f.levels,
                                     {f.streak_r, f.streak_g, f.streak_b},
                                     f.horizontal};
}

namespace {

// A lens profile's scales of seven controls.
struct LensProfile {
  // The rows in `lens_profile` fill these by position; reordering the fields changes every profile
  // without a compile error.
  float veiling_glare, ghost_density, starburst, squeeze, coating, dirt, ghost_falloff;
};

// These factors multiply the user's controls. Every other name, "auto" included, takes the last
// row.
LensProfile lens_profile(std::string_view name) {
  if (name == "spherical_clean") return {0.5f, 0.8f, 0.75f, 1.0f, 0.3f, 0.255f, 0.72f};
  if (name == "anamorphic_blue") return {0.68f, 1.05f, 0.85f, 2.35f, 0.95f, 0.275f, 0.58f};
  if (name == "dirty_zoom") return {1.0f, 1.45f, 1.3f, 1.18f, 0.5f, 0.43f, 0.44f};
  return {0.78f, 1.18f, 1.0f, 1.0f, 0.58f, 0.31f, 0.56f};
}

// An optional "#" and exactly six hexadecimal digits; anything else is white.
std::array<float, 3> flare_tint(std::string_view text) {
  // Removes a single "#" and no blanks, so it is stricter than `parse_hex_color_rgb`: "##ff8000"
  // is white here.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return six_hex_digits(text);
}

// Hue `h` is in turns, so 0 and 1 give the same red. The three cosines sit about a third of a turn
// apart, and dividing by the largest lifts the brightest channel to 1: hue 0 gives about (1, 0.26,
// 0.26).
std::array<float, 3> spectral_colour(float h) {
  constexpr float kTau = 6.2831855f;
  const std::array<float, 3> s{0.5f + 0.5f * std::cos(kTau * h),
                               0.5f + 0.5f * std::cos(kTau * (h + 0.33f)),
                               0.5f + 0.5f * std::cos(kTau * (h + 0.67f))};
  const float top = std::max({s[0], s[1], s[2], 0.0001f});
  return {s[0] / top, s[1] / top, s[2] / top};
}

// A straight mix: `t` 0 gives `a` and 1 gives `b`.
std::array<float, 3> toward(const std::array<float, 3>& a, const std::array<float, 3>& b,
                            float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

}  // namespace

// Builds the parameter block and the ghost list together. Most controls are the user's value times
// the profile's factor, then clamped. Later fields read earlier ones of the block (glow needs the
// veiling glare, dispersion the coating, the sizes both squeeze and glow), so the order of the
// assignments matters.
std::optional<LensFlareResolution> lens_flare_gpu_params(const OpticsParameters& p, uint32_t width,
                                                         uint32_t height, float intensity) {
  if (!(intensity > 0.0f)) return std::nullopt;
  const float m = static_cast<float>(std::min(width, height));
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const LensProfile P = lens_profile(p.lensProfile);
  LensFlareResolution r;
  gpu::LensFlareParams& b = r.block;
  b.width = width;
  b.height = height;
  // Positions are fractions of the frame and may lie outside it, which lets a light source stand
  // off screen; the clamp limits how far.
  b.ax = std::clamp(p.anchorX, -2.0f, 3.0f) * w;
  b.ay = std::clamp(p.anchorY, -2.0f, 3.0f) * h;
  b.ox = std::clamp(p.opticalCenterX, -1.0f, 2.0f) * w;
  b.oy = std::clamp(p.opticalCenterY, -1.0f, 2.0f) * h;
  b.intensity = intensity;
  b.squeeze = std::clamp(P.squeeze * std::max(p.squeeze, 0.1f), 0.5f, 4.0f);
  b.coating = clamp01(P.coating * clamp01(p.coating));
  b.dirt = std::clamp(P.dirt * clamp01(p.dirt), 0.0f, 0.35f);
  b.ghost_falloff = std::clamp(P.ghost_falloff * clamp01(p.ghostFalloff), 0.05f, 1.0f);
  b.veiling_glare = clamp01(P.veiling_glare * clamp01(p.veilingGlare));
  const float density = std::min(P.ghost_density * std::max(p.ghostDensity, 0.0f), 3.0f);
  b.starburst = std::min(P.starburst * std::max(p.starburst, 0.0f), 3.0f);
  b.glow = std::clamp((0.65f + 0.75f * b.veiling_glare) * clamp01(p.glow), 0.0f, 1.4f);
  b.halo = clamp01(p.halo);
  b.streak = clamp01(p.streak);
  b.dispersion = clamp01((0.75f + 0.35f * b.coating) * clamp01(p.dispersion));

  const auto tint = flare_tint(p.tint);
  // Each core channel is at least 0.6, so even a black tint leaves a bright centre.
  const std::array<float, 3> core{0.6f + 0.4f * tint[0], 0.6f + 0.4f * tint[1],
                                  0.6f + 0.4f * tint[2]};
  // The mixes are chained: coating pulls the tint toward blue, and the streak starts from that
  // result and goes further.
  const auto coated = toward(tint, {0.48f, 0.72f, 1.0f}, 0.45f * b.coating);
  const auto streak = toward(coated, {0.45f, 0.7f, 1.0f}, 0.55f + 0.35f * b.coating);
  b.core_r = core[0], b.core_g = core[1], b.core_b = core[2];
  b.tint_r = coated[0], b.tint_g = coated[1], b.tint_b = coated[2];
  b.streak_r = streak[0], b.streak_g = streak[1], b.streak_b = streak[2];

  // Sizes from here on are shares of the shorter side with floors in pixels, so the flare keeps
  // its proportions across resolutions and does not collapse in a tiny frame.
  b.core_sigma = std::max(0.012f * m, 1.5f);
  b.glow_sigma = std::max(0.035f * m * (0.65f + 0.75f * b.glow + 0.35f * b.veiling_glare), 3.0f);
  b.streak_sx = std::max(0.45f * m * b.streak * (0.85f + 0.22f * b.squeeze), 1.0f);
  b.streak_sy = std::max(0.004f * m / std::sqrt(b.squeeze), 1.0f);
  b.halo_r = 0.09f * m * (0.55f + 0.65f * b.halo);
  b.halo_sigma = std::max(0.055f * m * (0.7f + 0.65f * b.halo + 0.25f * b.veiling_glare), 4.0f);
  // A percentage of the shorter side, scaled again by the starburst strength; a strength of 0
  // gives no rays any length.
  b.starburst_len = std::max(p.starburstLength, 0.0f) / 100.0f * m * b.starburst;

  b.threshold = clamp01(p.threshold);
  b.falloff = std::max(p.falloff, 0.25f);
  b.flare_angle = runtime::finite_deg_to_rad(p.angle);
  b.cos_a = std::cos(b.flare_angle);
  b.sin_a = std::sin(b.flare_angle);
  b.blades = std::min<uint32_t>(p.apertureBlades, 12);
  b.starburst_rays = p.starburstRays;
  // Any source mode other than the two named ones is 0.
  b.source_mode = p.sourceMode == "highlights" ? 1 : p.sourceMode == "anchor_and_highlights" ? 2 : 0;

  // With the default profile, a density control of 1 and 8 ghosts, 1.18 * 8 = 9.44 rounds to 9.
  const double wanted = std::round(static_cast<double>(density) * p.ghostCount);
  // The limit is applied before the conversion, so the value always fits the integer; zero or not
  // a number gives no ghosts.
  const uint32_t n = wanted > 0.0 ? static_cast<uint32_t>(std::min<double>(wanted, gpu::kMaxLensFlareGhosts)) : 0;
  const float spacing = std::max(p.ghostSpacing, 0.0f);
  const float base = std::max(std::max(p.ghostSize, 0.0f) / 100.0f * m, 1.0f);
  const float d = static_cast<float>(std::max<uint32_t>(n, 1));
  for (uint32_t i = 0; i < n; ++i) {
    const float fi = static_cast<float>(i);
    // Starts one step away from the anchor, so with a positive spacing no ghost sits on the light
    // itself.
    const float t = (fi + 1.0f) * spacing;
    gpu::GhostGpu g;
    if (p.anchorToCentre) {
      // Ghosts lie on the line from the anchor through the optical centre: with a spacing of 0.5
      // the first is halfway, the second on the centre and the third beyond it.
      g.gx = b.ax + t * (b.ox - b.ax);
      g.gy = b.ay + t * (b.oy - b.ay);
    } else {
      // Otherwise they spiral around the anchor, turning 1.32 radians per ghost while the distance
      // grows with `t`.
      g.gx = b.ax + 2.0f * base * t * std::cos(1.32f * fi);
      g.gy = b.ay + 2.0f * base * t * std::sin(1.32f * fi);
    }
    // The sine varies the size between 0.85 and 1.4 of the base so that neighbours differ, without
    // any random state: the same parameters give the same ghosts.
    g.radius = std::max(
        (0.85f + 0.55f * (0.5f + 0.5f * std::sin(0.37f * fi))) * (0.9f + 0.08f * b.squeeze) * base,
        1.0f);
    g.rotation = b.flare_angle + 0.5f * fi;
    // Brightness falls evenly from 0.62 toward that value times the falloff. With falloff 0.56 and
    // nine ghosts the last gets about 0.38.
    g.amp = std::max(0.62f * (1.0f - (1.0f - b.ghost_falloff) * fi / d), 0.06f);
    // On the line the hue follows the position and stops at 1 from `t` 1.5 on; in the spiral it
    // follows the index.
    const float hue = p.anchorToCentre ? std::min(t, 1.5f) / 1.5f : fi / d;
    // A dispersion of 0 leaves every ghost in the coated tint.
    const auto colour = toward(coated, spectral_colour(hue), b.dispersion);
    g.color_r = colour[0], g.color_g = colour[1], g.color_b = colour[2];
    r.ghosts.push_back(g);
  }
  // Taken from the list itself, so the block and the ghosts agree.
  b.ghost_count = static_cast<uint32_t>(r.ghosts.size());
  return r;
}

// Makes no length check of its own; `apply_optics` does that before it calls any of these runners.
std::expected<std::vector<uint8_t>, std::string> run_lens_flare(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const OpticsParameters& p,
                                                                float intensity) {
  const auto flare = lens_flare_gpu_params(p, width, height, intensity);
  if (!flare) return copy_of(pixels);
  return needs_gpu("Lens flare", gpu::run_lens_flare_gpu(pixels, flare->block, flare->ghosts));
}

std::expected<std::vector<uint8_t>, std::string> run_halation(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const OpticsParameters& p,
                                                              float intensity) {
  const auto glow = resolve_halation_params(p, width, height, intensity);
  if (!glow) return copy_of(pixels);
  return needs_gpu("Halation", gpu::run_halation_gpu(pixels, width, height, halation_plan(*glow)));
}

std::expected<std::vector<uint8_t>, std::string> run_anamorphic_flare(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const OpticsParameters& p,
    float intensity) {
  const auto flare = resolve_anamorphic_flare_params(p, width, height, intensity);
  if (!flare) return copy_of(pixels);
  return needs_gpu("Anamorphic flare", gpu::run_anamorphic_flare_gpu(
                                           pixels, width, height, anamorphic_flare_plan(*flare)));
}

// Another fill by position; it ends with the veil where halation has its colour.
gpu::DiffusionGlowGpuPlan diffusion_glow_plan(const ResolvedGlow& g) {
  return gpu::DiffusionGlowGpuPlan{g.strength, g.threshold, g.falloff,     g.sigma,
                                   g.sigma_wide, g.levels,  g.levels_wide, g.veil};
}

std::expected<std::vector<uint8_t>, std::string> run_diffusion_glow_optics(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const OpticsParameters& p,
    float intensity) {
  const auto glow = resolve_diffusion_glow_params(p, width, height, intensity);
  if (!glow) return copy_of(pixels);
  return needs_gpu("Diffusion glow", gpu::run_diffusion_glow(pixels, width, height,
                                                             diffusion_glow_plan(*glow)));
}

std::expected<std::vector<uint8_t>, std::string> apply_bloom(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const OpticsParameters& p) {
  // Comes first, so a wrong length is an error even when the effect would do nothing.
  if (auto ok = runtime::check_frame_size("Bloom", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The resolver does not limit the intensity from above, so it is held to 0..1 here.
  const auto plan =
      bloom_octave_plan(p, width, height, std::clamp(p.intensity, 0.0f, 1.0f));
  if (width == 0 || height == 0 || !plan) return copy_of(pixels);
  return needs_gpu("Bloom", gpu::run_bloom(pixels, width, height, *plan));
}

std::expected<std::vector<uint8_t>, std::string> apply_optics(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const OpticsParameters& p) {
  if (auto ok = runtime::check_frame_size("Optics", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const float intensity = std::clamp(p.intensity, 0.0f, 1.0f);
  // Runs before the submode is read, so at intensity 0 even an unknown submode returns the copy.
  if (width == 0 || height == 0 || !(intensity > 0.0f)) return copy_of(pixels);
  const std::string& mode = p.submode;
  if (mode == "bloom") {
    const auto plan = bloom_octave_plan(p, width, height, intensity);
    // The plan can be dereferenced because the intensity is known to be above zero here, the one
    // condition `bloom_octave_plan` refuses on.
    return needs_gpu("Bloom", gpu::run_optics_bloom(pixels, width, height, *plan));
  }
  if (mode == "halation") return run_halation(pixels, width, height, p, intensity);
  if (mode == "anamorphic_flare") return run_anamorphic_flare(pixels, width, height, p, intensity);
  if (mode == "lens_flare") {
    return run_lens_flare(pixels, width, height, p, intensity);
  }
  if (mode == "diffusion_glow") {
    return run_diffusion_glow_optics(pixels, width, height, p, intensity);
  }
  return std::unexpected("Unknown optics submode: " + mode);
}

}  // namespace quorvane::effects
