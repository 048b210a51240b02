/*
 * Blends one layer buffer over another in a compute pass, and supplies the group builder and
 * registry lookup that other single-pass programs use too. A group is built once into the registry
 * under a key, callers fetch the shared pipeline by that key, and the encoders bind buffers
 * against the layout stored with it.
 */
#include "gpu/compositor/compositor.h"

#include <vector>

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/compositor/composite.wgsl.inc"
    ;

constexpr BindingKind kCompositeBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                              BindingKind::ReadStorage,
                                              BindingKind::ReadWriteStorage};

using SharedOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
}  // namespace

// Builds a pipeline straight from the context, without the registry; shared_composite_pipeline is
// the way to the registered one.
std::expected<PassPipeline, std::string> build_composite_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "composite", kWgsl, "main", kCompositeBindings);
}

void build_pass_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                      std::string_view key, std::string_view wgsl,
                      std::span<const BindingKind> bindings) {
  const std::string text = with_packed_rgba(key, wgsl);
  auto module = builder.module("shader", text);
  std::vector<LayoutEntry> entries;
  // The binding number is the position in the span, so the four composite kinds become bindings 0
  // to 3. Reordering a kinds array renumbers what the shader sees.
  for (uint32_t i = 0; i < bindings.size(); ++i) entries.push_back(LayoutEntry{i, bindings[i]});
  auto pass = std::make_shared<PassPipeline>();
  // The layout is kept beside the pipeline because the encoders need it later to create their bind
  // groups.
  pass->layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {pass->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  pass->pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  // The program is stored only when finish() reports success, so a rejected group leaves no entry
  // and the lookup falls through to the group's error. An entry already under the key is replaced.
  if (builder.finish()) registry.pass_programs.insert_or_assign(std::string(key), std::move(pass));
}

SharedOutcome registry_pass_pipeline(std::string_view key) {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  auto it = (*registry)->pass_programs.find(key);
  if (it != (*registry)->pass_programs.end()) return it->second;
  // A missing entry has two causes: the group failed, and its own error text is returned, or no
  // error is recorded for the key, and the fallback text names the key.
  std::string error = (*registry)->group_error(key);
  if (error.empty()) error = "GPU program " + std::string(key) + " is not in the pipeline table";
  return std::unexpected(std::move(error));
}

void build_composite_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "composite", kWgsl, kCompositeBindings);
}

SharedOutcome shared_composite_pipeline() {
  return registry_pass_pipeline("composite");
}

LayerBuffer encode_composite_pass(const PassPipeline& pipeline, const GpuContext& context,
                                  wgpu::WGPUCommandEncoder encoder, const CompositeParams& params,
                                  const LayerBuffer& base, const LayerBuffer& overlay) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("composite", "out")), size);
  // The block and bind group handles are dropped on return, before the caller submits. The
  // commands recorded in the encoder keep what they refer to alive.
  BufferHandle block = make_uniform(context, params, gpu_label("composite", "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label("composite", "bg"),
                                    {block.get(), base.get(), overlay.get(), out.get()});
  record_compute_pass(encoder, gpu_label("composite", "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

LayerBuffer encode_composite(const PassPipeline& pipeline, const GpuContext& context,
                             const CompositeParams& params, const LayerBuffer& base,
                             const LayerBuffer& overlay) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("composite", "enc"));
  LayerBuffer out = encode_composite_pass(pipeline, context, encoder.get(), params, base, overlay);
  // Submission takes the encoder over by move, so the pass has to be recorded first and nothing
  // can be added afterwards.
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
