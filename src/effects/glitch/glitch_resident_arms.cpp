// The resident arms of the glitch kinds with GPU passes: each records its passes on the
// resident input on encoders of its own (after submitting the walk's open batch) and answers
// the new frame. An arm declines (the CPU-visible path then runs) where a one-pass arm does,
// and when the device refused its programs. The mosh warps hand the input back when they have nothing to do and end a
// cancelled render with the step they stopped before.
#include <algorithm>
#include <cmath>

#include "effects/dispatch/one_pass_arms.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "effects/runtime/module_frame.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {
namespace {

namespace g = glitch;

template <class Record>
using RecordReader = std::expected<Record, std::string> (*)(const json::Value&);

// The record, then `encode(input, record)` when the arm can run on the resident input.
template <class Record, class Encode>
ResidentResult glitch_resident(const ResidentArmCall& call, RecordReader<Record> parse,
                               ParameterError line, Encode&& encode) {
  auto record = read_effect_parameters(parse, call.parameters, line);
  if (!record) return std::unexpected(std::move(record.error()));
  g::follow_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  // The passes go on encoders of their own, submitted at once: the walk's open batch, which
  // may still have to write the input, is submitted first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  return encode(*in, *record);
}

ResidentResult input_unchanged(const ResidentArmCall& call, const OnePassInput& in) {
  return ResidentOutcome::unchanged(ResidentFrame{in.width, in.height, nullptr, call.input_buffer});
}

ResidentResult cancelled_at(std::string_view kind, uint32_t step) {
  return std::unexpected(
      runtime::render_cancelled_error(std::string(kind) + " cancelled at step " + std::to_string(step)));
}

// The bloom mosh passes for both warps: step cap, identity, cancellation.
ResidentResult mosh_warp_resident(const ResidentArmCall& call, const OnePassInput& in,
                                  std::string_view kind, const g::BloomMoshGpuBlocks& blocks,
                                  uint32_t iterations) {
  const uint32_t steps = std::min(iterations, 200u);
  if (steps == 0 || std::abs(blocks.step.amount) < 1e-6f) return input_unchanged(call, in);
  auto pipelines = gpu::bloom_mosh::shared_bloom_mosh_pipelines();
  if (!pipelines) return ResidentOutcome::not_resident();
  // A flow field (two floats a pixel) beyond the largest storage binding cannot be built on
  // this GPU: the CPU-visible path takes the effect.
  if (!gpu::check_working_binding(*in.context, kind, in.width, in.height, 8)) {
    return ResidentOutcome::not_resident();
  }
  auto run = gpu::bloom_mosh::encode_bloom_mosh(*pipelines, *in.context, blocks.field,
                                                blocks.step, steps, *in.buffer,
                                                [] { return runtime::is_render_cancelled(); });
  if (run.steps_run < steps) return cancelled_at(kind, run.steps_run);
  return one_pass_frame(std::move(run.out), in);
}

}  // namespace

ResidentResult run_sample_hold_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<SampleHoldParameters>(
      call, parse_sample_hold_parameters, ParameterError::sample_hold,
      [&](const OnePassInput& in, const SampleHoldParameters& p) -> ResidentResult {
        const g::SampleHoldValues v = g::resolve_sample_hold(p, in.width, in.height);
        auto pipeline = gpu::shared_sample_hold_pipeline();
        if (!pipeline || v.n_lines > UINT32_MAX) return ResidentOutcome::not_resident();
        return one_pass_frame(gpu::encode_sample_hold(**pipeline, *in.context,
                                                      g::sample_hold_gpu_params(v, in.width, in.height),
                                                      *in.buffer),
                              in);
      });
}

ResidentResult run_block_sort_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<BlockSortParameters>(
      call, parse_block_sort_parameters, ParameterError::block_sort,
      [&](const OnePassInput& in, const BlockSortParameters& p) -> ResidentResult {
        const g::BlockSortValues v = g::resolve_block_sort(p, in.width, in.height);
        auto pipeline = gpu::shared_block_sort_pipeline();
        if (!pipeline) return ResidentOutcome::not_resident();
        return one_pass_frame(
            gpu::encode_block_sort_pass(**pipeline, *in.context,
                                        g::block_sort_gpu_params(v, in.width, in.height),
                                        *in.buffer, g::sequency_order_2d(v.log2_n)),
            in);
      });
}

ResidentResult run_dc_block_shift_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<DcBlockShiftParameters>(
      call, parse_dc_block_shift_parameters, ParameterError::dc_block_shift,
      [&](const OnePassInput& in, const DcBlockShiftParameters& p) -> ResidentResult {
        const g::DcBlockShiftResolved r = g::resolve_dc_block_shift(p, in.width, in.height);
        auto pipelines = gpu::shared_dc_block_shift_pipelines();
        if (!pipelines) return ResidentOutcome::not_resident();
        const gpu::DcBlockShiftParams params = g::dc_block_shift_gpu_params(r, in.width, in.height);
        // Offsets beyond one storage binding: the CPU-visible path takes the effect.
        if (!g::dc_block_shift_fits(*in.context, params)) return ResidentOutcome::not_resident();
        return one_pass_frame(
            gpu::encode_dc_block_shift(*pipelines, *in.context, params, *in.buffer), in);
      });
}

ResidentResult run_wavelet_smear_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<WaveletSmearParameters>(
      call, parse_wavelet_smear_parameters, ParameterError::wavelet_smear,
      [&](const OnePassInput& in, const WaveletSmearParameters& p) -> ResidentResult {
        const g::WaveletSmearValues v = g::resolve_wavelet_smear(p, in.width, in.height);
        auto pipelines = gpu::shared_wavelet_smear_pipelines();
        if (!pipelines) return ResidentOutcome::not_resident();
        // Planes (12 bytes a pixel) beyond one storage binding: the CPU-visible path takes
        // the effect.
        if (!gpu::check_working_binding(*in.context, "Wavelet Smear", in.width, in.height, 12)) {
          return ResidentOutcome::not_resident();
        }
        return one_pass_frame(
            gpu::encode_wavelet_smear(*pipelines, *in.context,
                                      g::wavelet_smear_gpu_params(v, in.width, in.height),
                                      *in.buffer),
            in);
      });
}

ResidentResult run_data_mosh_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<DataMoshParameters>(
      call, parse_data_mosh_parameters, ParameterError::data_mosh,
      [&](const OnePassInput& in, const DataMoshParameters& p) -> ResidentResult {
        const g::DataMoshResolved r = g::resolve_data_mosh(p, in.width, in.height);
        if (r.steps == 0 || (std::abs(r.amount) < 1e-6f && !(r.iframe_rate > 0.0f))) {
          return input_unchanged(call, in);
        }
        auto pipelines = gpu::data_mosh::shared_data_mosh_pipelines();
        if (!pipelines) return ResidentOutcome::not_resident();
        const g::DataMoshGpuBlocks blocks = g::data_mosh_gpu_params(r, in.width, in.height);
        auto run = gpu::data_mosh::encode_data_mosh(*pipelines, *in.context, blocks.field,
                                                    blocks.step, r.steps, *in.buffer,
                                                    [] { return runtime::is_render_cancelled(); });
        if (run.steps_run < r.steps) return cancelled_at("data_mosh", run.steps_run);
        return one_pass_frame(std::move(run.out), in);
      });
}

ResidentResult run_bloom_mosh_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<BloomMoshParameters>(
      call, parse_bloom_mosh_parameters, ParameterError::bloom_mosh,
      [&](const OnePassInput& in, const BloomMoshParameters& p) {
        return mosh_warp_resident(call, in, "bloom_mosh",
                                  g::bloom_mosh_gpu_params(p, in.width, in.height), p.iterations);
      });
}

ResidentResult run_block_mosh_resident_arm(const ResidentArmCall& call) {
  return glitch_resident<BlockMoshParameters>(
      call, parse_block_mosh_parameters, ParameterError::block_mosh,
      [&](const OnePassInput& in, const BlockMoshParameters& p) {
        return mosh_warp_resident(call, in, "block_mosh",
                                  g::block_mosh_gpu_params(p, in.width, in.height), p.iterations);
      });
}

}  // namespace quorvane::effects
