/*
 * Builds two compute pipelines from one shader module and runs one of them over a frame. Both
 * share a bind group layout, so the same buffers can be bound whichever is chosen. The pair is
 * published in the registry as one record, and each encode picks a pipeline from the mode in its
 * parameters.
 */
#include "gpu/press/risograph_pass.h"

#include <memory>
#include <vector>

#include "gpu/pipeline_registry.h"
#include "gpu/press/press_program.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/press/risograph.wgsl.inc"
    ;
constexpr std::string_view kStem = "risograph";
}  // namespace

void build_risograph_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto module = builder.module("shader", compose_packed_program(kStem, kWgsl));
  std::vector<LayoutEntry> entries;
  for (uint32_t i = 0; i < std::size(kFramePassBindings); ++i) {
    // The binding number is the entry's position in kFramePassBindings, so reordering that array
    // renumbers the shader's bindings.
    entries.push_back({i, kFramePassBindings[i]});
  }
  auto out = std::make_shared<RisographPipelines>();
  out->plain.layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out->plain.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out->plain.pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  out->enhanced.pipeline = builder.compute_pipeline("enhanced.pipeline", layout, module, "enhanced_main");
  // A failed build leaves `registry.risograph` untouched, and the layout below is referenced only
  // once the builder has reported success.
  if (!builder.finish()) return;
  // The enhanced record holds a second reference to the same layout.
  wgpu::api().BindGroupLayoutAddRef(out->plain.layout.get());
  out->enhanced.layout = BindGroupLayoutHandle(out->plain.layout.get());
  registry.risograph = std::move(out);
}

std::expected<const RisographPipelines*, std::string> shared_risograph_pipelines() {
  return shared_registry_record(&GpuPipelineRegistry::risograph, kStem);
}

LayerBuffer encode_risograph_pass(const RisographPipelines& pipelines, const GpuContext& context,
                                  const RisographParams& params, const LayerBuffer& input) {
  // Only the exact value 1 selects the enhanced pipeline; 0 and, for example, 2 both run the plain
  // one.
  const PassPipeline& record = params.enhanced_mode == 1 ? pipelines.enhanced : pipelines.plain;
  return run_standalone_pass(context, record, kStem, params, {input.get()}, params.width,
                             params.height);
}

}  // namespace quorvane::gpu
