/*
 * Warps a frame step by step through a vector field that is built once. The encode function first
 * submits a reduction of the source's luminance to one sum, when bloom decay asks for it, and then
 * the field build. The steps follow in chunks sized by the pixel count, reading one buffer and
 * writing another in turn. `gpu_bloom_mosh` puts size checks, upload and read-back around this.
 * The stages pass their results on in device buffers, so they must be submitted in this order.
 */
#include "gpu/glitch/bloom_mosh_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <memory>

#include "gpu/glitch/glitch_rows.h"
#include "gpu/glitch/mosh_field.h"
#include "gpu/layer/pass_support.h"
#include "gpu/layer/step_chunks.h"

namespace quorvane::gpu::bloom_mosh {

namespace {
constexpr std::string_view kBodyWgsl =
#include "gpu/glitch/bloom_mosh.wgsl.inc"
    ;
constexpr std::string_view kStem = "bloom_mosh";
constexpr uint64_t kPixelStepsPerSubmission = 66355200;  // eight 3840 x 2160 frames
constexpr uint32_t kMaxSteps = 200;
constexpr uint8_t kZeroSum[4] = {0, 0, 0, 0};  // 0.0f
// The default WebGPU limit on workgroups in one dispatch dimension; `reduction_dispatch` folds
// larger counts into rows.
constexpr uint64_t kMaxGroupsPerDimension = 65535;
}  // namespace

void build_bloom_mosh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  // The passes share one shader text and number their bindings together, so each layout lists just
  // the numbers it needs and has gaps. Both reductions write their sums through binding 6.
  static constexpr LayoutEntry kMeanSource[] = {{0, BindingKind::Uniform},
                                                {2, BindingKind::ReadStorage},
                                                {6, BindingKind::ReadWriteStorage}};
  static constexpr LayoutEntry kMeanSums[] = {{0, BindingKind::Uniform},
                                              {6, BindingKind::ReadWriteStorage},
                                              {7, BindingKind::ReadStorage}};
  // Binding 6, the target of the reductions, comes back here with the finished sum; 4 is the frame
  // read and 5 the frame written.
  static constexpr LayoutEntry kStep[] = {{1, BindingKind::Uniform},
                                          {3, BindingKind::ReadWriteStorage},
                                          {4, BindingKind::ReadStorage},
                                          {5, BindingKind::ReadWriteStorage},
                                          {6, BindingKind::ReadWriteStorage}};
  // The first word of each row names its pipeline, and `shared_bloom_mosh_pipelines` asks for the
  // same words.
  static constexpr LayeredPass kPasses[] = {{"build", "build_field", kMoshBuildEntries},
                                            {"mean_source", "reduce_source_luma", kMeanSource},
                                            {"mean_sums", "reduce_luma_sums", kMeanSums},
                                            {"step", "warp_step", kStep}};
  build_layered_group(builder, registry, kStem, with_mosh_field(kBodyWgsl), kPasses);
}

std::expected<Pipelines, std::string> shared_bloom_mosh_pipelines() {
  static constexpr std::string_view kWords[] = {"build", "mean_source", "mean_sums", "step"};
  Pipelines out;
  // Runs parallel to `kWords`. All slots have the same type, so a swapped pair would compile and
  // put a pipeline into the wrong member.
  std::shared_ptr<const PassPipeline>* slots[] = {&out.build, &out.mean_source, &out.mean_sums, &out.step};
  if (auto got = shared_row_pipelines(kStem, kWords, slots); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return out;
}

// Fits as many steps into a submission as the pixel budget allows, from 1 to 32. At 1920 x 1080
// the division gives exactly 32, at 3840 x 2160 it gives 8, and at 7680 x 4320 it gives 2.
uint32_t steps_per_submission(uint64_t pixels) {
  // Guards the division against zero pixels, and keeps a frame above the budget from getting 0
  // steps.
  if (pixels == 0 || pixels > kPixelStepsPerSubmission) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(kPixelStepsPerSubmission / pixels, 32));
}

namespace {

// Hands over the block's bytes as they lie in memory, so `Block` must be a plain struct with the
// field order and padding that the shader expects.
template <class Block>
BufferHandle uniform_block(const GpuContext& context, const Block& block, std::string_view name) {
  return make_gpu_buffer_with(
      context, std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)),
      wgpu::BufferUsage::Uniform, gpu_label(kStem, name));
}

// The dispatch of `groups` reduction workgroups: one row up to 65535 of them, beyond that
// rows of 65535 (the programs skip the workgroups past the last one).
DispatchShape reduction_dispatch(uint64_t groups) {
  if (groups <= kMaxGroupsPerDimension) return {static_cast<uint32_t>(groups), 1};
  // 70000 groups become 65535 x 2 = 131070, of which the last 61070 have nothing to do.
  return {static_cast<uint32_t>(kMaxGroupsPerDimension),
          static_cast<uint32_t>((groups + kMaxGroupsPerDimension - 1) / kMaxGroupsPerDimension)};
}

// The source's luminance summed on the device into a one-element buffer.
BufferHandle luma_sum_buffer(const Pipelines& pipelines, const GpuContext& context,
                             const FieldParams& field, const LayerBuffer& source) {
  const wgpu::WGPUFlags usage = wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst;
  const uint64_t n = uint64_t{field.width} * field.height;
  // One partial sum for each 256 pixels, rounded up. A 1920 x 1080 frame goes from 2073600 pixels
  // to 8100 sums, then 32, then 1; a frame of up to 256 pixels needs no second stage.
  uint64_t m = (n + 255) / 256;
  BufferHandle sums = make_gpu_buffer(context, 4 * m, usage, gpu_label(kStem, "luma_sum.partial"));
  {
    BufferHandle block = uniform_block(context, field, "field.params");
    BindGroupHandle bg = bind_buffers_at(context, pipelines.mean_source->layout.get(),
                                         gpu_label(kStem, "mean_source.bg"),
                                         {{0, block.get()}, {2, source.get()}, {6, sums.get()}});
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "mean_source.enc"));
    const DispatchShape shape = reduction_dispatch(m);
    record_compute_pass(encoder.get(), gpu_label(kStem, "mean_source.pass"),
                        pipelines.mean_source->pipeline.get(), bg.get(), shape.x, shape.y);
    submit_encoder(context, std::move(encoder));
  }
  // Each turn folds up to 256 sums into one and submits its own encoder, reading what the previous
  // submission wrote.
  while (m > 1) {
    const uint64_t next_count = (m + 255) / 256;
    // The parameter block of the field is reused to tell the program how many sums to read, as a
    // row `m` wide and 1 high; its other members keep their defaults.
    FieldParams level;
    level.width = static_cast<uint32_t>(m);
    level.height = 1;
    BufferHandle block = uniform_block(context, level, "mean_sums.params");
    BufferHandle next =
        make_gpu_buffer(context, 4 * next_count, usage, gpu_label(kStem, "luma_sum.next"));
    BindGroupHandle bg = bind_buffers_at(context, pipelines.mean_sums->layout.get(),
                                         gpu_label(kStem, "mean_sums.bg"),
                                         {{0, block.get()}, {6, next.get()}, {7, sums.get()}});
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "mean_sums.enc"));
    const DispatchShape shape = reduction_dispatch(next_count);
    record_compute_pass(encoder.get(), gpu_label(kStem, "mean_sums.pass"),
                        pipelines.mean_sums->pipeline.get(), bg.get(), shape.x, shape.y);
    submit_encoder(context, std::move(encoder));
    // The output becomes the next input only after the submit, as the bind group above still needs
    // the old `sums`. The released buffer lives on in the device until its pass is done.
    sums = std::move(next);
    m = next_count;
  }
  return sums;
}

}  // namespace

Output encode_bloom_mosh(const Pipelines& pipelines, const GpuContext& context,
                         const FieldParams& field, const StepParams& step, uint32_t steps,
                         const LayerBuffer& source, const std::function<bool()>& cancelled) {
  // The cap applies before the chunks are planned, so the reported step count cannot show a larger
  // request.
  steps = std::min(steps, kMaxSteps);
  // `step` sizes the frames, the vectors and the dispatches, while `field` sizes the luminance
  // reduction, so both must carry the dimensions of `source`.
  const uint64_t pixels = uint64_t{step.width} * step.height;
  const uint64_t size = frame_buffer_size(step.width, step.height);
  // Two 4-byte floats a pixel, with a floor of 8 bytes so that the buffer is never empty.
  BufferHandle vectors = make_gpu_buffer(context, std::max<uint64_t>(pixels * 8, 8),
                                         wgpu::BufferUsage::Storage, gpu_label(kStem, "field"));
  const PingPongBuffers buffers = make_ping_pong_buffers(context, kStem, size);
  BufferHandle step_block = uniform_block(context, step, "step.params");
  // Without a positive decay the reductions are skipped and a zero is bound instead, because the
  // step layout has binding 6 either way.
  BufferHandle luma = step.bloom_decay > 0
                          ? luma_sum_buffer(pipelines, context, field, source)
                          : make_gpu_buffer_with(
                                context, std::span<const uint8_t>(kZeroSum),
                                wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst,
                                gpu_label(kStem, "luma_sum.zero"));
  {
    BufferHandle block = uniform_block(context, field, "field.params");
    BindGroupHandle bg = bind_buffers_at(context, pipelines.build->layout.get(),
                                         gpu_label(kStem, "build.bg"),
                                         {{0, block.get()}, {2, source.get()}, {3, vectors.get()}});
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc.build"));
    // Submitted ahead of the steps, so the vectors are complete when the first step reads them.
    record_compute_pass(encoder.get(), gpu_label(kStem, "build.pass"), pipelines.build->pipeline.get(),
                        bg.get(), workgroups_16(step.width), workgroups_16(step.height));
    submit_encoder(context, std::move(encoder));
  }
  // Three prebuilt step groups: source -> a, a -> b, b -> a.
  auto step_group = [&](wgpu::WGPUBuffer read, wgpu::WGPUBuffer write) {
    return bind_buffers_at(context, pipelines.step->layout.get(), gpu_label(kStem, "step.bg"),
                           {{1, step_block.get()},
                            {3, vectors.get()},
                            {4, read},
                            {5, write},
                            {6, luma.get()}});
  };
  const BindGroupHandle groups[3] = {
      step_group(source.get(), buffers.work[0].get()),
      step_group(buffers.work[0].get(), buffers.work[1].get()),
      step_group(buffers.work[1].get(), buffers.work[0].get())};
  const uint32_t done = run_step_chunks(
      context, kStem, steps, steps_per_submission(pixels), cancelled, buffers, false,
      [&](wgpu::WGPUCommandEncoder encoder, uint32_t index) {
        // Step 0 reads the source and writes a, step 1 goes from a to b, step 2 from b to a, step
        // 3 from a to b again. The index has to run on across submissions: starting again at 0
        // would read the source and lose the steps before it.
        const BindGroupHandle& bg = index == 0 ? groups[0] : groups[1 + (index - 1) % 2];
        record_compute_pass(encoder, gpu_label(kStem, "step.pass"), pipelines.step->pipeline.get(),
                            bg.get(), workgroups_16(step.width), workgroups_16(step.height));
      });
  // The result is chosen by the steps that ran, not those asked for, because the count decides
  // which buffer was written last: a after 3 steps, b after 4.
  return {buffers.last(done), done};
}

std::expected<std::vector<uint8_t>, std::string> gpu_bloom_mosh(
    std::span<const uint8_t> pixels, const FieldParams& field, const StepParams& step,
    uint32_t steps, const std::function<bool()>& cancelled, uint32_t* steps_run) {
  const uint32_t w = field.width, h = field.height;
  // An empty frame succeeds before a GPU context is needed, and `steps_run` is left as it was.
  if (w == 0 || h == 0) return std::vector<uint8_t>{};
  // The length must match exactly; widening `w` first keeps the product from wrapping at 32 bits.
  if (pixels.size() != uint64_t{w} * h * 4) {
    return std::unexpected(fmt::format("gpu_bloom_mosh: input {} bytes does not match {}x{} RGBA",
                                       pixels.size(), w, h));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  const GpuContext& ctx = **context;
  if (auto fits = check_frame_binding(ctx, "gpu_bloom_mosh", w, h); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // The flow field holds two floats a pixel: beyond the largest storage binding the device
  // rejects the passes' bind groups and they would answer a transparent frame.
  if (auto fits = check_working_binding(ctx, "gpu_bloom_mosh", w, h, 8); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  auto pipelines = shared_bloom_mosh_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  // The uploaded source is a temporary that lives until the call returns, by which time the steps
  // that read it have been submitted.
  const Output run = encode_bloom_mosh(*pipelines, ctx, field, step, steps,
                                       upload_layer_buffer(ctx, pixels), cancelled);
  // Set before the read-back, so the caller has the count even if that fails. The error returns
  // above leave it untouched.
  if (steps_run != nullptr) *steps_run = run.steps_run;
  return read_back_layer_buffer(ctx, run.out, run.out.size(), w, h);
}

}  // namespace quorvane::gpu::bloom_mosh
