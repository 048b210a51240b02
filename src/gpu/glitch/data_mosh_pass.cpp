/*
 * Turns a source frame into a buffer of per-cell vectors, then runs one shader step after another
 * over a pair of work buffers and copies the last one written into a fresh layer. The field build
 * goes out in its own submission ahead of the steps, because each step binds the vectors it
 * writes. The chunk runner decides how many steps really run; its count picks the buffer to copy
 * and is also what the caller gets back.
 */
#include "gpu/glitch/data_mosh_pass.h"

#include <algorithm>
#include <string>

#include "gpu/glitch/glitch_rows.h"
#include "gpu/glitch/mosh_field.h"
#include "gpu/layer/step_chunks.h"

namespace quorvane::gpu::data_mosh {

namespace {
constexpr std::string_view kBodyWgsl =
#include "gpu/glitch/data_mosh.wgsl.inc"
    ;
constexpr std::string_view kStem = "data_mosh";
constexpr uint32_t kStepsPerSubmission = 8;
}  // namespace

void build_data_mosh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  static constexpr LayoutEntry kStep[] = {{1, BindingKind::Uniform},
                                          {2, BindingKind::ReadStorage},
                                          {3, BindingKind::ReadWriteStorage},
                                          {4, BindingKind::ReadStorage},
                                          {5, BindingKind::ReadWriteStorage}};
  // The words become part of the registry keys, "data_mosh.build" and "data_mosh.step", and
  // shared_data_mosh_pipelines looks up the same two words, so a rename has to be made in both
  // places.
  static constexpr LayeredPass kPasses[] = {{"build", "build_field", kMoshBuildEntries},
                                            {"step", "mosh_step", kStep}};
  // The composed source is a temporary string that lives until this call returns, long enough for
  // the module to be made from the view.
  build_layered_group(builder, registry, kStem, with_mosh_field(kBodyWgsl), kPasses);
}

std::expected<Pipelines, std::string> shared_data_mosh_pipelines() {
  static constexpr std::string_view kWords[] = {"build", "step"};
  Pipelines out;
  // Slots pair with kWords by position; swapping one list alone would put the step pipeline where
  // the build one belongs.
  std::shared_ptr<const PassPipeline>* slots[] = {&out.build, &out.step};
  if (auto got = shared_row_pipelines(kStem, kWords, slots); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return out;
}

Output encode_data_mosh(const Pipelines& pipelines, const GpuContext& context,
                        const FieldParams& field, const StepParams& step, uint32_t steps,
                        const LayerBuffer& source, const std::function<bool()>& cancelled) {
  const uint64_t size = frame_buffer_size(step.width, step.height);
  // Eight bytes a cell, multiplied in 64 bits so large grids do not wrap: 120 by 68 cells take
  // 65280 bytes. The floor of 8 keeps the buffer non-empty when a cell count is zero.
  const uint64_t field_size = std::max<uint64_t>(uint64_t{field.cells_x} * field.cells_y * 8, 8);
  BufferHandle vectors =
      make_gpu_buffer(context, field_size, wgpu::BufferUsage::Storage, gpu_label(kStem, "field"));
  const PingPongBuffers buffers = make_ping_pong_buffers(context, kStem, size);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  {
    BufferHandle block = make_gpu_buffer_with(
        context, std::span(reinterpret_cast<const uint8_t*>(&field), sizeof(field)),
        wgpu::BufferUsage::Uniform, gpu_label(kStem, "field.params"));
    BindGroupHandle bg = bind_buffers_at(context, pipelines.build->layout.get(),
                                       gpu_label(kStem, "build.bg"),
                                       {{0, block.get()}, {2, source.get()}, {3, vectors.get()}});
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc.build"));
    // One workgroup per 8 cells each way, rounded up so a partial group still covers the edge: 120
    // cells give 15 groups, 121 give 16.
    record_compute_pass(encoder.get(), gpu_label(kStem, "build.pass"), pipelines.build->pipeline.get(),
                        bg.get(), (field.cells_x + 7) / 8, (field.cells_y + 7) / 8);
    submit_encoder(context, std::move(encoder));
  }
  const uint32_t done = run_step_chunks(
      context, kStem, steps, kStepsPerSubmission, cancelled, buffers, true,
      [&](wgpu::WGPUCommandEncoder encoder, uint32_t index) {
        // Each step works on a copy with its own uniform buffer. Commands read a uniform when they
        // execute, so a single block rewritten while recording would show the steps of one
        // submission the same index.
        StepParams p = step;
        p.step_index = index;
        BufferHandle block = make_gpu_buffer_with(
            context, std::span(reinterpret_cast<const uint8_t*>(&p), sizeof(p)),
            wgpu::BufferUsage::Uniform, gpu_label(kStem, "step.params"));
        // The work buffers at 4 and 5 are chosen by step index and must differ within a step,
        // since WebGPU rejects a buffer bound both read-only and writable in one dispatch.
        BindGroupHandle bg = bind_buffers_at(context, pipelines.step->layout.get(),
                                             gpu_label(kStem, "step.bg"),
                                             {{1, block.get()},
                                              {2, source.get()},
                                              {3, vectors.get()},
                                              {4, buffers.read_by(index, source)},
                                              {5, buffers.written_by(index).get()}});
        record_compute_pass(encoder, gpu_label(kStem, "step.pass"), pipelines.step->pipeline.get(),
                            bg.get(), workgroups_16(step.width), workgroups_16(step.height));
      });
  // Uses the steps done, not the steps asked for, so a cancelled run hands over its latest
  // finished step.
  submit_copy_out(context, kStem, buffers.last(done), out, size);
  return {out, done};
}

}  // namespace quorvane::gpu::data_mosh
