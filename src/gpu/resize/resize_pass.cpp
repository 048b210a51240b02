/*
 * Builds groups of compute pipelines whose entry points share one shader module and one bind group
 * layout, and uses such a group for the ratio resize. At build time build_entry_group puts one
 * PassPipeline per entry into the registry's pass_programs; later registry_entry_pipeline finds it
 * by the same composed key. encode_resize_pass takes such a record and adds one compute pass to
 * the caller's encoder, which the caller still has to submit.
 */
#include "gpu/resize/resize_pass.h"

#include <vector>

#include "gpu/handle.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/resize/resize.wgsl.inc"
    ;

// Listed in the order of ResizeMode's values, since shared_resize_pipeline indexes this array with
// the mode: `upsample` is 1 and must find the second name.
constexpr std::string_view kResizeEntries[] = {"downsample", "upsample", "nearest"};

std::string entry_key(std::string_view key, std::string_view entry) {
  return std::string(key) + "." + std::string(entry);
}

}  // namespace

void build_entry_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry, std::string_view key,
                       std::string_view wgsl, std::span<const BindingKind> bindings,
                       std::span<const std::string_view> entries) {
  build_entry_group(builder, registry, key, wgsl, bindings, entries, EntryGroupLabels{});
}

void build_entry_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry, std::string_view key,
                       std::string_view wgsl, std::span<const BindingKind> bindings,
                       std::span<const std::string_view> entries, const EntryGroupLabels& labels) {
  auto module = builder.module(labels.shader, with_packed_rgba(key, wgsl));
  std::vector<LayoutEntry> layout_entries;
  for (uint32_t i = 0; i < bindings.size(); ++i) layout_entries.push_back(LayoutEntry{i, bindings[i]});
  BindGroupLayoutHandle bgl = builder.bind_group_layout(labels.bgl, layout_entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {bgl.get()};
  auto layout = builder.pipeline_layout(labels.pl, layouts);
  std::vector<std::shared_ptr<PassPipeline>> made;
  for (std::string_view entry : entries) {
    auto pass = std::make_shared<PassPipeline>();
    // Every record wraps the same raw layout in a handle of its own, so a reference is added for
    // each one first: three entries add three.
    if (bgl) wgpu::api().BindGroupLayoutAddRef(bgl.get());  // each record holds the one layout
    pass->layout = BindGroupLayoutHandle(bgl.get());
    pass->pipeline = builder.compute_pipeline(labels.pipeline.empty() ? entry : labels.pipeline, layout,
                                              module, entry);
    made.push_back(std::move(pass));
  }
  // The records wait in `made` until the whole group is accepted; on failure they are dropped here
  // and pass_programs keeps what it had.
  if (!builder.finish()) return;
  for (size_t i = 0; i < entries.size(); ++i) {
    registry.pass_programs.insert_or_assign(entry_key(key, entries[i]), std::move(made[i]));
  }
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> registry_entry_pipeline(std::string_view key,
                                                                                          std::string_view entry) {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  auto it = (*registry)->pass_programs.find(entry_key(key, entry));
  if (it != (*registry)->pass_programs.end()) return it->second;
  // The group's own error explains a missing entry best; the generic text is used when the group
  // has none.
  std::string error = (*registry)->group_error(key);
  if (error.empty()) error = "GPU program " + std::string(key) + " is not in the pipeline table";
  return std::unexpected(std::move(error));
}

void build_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "resize", kWgsl, kFramePassBindings, kResizeEntries);
}

LayerBuffer encode_resize_pass(const PassPipeline& pipeline, const GpuContext& context,
                               wgpu::WGPUCommandEncoder encoder, const ResizeParams& params,
                               const LayerBuffer& input) {
  LayerBuffer out = create_layer_scratch_buffer(context, params.out_width, params.out_height,
                                                gpu_label("resize", "out"));
  BufferHandle block = make_uniform(context, params, gpu_label("resize", "params"));
  // The list order follows the binding numbers 0 to 2 and must agree with the layout built from
  // kFramePassBindings.
  BindGroupHandle bg =
      bind_buffers(context, pipeline.layout.get(), gpu_label("resize", "bg"), {block.get(), input.get(), out.get()});
  // The group counts come from the output size, not the input: with 16-pixel groups, an output
  // width of 100 takes 7 to cover.
  record_compute_pass(encoder, gpu_label("resize", "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(params.out_width), workgroups_16(params.out_height));
  return out;
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_resize_pipeline(ResizeMode mode) {
  return registry_entry_pipeline("resize", kResizeEntries[static_cast<size_t>(mode)]);
}

}  // namespace quorvane::gpu
