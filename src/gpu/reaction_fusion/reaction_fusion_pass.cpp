#include "gpu/reaction_fusion/reaction_fusion_pass.h"

#include <memory>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kWgsl =
#include "gpu/reaction_fusion/reaction_fusion.wgsl.inc"
    ;

struct FusionPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle prepare, blur_x, blur_y, field, main;
};
using Outcome = std::expected<std::shared_ptr<const FusionPipelines>, std::string>;

Outcome pipelines(const GpuContext& context) {
  static auto* cell = new OnceCell<Outcome>();
  return cell->get_or_build([&]() -> Outcome {
    PipelineGroupBuilder b(context, "reaction_fusion");
    auto out = std::make_shared<FusionPipelines>();
    using K = BindingKind;
    const LayoutEntry entries[] = {{0, K::Uniform},          {1, K::ReadStorage},      {2, K::ReadStorage},
                                   {3, K::ReadWriteStorage}, {4, K::ReadWriteStorage}, {5, K::ReadStorage}};
    out->layout = b.bind_group_layout("bgl", entries);
    const wgpu::WGPUBindGroupLayout layouts[] = {out->layout.get()};
    auto pl = b.pipeline_layout("pl", layouts);
    auto module = b.module("shader", kWgsl);
    out->prepare = b.compute_pipeline("prepare_source", pl, module, "prepare_source");
    out->blur_x = b.compute_pipeline("blur_x", pl, module, "blur_x");
    out->blur_y = b.compute_pipeline("blur_y", pl, module, "blur_y");
    out->field = b.compute_pipeline("field", pl, module, "generate_field");
    out->main = b.compute_pipeline("pipeline", pl, module, "main");
    auto done = b.finish();
    if (!done) return std::unexpected(done.error());
    return std::shared_ptr<const FusionPipelines>(std::move(out));
  });
}

}  // namespace

std::expected<LayerBuffer, std::string> encode_reaction_fusion(const GpuContext& context,
                                                               const PatternParams& params,
                                                               const LayerBuffer& input,
                                                               const FusionColorTable& lut) {
  auto pipes = pipelines(context);
  if (!pipes) return std::unexpected(pipes.error());
  const FusionPipelines& fp = **pipes;
  const uint32_t w = params.width;
  const uint32_t h = params.height;
  const bool uses_field = params.output_mode >= 6 && params.output_mode <= 9;
  const uint64_t size = frame_buffer_size(w, h);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "quorvane.gpu.reaction_fusion.out"), size);
  BufferHandle field = make_gpu_buffer(context, uses_field ? size : 4, kLayerUsage, "quorvane.gpu.reaction_fusion.field");
  BufferHandle block = make_uniform(context, params, "quorvane.gpu.reaction_fusion.params");
  BufferHandle table = make_storage_with(context, std::span<const uint32_t>(lut), "quorvane.gpu.reaction_fusion.lut");
  CommandEncoderHandle enc = make_encoder(context, "quorvane.gpu.reaction_fusion.enc");
  BufferHandle source;
  BufferHandle seed;
  BufferHandle blurred_x;
  if (params.source_influence > 0.0f) {
    const uint32_t sw = (w + 3) / 4;
    const uint32_t sh = (h + 3) / 4;
    const uint64_t grid = std::max<uint64_t>(uint64_t{sw} * sh * 4, 4);
    seed = make_gpu_buffer(context, grid, kLayerUsage, "quorvane.gpu.reaction_fusion.source_seed");
    blurred_x = make_gpu_buffer(context, grid, kLayerUsage, "quorvane.gpu.reaction_fusion.source_blur");
    source = make_gpu_buffer(context, grid, kLayerUsage, "quorvane.gpu.reaction_fusion.source");
    BufferHandle placeholder = make_gpu_buffer(context, 4, kLayerUsage, "quorvane.gpu.reaction_fusion.source_placeholder");
    const auto group = [&](wgpu::WGPUBuffer written, wgpu::WGPUBuffer read, std::string_view label) {
      return bind_buffers(context, fp.layout.get(), label,
                          {block.get(), input.get(), table.get(), out.get(), written, read});
    };
    BindGroupHandle prepare = group(seed.get(), placeholder.get(), "quorvane.gpu.reaction_fusion.source_bg");
    BindGroupHandle bx = group(blurred_x.get(), seed.get(), "quorvane.gpu.reaction_fusion.blur_x_bg");
    BindGroupHandle by = group(source.get(), blurred_x.get(), "quorvane.gpu.reaction_fusion.blur_y_bg");
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.source_pass", fp.prepare.get(), prepare.get(),
                        workgroups_16(sw), workgroups_16(sh));
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.blur_pass", fp.blur_x.get(), bx.get(),
                        workgroups_16(sw), workgroups_16(sh));
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.blur_pass", fp.blur_y.get(), by.get(),
                        workgroups_16(sw), workgroups_16(sh));
  } else {
    source = make_gpu_buffer(context, 4, kLayerUsage, "quorvane.gpu.reaction_fusion.source_placeholder");
  }
  BindGroupHandle group = bind_buffers(context, fp.layout.get(), "quorvane.gpu.reaction_fusion.bg",
                                       {block.get(), input.get(), table.get(), out.get(), field.get(), source.get()});
  if (uses_field) {
    record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.field_pass", fp.field.get(), group.get(),
                        workgroups_16(w), workgroups_16(h));
  }
  record_compute_pass(enc.get(), "quorvane.gpu.reaction_fusion.pass", fp.main.get(), group.get(), workgroups_16(w),
                      workgroups_16(h));
  submit_encoder(context, std::move(enc));
  return out;
}

std::expected<LayerBuffer, std::string> reaction_fusion_resident(const PatternParams& params,
                                                                 const LayerBuffer& input,
                                                                 const FusionColorTable& lut) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  return encode_reaction_fusion(**context, params, input, lut);
}

}  // namespace quorvane::gpu
