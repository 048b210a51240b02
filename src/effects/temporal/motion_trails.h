// The temporal data mosh (GPU only), and the motion trails: the parameter resolution of both
// forms and their paths through the directional-gather program (GPU only, no CPU kernel).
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

// The sample count of the single-frame trails at a plan's quality tier (0..4): 16, 32, 128,
// 192, 256 (tiers above 4 count as 4).
uint32_t motion_trails_samples_for_tier(uint8_t tier);

// The block of the single-frame trails (mode 4, the samples limited to `sample_limit`), or
// none when the trails draw nothing.
std::optional<DirGatherParams> motion_trails_block(const MotionTrailsParameters& p,
                                                   uint32_t width, uint32_t height,
                                                   uint32_t sample_limit);

// The single-frame trails (coverage-normalised gather): "Motion Trails: image size mismatch
// (<got> vs <expected>)"; a copy for an empty frame or trails that draw nothing; the samples
// limited to `sample_limit`; a GPU failure as "Motion Trails requires a GPU adapter: <error>".
std::expected<std::vector<uint8_t>, std::string> apply_motion_trails(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const MotionTrailsParameters& p, uint32_t sample_limit = gpu::kDirGatherMaxSamples);

// The temporal pass (mode 5) with the previous frame feeding back: "Temporal Motion Trails:
// image size mismatch"; an empty frame for an empty input; a previous frame of another size
// (or none) is replaced by the current one; the context's, registry's or readback's text.
std::expected<std::vector<uint8_t>, std::string> render_temporal_motion_trails_gpu(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalMotionTrailsParameters& p, const CpuFrame* previous);

// The kind "temporal_motion_trails": the temporal pass when the record asks for temporal
// frames, else exactly the single-frame trails.
std::expected<std::vector<uint8_t>, std::string> apply_temporal_motion_trails(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalMotionTrailsParameters& p, const CpuFrame* previous);

// The block "temporal_motion_trails" runs with: the temporal pass (mode 5) when the record
// asks for temporal frames, else the single-frame block; none when that draws nothing.
std::optional<DirGatherParams> temporal_motion_trails_block(const TemporalMotionTrailsParameters& p,
                                                            uint32_t width, uint32_t height);

// The "motion_trails" record that asks for temporal frames: the temporal pass over its
// values, a GPU failure as "Motion Trails requires a GPU adapter: <error>".
std::expected<std::vector<uint8_t>, std::string> apply_motion_trails_temporal(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const MotionTrailsParameters& p, const CpuFrame* previous);

}  // namespace quorvane::effects
