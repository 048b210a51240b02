/*
 * Builds the enhanced toon pipelines and runs them over one frame. The group builder composes the
 * program text, makes one layout and three pipelines from it, and leaves them in the registry,
 * from which the shared accessor hands out a plain pointer. The encode function takes that
 * pointer, binds the parameters, the input, the two working buffers and a new output once, then
 * records edge, composite and pack against that single bind group. The passes hand data to each
 * other only through the bound buffers, so both working buffers must be large enough for the frame
 * in `params`.
 */
#include "gpu/toon/enhanced_toon_pass.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <stdexcept>

#include "gpu/press/press_program.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/toon/enhanced_toon.wgsl.inc"
    ;
constexpr std::string_view kPackedRgba =
#include "gpu/layer/packed_rgba.wgsl.inc"
    ;
constexpr std::string_view kStem = "enhanced_toon";
// The array index becomes the binding number, so this order must agree with the buffer list in
// encode_enhanced_toon_pass: parameters, input, edge field, media, output.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage,
                                     BindingKind::ReadWriteStorage,
                                     BindingKind::ReadWriteStorage};
}  // namespace

std::expected<std::string, std::string> enhanced_toon_program_text() {
  // The body begins with its packed-pixel helpers, so the program holds one fragment.
  return compose_press_program("enhanced-toon", std::string(kPackedRgba) + "\n" + std::string(kWgsl));
}

void build_enhanced_toon_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto text = enhanced_toon_program_text();
  // The program is put together from compiled-in text, so a failure here does not depend on the
  // device and is thrown instead of returned.
  if (!text) throw std::logic_error("enhanced toon shader should compose: " + text.error());
  auto out = std::make_shared<EnhancedToonPipelines>();
  auto module = builder.module("shader", *text);
  std::vector<LayoutEntry> entries;
  for (uint32_t i = 0; i < std::size(kBindings); ++i) entries.push_back({i, kBindings[i]});
  out->layout = builder.bind_group_layout("bgl", entries);
  const wgpu::WGPUBindGroupLayout layouts[] = {out->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out->edge = builder.compute_pipeline("edge", layout, module, "build_coherent_edges");
  out->composite = builder.compute_pipeline("composite", layout, module, "composite_toon");
  out->pack = builder.compute_pipeline("pack", layout, module, "pack_toon");
  // The registry receives the pipelines only if the builder finishes successfully. Otherwise this
  // call leaves its entry untouched, and a null entry is what shared_enhanced_toon_pipelines
  // reports as a missing group.
  if (builder.finish()) registry.enhanced_toon = std::move(out);
}

std::expected<const EnhancedToonPipelines*, std::string> shared_enhanced_toon_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!(*registry)->enhanced_toon) return std::unexpected((*registry)->missing_group(kStem));
  return (*registry)->enhanced_toon.get();  // held by the process-wide registry
}

BufferHandle make_toon_edge_field(const GpuContext& context, uint32_t width, uint32_t height) {
  // Widening `width` first keeps the product in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits.
  // The floor of 4 gives an empty frame one element instead of a zero-sized buffer.
  return make_gpu_buffer(context, std::max<uint64_t>(uint64_t{width} * height * 4, 4),
                         wgpu::BufferUsage::Storage, gpu_label(kStem, "edge_field"));
}

BufferHandle make_toon_media(const GpuContext& context, uint32_t width, uint32_t height) {
  return make_gpu_buffer(context, std::max<uint64_t>(uint64_t{width} * height * 16, 16),
                         wgpu::BufferUsage::Storage, gpu_label(kStem, "media"));
}

LayerBuffer encode_enhanced_toon_pass(const EnhancedToonPipelines& p, const GpuContext& context,
                                      const EnhancedToonParams& params,
                                      wgpu::WGPUBuffer edge_field, wgpu::WGPUBuffer media,
                                      const LayerBuffer& input) {
  if (params.mix_value <= 0.0f) return input;
  const uint32_t w = params.width, h = params.height;
  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BindGroupHandle bg = bind_buffers(context, p.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), edge_field, media, out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "encoder"));
  // The order matters because the passes share the working buffers, and WebGPU makes storage
  // writes of one pass visible to the next in the same encoder. A 1920 x 1080 frame dispatches 120
  // x 68 groups, the partial last row being rounded up.
  record_compute_pass(encoder.get(), gpu_label(kStem, "edge.pass"), p.edge.get(), bg.get(),
                      workgroups_16(w), workgroups_16(h));
  record_compute_pass(encoder.get(), gpu_label(kStem, "composite.pass"), p.composite.get(),
                      bg.get(), workgroups_16(w), workgroups_16(h));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pack.pass"), p.pack.get(), bg.get(),
                      workgroups_16(w), workgroups_16(h));
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
