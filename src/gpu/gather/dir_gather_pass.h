// The directional-gather program (dir_gather.wgsl, entry `main`): from each output pixel a
// line of taps along a direction, folded into one colour by a mode:
//   0 motion trails, 1 ink bleed, 2 long shadow, 3 directional stretch,
//   4 motion trails (coverage-normalised), 5 temporal motion trails (the previous frame
//   bound at binding 3 feeds back).
// Bindings (group 0): 0 `params`, 1 `in_pixels` packed RGBA8, 2 `out_pixels`,
// 3 `previous_pixels` packed RGBA8 (callers without a previous frame bind the input again).
// Labels `quorvane.gpu.dir_gather.*`; the program is the registry's group "dir_gather".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The 80-byte uniform both directional programs read (this one and the field long shadow).
// Mode parameters p0..p8:
//   motion trails (0, 4, 5): p0 threshold, p1 knee, p2 decay, p3 intensity, p5 per-tap
//     temporal weight (mode 5), p8 feedback amount (mode 5);
//   ink bleed (1): p0 ink threshold, p1 contrast, p2 amount 0..1, p3 softness, p4 use the ink
//     colour (>= 0.5), p5 wobble, p6 edge only, p7 paper absorbency;
//   long shadow (2): p0 darkness threshold, p1 knee, p2 softness, p3 intensity, p4 colour
//     alpha;
//   directional stretch (3): p0 decay, p1 luminance threshold, p2 threshold knee, p3
//     direction mode (0 forward, 1 backward, 2 both, 3 radial), p4 chromatic dispersion,
//     p5, p6 centre 0..1.
// `ink_r/g/b` are the ink or shadow colour in 0..255. `blend_mode`: motion trails below 0.5
// screen, else add; long shadow below 0.5 multiply, else normal.
struct DirGatherParams {
  uint32_t width = 0, height = 0, mode = 0, samples = 1;
  float dir_x = 1, dir_y = 0, length_px = 0;
  float p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0;
  float ink_r = 0, ink_g = 0, ink_b = 0, blend_mode = 0;
};
static_assert(sizeof(DirGatherParams) == 80);

inline constexpr uint32_t kDirGatherMotionTrails = 0;
inline constexpr uint32_t kDirGatherInkBleed = 1;
inline constexpr uint32_t kDirGatherLongShadow = 2;
inline constexpr uint32_t kDirGatherDirectionalStretch = 3;
inline constexpr uint32_t kDirGatherEnhancedMotionTrails = 4;
inline constexpr uint32_t kDirGatherTemporalMotionTrails = 5;
// The encoders clamp `samples` to 1..kDirGatherMaxSamples.
inline constexpr uint32_t kDirGatherMaxSamples = 256;

// The registry's row of the program (group "dir_gather").
void build_dir_gather_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The program from the pipeline registry (group "dir_gather"); the context's, registry's or
// device's error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_dir_gather_pipeline();

// Records one pass in its own encoder (`quorvane.gpu.dir_gather.enc`) and submits it: the
// output of max(4, W x H x 4) bytes (`.out`), `samples` clamped to 1..256 in the uniform
// (`.params`). `previous` is bound at 3; pass `input` again when there is no previous frame.
LayerBuffer encode_dir_gather_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   const DirGatherParams& params, const LayerBuffer& input,
                                   const LayerBuffer& previous);

// The same pass recorded into `encoder` (labels `.out`, `.params`, `.bg`, `.pass`); neither
// finishes nor submits, for callers that batch their passes.
LayerBuffer record_dir_gather_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   wgpu::WGPUCommandEncoder encoder, const DirGatherParams& params,
                                   const LayerBuffer& input, const LayerBuffer& previous);

// CPU bytes through the pass on the shared context, the upload bound as input and previous.
// An empty frame for a width or height of 0 (the GPU untouched); the text
// "gpu_directional_gather: input N bytes does not match WxH RGBA (M bytes)" for a wrong
// length; the context's, registry's or readback's error text otherwise.
std::expected<std::vector<uint8_t>, std::string> run_dir_gather(const DirGatherParams& params,
                                                                std::span<const uint8_t> rgba);

}  // namespace quorvane::gpu
