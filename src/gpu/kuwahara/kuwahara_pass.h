// The anisotropic Kuwahara passes (kuwahara.wgsl) on a layer buffer: structure tensor,
// its separable Gaussian smoothing and the sector pass with the oil-paint shading, into a
// new layer buffer. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The block of every pass (64 bytes): the filter's settings and the blur radius.
struct KuwaharaParams {
  uint32_t width = 0, height = 0;
  int32_t radius_i = 2;
  uint32_t sector_count = 8;
  float kernel_radius = 2, sharpness = 8, eccentricity = 1, oil_strength = 0, stroke_scale = 6,
        bristle_contrast = 0.6f, impasto_depth = 0.3f, specular_intensity = 0.22f,
        ambient_light = 0.9f;
  uint32_t blur_radius = 0;  // the weights reach this far each side; 0 skips the smoothing
  uint32_t pad[2] = {0, 0};
};
static_assert(sizeof(KuwaharaParams) == 64);

// The entry points of groups "kuwahara_tensor" and "kuwahara" in the pipeline registry
// (which keeps them alive).
struct KuwaharaPipelines {
  const PassPipeline* tensor = nullptr;
  const PassPipeline* blur_h = nullptr;
  const PassPipeline* blur_v = nullptr;
  const PassPipeline* sectors = nullptr;
};

// The table rows of the Kuwahara program: group "kuwahara_tensor" (entry tensor over a frame
// pass's three bindings) and group "kuwahara" (entries blur_h, blur_v and sectors over four).
void build_kuwahara_tensor_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_kuwahara_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// `weights`: 2 x blur_radius + 1 normalised Gaussian weights (ignored for radius 0).
LayerBuffer encode_kuwahara(const KuwaharaPipelines& pipelines, const GpuContext& context,
                            const KuwaharaParams& params, const LayerBuffer& input,
                            std::span<const float> weights);

// The programs of the shared registry; the registry's or the device's error text when there
// are none.
std::expected<KuwaharaPipelines, std::string> shared_kuwahara_pipelines();

}  // namespace quorvane::gpu
