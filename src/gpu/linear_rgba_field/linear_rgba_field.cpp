/*
 * Blurs and resizes floating-point RGBA fields, each call producing a new field from the one it is
 * given. One builder makes four compute pipelines on two bind group layouts, one with a weights
 * buffer for the two blurs and one without for the two resizes. The public encode functions fill a
 * parameter block and pick a pipeline, and all of them end in encode_linear_rgba_field, which
 * binds, records and submits. A chain works by passing one call's result as the next call's input.
 */
#include "gpu/linear_rgba_field/linear_rgba_field.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kWgsl =
#include "gpu/linear_rgba_field/linear_rgba_field.wgsl.inc"
    ;
constexpr std::string_view kStem = "linear_rgba_field";

uint64_t field_size(uint32_t width, uint32_t height) {
  return std::max<uint64_t>(uint64_t{width} * height * 16, 16);
}

// The bind group of `buffers` (bindings 0.. in order), one pass over the dispatch size,
// submitted.
void encode_linear_rgba_field(const GpuContext& context, WGPUComputePipeline pipeline,
                              WGPUBindGroupLayout layout, std::initializer_list<WGPUBuffer> buffers,
                              uint32_t dispatch_width, uint32_t dispatch_height) {
  // `layout` has to be the one the pipeline was built with, and `buffers` has to match its entries
  // in number and order.
  BindGroupHandle bg = bind_buffers(context, layout, gpu_label(kStem, "bg"), buffers);
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "encoder"));
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline, bg.get(),
                      workgroups_16(dispatch_width), workgroups_16(dispatch_height));
  submit_encoder(context, std::move(encoder));
}

// Shared by the axis and the directional blur, whose parameter blocks differ but both carry width
// and height. The output has the same dimensions as the block, since a blur keeps the field's
// size.
template <class Block>
LayerBuffer blur_like(const GpuContext& context, WGPUComputePipeline pipeline,
                      WGPUBindGroupLayout layout, const Block& block, const LayerBuffer& input,
                      std::span<const float> weights) {
  // The parameter and weight handles go out of scope on return, after the pass has been submitted;
  // WebGPU keeps the buffers alive for work already on the queue.
  BufferHandle params = make_uniform(context, block, gpu_label(kStem, "params"));
  BufferHandle w = make_storage_with(context, weights, gpu_label(kStem, "weights"));
  const uint64_t size = field_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  encode_linear_rgba_field(context, pipeline, layout, {params.get(), input.get(), w.get(), out.get()},
                           block.width, block.height);
  return out;
}

}  // namespace

std::expected<LinearRgbaFieldPipelines, std::string> build_linear_rgba_field_pipelines(
    const GpuContext& context) {
  LinearRgbaFieldPipelines out;
  // The steps below are not checked one by one; finish() reports for the whole group, and the
  // handles in `out` reach the caller only if it succeeds.
  PipelineGroupBuilder builder(context, kStem);
  auto module = builder.module("shader", kWgsl);
  // The blur layout: parameters, input, weights, output.
  const std::array<LayoutEntry, 4> four{{{0, BindingKind::Uniform},
                                         {1, BindingKind::ReadStorage},
                                         {2, BindingKind::ReadStorage},
                                         {3, BindingKind::ReadWriteStorage}}};
  // Resizing takes no weights, so the output moves up from binding 3 to 2.
  const std::array<LayoutEntry, 3> three{{{0, BindingKind::Uniform},
                                          {1, BindingKind::ReadStorage},
                                          {2, BindingKind::ReadWriteStorage}}};
  out.blur_layout = builder.bind_group_layout("blur.bgl", four);
  out.resize_layout = builder.bind_group_layout("resize.bgl", three);
  const std::array<WGPUBindGroupLayout, 1> blur_layouts{out.blur_layout.get()};
  const std::array<WGPUBindGroupLayout, 1> resize_layouts{out.resize_layout.get()};
  auto blur_pl = builder.pipeline_layout("pl", blur_layouts);
  auto resize_pl = builder.pipeline_layout("pl", resize_layouts);
  // The four entry points live in one shader module. Each pipeline has to be paired with the
  // layout its encode function later binds, blur_layout for the first two and resize_layout for
  // the others.
  out.blur = builder.compute_pipeline("pipeline", blur_pl, module, "blur");
  out.directional = builder.compute_pipeline("pipeline", blur_pl, module, "directional");
  out.downsample = builder.compute_pipeline("pipeline", resize_pl, module, "downsample");
  out.upsample = builder.compute_pipeline("pipeline", resize_pl, module, "upsample");
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

LayerBuffer encode_linear_rgba_field_resize_pass(const LinearRgbaFieldPipelines& set,
                                                 const GpuContext& context,
                                                 const LayerBuffer& input,
                                                 const LinearFieldResizeParams& params,
                                                 LinearFieldResize which) {
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "resize.params"));
  // Sized by the destination, not the input. Reducing 1001 x 500 by 4 gives 251 x 125 with the
  // sides rounded up, which is 502,000 bytes.
  const uint64_t size = field_size(params.dst_width, params.dst_height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "resize.out")),
                  size);
  // Bound by reference, so the handle stays owned by `set`.
  const ComputePipelineHandle& pipeline =
      which == LinearFieldResize::downsample ? set.downsample : set.upsample;
  // The dispatch covers the destination too, as the shader runs once for each pixel written.
  encode_linear_rgba_field(context, pipeline.get(), set.resize_layout.get(),
                           {block.get(), input.get(), out.get()}, params.dst_width,
                           params.dst_height);
  return out;
}

LayerBuffer encode_linear_rgba_field_axis_pass(const LinearRgbaFieldPipelines& set,
                                               const GpuContext& context, const LayerBuffer& input,
                                               uint32_t width, uint32_t height, uint32_t radius,
                                               uint32_t axis, std::span<const float> weights) {
  // Covers a single axis; a blur in both directions takes two calls, the second reading the first
  // one's result.
  return blur_like(context, set.blur.get(), set.blur_layout.get(),
                   LinearFieldBlurParams{width, height, radius, axis}, input, weights);
}

LayerBuffer encode_linear_rgba_field_directional_pass(const LinearRgbaFieldPipelines& set,
                                                      const GpuContext& context,
                                                      const LayerBuffer& input, uint32_t width,
                                                      uint32_t height, uint32_t radius, float dx,
                                                      float dy, std::span<const float> weights) {
  // Filled by name because the struct has padding between radius and dx: the two floats have to
  // start at byte 16, and a positional list would run into _pad0.
  LinearFieldDirectionalParams block;
  block.width = width;
  block.height = height;
  block.radius = radius;
  block.dx = dx;
  block.dy = dy;
  return blur_like(context, set.directional.get(), set.blur_layout.get(), block, input, weights);
}

}  // namespace quorvane::gpu
