// The watercolour chain for one frame, all on the GPU: the luminance field (mask pipeline
// derive), the wash mask (box blur of radius max(r, 1) twice, smoothstep 8..245) and the
// edge mask (Sobel, smoothstep 22..150, a box blur) from it, the frame softened by a
// Gaussian of radius r (the RGBA blur, horizontal then vertical; the frame itself when r is
// 0), and the composite pass (`enhanced_main`, encoder `quorvane.gpu.watercolor.enc`).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct WatercolorParams {
  uint32_t width = 0, height = 0;
  uint32_t steps = 2;  // 2..32
  uint32_t _pad0 = 0;
  float power = 0, edge_strength = 0, brightness = 0;
  float mix_value = 1;
  float paper_grain = 0, granulation = 0, pigment_pooling = 0, wet_edge = 0, bloom = 0;
  uint32_t noise_octaves = 0;
  uint32_t _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(WatercolorParams) == 64);

struct WatercolorPipelines {
  PassPipeline plain;     // quorvane.gpu.watercolor.pipeline (main), built, not dispatched
  PassPipeline enhanced;  // quorvane.gpu.watercolor.enhanced.pipeline (enhanced_main)
};
std::expected<WatercolorPipelines, std::string> build_watercolor_pipelines(
    const GpuContext& context);
std::expected<const WatercolorPipelines*, std::string> shared_watercolor_pipelines();

// `blur_radius` is the resolved bleed radius r (0..48). The error of a mask-pipeline run,
// or of the programs the chain needs, is returned unchanged.
std::expected<LayerBuffer, std::string> encode_watercolor(const GpuContext& context,
                                                          const LayerBuffer& input,
                                                          const WatercolorParams& params,
                                                          uint32_t blur_radius);

}  // namespace quorvane::gpu
