#include "gpu/glass/height_material.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"
#include "gpu/plan/effect_scratch.h"
#include "gpu/shader_compose.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kMaterialWgsl =
#include "gpu/glass/height_material.wgsl.inc"
    ;
constexpr std::string_view kTransmissionWgsl =
#include "gpu/glass/material_transmission.wgsl.inc"
    ;

struct TransmissionReduction {
  uint32_t in_width = 0, in_height = 0, out_width = 0, out_height = 0;
  uint32_t from_packed = 0, pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(TransmissionReduction) == 32);

struct HeightMaterialPipelines {
  BindGroupLayoutHandle normal_layout, material_layout;
  ComputePipelineHandle normals, material;
  BindGroupLayoutHandle transmission_layout;
  ComputePipelineHandle transmission;
};

const ComposedProgram& composed(std::string_view name) {
  for (const ComposedProgram& p : composed_programs()) {
    if (p.name == name) return p;
  }
  throw std::logic_error(std::string(name) + " is not a composed program");
}

std::expected<HeightMaterialPipelines, std::string> build(const GpuContext& context) {
  HeightMaterialPipelines out;
  {
    PipelineGroupBuilder b(context, "enhanced_height_material");
    auto module = b.composed_module("shader", composed("enhanced-height-material"), kMaterialWgsl,
                                    "enhanced height material program");
    const LayoutEntry normal_entries[] = {{0, BindingKind::Uniform},
                                          {1, BindingKind::ReadStorage},
                                          {2, BindingKind::ReadWriteStorage}};
    const LayoutEntry material_entries[] = {{0, BindingKind::ReadStorage},
                                            {1, BindingKind::ReadWriteStorage},
                                            {2, BindingKind::ReadStorage},
                                            {3, BindingKind::ReadStorage}};
    out.normal_layout = b.bind_group_layout("normal.bgl", normal_entries);
    out.material_layout = b.bind_group_layout("material.bgl", material_entries);
    const std::array<WGPUBindGroupLayout, 2> layouts{out.normal_layout.get(),
                                                     out.material_layout.get()};
    auto pl = b.pipeline_layout("pl", layouts);
    out.normals = b.compute_pipeline("normal.pipeline", pl, module, "build_normals");
    out.material = b.compute_pipeline("material.pipeline", pl, module, "render_material");
    if (auto done = b.finish(); !done) return std::unexpected(std::move(done.error()));
  }
  {
    PipelineGroupBuilder b(context, "material_transmission");
    auto module = b.composed_module("shader", composed("material-transmission-prefilter"),
                                    kTransmissionWgsl, "material transmission program");
    const LayoutEntry entries[] = {{0, BindingKind::Uniform},
                                   {1, BindingKind::ReadStorage},
                                   {2, BindingKind::ReadStorage},
                                   {3, BindingKind::ReadWriteStorage}};
    out.transmission_layout = b.bind_group_layout("bgl", entries);
    const std::array<WGPUBindGroupLayout, 1> layouts{out.transmission_layout.get()};
    auto pl = b.pipeline_layout("pl", layouts);
    out.transmission = b.compute_pipeline("pipeline", pl, module, "reduce_transmission");
    if (auto done = b.finish(); !done) return std::unexpected(std::move(done.error()));
  }
  return out;
}

std::expected<const HeightMaterialPipelines*, std::string> shared_pipelines(
    const GpuContext& context) {
  using Outcome = std::expected<std::shared_ptr<const HeightMaterialPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([&]() -> Outcome {
    auto built = build(context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const HeightMaterialPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();
}

void record_two_groups(WGPUCommandEncoder encoder, std::string_view label,
                       WGPUComputePipeline pipeline, WGPUBindGroup g0, WGPUBindGroup g1,
                       uint32_t width, uint32_t height) {
  WGPUComputePassDescriptor desc{};
  desc.label = to_view(label);
  ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder, &desc));
  api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
  api().ComputePassEncoderSetBindGroup(pass.get(), 0, g0, 0, nullptr);
  api().ComputePassEncoderSetBindGroup(pass.get(), 1, g1, 0, nullptr);
  if (width != 0 && height != 0) {
    api().ComputePassEncoderDispatchWorkgroups(pass.get(), workgroups_16(width),
                                               workgroups_16(height), 1);
  }
  api().ComputePassEncoderEnd(pass.get());
}

}  // namespace

std::expected<LayerBuffer, std::string> encode_enhanced_height_material(
    const GpuContext& context, const HeightMaterialParams& params,
    const EffectExecutionPlan& plan, const LayerBuffer& height_field, const LayerBuffer& frame) {
  auto pipelines = shared_pipelines(context);
  if (!pipelines) return std::unexpected(pipelines.error());
  const HeightMaterialPipelines& p = **pipelines;
  auto layout = allocate_effect_scratch(plan, params.width, params.height);
  if (!layout) return std::unexpected(layout.error());
  const auto slot = layout->pass_slots.find("normal-field");
  if (slot == layout->pass_slots.end()) {
    return std::unexpected(plan.kind + " pass `normal-field` has no scratch output");
  }
  const std::vector<ScratchBuffer> scratch =
      create_effect_scratch_buffers(layout->slots, plan.kind, context);
  const ScratchBuffer* normal = nullptr;
  for (const ScratchBuffer& s : scratch) {
    if (s.slot.slot_index == slot->second) normal = &s;
  }
  if (normal == nullptr) return std::unexpected(plan.kind + " plan has no normal-field scratch output");

  const uint64_t out_size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, out_size, kLayerUsage,
                                  "quorvane.gpu.enhanced_height_material.out"),
                  out_size);
  auto uniform = make_uniform(context, params, "quorvane.gpu.enhanced_height_material.params");
  auto g0 = bind_buffers(context, p.normal_layout.get(), "quorvane.gpu.enhanced_height_material.normal.bg",
                         {uniform.get(), height_field.get(), normal->buffer.get()});
  auto encoder = make_encoder(context, "quorvane.gpu.enhanced_height_material.encoder");
  auto empty = make_gpu_buffer(context, 16, BufferUsage::Storage,
                               "quorvane.gpu.material_transmission.empty");

  // The transmission pyramid of a wide frosted blur: each level halves the one before.
  std::vector<BufferHandle> levels;
  std::vector<BufferHandle> keep;
  if (params.kind == 5 && params.radius_px > 4.0f) {
    const float lg = std::log2(params.blur_scale);
    const int count = lg < 0.0f ? 1 : static_cast<int>(std::floor(lg)) + 1;
    uint32_t w = params.width, h = params.height;
    for (int i = 0; i < count; ++i) {
      const uint32_t ow = (w + 1) / 2, oh = (h + 1) / 2;
      levels.push_back(make_gpu_buffer(context, uint64_t{ow} * oh * 16, BufferUsage::Storage,
                                       "quorvane.gpu.material_transmission.level"));
      const TransmissionReduction r{w, h, ow, oh, i == 0 ? 1u : 0u, 0, 0, 0};
      keep.push_back(make_uniform(context, r, "quorvane.gpu.material_transmission.params"));
      WGPUBuffer previous = i == 0 ? empty.get() : levels[static_cast<size_t>(i) - 1].get();
      auto bg = bind_buffers(context, p.transmission_layout.get(),
                             "quorvane.gpu.material_transmission.bg",
                             {keep.back().get(), frame.get(), previous, levels.back().get()});
      record_compute_pass(encoder.get(), "quorvane.gpu.material_transmission.reduce",
                          p.transmission.get(), bg.get(), workgroups_16(ow), workgroups_16(oh));
      w = ow;
      h = oh;
    }
  }
  WGPUBuffer fine = empty.get(), coarse = empty.get();
  if (!levels.empty()) {
    fine = levels[levels.size() >= 2 ? levels.size() - 2 : 0].get();
    coarse = levels.back().get();
  }
  auto g1 = bind_buffers(context, p.material_layout.get(),
                         "quorvane.gpu.enhanced_height_material.material.bg",
                         {frame.get(), out.get(), fine, coarse});
  record_two_groups(encoder.get(), "quorvane.gpu.enhanced_height_material.normal.pass",
                    p.normals.get(), g0.get(), g1.get(), params.width, params.height);
  record_two_groups(encoder.get(), "quorvane.gpu.enhanced_height_material.material.pass",
                    p.material.get(), g0.get(), g1.get(), params.width, params.height);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
