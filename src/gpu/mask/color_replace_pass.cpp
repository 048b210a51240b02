/*
 * Replaces a colour in four stages that share one bind group layout: build a mask from the frame,
 * blur it along x and y, then apply it. The mask moves back and forth between two buffers, and the
 * order of the passes makes sure that the last one written is the one apply reads. The pipelines
 * are stored in the shared registry, and encode_color_replace submits its own encoder.
 */
#include "gpu/mask/color_replace_pass.h"

#include "gpu/mask/mask_pipeline_pass.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kWgsl =
#include "gpu/mask/color_replace.wgsl.inc"
    ;

std::string label(std::string_view object) { return gpu_label("color_replace", object); }

}  // namespace

void build_color_replace_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto out = std::make_shared<ColorReplacePipelines>();
  auto module = builder.module("shader", kWgsl);
  using K = BindingKind;
  // One layout serves all four programs: parameters, frame, mask to read, mask to write, output.
  // Each bind group therefore has to fill all five slots, even those its stage has no use for.
  const LayoutEntry entries[] = {{0, K::Uniform},
                                 {1, K::ReadStorage},
                                 {2, K::ReadStorage},
                                 {3, K::ReadWriteStorage},
                                 {4, K::ReadWriteStorage}};
  out->layout = builder.bind_group_layout("bgl", entries);
  const WGPUBindGroupLayout layouts[] = {out->layout.get()};
  auto pl = builder.pipeline_layout("pl", layouts);
  out->build_mask = builder.compute_pipeline("build_mask.pipeline", pl, module, "build_mask");
  out->blur_x = builder.compute_pipeline("blur_x.pipeline", pl, module, "blur_x");
  out->blur_y = builder.compute_pipeline("blur_y.pipeline", pl, module, "blur_y");
  out->apply = builder.compute_pipeline("apply.pipeline", pl, module, "apply");
  // The registry entry is set only if the whole group was built. An empty entry is how
  // shared_color_replace_pipelines knows to return the group's error text.
  if (builder.finish()) registry.color_replace = std::move(out);
}

std::expected<std::shared_ptr<const ColorReplacePipelines>, std::string>
shared_color_replace_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!(*registry)->color_replace) {
    return std::unexpected((*registry)->group_error("color_replace"));
  }
  return (*registry)->color_replace;
}

LayerBuffer encode_color_replace(const ColorReplacePipelines& record, const GpuContext& context,
                                 const ColorReplaceParams& params, const LayerBuffer& input) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  BufferHandle a = make_gpu_buffer(context, size, kLayerUsage, label("mask_a"));
  BufferHandle b = make_gpu_buffer(context, size, kLayerUsage, label("mask_b"));
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, label("out")), size);
  BufferHandle block = make_uniform(context, params, label("params"));
  // Only the two mask slots vary between stages. They have to be different buffers, because WebGPU
  // does not allow one buffer to be bound for reading and for writing in the same dispatch.
  auto group = [&](std::string_view name, WGPUBuffer in_mask, WGPUBuffer out_mask) {
    return bind_buffers(context, record.layout.get(), label(std::string(name) + ".bg"),
                        {block.get(), input.get(), in_mask, out_mask, out.get()});
  };
  // No mask exists yet at this stage, so `b` merely fills the read slot; the mask goes to `a`.
  BindGroupHandle build_bg = group("build_mask", b.get(), a.get());
  BindGroupHandle blur_x_bg = group("blur_x", a.get(), b.get());
  BindGroupHandle blur_y_bg = group("blur_y", b.get(), a.get());
  // Apply reads the mask from `a`, and `b` fills the write slot.
  BindGroupHandle apply_bg = group("apply", a.get(), b.get());
  CommandEncoderHandle encoder = make_encoder(context, label("enc"));
  auto pass = [&](std::string_view name, const ComputePipelineHandle& pipeline,
                  const BindGroupHandle& bg) {
    dispatch_mask_pipeline_pass(encoder.get(), label(std::string(name) + ".pass"), pipeline.get(),
                                0, bg.get(), params.width, params.height);
  };
  pass("build_mask", record.build_mask, build_bg);
  // Each round goes from `a` to `b` along x and back to `a` along y, so the mask is in `a` after
  // any number of rounds. That also holds for none, which is why a feather of 0 can skip the blur
  // without changing the apply step.
  if (params.feather != 0) {
    for (int round = 0; round < 2; ++round) {
      pass("blur_x", record.blur_x, blur_x_bg);
      pass("blur_y", record.blur_y, blur_y_bg);
    }
  }
  pass("apply", record.apply, apply_bg);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
