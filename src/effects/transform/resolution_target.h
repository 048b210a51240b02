// The target size of the "resolution" effect and the decision whether the GPU-resident path
// can do the resize itself.
//
// `compute_resolution_target` is the one rule for the size: "original" scales the source
// image's size, "fixed" takes `width` x `height` (the height following the input's aspect
// under `lockAspect`) times the render scale, every other mode scales the input size by
// `percentage` (0.01..3). Sides are rounded half away from zero, at least 1, and a larger
// side above 16384 scales both sides down so that the aspect ratio stays.
//
// `resolve_resolution_target` keeps to the GPU-resident path only a whole-frame resample
// (`fitToSize`) that is a pass-through, a nearest-neighbour resize, or a bilinear upscale
// ("bilinear" or "triangle", neither side shrinking). Everything else, mode "original"
// included, is left to the CPU-visible module. Texts are compared exactly.
#pragma once

#include <cstdint>
#include <utility>

#include "effects/transform/resolution_parameters.h"

namespace quorvane::effects {

inline constexpr uint32_t kMaxResolutionSide = 16384;

// (target width, target height), both in 1..16384. `source_width` x `source_height` is the
// size of the render's source frame (mode "original"); `render_scale` applies to "fixed".
std::pair<uint32_t, uint32_t> compute_resolution_target(uint32_t width, uint32_t height,
                                                        uint32_t source_width,
                                                        uint32_t source_height,
                                                        const ResolutionParameters& params,
                                                        float render_scale);

enum class ResolutionTargetKind : uint8_t {
  identity,      // the target is the input size: the input buffer is passed on unchanged
  nearest,       // resize to the target with nearest-neighbour sampling
  bilinear,      // resize to the target with bilinear sampling (upscales only)
  not_resident,  // the GPU-resident path does not handle this case
};

struct ResolutionTarget {
  ResolutionTargetKind kind = ResolutionTargetKind::not_resident;
  uint32_t width = 0;  // target size; 0 x 0 when not resident
  uint32_t height = 0;
  bool resident() const { return kind != ResolutionTargetKind::not_resident; }
  friend bool operator==(const ResolutionTarget&, const ResolutionTarget&) = default;
};

// The decision for an input of `width` x `height`; the input size stands for the source
// size of the target rule. Never fails.
ResolutionTarget resolve_resolution_target(uint32_t width, uint32_t height,
                                           const ResolutionParameters& params, float render_scale);

// The residency answer for a "resolution" effect: true when the parameters read as
// `ResolutionParameters` and the decision above is resident. A reading error gives false.
bool resolution_can_run_resident(const qj::Value& parameters, uint32_t width, uint32_t height,
                                 float render_scale);

}  // namespace quorvane::effects
