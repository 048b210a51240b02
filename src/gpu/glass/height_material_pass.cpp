/*
 * Runs a height field and a frame through two compute programs, the first writing a normal field
 * and the second the output frame, with an optional chain of halving passes recorded ahead of
 * them. All passes go into one encoder and one submit, so the order of recording decides which
 * writes a pass can see. The builders must have filled the pipeline table first, since the encode
 * function looks up three programs and fails before creating a buffer if one is missing. The two
 * main programs share a pipeline layout, which is why both bind groups are set for each.
 */
#include "gpu/glass/height_material.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "gpu/layer/pass_support.h"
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

// The uniform block of one halving step. `from_packed` is 1 when the step reads the packed frame
// and 0 when it reads the level before; the padding fills five used words up to 32 bytes.
struct TransmissionReduction {
  uint32_t in_width = 0, in_height = 0, out_width = 0, out_height = 0;
  uint32_t from_packed = 0, pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(TransmissionReduction) == 32);

constexpr std::string_view kMaterialKey = "enhanced_height_material";
constexpr std::string_view kNormalProgram = "enhanced_height_material.normal";
constexpr std::string_view kMaterialProgram = "enhanced_height_material.material";
constexpr std::string_view kTransmissionKey = "material_transmission";

// The table's program under `name` of group `key`: the group's creation error when the
// device rejected it.
std::expected<std::shared_ptr<const PassPipeline>, std::string> table_program(
    const GpuPipelineRegistry& registry, std::string_view key, std::string_view name) {
  auto it = registry.pass_programs.find(name);
  if (it != registry.pass_programs.end()) return it->second;
  std::string error = registry.group_error(key);
  // With no group error on record the missing name itself becomes the message, so the caller never
  // gets an empty error text.
  if (error.empty()) error = "GPU program " + std::string(name) + " is not in the pipeline table";
  return std::unexpected(std::move(error));
}

// Both groups are set even if an entry point uses only one: WebGPU wants a bind group for every
// group of the pipeline's layout before it accepts a dispatch. `width` and `height` are pixels and
// become workgroup counts here; a zero side leaves the pass without a dispatch.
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

void build_enhanced_height_material_group(PipelineGroupBuilder& b, GpuPipelineRegistry& registry) {
  auto module = b.composed_module("shader", composed_program("enhanced-height-material"),
                                  kMaterialWgsl);
  // Group 0 is parameters, height field and normals, in the order in which the encode function
  // lists its buffers. The normals are read-write so that the first pass can fill them.
  const LayoutEntry normal_entries[] = {{0, BindingKind::Uniform},
                                        {1, BindingKind::ReadStorage},
                                        {2, BindingKind::ReadWriteStorage}};
  // Group 1 is source frame, output frame, finer level and coarser level.
  const LayoutEntry material_entries[] = {{0, BindingKind::ReadStorage},
                                          {1, BindingKind::ReadWriteStorage},
                                          {2, BindingKind::ReadStorage},
                                          {3, BindingKind::ReadStorage}};
  auto normals = std::make_shared<PassPipeline>();
  auto material = std::make_shared<PassPipeline>();
  normals->layout = b.bind_group_layout("normal.bgl", normal_entries);
  material->layout = b.bind_group_layout("material.bgl", material_entries);
  // The position in this array is the group index, and `record_two_groups` sets its groups at the
  // same indices 0 and 1.
  const std::array<WGPUBindGroupLayout, 2> layouts{normals->layout.get(), material->layout.get()};
  auto pl = b.pipeline_layout("pl", layouts);
  normals->pipeline = b.compute_pipeline("normal.pipeline", pl, module, "build_normals");
  material->pipeline = b.compute_pipeline("material.pipeline", pl, module, "render_material");
  // Nothing is stored unless the whole group was created, so this function adds both programs or
  // neither.
  if (!b.finish()) return;
  registry.pass_programs.insert_or_assign(std::string(kNormalProgram), std::move(normals));
  registry.pass_programs.insert_or_assign(std::string(kMaterialProgram), std::move(material));
}

void build_material_transmission_group(PipelineGroupBuilder& b, GpuPipelineRegistry& registry) {
  auto module = b.composed_module("shader", composed_program("material-transmission-prefilter"),
                                  kTransmissionWgsl);
  // Parameters, packed frame, previous level and the level to write. Both possible sources are in
  // the layout, so each step must bind something to each.
  const LayoutEntry entries[] = {{0, BindingKind::Uniform},
                                 {1, BindingKind::ReadStorage},
                                 {2, BindingKind::ReadStorage},
                                 {3, BindingKind::ReadWriteStorage}};
  auto pass = std::make_shared<PassPipeline>();
  pass->layout = b.bind_group_layout("bgl", entries);
  const std::array<WGPUBindGroupLayout, 1> layouts{pass->layout.get()};
  auto pl = b.pipeline_layout("pl", layouts);
  pass->pipeline = b.compute_pipeline("pipeline", pl, module, "reduce_transmission");
  if (b.finish()) {
    registry.pass_programs.insert_or_assign(std::string(kTransmissionKey), std::move(pass));
  }
}

std::expected<LayerBuffer, std::string> encode_enhanced_height_material(
    const GpuContext& context, const HeightMaterialParams& params,
    const EffectExecutionPlan& plan, const LayerBuffer& height_field, const LayerBuffer& frame) {
  // Every check that can fail comes before the first recorded command, so an error return leaves
  // no work submitted.
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  auto normals = table_program(**registry, kMaterialKey, kNormalProgram);
  if (!normals) return std::unexpected(normals.error());
  auto material = table_program(**registry, kMaterialKey, kMaterialProgram);
  if (!material) return std::unexpected(material.error());
  auto transmission = table_program(**registry, kTransmissionKey, kTransmissionKey);
  if (!transmission) return std::unexpected(transmission.error());
  auto layout = allocate_effect_scratch(plan, params.width, params.height);
  if (!layout) return std::unexpected(layout.error());
  const auto slot = layout->pass_slots.find("normal-field");
  if (slot == layout->pass_slots.end()) {
    return std::unexpected(plan.kind + " pass `normal-field` has no scratch output");
  }
  // The normal field holds one vec4<f32> a pixel (the transmission levels are smaller): beyond
  // the largest storage binding the device rejects its bind groups and the passes would leave
  // a transparent frame, so the call fails instead.
  if (auto fits = check_working_binding(context, plan.kind, params.width, params.height, 16);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const std::vector<ScratchBuffer> scratch =
      create_effect_scratch_buffers(layout->slots, plan.kind, context);
  // Matched by slot index, as the position in the vector need not equal it. The pointer refers
  // into `scratch`, which has to stay unchanged while `normal` is in use.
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
  auto g0 = bind_buffers(context, (*normals)->layout.get(), "quorvane.gpu.enhanced_height_material.normal.bg",
                         {uniform.get(), height_field.get(), normal->buffer.get()});
  auto encoder = make_encoder(context, "quorvane.gpu.enhanced_height_material.encoder");
  // Fills bindings that have no data of their own: the previous level of the first halving step,
  // and both pyramid inputs when no pyramid is built.
  auto empty = make_gpu_buffer(context, 16, BufferUsage::Storage,
                               "quorvane.gpu.material_transmission.empty");

  // The transmission pyramid of a wide frosted blur: each level halves the one before.
  std::vector<BufferHandle> levels;
  std::vector<BufferHandle> keep;
  // A radius of exactly 4 still builds no pyramid.
  if (params.kind == 5 && params.radius_px > 4.0f) {
    const float lg = std::log2(params.blur_scale);
    // One level, plus one for each full doubling of the scale: 1 gives 1 level, 4 gives 3, and 5
    // also gives 3 because log2 is about 2.32. A scale below 1 still gives one level.
    const int count = lg < 0.0f ? 1 : static_cast<int>(std::floor(lg)) + 1;
    uint32_t w = params.width, h = params.height;
    for (int i = 0; i < count; ++i) {
      // Rounding up keeps the last column or row of an odd side and stops a side from reaching 0:
      // 1080 rows become 540, 270, 135, then 68.
      const uint32_t ow = (w + 1) / 2, oh = (h + 1) / 2;
      // 16 bytes hold one vec4<f32> a pixel; the product is taken in 64 bits so that it cannot
      // wrap.
      levels.push_back(make_gpu_buffer(context, uint64_t{ow} * oh * 16, BufferUsage::Storage,
                                       "quorvane.gpu.material_transmission.level"));
      const TransmissionReduction r{w, h, ow, oh, i == 0 ? 1u : 0u, 0, 0, 0};
      // Each level needs a uniform buffer of its own. The passes all run at the one submit, so a
      // shared buffer rewritten in this loop would show each of them the last values.
      keep.push_back(make_uniform(context, r, "quorvane.gpu.material_transmission.params"));
      // This level's output is already at the back of `levels`, so the one before it is at `i -
      // 1`.
      WGPUBuffer previous = i == 0 ? empty.get() : levels[static_cast<size_t>(i) - 1].get();
      auto bg = bind_buffers(context, (*transmission)->layout.get(),
                             "quorvane.gpu.material_transmission.bg",
                             {keep.back().get(), frame.get(), previous, levels.back().get()});
      record_compute_pass(encoder.get(), "quorvane.gpu.material_transmission.reduce",
                          (*transmission)->pipeline.get(), bg.get(), workgroups_16(ow), workgroups_16(oh));
      w = ow;
      h = oh;
    }
  }
  WGPUBuffer fine = empty.get(), coarse = empty.get();
  if (!levels.empty()) {
    // The two smallest levels are bound: of three levels these are indices 1 and 2. With a single
    // level both names refer to the same buffer.
    fine = levels[levels.size() >= 2 ? levels.size() - 2 : 0].get();
    coarse = levels.back().get();
  }
  auto g1 = bind_buffers(context, (*material)->layout.get(),
                         "quorvane.gpu.enhanced_height_material.material.bg",
                         {frame.get(), out.get(), fine, coarse});
  // The normals have to be recorded before the material pass, which gets them through the same
  // group 0.
  record_two_groups(encoder.get(), "quorvane.gpu.enhanced_height_material.normal.pass",
                    (*normals)->pipeline.get(), g0.get(), g1.get(), params.width, params.height);
  record_two_groups(encoder.get(), "quorvane.gpu.enhanced_height_material.material.pass",
                    (*material)->pipeline.get(), g0.get(), g1.get(), params.width, params.height);
  // The local buffers may be released on return: WebGPU keeps what submitted commands use alive
  // until they finish.
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
