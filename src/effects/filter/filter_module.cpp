/*
 * Turns a filter record into either finished bytes on the CPU side or a plan for the GPU-resident
 * batch. Both routes pick the filter with `kind_of` and resolve defaults, units and limits through
 * the same small helpers, so a changed default or clamp reaches both. `run_filter_arm` parses the
 * record, scales its pixel lengths and then calls `run_filter`; the scaling has to come first
 * because the helpers read the lengths as final. Nothing is kept between calls.
 */
#include "effects/filter/filter_module.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "effects/dispatch/parameter_errors.h"
#include "effects/filter/filter_kernels.h"
#include "effects/image_correction/image_correction_module.h"
#include "effects/runtime/convolution.h"
#include "effects/runtime/units.h"
#include "gpu/context/cpu_kernel_preference.h"
#include "gpu/sharpen/sharpen_pass.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

namespace rt = runtime;
using rt::kFloatEpsilon;

using Bytes = std::vector<uint8_t>;

Bytes copy_of(std::span<const uint8_t> px) {
  return Bytes(px.begin(), px.end());
}

struct Centre {
  float x = 0.5f, y = 0.5f;  // fractions, clamped to 0..1
};
// An absent coordinate means the middle of the frame. The fractions stay unscaled here:
// `run_filter` multiplies them by the last pixel index, while the resident plan passes them on as
// fractions.
Centre centre_of(const PhotonEffectParams& p) {
  return {rt::clamp01(p.centerX.value_or(0.5f)), rt::clamp01(p.centerY.value_or(0.5f))};
}

// Sampled blurs take at most this many samples a pixel (the sliders stop at 64).
constexpr uint32_t kMaxBlurSamples = 256;

// The result is at least 1 for the nonzero fallbacks used here, so callers can divide by it. Only
// 0 selects the fallback; 1000 becomes 256.
uint32_t samples_or(const PhotonEffectParams& p, uint32_t fallback) {
  return p.samples == 0 ? fallback : std::min(p.samples, kMaxBlurSamples);
}

struct SharpenValues {
  float amount = 0.5f;
  int32_t radius = 0;
  uint8_t threshold = 0;
};
// Turns the percent amount into a fraction (150 gives 1.5, a negative one 0) and the radius into
// whole pixels. The default radius of 0.3 percent is 3 pixels when the shorter side is 1000, but
// rounds to 0 when it is 100, which leaves nothing to sharpen with.
SharpenValues sharpen_values(const PhotonEffectParams& p, uint32_t w, uint32_t h) {
  SharpenValues v;
  v.amount = p.amount ? std::max(*p.amount / 100.0f, 0.0f) : 0.5f;
  v.radius = rt::round_to_i32(
      rt::resolve_percent_length(p.blurRadius.value_or(0.3f), p.blurRadiusUnit, w, h));
  // The cap comes before the narrowing: 300 becomes 255, where a bare cast would wrap it to 44.
  v.threshold = static_cast<uint8_t>(std::min<uint32_t>(p.threshold.value_or(0), 255));
  return v;
}

// Whether the process's GPU device is one to run the GPU passes on rather than the CPU
// kernels (a hardware device, or a software one the process chose).
bool gpu_preferred() {
  // Having no context counts as no preference, so the CPU kernel runs.
  const auto context = gpu::shared_gpu_context();
  return context && gpu::gpu_preferred_to_cpu_kernels(**context);
}

// A given radius of 0 or less blurs with 1; the fallback serves only an absent one.
int32_t blur_radius(const PhotonEffectParams& p, int32_t fallback) {
  return p.radius ? std::max(*p.radius, 1) : fallback;
}

// The legacy colour correction: the image-correction stack with the legacy fields mapped
// onto it, then `sharpen` passes of the 3x3 sharpen kernel.
std::expected<Bytes, std::string> legacy_correction(std::span<const uint8_t> px, uint32_t w,
                                                    uint32_t h, const PhotonEffectParams& p) {
  // Fields that are absent or within their dead zone leave the image-correction defaults in place.
  // `applied` decides only whether the debug line is written; the correction stack runs either
  // way.
  ImageCorrectionParameters ic;
  bool applied = false;
  if (p.brightness && *p.brightness != 0) {
    // The divisors map the legacy ranges onto -100..100: brightness 127 / 1.27 is 100, and
    // contrast 255 / 2.55 is 100 below. Saturation is a fraction, so 0.5 becomes 50. Hue is passed
    // on without a clamp.
    ic.brightnessContrast.brightness =
        rt::clamp_range(static_cast<float>(*p.brightness) / 1.27f, -100.0f, 100.0f);
    applied = true;
  }
  if (p.contrast && std::fabs(*p.contrast) > 0.1f) {
    ic.brightnessContrast.contrast = rt::clamp_range(*p.contrast / 2.55f, -100.0f, 100.0f);
    applied = true;
  }
  if (p.saturation && std::fabs(*p.saturation) > 0.001f) {
    ic.hueSaturation.saturation = rt::clamp_range(*p.saturation * 100.0f, -100.0f, 100.0f);
    ic.hueSaturation.lightness = 0.0f;
    applied = true;
  }
  if (p.hue && std::fabs(*p.hue) > 0.01f) {
    ic.hueSaturation.hue = *p.hue;
    applied = true;
  }
  auto out = apply_image_correction(px, ic);
  if (!out) return std::unexpected(std::move(out.error()));
  if (p.sharpen && *p.sharpen > 0) {
    applied = true;
    // Repeated passes drive every channel to a frame the kernel keeps as it is (flat areas
    // and 0/255 edges); from there on further passes change nothing, so they stop.
    for (int32_t i = 0; i < *p.sharpen; ++i) {
      Bytes next = rt::convolve_rgba_3x3(*out, w, h, kLegacySharpenKernel);
      if (next == *out) break;
      *out = std::move(next);
    }
  }
  if (applied) {
    QV_DEBUG("quorvane::effects::photon",
             "legacy correction redirect: brightness/contrast/saturation/hue/sharpen routed "
             "through image_correction (deprecated entry point)");
  }
  return std::move(*out);
}

// A new kind needs a row in `kind_of` to be reachable and a case in both switches below; `legacy`
// is also the answer for unknown names.
enum class Kind {
  blur,
  gaussian_blur,
  box_blur,
  sharpen,
  sobel,
  emboss,
  prewitt,
  laplace,
  edge_detection,
  invert,
  solarize,
  threshold,
  posterize,
  motion_blur,
  zoom_blur,
  spin_blur,
  tilt_shift_blur,
  legacy
};

Kind kind_of(const PhotonEffectParams& p) {
  if (!p.effectType) return Kind::legacy;
  struct Row {
    std::string_view name;
    Kind kind;
  };
  static constexpr Row rows[] = {
      {"blur", Kind::blur},
      {"gaussian_blur", Kind::gaussian_blur},
      {"box_blur", Kind::box_blur},
      {"sharpen", Kind::sharpen},
      {"sobel", Kind::sobel},
      {"emboss", Kind::emboss},
      {"prewitt", Kind::prewitt},
      {"laplace", Kind::laplace},
      {"edge_detection", Kind::edge_detection},
      {"invert", Kind::invert},
      {"solarize", Kind::solarize},
      {"threshold", Kind::threshold},
      {"posterize", Kind::posterize},
      {"motion_blur", Kind::motion_blur},
      {"zoom_blur", Kind::zoom_blur},
      {"spin_blur", Kind::spin_blur},
      {"tilt_shift_blur", Kind::tilt_shift_blur},
  };
  for (const Row& r : rows) {
    if (r.name == *p.effectType) return r.kind;
  }
  return Kind::legacy;
}

// Radius, focus and falloff are in pixels and the angle is in radians.
struct TiltValues {
  float radius, focus, falloff, angle;
};
// A negative radius is raised to 0 before its unit is applied. With a shorter side of 1000, the
// default radius of 4 percent gives 40 pixels.
TiltValues tilt_values(const PhotonEffectParams& p, uint32_t w, uint32_t h) {
  // A radius too large to be a float (an infinite one, or a percentage past the float range)
  // blurs as the largest one: an infinite disc would put NaN into the sample positions. An angle
  // that is not finite counts as 0.
  return {std::min(rt::resolve_percent_length(std::max(p.blurRadius.value_or(4.0f), 0.0f),
                                              p.blurRadiusUnit, w, h),
                   std::numeric_limits<float>::max()),
          rt::resolve_percent_length(p.focusWidth.value_or(18.0f), p.focusWidthUnit, w, h),
          rt::resolve_percent_length(p.depthFalloff.value_or(22.0f), p.depthFalloffUnit, w, h),
          rt::finite_deg_to_rad(p.angle.value_or(0.0f))};
}

// Motion blur distance (pixels) and direction (radians). A distance that is not finite (1e39 in
// a project reads as infinity) would put NaN into the sample positions; one longer than
// 4096 x (width + height + 1) puts every sample but the middle one past the frame's edge, so
// such distances blur as that longest one. An angle that is not finite counts as 0.
struct MotionValues {
  float distance, angle;
};
// For a 100 x 50 frame the limit is 4096 x 151 = 618496 pixels. The clamp works on both sides, so
// a negative distance keeps its sign.
MotionValues motion_values(const PhotonEffectParams& p, uint32_t w, uint32_t h) {
  const float longest = 4096.0f * (static_cast<float>(w) + static_cast<float>(h) + 1.0f);
  const float d = rt::resolve_percent_length(p.distance.value_or(3.0f), p.distanceUnit, w, h);
  return {std::clamp(d, -longest, longest), rt::finite_deg_to_rad(p.angle.value_or(0.0f))};
}

// Spin blur arc in degrees; one that is not finite counts as 0 (no spin).
float spin_degrees(const PhotonEffectParams& p) {
  const float degrees = p.angle.value_or(10.0f);
  return std::isfinite(degrees) ? degrees : 0.0f;
}

}  // namespace

std::expected<Bytes, std::string> run_filter(std::span<const uint8_t> px, uint32_t w, uint32_t h,
                                             const PhotonEffectParams& p) {
  // The size check precedes the empty-frame return, so a zero width or height with leftover bytes
  // is an error and not an empty frame.
  auto size = rt::check_frame_size("Filter", px.size(), w, h);
  if (!size) return std::unexpected(std::move(size.error()));
  // This must stay ahead of the subtractions below, where an unsigned 0 - 1 would wrap to
  // 4294967295.
  if (w == 0 || h == 0) return Bytes{};
  // Centres scale by the last pixel index: at width 101, a centre of 0.5 lands exactly on pixel
  // 50.
  const float fw = static_cast<float>(w - 1);
  const float fh = static_cast<float>(h - 1);

  switch (kind_of(p)) {
    case Kind::blur:
      return rt::convolve_rgba(px, w, h, blur_radius(p, 5));
    case Kind::gaussian_blur: {
      const float sigma = p.sigma.value_or(2.0f);
      if (sigma <= 0.1f) return copy_of(px);
      // The kernel reaches three sigmas, rounded up: sigma 2 gives radius 6. Saturating keeps a
      // huge sigma within the integer range.
      return rt::convolve_rgba(px, w, h, rt::saturate_i32(std::ceil(3.0f * sigma)));
    }
    case Kind::box_blur:
      return rt::box_blur(px, w, h, blur_radius(p, 3));
    case Kind::sharpen: {
      // The GPU unsharp mask first on a hardware device; any GPU error is dropped and the CPU
      // mask runs (alone on a software device, where it is the faster of the two).
      const SharpenValues v = sharpen_values(p, w, h);
      // The device is asked about last, so settings that sharpen nothing never request a GPU
      // context.
      if (v.amount >= kFloatEpsilon && v.radius > 0 && gpu_preferred()) {
        const std::vector<float> weights = rt::gaussian_kernel_within(v.radius, std::max(w, h));
        // The radius is taken from the weights and not from `v.radius`, because the kernel is
        // built within the longer side. It holds 2r + 1 weights, so 13 weights mean radius 6.
        auto gpu = gpu::run_sharpen(px, w, h, static_cast<uint32_t>(weights.size() / 2), weights,
                                    v.amount, v.threshold);
        if (gpu) return std::move(*gpu);
      }
      return rt::sharpen_cpu(px, w, h, v.amount, v.radius, v.threshold);
    }
    case Kind::sobel:
      return rt::convolve_rgba_3x3(px, w, h, kSobelKernel);
    case Kind::emboss:
      return rt::convolve_rgba_3x3(px, w, h, kEmbossKernel);
    case Kind::prewitt:
      return rt::convolve_rgba_3x3(px, w, h, kPrewittKernel);
    case Kind::laplace:
      return rt::convolve_rgba_3x3(px, w, h, kLaplaceKernel);
    case Kind::edge_detection:
      return rt::convolve_rgba_3x3(px, w, h, kEdgeDetectionKernel);
    case Kind::invert:
      return invert_channels(px);
    case Kind::solarize:
      return solarize_red(px);
    case Kind::threshold:
      // Only an absent threshold copies the frame; 0 is a real value and turns every pixel white.
      if (!p.threshold) return copy_of(px);
      return threshold_luma(px, *p.threshold);
    case Kind::posterize:
      if (!p.posterizeLevels) return copy_of(px);
      return posterize_channels(px, *p.posterizeLevels);
    case Kind::motion_blur: {
      const auto [d, angle] = motion_values(p, w, h);
      const uint32_t n = samples_or(p, 16);
      // The negated comparison also sends a NaN to the copy, which `< 0.5f` would let through.
      if (!(std::fabs(d) >= 0.5f) || p.samples == 1) return copy_of(px);
      // The kernel receives the distance, its half, the direction as cosine and sine, and the
      // weight of one sample. A distance of 10 with 16 samples passes 10, 5 and 0.0625.
      return rt::blur_kernel_a(px, w, h, n, d, d / 2.0f, std::cos(angle), std::sin(angle),
                               1.0f / static_cast<float>(n));
    }
    case Kind::zoom_blur: {
      const Centre c = centre_of(p);
      const float strength = rt::clamp01(p.blurStrength.value_or(0.2f));
      const uint32_t n = samples_or(p, 16);
      if (!(strength >= kFloatEpsilon) || p.samples == 1) return copy_of(px);
      return rt::blur_kernel_e(px, w, h, fw * c.x, fh * c.y, strength, n,
                               1.0f / static_cast<float>(n));
    }
    case Kind::spin_blur: {
      const Centre c = centre_of(p);
      const float degrees = spin_degrees(p);
      const float arc = rt::deg_to_rad(degrees);
      const uint32_t n = samples_or(p, 24);
      // The test is on the absolute value, so a negative arc spins as well. The default 10 degrees
      // is an arc of about 0.1745 radians, passed with its half of about 0.0873.
      if (!(std::fabs(degrees) >= kFloatEpsilon) || p.samples == 1) return copy_of(px);
      return rt::blur_kernel_d(px, w, h, fw * c.x, fh * c.y, arc / 2.0f, arc, n,
                               1.0f / static_cast<float>(n));
    }
    case Kind::tilt_shift_blur: {
      const Centre c = centre_of(p);
      const TiltValues t = tilt_values(p, w, h);
      const uint32_t n = samples_or(p, 32);
      if (!(t.radius >= 0.5f) || p.samples == 1) return copy_of(px);
      rt::TiltShiftValues v;
      v.px = fw * c.x;
      v.py = fh * c.y;
      // This is the direction (cos, sin) turned by a quarter: angle 0 gives (0, 1).
      v.nx = -std::sin(t.angle);
      v.ny = std::cos(t.angle);
      // A negative focus width counts as 0, and the transition is held at 0.001 or more so that it
      // is never zero or negative. A focus of 180 pixels gives a half width of 90.
      v.half_width = std::max(t.focus, 0.0f) / 2.0f;
      v.transition = std::max(t.falloff, 0.001f);
      v.strength = t.radius;
      v.samples = n;
      v.scale = 1.0f / static_cast<float>(n);
      return rt::blur_kernel_b(px, w, h, v);
    }
    case Kind::legacy:
      return legacy_correction(px, w, h, p);
  }
  return copy_of(px);
}

// Picks the GPU form by kind: a parameter block for one per-pixel pass, weights for a separable
// blur or an unsharp mask, unchanged, or not resident. The mode number in the first slot of
// `params_a` tells kernel 34 which filter to run, so these numbers must match the ones the GPU
// program tests.
FilterResidentPlan filter_resident_params(const PhotonEffectParams& p, uint32_t w, uint32_t h) {
  auto per_pixel = [&](float mode, float y = 0, float z = 0, float wv = 0) {
    rt::PerPixelParams b = rt::make_per_pixel_params(kFilterKernelId, w, h);
    b.params_a = {mode, y, z, wv};
    return b;
  };
  // Takes the block by value and returns it, so it can wrap a `per_pixel` call; the centre fills
  // the first two slots of `params_b`.
  auto with_centre = [&](rt::PerPixelParams b, float z = 0, float wv = 0) {
    const Centre c = centre_of(p);
    b.params_b = {c.x, c.y, z, wv};
    return b;
  };
  auto separable = [&](int32_t r) {
    std::vector<float> weights = rt::gaussian_kernel_within(r, std::max(w, h));
    // Braced initialisers are evaluated left to right, so the size is read before the weights are
    // moved away.
    return FilterSeparablePlan{static_cast<uint32_t>(weights.size() / 2), std::move(weights)};
  };
  // An unknown name ends in the same answer through `Kind::legacy`.
  if (!p.effectType) return FilterNotResident{};
  switch (kind_of(p)) {
    case Kind::invert:
      return per_pixel(0);
    case Kind::threshold:
      if (!p.threshold) return FilterNotResident{};
      return per_pixel(1, static_cast<float>(*p.threshold));
    case Kind::solarize:
      return per_pixel(2);
    case Kind::posterize:
      if (!p.posterizeLevels || *p.posterizeLevels <= 1) return FilterNotResident{};
      // The block carries the step and not the level count, with the same integer division as the
      // CPU kernel: 4 levels give 63. The check above keeps 0 out of the divisor.
      return per_pixel(3, static_cast<float>(255 / *p.posterizeLevels));
    case Kind::sobel:
      return per_pixel(4);
    case Kind::emboss:
      return per_pixel(5);
    case Kind::edge_detection:
      return per_pixel(6);
    case Kind::prewitt:
      return per_pixel(7);
    case Kind::laplace:
      return per_pixel(8);
    case Kind::motion_blur: {
      const MotionValues m = motion_values(p, w, h);
      return per_pixel(9, static_cast<float>(samples_or(p, 16)), m.distance, m.angle);
    }
    case Kind::zoom_blur:
      return with_centre(per_pixel(10, static_cast<float>(samples_or(p, 16)),
                                   rt::clamp01(p.blurStrength.value_or(0.2f))));
    case Kind::spin_blur:
      // The constant is 10 degrees in radians, the same default that `spin_degrees` uses for an
      // absent angle.
      return with_centre(per_pixel(11, static_cast<float>(samples_or(p, 24)),
                                   p.angle ? rt::deg_to_rad(spin_degrees(p)) : 0.17453292f));
    case Kind::tilt_shift_blur: {
      const TiltValues t = tilt_values(p, w, h);
      // Focus travels here as the whole width in pixels, whereas `run_filter` hands its kernel
      // half of it.
      return with_centre(per_pixel(13, static_cast<float>(samples_or(p, 32)), t.radius, t.angle),
                         t.focus, t.falloff);
    }
    case Kind::blur:
      return separable(blur_radius(p, 5));
    case Kind::gaussian_blur: {
      const float sigma = p.sigma.value_or(2.0f);
      // Same limit as in `run_filter`, but the answer lets the caller hand its input back instead
      // of copying it.
      if (sigma <= 0.1f) return FilterUnchanged{};
      return separable(std::max(rt::saturate_i32(std::ceil(3.0f * sigma)), 1));
    }
    case Kind::box_blur: {
      // Taps at or beyond the frame's longer side read the clamped edge pixel everywhere; a
      // wider radius keeps its window weight with those taps summed into the outermost one.
      const int32_t r = blur_radius(p, 3);
      // Widened before doubling, since a radius above 1073741823 would overflow a 32-bit integer.
      const auto n = static_cast<size_t>(r) * 2 + 1;
      const float weight = 1.0f / static_cast<float>(n);
      const int64_t reach = std::max<int64_t>(std::max(w, h), 1);
      if (r <= reach) {
        return FilterSeparablePlan{static_cast<uint32_t>(r), std::vector<float>(n, weight)};
      }
      std::vector<float> weights(static_cast<size_t>(reach) * 2 + 1, weight);
      // Each end weight stands for the taps from `reach` to `r`. With a longer side of 4 and
      // radius 6, n is 13 and nine weights remain: seven of 1/13 and two of 3/13, which still add
      // up to 1. The count is divided as a double because a float cannot hold every large integer
      // exactly.
      weights.front() = weights.back() =
          static_cast<float>(static_cast<double>(r - reach + 1) / static_cast<double>(n));
      return FilterSeparablePlan{static_cast<uint32_t>(reach), std::move(weights)};
    }
    case Kind::sharpen: {
      const SharpenValues v = sharpen_values(p, w, h);
      // An amount or radius of nothing hands the input back; the negated test also catches a NaN
      // amount.
      if (!(v.amount >= kFloatEpsilon) || v.radius <= 0) return FilterUnchanged{};
      std::vector<float> weights = rt::gaussian_kernel_within(v.radius, std::max(w, h));
      const auto radius = static_cast<uint32_t>(weights.size() / 2);
      return FilterUnsharpPlan{v.threshold, radius, v.amount, std::move(weights)};
    }
    case Kind::legacy:
      return FilterNotResident{};
  }
  return FilterNotResident{};
}

// Changes the record in place, so it must run exactly once between parsing and use; a second call
// would shrink the lengths again. With a factor of 0.5, radius 6 becomes 3 and sigma 2 becomes 1.
// A radius that rounds to 0 is raised to 1 again by `blur_radius`.
void filter_lengths_at_render_scale(PhotonEffectParams& p, float render_scale) {
  const float f = rt::pixel_length_factor(render_scale);
  if (p.radius) p.radius = rt::round_to_i32(static_cast<float>(*p.radius) * f);
  if (p.sigma) *p.sigma *= f;
  const auto scale = [&](std::optional<float>& v, const std::string& unit) {
    // The unit goes along because percent lengths need no scaling: they are resolved against the
    // sides of the already reduced frame.
    if (v) rt::scale_pixel_length(*v, unit, render_scale);
  };
  scale(p.blurRadius, p.blurRadiusUnit);
  scale(p.focusWidth, p.focusWidthUnit);
  scale(p.depthFalloff, p.depthFalloffUnit);
  scale(p.distance, p.distanceUnit);
}

std::expected<CpuArmResult, std::string> run_filter_arm(const CpuArmCall& call) {
  auto params = parse_photon_effect_params(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::filter, std::move(params.error())));
  }
  filter_lengths_at_render_scale(*params, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_filter(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  // The filters keep the frame size, so the request's width and height describe the result too.
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
