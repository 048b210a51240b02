// Parameter resolution of the motion-trails forms and of the temporal data mosh: the values
// their GPU passes run with.
#pragma once

#include <cstdint>
#include <optional>

#include "effects/temporal/temporal_parameters.h"

namespace quorvane::effects {

// The 48-byte block of the temporal data mosh passes.
struct TemporalDataMoshParams {
  uint32_t width = 0, height = 0;
  uint32_t block_size = 0;     // px, 2..max(width, height, 1) (1 on a 1 x 1 frame)
  int32_t search_radius = 0;   // px, 0..max(width, height)
  float motion_scale = 0.0f;   // 0..4
  float residual_mix = 0.0f;   // 0..1
  float trail = 0.0f;          // 0..1
  float refresh = 0.0f;        // 0..1
  uint32_t seed = 0;
  uint32_t blocks_across = 0;  // ceil(width / block_size)
  uint32_t padding[2] = {};
};
static_assert(sizeof(TemporalDataMoshParams) == 48);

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

// The 80-byte block of the directional-gather program.
struct DirGatherParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;  // 5: the temporal motion trails
  uint32_t samples = 0;
  float dir_x = 0.0f, dir_y = 0.0f, length_px = 0.0f;
  float p[9] = {};
  float ink_r = 0.0f, ink_g = 0.0f, ink_b = 0.0f;
  float blend_mode = 0.0f;  // 0 screen, 1 add
};
static_assert(sizeof(DirGatherParams) == 80);

// The mode-5 block of the temporal motion trails (24 samples, screen blending); all zero
// samples and direction when the trails resolve to nothing.
DirGatherParams prepare_motion_trails(const TemporalMotionTrailsParameters& p, uint32_t width,
                                      uint32_t height);

}  // namespace quorvane::effects
