// The screens chain (screens.wgsl): up to twelve stages of one program over a float RGBA
// scratch (values 0..255), quantised once at the end. Stages run by the bits of
// `stage_flags`: 1 geometry, 2 NTSC, 4 VHS, 8 chroma bleed, 16 convergence, 32 panel mask,
// 64 bloom, 128 post. One encoder `quorvane.gpu.screens.enc`, one compute pass a stage
// ("screens." + entry point), one submission. The parameter buffer and the three float
// scratch buffers are kept between calls for frames of the same size, under a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct ScreensParams {
  uint32_t width = 0, height = 0, device = 0, stage_flags = 128;
  float curvature = 0, corner_radius = 0, overscan = 0, center_x = 0.5f, center_y = 0.5f,
        vignette = 0, convergence_px = 0, scanline_intensity = 0;
  float beam_width = 0.5f, scanline_period = 2, mask_pitch_px = 1, mask_strength = 0;
  uint32_t mask_type = 0;
  float bloom = 0, bloom_radius_px = 0, glare = 0;
  float ntsc_period = 2, composite_bleed = 0, dot_crawl = 0, chroma_crosstalk = 0, ringing = 0,
        ghosting = 0, ghost_delay_px = 0, signal_noise = 0;
  float tracking_error = 0, wobble = 0, head_switching = 0, head_switch_height_px = 1,
        tape_noise = 0, dropouts = 0, tape_phase = 0, dropout_phase = 0, chroma_delay_px = 0,
        generation_loss = 0;
  uint32_t panel_type = 0;
  float pixel_pitch_px = 2;
  uint32_t emitter_shape = 0;
  float cell_gap = 0, backlight_bleed = 0, response_ghosting = 0, persistence = 0,
        intensity = 1;
  uint32_t seed = 0, scanline_direction = 0;
  float geometry_scale = 1;
  uint32_t _pad2 = 0, _pad3 = 0, _pad4 = 0;
  float mask_moire_depth = 0, mask_moire_pitch_px = 1, mask_moire_angle_rad = 0,
        chroma_moire_strength = 0, chroma_moire_size_px = 1, chroma_moire_angle_rad = 0,
        chroma_moire_highlights = 0, chroma_moire_saturation = 0, bloom_threshold = 0,
        bloom_soft_knee = 0, bloom_saturation = 1, _pad5 = 0;
  std::array<float, 4> bloom_tint{1, 1, 1, 1};
};
static_assert(sizeof(ScreensParams) == 272);
static_assert(offsetof(ScreensParams, mask_type) == 64);
static_assert(offsetof(ScreensParams, panel_type) == 152);
static_assert(offsetof(ScreensParams, geometry_scale) == 192);
static_assert(offsetof(ScreensParams, bloom_tint) == 256);

inline constexpr uint32_t kScreensGeometry = 1, kScreensNtsc = 2, kScreensVhs = 4,
                          kScreensChromaBleed = 8, kScreensConvergence = 16,
                          kScreensPanelMask = 32, kScreensBloom = 64, kScreensPost = 128;

// The fifteen pipelines on one layout and the scratch kept between calls.
struct ScreensPipelines;
std::expected<std::shared_ptr<ScreensPipelines>, std::string> build_screens_pipelines(
    const GpuContext& context);
// Built once per process on the shared context; the context's or the device's error.
std::expected<ScreensPipelines*, std::string> shared_screens_pipelines();

// The chain's error when its float scratch (16 bytes a pixel) does not fit one storage
// binding of the device; nothing is recorded then and the cached scratch is kept.
std::expected<LayerBuffer, std::string> encode_screens(ScreensPipelines& pipelines,
                                                       const GpuContext& context,
                                                       const ScreensParams& params,
                                                       const LayerBuffer& input);

}  // namespace quorvane::gpu
