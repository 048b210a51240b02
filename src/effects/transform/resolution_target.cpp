/*
 * Computes the output size of a resolution change and decides whether the GPU-resident path can
 * carry it out. The decision calls the size rule with the input size in place of the source size,
 * which is why mode "original" is turned away first. Keeping the rule in one function makes the
 * CPU and resident paths arrive at the same dimensions.
 */
#include "effects/transform/resolution_target.h"

#include <algorithm>
#include <cmath>

namespace quorvane::effects {

namespace {

// Rounded half away from zero and converted with saturation: NaN and negatives give 0.
uint32_t round_to_u32(double v) {
  // Written as a negated comparison so that NaN, which fails every ordering test, also gives 0.
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // Converting a double beyond the uint32_t range is undefined, so large values and infinity stop
  // here.
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

// The percentage factor; NaN stays NaN (and so gives a side of 1 below).
double clamp_percentage(float p) {
  if (std::isnan(p)) return static_cast<double>(p);
  return static_cast<double>(std::clamp(p, 0.01f, 3.0f));
}

}  // namespace

std::pair<uint32_t, uint32_t> compute_resolution_target(uint32_t width, uint32_t height,
                                                        uint32_t source_width,
                                                        uint32_t source_height,
                                                        const ResolutionParameters& params,
                                                        float render_scale) {
  double base_w = 0.0;
  double base_h = 0.0;
  double factor = 1.0;
  if (params.mode == "original") {
    base_w = std::max<uint32_t>(source_width, 1);
    base_h = std::max<uint32_t>(source_height, 1);
    factor = clamp_percentage(params.percentage);
  } else if (params.mode == "fixed") {
    const uint32_t w = std::max<uint32_t>(params.width, 1);
    uint32_t h = params.height;
    if (params.lockAspect && width != 0 && height != 0) {
      const double aspect = static_cast<double>(width) / static_cast<double>(height);
      // For a 1920x1080 input and a fixed width of 1280 the height becomes 720, and params.height
      // is ignored. A zero input side has no aspect, so the given height is kept.
      h = round_to_u32(static_cast<double>(w) / aspect);
    }
    base_w = w;
    base_h = std::max<uint32_t>(h, 1);
    factor = static_cast<double>(render_scale);
  } else {
    base_w = width;
    base_h = height;
    factor = clamp_percentage(params.percentage);
  }

  uint32_t tw = std::max<uint32_t>(round_to_u32(base_w * factor), 1);
  uint32_t th = std::max<uint32_t>(round_to_u32(base_h * factor), 1);
  const uint32_t larger = std::max(tw, th);
  if (larger > kMaxResolutionSide) {
    // 40000x10000 gives k = 0.4096 and so 16384x4096. The lower clamp matters for thin frames:
    // 40000x1 would round to a height of 0.
    const double k = static_cast<double>(kMaxResolutionSide) / static_cast<double>(larger);
    tw = std::clamp<uint32_t>(round_to_u32(tw * k), 1, kMaxResolutionSide);
    th = std::clamp<uint32_t>(round_to_u32(th * k), 1, kMaxResolutionSide);
  }
  return {tw, th};
}

ResolutionTarget resolve_resolution_target(uint32_t width, uint32_t height,
                                           const ResolutionParameters& params, float render_scale) {
  if (!params.fitToSize) return {};
  if (params.mode == "original") return {};
  const auto [tw, th] =
      compute_resolution_target(width, height, width, height, params, render_scale);
  // Tested before the filter, so an unchanged size is passed through even for "lanczos3", which
  // this path cannot resample.
  if (tw == width && th == height) return {ResolutionTargetKind::identity, width, height};
  if (params.filter == "nearest") return {ResolutionTargetKind::nearest, tw, th};
  if ((params.filter == "bilinear" || params.filter == "triangle") && tw >= width && th >= height) {
    return {ResolutionTargetKind::bilinear, tw, th};
  }
  return {};
}

bool resolution_can_run_resident(const qj::Value& parameters, uint32_t width, uint32_t height,
                                 float render_scale) {
  const auto params = parse_resolution_parameters(parameters);
  return params && resolve_resolution_target(width, height, *params, render_scale).resident();
}

}  // namespace quorvane::effects
