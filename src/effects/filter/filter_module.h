// The general filter family of the "filter" effect on CPU-visible frames (`run_filter`) and
// its plan for the GPU-resident batch (`filter_resident_params`). `effectType` (exact,
// case-sensitive) picks the filter: blur, gaussian_blur, box_blur, sharpen, sobel, emboss,
// prewitt, laplace, edge_detection, invert, solarize, threshold, posterize, motion_blur,
// zoom_blur, spin_blur, tilt_shift_blur; anything else, or none, runs the legacy colour
// correction through the image-correction stack, then `sharpen` passes of a 3x3 sharpen.
// Lengths with a unit follow the shared unit rule (effects/runtime/units.h); centres are
// fractions of (width - 1, height - 1). Settings that make a filter do nothing (sigma at most
// 0.1, a sampled blur too short or with one sample, posterize below 2 levels, an absent
// threshold) give a copy of the input. A zero width or height gives an empty frame.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/filter/photon_effect_params.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

// New frame bytes; the only errors are a byte length other than width x height x 4
// ("Filter: image size mismatch (got vs expected)") and the legacy path's image-correction
// error, unchanged.
std::expected<std::vector<uint8_t>, std::string> run_filter(std::span<const uint8_t> pixels,
                                                            uint32_t width, uint32_t height,
                                                            const PhotonEffectParams& params);

// Kernel id of the family on the shared per-pixel program; filter modes in params_a.x.
inline constexpr uint32_t kFilterKernelId = 34;

// 2r + 1 weights applied horizontally then vertically.
struct FilterSeparablePlan {
  uint32_t radius = 0;
  std::vector<float> weights;
};
struct FilterUnsharpPlan {
  uint8_t threshold = 0;
  uint32_t radius = 0;
  float amount = 0.0f;  // a fraction
  std::vector<float> weights;
};
struct FilterUnchanged {};
struct FilterNotResident {};

using FilterResidentPlan = std::variant<runtime::PerPixelParams, FilterSeparablePlan,
                                        FilterUnsharpPlan, FilterUnchanged, FilterNotResident>;

FilterResidentPlan filter_resident_params(const PhotonEffectParams& params, uint32_t width,
                                          uint32_t height);

// The record for a render at `render_scale`, which both arms run: the lengths in pixels (the
// kernel `radius` and `sigma`, and each unit length whose unit is not a percent) shrink with a
// reduced render, so a preview blurs as the full render does. Absent lengths stay absent.
void filter_lengths_at_render_scale(PhotonEffectParams& params, float render_scale);

// The dispatch arm of the general family: reads PhotonEffectParams ("Invalid filter
// parameters: " on failure) and runs run_filter on the request's frame.
std::expected<CpuArmResult, std::string> run_filter_arm(const CpuArmCall& call);

}  // namespace quorvane::effects
