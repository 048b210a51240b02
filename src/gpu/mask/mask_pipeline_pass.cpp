/*
 * Turns frames and masks into new GPU buffers with compute passes. The encode functions go through
 * record_into, which allocates a fresh output for its pass, so an input is not overwritten and
 * results can be chained. A stage list is translated by stage_blocks into parameter blocks, and
 * walk_stages feeds the output of one block into the next, either with a submission per block or
 * into an encoder the caller submits. The pipelines come from the registry, which
 * build_mask_pipeline_group has to fill before shared_mask_pipelines can hand them out.
 */
#include "gpu/mask/mask_pipeline_pass.h"

#include <fmt/format.h>

namespace quorvane::gpu {

using namespace wgpu;

namespace {

// The included text lands between the equals sign and the semicolon, so it has to form a string
// literal expression.
constexpr std::string_view kWgsl =
#include "gpu/mask/mask_pipeline.wgsl.inc"
    ;

// Bind group indices. They must agree with the position of each layout in the arrays of
// build_mask_pipeline_group and with the group numbers in the shader.
constexpr uint32_t kDeriveGroup = 0, kProcessGroup = 1, kCompositeGroup = 2, kCombineGroup = 3;

std::string label(std::string_view object) { return gpu_label("mask_pipeline", object); }

// Widens before multiplying, as 65536 x 65536 would wrap to 0 in 32 bits. An empty mask counts as
// one pixel, so the size is at least 4 bytes; 1920 x 1080 gives 8294400.
uint64_t mask_bytes(uint32_t width, uint32_t height) {
  return std::max<uint64_t>(uint64_t{width} * height, 1) * 4;
}

// One mask-to-mask (or frame-to-mask) pass: output, block and bind group, recorded.
LayerBuffer record_into(const GpuContext& context, WGPUCommandEncoder encoder,
                        std::string_view stem, WGPUBindGroupLayout layout,
                        WGPUComputePipeline pipeline, uint32_t group,
                        const MaskPipelineParams& block,
                        std::initializer_list<WGPUBuffer> inputs, uint64_t out_size) {
  const std::string s(stem);
  LayerBuffer out(make_gpu_buffer(context, out_size, kLayerUsage, label(s + ".out")), out_size);
  // The output is allocated first, so a mask without pixels still yields a usable buffer handle;
  // no block is uploaded and no pass recorded for it.
  if (uint64_t{block.width} * block.height == 0) return out;
  BufferHandle params = make_uniform(context, block, label(s + ".params"));
  // The order is the binding order of the layouts: block at 0, inputs from 1, output last. One
  // input puts the output at 2, two inputs put it at 3.
  std::vector<WGPUBuffer> buffers{params.get()};
  buffers.insert(buffers.end(), inputs.begin(), inputs.end());
  buffers.push_back(out.get());
  BindGroupHandle bg = bind_buffers(context, layout, label(s + ".bg"), buffers);
  // The pass covers the block's width and height, whatever out_size is, so a caller must pass a
  // size that holds that many pixels.
  dispatch_mask_pipeline_pass(encoder, label(s + ".enc"), pipeline, group, bg.get(), block.width,
                              block.height);
  return out;
}

// One pass recorded into an encoder of its own (`quorvane.gpu.mask_pipeline.<enc>`), submitted.
template <class Record>
LayerBuffer submitted(const GpuContext& context, std::string_view enc, Record record) {
  // The encoder is used up by the submission. The returned buffer may be used in later submissions
  // at once, because the queue runs them in order; no wait is needed here.
  CommandEncoderHandle encoder = make_encoder(context, label(enc));
  LayerBuffer out = record(encoder.get());
  submit_encoder(context, std::move(encoder));
  return out;
}

// Fields not set here keep the struct defaults, among them mode 0, low 0, high 1 and opacity 1.
MaskPipelineParams base_block(uint32_t width, uint32_t height) {
  MaskPipelineParams b;
  b.width = width;
  b.height = height;
  return b;
}

// The blocks of one stage, in pass order; the radius error when it does not fit a u32.
std::expected<std::vector<MaskPipelineParams>, std::string> stage_blocks(const MaskStage& s,
                                                                        uint32_t width,
                                                                        uint32_t height) {
  std::vector<MaskPipelineParams> out;
  MaskPipelineParams b = base_block(width, height);
  // Only these three tags are range checked, and a blur is checked even when its iteration count
  // is 0. For other tags the cast below narrows the radius modulo 2^32, so 4294967296 becomes 0
  // without an error.
  if ((s.tag == 1 || s.tag == 2 || s.tag == 3) && s.radius > 4294967295ull) {
    return std::unexpected(fmt::format("Mask radius {} exceeds GPU u32 range", s.radius));
  }
  b.radius = static_cast<uint32_t>(s.radius);
  switch (s.tag) {
    case 0:
      b.mode = kOpOffset;
      b.dx = s.dx;
      b.dy = s.dy;
      out.push_back(b);
      break;
    case 1:
    case 2:
      // A radius of 0 still emits a pass here, unlike the box blur.
      b.mode = s.tag == 1 ? kOpDilate : kOpErode;
      out.push_back(b);
      break;
    case 3:
      // A blur that would change nothing adds no block, so walk_stages keeps the current buffer
      // and spends no pass on it.
      if (s.radius == 0 || s.iterations == 0 || uint64_t{width} * height == 0) break;
      // push_back copies b, so the one block can be switched between the axes. Two iterations give
      // X, Y, X, Y: four blocks, and later four passes with an output buffer each.
      for (uint64_t i = 0; i < s.iterations; ++i) {
        b.mode = kOpBoxBlurX;
        out.push_back(b);
        b.mode = kOpBoxBlurY;
        out.push_back(b);
      }
      break;
    case 4:
      b.mode = kOpThreshold;
      // Stage limits are bytes while mask values run from 0 to 1, so 128 becomes about 0.502.
      b.low = s.low / 255.0f;
      out.push_back(b);
      break;
    case 5:
      b.mode = kOpSmoothstep;
      // With low 51 and high 204 the ramp runs from 0.2 to 0.8.
      b.low = s.low / 255.0f;
      b.high = s.high / 255.0f;
      out.push_back(b);
      break;
    case 6:
      b.mode = kOpRemap;
      b.low = s.low / 255.0f;
      b.high = s.high / 255.0f;
      // The remap has no field of its own for inversion; the flag travels in placement as 1 or 0.
      b.placement = s.invert ? 1 : 0;
      out.push_back(b);
      break;
    default:
      // Reached by tag 7 and also by larger tags, which therefore run as Sobel instead of failing.
      b.mode = kOpSobel;
      out.push_back(b);
  }
  return out;
}

// Replaces only mask.buffer, so the size and the caller's flag and carried bytes come out as they
// went in. An empty list returns the mask as it was. `run` takes a block and the current buffer
// and returns the new one.
template <class Run>
std::expected<GpuMaskBuffer, std::string> walk_stages(GpuMaskBuffer mask,
                                                      std::span<const MaskStage> stages, Run run) {
  for (const MaskStage& stage : stages) {
    auto blocks = stage_blocks(stage, mask.width, mask.height);
    // Stages are translated one at a time as the walk proceeds. If the third stage has a bad
    // radius, the passes of the first two have already been recorded or submitted, and their
    // result is dropped.
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    // The old buffer is replaced only after `run` has returned, so it stays alive while the pass
    // that reads it is being recorded.
    for (const MaskPipelineParams& block : *blocks) mask.buffer = run(block, mask.buffer);
  }
  return mask;
}

}  // namespace

// Sets only the bind group at `group`; the pipeline layouts built below have empty layouts at the
// lower indices, so nothing has to be bound there. A 100 x 33 mask dispatches 7 x 3 workgroups, so
// the shader also gets invocations outside the mask.
void dispatch_mask_pipeline_pass(WGPUCommandEncoder encoder, std::string_view pass_label,
                                 WGPUComputePipeline pipeline, uint32_t group, WGPUBindGroup bg,
                                 uint32_t width, uint32_t height) {
  WGPUComputePassDescriptor desc{};
  desc.label = to_view(pass_label);
  ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder, &desc));
  api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
  api().ComputePassEncoderSetBindGroup(pass.get(), group, bg, 0, nullptr);
  api().ComputePassEncoderDispatchWorkgroups(pass.get(), workgroups_16(width),
                                             workgroups_16(height), 1);
  // The pass has to be ended before the encoder can record another pass or be finished.
  api().ComputePassEncoderEnd(pass.get());
}

// Builds all layouts and pipelines from one shader module and publishes them together. The
// registry pointer is set only if the builder finishes without error; otherwise it stays as it was
// and shared_mask_pipelines reports the group's error when it is null.
void build_mask_pipeline_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto out = std::make_shared<MaskPipelines>();
  auto module = builder.module("shader", kWgsl);
  using K = BindingKind;
  const LayoutEntry one_in[] = {{0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadWriteStorage}};
  const LayoutEntry two_in[] = {
      {0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadStorage}, {3, K::ReadWriteStorage}};
  out->derive_bgl = builder.bind_group_layout("derive.bgl", one_in);
  out->process_bgl = builder.bind_group_layout("process.bgl", one_in);
  out->composite_bgl = builder.bind_group_layout("composite.bgl", two_in);
  out->combine_bgl = builder.bind_group_layout("combine.bgl", two_in);
  // The empty layout fills the indices in front of the real one: one filler puts process at 1, two
  // put composite at 2, three put combine at 3.
  WGPUBindGroupLayout empty = builder.empty_layout();
  const WGPUBindGroupLayout derive_l[] = {out->derive_bgl.get()};
  const WGPUBindGroupLayout process_l[] = {empty, out->process_bgl.get()};
  const WGPUBindGroupLayout composite_l[] = {empty, empty, out->composite_bgl.get()};
  const WGPUBindGroupLayout combine_l[] = {empty, empty, empty, out->combine_bgl.get()};
  auto derive_pl = builder.pipeline_layout("derive.pl", derive_l);
  auto process_pl = builder.pipeline_layout("process.pl", process_l);
  auto composite_pl = builder.pipeline_layout("composite.pl", composite_l);
  auto combine_pl = builder.pipeline_layout("combine.pl", combine_l);
  out->derive = builder.compute_pipeline("derive", derive_pl, module, "derive_mask");
  out->process = builder.compute_pipeline("process", process_pl, module, "process_mask");
  // The three composite programs share one pipeline layout, so a bind group made with
  // composite_bgl fits each of them.
  out->composite_solid =
      builder.compute_pipeline("composite_solid", composite_pl, module, "composite_solid");
  out->apply_alpha_mask =
      builder.compute_pipeline("apply_alpha_mask", composite_pl, module, "apply_alpha_mask");
  out->combine = builder.compute_pipeline("combine", combine_pl, module, "combine_mask");
  out->scalar_to_rgba =
      builder.compute_pipeline("scalar_to_rgba", composite_pl, module, "scalar_to_rgba");
  if (builder.finish()) registry.mask_pipeline = std::move(out);
}

// Fails in two ways: the registry itself is unavailable, or it exists but this group was not
// built. The second case returns the error stored for the group.
std::expected<std::shared_ptr<const MaskPipelines>, std::string> shared_mask_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!(*registry)->mask_pipeline) {
    return std::unexpected((*registry)->group_error("mask_pipeline"));
  }
  return (*registry)->mask_pipeline;
}

// Records without submitting. The output holds one f32 a pixel, sized from the block, so the
// block's dimensions must be those of the frame.
LayerBuffer encode_mask_pipeline_derive_pass(const MaskPipelines& record, const GpuContext& context,
                                             WGPUCommandEncoder encoder,
                                             const MaskPipelineParams& block,
                                             const LayerBuffer& frame) {
  return record_into(context, encoder, "derive", record.derive_bgl.get(), record.derive.get(),
                     kDeriveGroup, block, {frame.get()}, mask_bytes(block.width, block.height));
}

LayerBuffer encode_mask_pipeline_derive(const MaskPipelines& record, const GpuContext& context,
                                        const MaskPipelineParams& block, const LayerBuffer& frame) {
  return submitted(context, "derive.enc", [&](WGPUCommandEncoder encoder) {
    return encode_mask_pipeline_derive_pass(record, context, encoder, block, frame);
  });
}

// Runs a single block, whose mode selects the operation; the result has the same dimensions as the
// input.
LayerBuffer encode_mask_pipeline_process_pass(const MaskPipelines& record,
                                              const GpuContext& context,
                                              WGPUCommandEncoder encoder,
                                              const MaskPipelineParams& block,
                                              const LayerBuffer& mask) {
  return record_into(context, encoder, "process", record.process_bgl.get(), record.process.get(),
                     kProcessGroup, block, {mask.get()}, mask_bytes(block.width, block.height));
}

LayerBuffer encode_mask_pipeline_process(const MaskPipelines& record, const GpuContext& context,
                                         const MaskPipelineParams& block, const LayerBuffer& mask) {
  return submitted(context, "process.enc", [&](WGPUCommandEncoder encoder) {
    return encode_mask_pipeline_process_pass(record, context, encoder, block, mask);
  });
}

// `a` goes to binding 1 and `b` to binding 2, so swapping the arguments swaps what the shader
// sees. Both masks must have the block's dimensions, and the caller submits the encoder.
LayerBuffer encode_mask_pipeline_combine_pass(const MaskPipelines& record,
                                              const GpuContext& context,
                                              WGPUCommandEncoder encoder,
                                              const MaskPipelineParams& block,
                                              const LayerBuffer& a, const LayerBuffer& b) {
  return record_into(context, encoder, "combine", record.combine_bgl.get(), record.combine.get(),
                     kCombineGroup, block, {a.get(), b.get()},
                     mask_bytes(block.width, block.height));
}

// Unlike the other functions ending in _pass, it opens and submits an encoder of its own. The
// output is sized from the mask, so the frame must have the same dimensions.
LayerBuffer encode_mask_pipeline_alpha_mask_pass(const MaskPipelines& record,
                                                 const GpuContext& context,
                                                 const LayerBuffer& frame,
                                                 const GpuMaskBuffer& mask) {
  const MaskPipelineParams block = base_block(mask.width, mask.height);
  const uint64_t size = frame_buffer_size(mask.width, mask.height);
  // Returns before an encoder is made, which would otherwise be submitted with no pass in it.
  if (mask.width == 0 || mask.height == 0) {
    return LayerBuffer(make_gpu_buffer(context, size, kLayerUsage, label("alpha_mask.out")), size);
  }
  CommandEncoderHandle encoder = make_encoder(context, label("alpha_mask.enc"));
  LayerBuffer out = record_into(context, encoder.get(), "alpha_mask", record.composite_bgl.get(),
                                record.apply_alpha_mask.get(), kCompositeGroup, block,
                                {frame.get(), mask.buffer.get()}, size);
  submit_encoder(context, std::move(encoder));
  return out;
}

// Binding one buffer twice is allowed because both slots are read-only. A packed pixel takes 4
// bytes like an f32, so mask_bytes also sizes the frame.
LayerBuffer encode_mask_pipeline_grey_frame_pass(const MaskPipelines& record,
                                                 const GpuContext& context,
                                                 WGPUCommandEncoder encoder,
                                                 const GpuMaskBuffer& mask) {
  // The program reads no source pixels; the mask fills the source binding.
  return record_into(context, encoder, "composite", record.composite_bgl.get(),
                     record.scalar_to_rgba.get(), kCompositeGroup,
                     base_block(mask.width, mask.height), {mask.buffer.get(), mask.buffer.get()},
                     mask_bytes(mask.width, mask.height));
}

// A blur of three iterations on a non-empty mask costs six submissions here; the recording form
// below puts the same passes into one encoder.
std::expected<GpuMaskBuffer, std::string> run_mask_pipeline_stages(
    const MaskPipelines& record, const GpuContext& context, GpuMaskBuffer mask,
    std::span<const MaskStage> stages) {
  return walk_stages(std::move(mask), stages,
                     [&](const MaskPipelineParams& block, const LayerBuffer& in) {
                       return encode_mask_pipeline_process(record, context, block, in);
                     });
}

// Nothing runs until the caller submits. After an error the encoder still holds the passes of the
// stages before the failing one.
std::expected<GpuMaskBuffer, std::string> record_mask_pipeline_stages(
    const MaskPipelines& record, const GpuContext& context, WGPUCommandEncoder encoder,
    GpuMaskBuffer mask, std::span<const MaskStage> stages) {
  return walk_stages(std::move(mask), stages,
                     [&](const MaskPipelineParams& block, const LayerBuffer& in) {
                       return encode_mask_pipeline_process_pass(record, context, encoder, block, in);
                     });
}

std::expected<LuminanceEdges, std::string> encode_luminance_edges(
    const MaskPipelines& record, const GpuContext& context, const LayerBuffer& frame,
    uint32_t width, uint32_t height, uint8_t low, uint8_t high, uint64_t box_radius) {
  MaskPipelineParams derive;
  derive.width = width;
  derive.height = height;
  derive.mode = 1;  // luminance
  // This buffer is both the input of the stages and part of the result. That works because each
  // stage writes to a new buffer and leaves it intact.
  LayerBuffer luminance = encode_mask_pipeline_derive(record, context, derive, frame);
  MaskStage sobel;
  sobel.tag = 7;
  MaskStage step;
  step.tag = 5;
  step.low = low;
  step.high = high;
  MaskStage box;
  box.tag = 3;
  // A radius of 0 drops the blur, and the edge mask is then the smoothstep output. A radius beyond
  // a u32 fails only after the derive, Sobel and smoothstep passes have been submitted.
  box.radius = box_radius;
  box.iterations = 1;
  const MaskStage stages[] = {sobel, step, box};
  auto edge =
      run_mask_pipeline_stages(record, context, GpuMaskBuffer{luminance, width, height}, stages);
  if (!edge) return std::unexpected(std::move(edge.error()));
  return LuminanceEdges{std::move(luminance), std::move(*edge)};
}

}  // namespace quorvane::gpu
