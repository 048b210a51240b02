// The translate pass (translate.wgsl): the translate effect's affine or perspective warp
// given as the inverse 3 x 3 map, with a boundary rule and nearest or bilinear sampling.
// The program is the registry's group "translate". Labels `quorvane.gpu.translate.*`:
// output `.out`, block `.params` (80 bytes), bind group `.bg`, pass `.pass`, and for the
// standalone run encoder `.enc`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct TranslateParams {
  uint32_t input_width = 0, input_height = 0, output_width = 0, output_height = 0;
  uint32_t boundary = 0;       // 0 transparent, 1 clamp, 2 mirror, 3 tile
  uint32_t interpolation = 0;  // 1 nearest, anything else bilinear
  uint32_t _pad0 = 0, _pad1 = 0;
  std::array<std::array<float, 4>, 3> inverse{};  // rows of the inverse map, fourth component 0
};
static_assert(sizeof(TranslateParams) == 80);

void build_translate_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The program of the shared registry, or its error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_translate_pipeline();

// Records the pass into the open `encoder` (it does not submit): an output of
// output_width x output_height pixels.
LayerBuffer encode_translate_pass(const PassPipeline& record, const GpuContext& context,
                                  wgpu::WGPUCommandEncoder encoder, const TranslateParams& params,
                                  const LayerBuffer& input);

// The same in an encoder of its own, submitted on the queue.
LayerBuffer encode_translate(const PassPipeline& record, const GpuContext& context,
                             const TranslateParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
