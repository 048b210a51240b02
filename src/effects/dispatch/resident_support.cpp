/*
 * Prepares and checks values for effect passes before they run. One group turns parameters into
 * bounded or packed blocks, and another decides from resolved values whether a pass would change
 * anything or whether its input is needed. In the sparkle group the highlight count decides
 * whether bytes are needed, and that answer decides whether a frame is read back. The functions
 * work from their arguments alone, except the key generator, which advances a shared atomic
 * counter.
 */
#include "effects/dispatch/resident_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "base/sip_hasher.h"

namespace quorvane::effects {

namespace {

// Plain enums, so the names convert to array indices: p[c][w] is p[2][3].
enum : size_t { a, b, c, d, e, f, g, h, i };
enum : size_t { x, y, z, w };

// Clamped to lo..hi; NaN gives lo.
float clamp_nan_low(float v, float lo, float hi) {
  // NaN fails both comparisons inside std::clamp and would come back unchanged, so it is caught
  // first.
  if (std::isnan(v)) return lo;
  return std::clamp(v, lo, hi);
}

// Any unit other than the two percent spellings is taken as pixels. For example, 2 percent of a
// 1920 x 1080 frame is 2 x 1080 / 100 = 21.6 px.
float length_px(float value, std::string_view unit, uint32_t width, uint32_t height) {
  if (unit == "percent" || unit == "%") {
    return value * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  return value;
}

// One-sided: negative values count as small, so signed quantities need std::fabs at the call. NaN
// is not small, which keeps the effect running.
bool small(float v, float eps) {
  return v <= eps;
}

}  // namespace

AnisotropicKuwaharaResidentParams anisotropic_kuwahara_resident_params(
    const AnisotropicKuwaharaParameters& p, uint32_t width, uint32_t height) {
  AnisotropicKuwaharaResidentParams r;
  // Units are resolved before clamping because the limits are in pixels: 5 percent of 1080 is 54
  // px, which becomes 32.
  r.kernel_radius =
      clamp_nan_low(length_px(p.kernelRadius, p.kernelRadiusUnit, width, height), 2.0f, 32.0f);
  r.sharpness = clamp_nan_low(p.sharpness, 0.0f, 32.0f);
  r.tensor_blur_sigma = clamp_nan_low(
      length_px(p.tensorBlurSigma, p.tensorBlurSigmaUnit, width, height), 0.1f, 10.0f);
  r.eccentricity = clamp_nan_low(p.eccentricity, 0.0f, 4.0f);
  r.oil_strength = clamp_nan_low(p.oilStrength, 0.0f, 1.0f);
  r.stroke_scale = clamp_nan_low(p.strokeScale, 1.0f, 48.0f);
  r.bristle_contrast = clamp_nan_low(p.bristleContrast, 0.0f, 2.0f);
  r.impasto_depth = clamp_nan_low(p.impastoDepth, 0.0f, 1.0f);
  r.specular_intensity = clamp_nan_low(p.specularIntensity, 0.0f, 1.0f);
  r.ambient_light = clamp_nan_low(p.ambientLight, 0.0f, 1.0f);
  r.passes = p.iterations == 0 ? 1 : std::min<uint32_t>(p.iterations, 8);
  return r;
}

bool broken_glass_is_identity(const PerPixelPayload& p) {
  // If neither pair of conditions holds, the block is an identity whatever the strengths tested
  // below.
  const bool geometry = (p[i][y] >= 3.0f && p[a][z] > 1.0f) || (p[b][z] >= 1.0f && p[a][w] > 1.0f);
  if (!geometry) return true;
  const float eps = 0.001f;
  return small(p[d][x], eps) && std::fabs(p[d][y]) <= eps && small(p[d][z], eps) &&
         small(p[c][w], eps) &&
         (std::max(p[c][x], p[c][y]) <= eps || (small(p[e][w], eps) && small(p[f][w], eps)));
}

// A small a.y is an identity in every mode. Otherwise b.y and one further value that depends on
// the mode must both be small, and an unlisted mode counts as having an effect.
bool material_fx_is_identity(const PerPixelPayload& p) {
  const float eps = 0.0001f;
  if (small(p[a][y], eps)) return true;
  const float mode = p[a][x];
  if (mode == 0.0f) return small(p[b][y], eps) && small(p[c][x], eps);
  if (mode == 1.0f) return small(p[b][y], eps) && small(p[b][z], eps);
  if (mode == 2.0f) return small(p[b][y], eps) && small(p[b][z], eps);
  if (mode == 3.0f) return small(p[b][y], eps) && small(p[b][w], eps);
  return false;
}

bool cracked_ice_is_identity(const PerPixelPayload& p) {
  const float eps = 0.0001f;
  // One of a.z and a.w being small is enough, while c.w is neutral at 1 rather than 0.
  return small(p[a][y], eps) && small(p[c][x], eps) && small(p[b][x], eps) && small(p[b][y], eps) &&
         small(p[b][z], eps) && small(p[b][w], eps) && small(p[e][y], eps) && small(p[c][z], eps) &&
         (small(p[a][z], eps) || small(p[a][w], eps)) && std::fabs(p[c][w] - 1.0f) <= eps;
}

bool particle_draws_nothing(const ParticleParameters& p) {
  if (p.effectType == "scatter") return false;
  return p.opacity <= 0.0f || p.density <= 0.0f;
}

bool translate_is_identity(const TranslatePassParams& p) {
  if (p.in_width != p.out_width || p.in_height != p.out_height || p.boundary != 0) return false;
  for (size_t r = 0; r < 3; ++r) {
    for (size_t col = 0; col < 3; ++col) {
      const float want = r == col ? 1.0f : 0.0f;
      // Written as a negated <= so that a NaN entry fails the test and the pass is kept.
      if (!(std::fabs(p.inverse[r][col] - want) <= 0.000001f)) return false;
    }
  }
  return true;
}

bool reaction_diffusion_reads_input(const ReactionDiffusionInputUse& u) {
  // Three independent reasons to read the input follow: seeding, modulation and flow. A negative
  // modulation strength counts, but flow needs a strength above 0.
  if (u.spiral_init == 0 && u.seed_mode <= 3) return true;
  if (u.modulation_strength != 0.0f) {
    if (u.model == 1 && (u.modulate_mode == 3 || u.modulate_mode == 4)) return true;
    if (u.model == 0 && u.modulate_mode >= 1 && u.modulate_mode <= 6) return true;
  }
  return u.flow_mode == 2 && u.flow_strength > 0.0f;
}

uint64_t unkeyed_rd_input_key() {
  static std::atomic<uint64_t> counter{1};
  // Relaxed order is enough, as only the distinct number matters and the increment is atomic.
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  std::string bytes = "unkeyed-rd-input";
  bytes += '\xFF';
  // Shifting fixes the byte order on every host; the first call appends 01 and seven zero bytes.
  for (int k = 0; k < 8; ++k) bytes += static_cast<char>((n >> (8 * k)) & 0xFF);
  base::SipHasher hasher;
  hasher.write(bytes.data(), bytes.size());
  return hasher.finish();
}

uint32_t sparkle_highlight_count(float density, uint32_t width, uint32_t height) {
  // Doubles keep the product from wrapping in 32 bits. Density 50 at 1920 x 1080 gives 103.68, so
  // 104.
  const double count = std::max(static_cast<double>(density), 0.0) * width * height / 1000000.0;
  // A NaN density passes through std::max and is stopped here, before the integer cast.
  if (std::isnan(count)) return 0;
  const double r = std::round(count);
  if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

bool sparkle_needs_highlight_bytes(const SparkleParameters& p, uint32_t width, uint32_t height) {
  if (p.lockPositions && !p.lockedPositions.empty()) return false;
  if (p.placement != "highlights") return false;
  return sparkle_highlight_count(p.density, width, height) != 0;
}

uint32_t screens_preset_code(std::string_view effect_type) {
  if (effect_type == "ntsc") return 1;
  if (effect_type == "vhs") return 2;
  if (effect_type == "led_lcd") return 3;
  if (effect_type == "scanlines") return 4;
  return 0;
}

std::expected<std::optional<FrameBytes>, std::string> sparkle_highlight_bytes(
    const SparkleParameters& p, uint32_t width, uint32_t height, const ResidentFrame& input,
    const FrameDownload& download) {
  // An empty optional is a success meaning that no bytes are needed, distinct from the error
  // results below.
  if (!sparkle_needs_highlight_bytes(p, width, height)) return std::optional<FrameBytes>{};
  if (!input.gpu_resident() && input.bytes) return std::optional<FrameBytes>{input.bytes};
  // Calling an empty std::function would throw, so its absence is reported as an error.
  if (!download) return std::unexpected(std::string("GPU frame readback is unavailable"));
  auto bytes = download(input);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<FrameBytes>{std::move(*bytes)};
}

runtime::PerPixelParams pack_texture_displacement_params(const ResolvedTextureDisplacementParams& p,
                                                         uint32_t width, uint32_t height) {
  runtime::PerPixelParams out = runtime::make_per_pixel_params(10, width, height);
  out.params_a = {p.strength_px, p.angle_rad, static_cast<float>(p.map_source),
                  static_cast<float>(p.displace_mode)};
  out.params_b = {static_cast<float>(p.boundary), static_cast<float>(p.channel), p.proc_scale,
                  runtime::seed_bits(p.proc_seed)};
  float source_y = static_cast<float>(p.form_type);
  float source_z = p.liquidity;
  // Sources 4 and 5 reuse slots of params_c: 4 replaces both the form type and the liquidity, 5
  // only the liquidity.
  if (p.map_source == 4) {
    source_y = p.crack_width;
    source_z = p.spread;
  } else if (p.map_source == 5) {
    source_z = p.drop_density;
  }
  // The fractional part of the flow value; negative values wrap into 0..1.
  float phase = 0.0f;
  if (std::isfinite(p.flow)) {
    phase = p.flow - std::floor(p.flow);
    // A tiny negative flow can round to exactly 1.0 after the subtraction; it is folded to 0 to
    // keep the phase below 1.
    if (phase >= 1.0f) phase = 0.0f;
  }
  out.params_c = {static_cast<float>(p.smoothing_px), source_y, source_z, phase};
  // The phase becomes a point on a circle of radius flow_depth, so flow 0.25 and 1.25 give the
  // same offset and the motion closes on itself.
  const double turn = 2.0 * 3.14159265358979323846 * static_cast<double>(phase);
  out.params_d = {static_cast<float>(std::cos(turn) * p.flow_depth),
                  static_cast<float>(std::sin(turn) * p.flow_depth), p.form_rotation_rad,
                  p.form_shift};
  out.params_e = {p.glass_dispersion, p.glass_roughness, p.glass_specular, p.glass_fresnel};
  // The light position alone does not switch the glass flag on.
  const bool glass = p.glass_dispersion > 0 || p.glass_roughness > 0 || p.glass_specular > 0 ||
                     p.glass_fresnel > 0 || p.glass_ambient > 0;
  out.params_f = {p.glass_ambient, p.light_x, p.light_y, glass ? 1.0f : 0.0f};
  return out;
}

}  // namespace quorvane::effects
