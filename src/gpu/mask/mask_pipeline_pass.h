// The GPU mask pipeline (mask_pipeline.wgsl): the GPU form of the CPU mask pipeline of the
// effects (effects/mask), on masks held as one f32 from 0 to 1 a pixel. It derives a mask
// from a frame (alpha, or luminance quantised down to 8 bits), runs a list of stages
// (one pass each, two per box-blur iteration), combines two masks and multiplies a frame's
// alpha by a mask. Each entry point binds its own group index (derive 0, process 1, the
// three frame outputs 2, combine 3), so one program serves four layouts. Labels are
// `quorvane.gpu.mask_pipeline.<object>`; every pass runs 16 x 16 workgroups and nothing is
// read back.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct MaskPipelineParams {
  uint32_t width = 0, height = 0, mode = 0, radius = 0;
  float low = 0, high = 1, opacity = 1;
  uint32_t placement = 0;
  int32_t dx = 0, dy = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
  float color[4] = {0, 0, 0, 0};
};
static_assert(sizeof(MaskPipelineParams) == 64);

// Modes of the process entry point.
enum MaskProcessMode : uint32_t {
  kOpPassthrough = 0, kOpOffset, kOpDilate, kOpErode, kOpThreshold, kOpSmoothstep, kOpSobel,
  kOpInvert, kOpBoxBlurX, kOpBoxBlurY, kOpRemap
};
enum MaskCombineMode : uint32_t { kCombineSubtract = 0, kCombineMax = 1, kCombineMin = 2 };

struct MaskPipelines {
  BindGroupLayoutHandle derive_bgl, process_bgl, composite_bgl, combine_bgl;
  ComputePipelineHandle derive, process, combine, composite_solid, apply_alpha_mask,
      scalar_to_rgba;
};

// A stage of the list shared with the CPU pipeline; the tag is the CPU operation's code:
// 0 offset, 1 dilate, 2 erode, 3 box blur, 4 threshold, 5 smoothstep, 6 remap, 7 Sobel.
struct MaskStage {
  uint8_t tag = 0;
  int32_t dx = 0, dy = 0;
  uint64_t radius = 0;
  uint64_t iterations = 0;
  uint8_t low = 0, high = 0;
  bool invert = false;
};

// A mask on the GPU as the stage runners pass it along; the flag and carried bytes belong
// to the caller and are kept unchanged.
struct GpuMaskBuffer {
  LayerBuffer buffer;
  uint32_t width = 0, height = 0;
  uint8_t flag = 0;
  std::array<uint8_t, 7> carried{};
};

// Begins a compute pass with `label`, sets the pipeline and the bind group at `group` (the
// entry point's group index), dispatches (ceil(W / 16), ceil(H / 16), 1) and ends the pass.
void dispatch_mask_pipeline_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                                 wgpu::WGPUComputePipeline pipeline, uint32_t group,
                                 wgpu::WGPUBindGroup bind_group, uint32_t width, uint32_t height);

// The registry's group "mask_pipeline".
void build_mask_pipeline_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const MaskPipelines>, std::string> shared_mask_pipelines();

LayerBuffer encode_mask_pipeline_derive_pass(const MaskPipelines& record, const GpuContext& context,
                                             wgpu::WGPUCommandEncoder encoder,
                                             const MaskPipelineParams& block,
                                             const LayerBuffer& frame);
LayerBuffer encode_mask_pipeline_derive(const MaskPipelines& record, const GpuContext& context,
                                        const MaskPipelineParams& block, const LayerBuffer& frame);
LayerBuffer encode_mask_pipeline_process_pass(const MaskPipelines& record,
                                              const GpuContext& context,
                                              wgpu::WGPUCommandEncoder encoder,
                                              const MaskPipelineParams& block,
                                              const LayerBuffer& mask);
LayerBuffer encode_mask_pipeline_process(const MaskPipelines& record, const GpuContext& context,
                                         const MaskPipelineParams& block, const LayerBuffer& mask);
LayerBuffer encode_mask_pipeline_combine_pass(const MaskPipelines& record,
                                              const GpuContext& context,
                                              wgpu::WGPUCommandEncoder encoder,
                                              const MaskPipelineParams& block,
                                              const LayerBuffer& a, const LayerBuffer& b);
// The frame's alpha times the mask, submitted.
LayerBuffer encode_mask_pipeline_alpha_mask_pass(const MaskPipelines& record,
                                                 const GpuContext& context,
                                                 const LayerBuffer& frame,
                                                 const GpuMaskBuffer& mask);

// A mask as an opaque grey frame, each value v as (round(255 v) three times, 255): one
// composite pass recorded into `encoder` (`quorvane.gpu.mask_pipeline.composite.*`, the
// parameter block width, height and the stage defaults).
LayerBuffer encode_mask_pipeline_grey_frame_pass(const MaskPipelines& record,
                                                 const GpuContext& context,
                                                 wgpu::WGPUCommandEncoder encoder,
                                                 const GpuMaskBuffer& mask);

// Each stage through its own submission; a dilate, erode or blur radius above 4294967295
// fails with "Mask radius N exceeds GPU u32 range".
std::expected<GpuMaskBuffer, std::string> run_mask_pipeline_stages(
    const MaskPipelines& record, const GpuContext& context, GpuMaskBuffer mask,
    std::span<const MaskStage> stages);
// The same recorded into the caller's encoder.
std::expected<GpuMaskBuffer, std::string> record_mask_pipeline_stages(
    const MaskPipelines& record, const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
    GpuMaskBuffer mask, std::span<const MaskStage> stages);

// The alpha-gated luminance field of a packed frame (derive, mode 1) and its edge mask:
// Sobel, smoothstep from `low` to `high` (byte values), one box blur of `box_radius`. The
// stages' error is returned unchanged.
struct LuminanceEdges {
  LayerBuffer luminance;
  GpuMaskBuffer edge;
};
std::expected<LuminanceEdges, std::string> encode_luminance_edges(
    const MaskPipelines& record, const GpuContext& context, const LayerBuffer& frame,
    uint32_t width, uint32_t height, uint8_t low, uint8_t high, uint64_t box_radius);

}  // namespace quorvane::gpu
