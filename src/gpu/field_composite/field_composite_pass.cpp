/*
 * Builds a compute pipeline with one uniform and four storage bindings, then runs it once per call
 * over a whole frame. The record returned by the build function carries both the bind group layout
 * and the pipeline, and the encode function needs the two together. Each encode call allocates a
 * new output buffer, fills it in its own submission and hands it to the caller.
 */
#include "gpu/field_composite/field_composite_pass.h"

#include <array>

#include "gpu/shader_compose.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {
constexpr std::string_view kWgsl =
#include "gpu/field_composite/field_composite.wgsl.inc"
    ;
constexpr std::string_view kStem = "field_composite";
}  // namespace

std::expected<PassPipeline, std::string> build_field_composite_pipeline(const GpuContext& context) {
  PassPipeline out;
  PipelineGroupBuilder builder(context, kStem);
  auto module = builder.composed_module("shader", composed_program("field-composite"), kWgsl);
  // The encode function lists its buffers without binding numbers, in this order: uniform, source,
  // effect, field, output. Reordering either list means changing the other and the shader.
  const std::array<LayoutEntry, 5> entries{{{0, BindingKind::Uniform},
                                            {1, BindingKind::ReadStorage},
                                            {2, BindingKind::ReadStorage},
                                            {3, BindingKind::ReadStorage},
                                            {4, BindingKind::ReadWriteStorage}}};
  out.layout = builder.bind_group_layout("bgl", entries);
  // This array only borrows the raw handle; `out` keeps the ownership, because encoding needs the
  // same layout for its bind group.
  const std::array<WGPUBindGroupLayout, 1> layouts{out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.pipeline = builder.compute_pipeline("pipeline", layout, module, "main");
  // The steps above are not checked one by one. Their failures surface here, so `out` is returned
  // only after this succeeds.
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

LayerBuffer encode_field_composite_pass(const PassPipeline& record, const GpuContext& context,
                                        uint32_t width, uint32_t height,
                                        const LayerBuffer& source, const LayerBuffer& effect,
                                        const LayerBuffer& field) {
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  // Copied to the GPU as raw bytes: four 32-bit words, 16 bytes, the last two being zero padding.
  const FieldCompositeParams block{width, height, 0, 0};
  BufferHandle params = make_gpu_buffer_with(
      context, std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)),
      BufferUsage::Uniform, gpu_label(kStem, "params"));
  BindGroupHandle bg =
      bind_buffers(context, record.layout.get(), gpu_label(kStem, "bg"),
                   {params.get(), source.get(), effect.get(), field.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "encoder"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(width), workgroups_16(height));
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
