// The resident arms of the glitch kinds with GPU passes. The per-pixel kinds record one pass of
// the program their kernel belongs to into the walk's open batch; the others record their passes on
// the resident input on encoders of their own (after submitting the walk's open batch). Each
// answers the new frame. An arm declines (the CPU-visible path then runs) where a one-pass arm
// does, and when the device refused its programs. The mosh warps hand the input back when they have
// nothing to do and end a cancelled render with the step they stopped before.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <span>

#include "effects/dispatch/one_pass_arms.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "effects/runtime/module_frame.h"
#include "gpu/glitch/glitch_pixel_pass.h"
#include "gpu/layer/pass_support.h"
#include "gpu/layer/resident_batch.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/warp/warp_pass.h"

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

// The per-pixel kernels of the warp program: slit-scan and the two smears.
constexpr uint32_t kGlitchResidentSlitScanKernel = 7;
constexpr uint32_t kGlitchResidentDatamoshKernel = 16;

// The record, then one pass of the per-pixel program of the block that `block(record, width,
// height)` gives (the block the CPU-visible path runs); a block of none draws nothing and hands
// the input back.
template <class Record, class Block>
ResidentResult glitch_per_pixel_resident(const ResidentArmCall& call, RecordReader<Record> parse,
                                         ParameterError line, Block&& block) {
  auto record = read_effect_parameters(parse, call.parameters, line);
  if (!record) return std::unexpected(std::move(record.error()));
  g::follow_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const std::optional<runtime::PerPixelParams> b = block(*record, in->width, in->height);
  if (!b) return input_unchanged(call, *in);
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  static_assert(sizeof(runtime::PerPixelParams) == gpu::kGlitchPixelBlockSize);
  const auto bytes = std::span<const uint8_t, gpu::kGlitchPixelBlockSize>(
      reinterpret_cast<const uint8_t*>(&*b), gpu::kGlitchPixelBlockSize);
  const gpu::GpuContext& context = *in->context;
  ArmBatch arm_batch(call);
  gpu::ResidentBatch& batch = arm_batch.batch();
  // The kernel's program, as the CPU-visible path's per-pixel runner chooses it: RGB shift and
  // the glitch kinds bit crush to broken scan run on the glitch program, slit-scan and the
  // smears on the warp program, the others on the shared program. Each pass is recorded into
  // the batch and counted.
  const bool glitch_program = gpu::runs_on_glitch_pixel_program(b->kernel_id);
  if (glitch_program || b->kernel_id == kGlitchResidentSlitScanKernel ||
      b->kernel_id == kGlitchResidentDatamoshKernel) {
    auto program =
        glitch_program ? gpu::shared_glitch_pixel_pipeline() : gpu::shared_warp_pipeline();
    if (!program) return ResidentOutcome::not_resident();
    gpu::LayerBuffer out = gpu::record_frame_pass(
        context, gpu::resident_batch_encoder(context, batch), **program,
        glitch_program ? "glitch_pixel" : "warp", std::span<const uint8_t>(bytes),
        {in->buffer->get()}, in->width, in->height);
    gpu::count_resident_pass(context, batch);
    return one_pass_frame(std::move(out), *in);
  }
  auto per_pixel = gpu::shared_per_pixel_pipelines();
  if (!per_pixel) return ResidentOutcome::not_resident();
  return one_pass_frame(
      gpu::encode_per_pixel_resident(**per_pixel, context, batch,
                                     std::bit_cast<gpu::PerPixelParams>(*b), *in->buffer),
      *in);
}

// The block of a per-pixel kind from its resolved values.
template <class Record, auto Resolve>
std::optional<runtime::PerPixelParams> resolved_glitch_block(const Record& p, uint32_t w,
                                                             uint32_t h) {
  if constexpr (requires { Resolve(p, w, h); }) {
    return g::per_pixel_block(Resolve(p, w, h), w, h);
  } else if constexpr (requires { Resolve(p, w); }) {
    return g::per_pixel_block(Resolve(p, w), w, h);
  } else {
    return g::per_pixel_block(Resolve(p), w, h);
  }
}

}  // namespace

#define QV_GLITCH_PER_PIXEL_ARM(arm, Record, parser, line, resolve)                   \
  ResidentResult arm(const ResidentArmCall& call) {                                   \
    return glitch_per_pixel_resident<Record>(call, parser, ParameterError::line,      \
                                             resolved_glitch_block<Record, resolve>); \
  }

QV_GLITCH_PER_PIXEL_ARM(run_bit_crush_resident_arm, BitCrushParameters, parse_bit_crush_parameters,
                        bit_crush, g::resolve_bit_crush)
QV_GLITCH_PER_PIXEL_ARM(run_bit_plane_resident_arm, BitPlaneParameters, parse_bit_plane_parameters,
                        bit_plane, g::resolve_bit_plane)
QV_GLITCH_PER_PIXEL_ARM(run_posterize_glitch_resident_arm, PosterizeGlitchParameters,
                        parse_posterize_glitch_parameters, posterize_glitch,
                        g::resolve_posterize_glitch)
QV_GLITCH_PER_PIXEL_ARM(run_hsv_desync_resident_arm, HsvDesyncParameters,
                        parse_hsv_desync_parameters, hsv_desync, g::resolve_hsv_desync)
QV_GLITCH_PER_PIXEL_ARM(run_byte_stride_resident_arm, ByteStrideParameters,
                        parse_byte_stride_parameters, byte_stride, g::resolve_byte_stride)
QV_GLITCH_PER_PIXEL_ARM(run_chroma_crush_resident_arm, ChromaCrushParameters,
                        parse_chroma_crush_parameters, chroma_crush, g::resolve_chroma_crush)
QV_GLITCH_PER_PIXEL_ARM(run_channel_swap_resident_arm, ChannelSwapParameters,
                        parse_channel_swap_parameters, channel_swap, g::resolve_channel_swap)
QV_GLITCH_PER_PIXEL_ARM(run_glitch_blocks_resident_arm, GlitchBlocksParameters,
                        parse_glitch_blocks_parameters, glitch_blocks, g::resolve_glitch_blocks)
QV_GLITCH_PER_PIXEL_ARM(run_broken_scan_resident_arm, BrokenScanParameters,
                        parse_broken_scan_parameters, broken_scan, g::resolve_broken_scan)
QV_GLITCH_PER_PIXEL_ARM(run_rgb_shift_resident_arm, RgbShiftParameters, parse_rgb_shift_parameters,
                        rgb_shift, g::resolve_rgb_shift)
QV_GLITCH_PER_PIXEL_ARM(run_spectral_barcode_resident_arm, SpectralBarcodeParameters,
                        parse_spectral_barcode_parameters, spectral_barcode,
                        g::resolve_spectral_barcode)
QV_GLITCH_PER_PIXEL_ARM(run_data_mask_resident_arm, DataMaskParameters, parse_data_mask_parameters,
                        data_mask, g::resolve_data_mask)
QV_GLITCH_PER_PIXEL_ARM(run_teletext_resident_arm, TeletextParameters, parse_teletext_parameters,
                        teletext, g::resolve_teletext)

#undef QV_GLITCH_PER_PIXEL_ARM

ResidentResult run_sixteen_bit_grid_resident_arm(const ResidentArmCall& call) {
  return glitch_per_pixel_resident<SixteenBitGridParameters>(
      call, parse_sixteen_bit_grid_parameters, ParameterError::sixteen_bit_grid,
      [](const SixteenBitGridParameters& p, uint32_t w, uint32_t h) {
        return std::optional<runtime::PerPixelParams>(g::sixteen_bit_grid_block(p, w, h));
      });
}

ResidentResult run_slit_scan_resident_arm(const ResidentArmCall& call) {
  return glitch_per_pixel_resident<SlitScanParameters>(
      call, parse_slit_scan_parameters, ParameterError::slit_scan,
      [](const SlitScanParameters& p, uint32_t w, uint32_t h) {
        return g::slit_scan_block(p, w, h);
      });
}

// Smear and flow-field smear share their record; the mode flag is set for "flow_field".
ResidentResult run_flow_field_resident_arm(const ResidentArmCall& call) {
  const bool flow_field = call.kind == "flow_field";
  return glitch_per_pixel_resident<DatamoshParameters>(
      call, parse_datamosh_parameters, ParameterError::datamosh,
      [flow_field](const DatamoshParameters& p, uint32_t w, uint32_t h) {
        return std::optional<runtime::PerPixelParams>(g::datamosh_block(p, flow_field, w, h));
      });
}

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
