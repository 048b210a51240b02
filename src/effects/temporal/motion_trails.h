// The temporal data mosh (GPU only) and the parameter resolution of the motion-trails forms:
// the values their GPU passes run with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"

#include "effects/temporal/temporal_parameters.h"
#include "gpu/gather/dir_gather_pass.h"
#include "gpu/temporal/temporal_data_mosh_pass.h"

namespace quorvane::effects {

using gpu::TemporalDataMoshParams;

TemporalDataMoshParams resolve_temporal_data_mosh_params(const TemporalDataMoshParameters& p,
                                                         uint32_t width, uint32_t height);

struct ResolvedMotionTrails {
  float length_px = 0.0f;
  float dir_x = 1.0f, dir_y = 0.0f;
  float decay = 0.0f;
  float highlight_threshold = 0.0f;
  float knee = 0.0f;
  float intensity = 0.0f;
  uint32_t samples = 1;  // 1..256
  bool additive = false;
};

// None when the trails would draw nothing (length below 0.001 px or intensity below 0.0001).
std::optional<ResolvedMotionTrails> resolve_motion_trails_params(const MotionTrailsParameters& p,
                                                                 uint32_t width, uint32_t height);

using gpu::DirGatherParams;

// The size message; an unchanged copy for an empty frame, without a previous frame of the
// same size, or when the previous frame is fully transparent and the current one is not;
// the GPU context's own error text without a GPU; else the moshed frame.
std::expected<std::vector<uint8_t>, std::string> apply_temporal_data_mosh(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalDataMoshParameters& p, const CpuFrame* previous);

// The mode-5 block of the temporal motion trails (24 samples, screen blending); all zero
// samples and direction when the trails resolve to nothing.
DirGatherParams prepare_motion_trails(const TemporalMotionTrailsParameters& p, uint32_t width,
                                      uint32_t height);

}  // namespace quorvane::effects
