/*
 * Packs resolved glitch settings into the parameter blocks of the GPU passes and runs those passes
 * on the shared device. The `*_gpu_params` functions only compute values and touch no device; the
 * `*_on_gpu` functions build on them. Four effects go through run_chain, which uploads, encodes
 * and reads back, and turns each failure it detects into an empty optional. The mosh warps and
 * data mosh can also be cancelled part way, so their results carry an error text as well, and a
 * cancelled run is thereby kept apart from an unusable device.
 */
#include "effects/glitch/glitch_gpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects::glitch {
namespace {

// Upload, `encode` on the shared device with the pipelines of the shared registry that `get`
// answers, readback.
template <class Get, class Encode>
std::optional<std::vector<uint8_t>> run_chain(Get&& get, std::span<const uint8_t> pixels,
                                              uint32_t width, uint32_t height, Encode&& encode) {
  // The cheap refusals come first, so nothing is uploaded for a frame the device cannot bind or
  // when the pipelines are missing.
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "glitch", width, height)) return std::nullopt;
  auto pipelines = get();
  if (!pipelines) return std::nullopt;
  gpu::LayerBuffer out = encode(*pipelines, ctx, gpu::upload_layer_buffer(ctx, pixels));
  auto bytes = gpu::read_back_layer_buffer(ctx, out, pixels.size(), width, height);
  // The result must have exactly the input's byte count; a short read-back counts as a failure and
  // is not passed on as a frame.
  if (!bytes || bytes->size() != pixels.size()) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Copies the resolved values one to one, with flags as 0 or 1. dc_block_shift_fits reads the block
// counts and line count from this result, so the size check and the passes work from the same
// numbers.
gpu::DcBlockShiftParams dc_block_shift_gpu_params(const DcBlockShiftResolved& r, uint32_t width,
                                                  uint32_t height) {
  gpu::DcBlockShiftParams p;
  p.width = width;
  p.height = height;
  p.block_size = r.block_size;
  p.blocks_x = r.blocks_x;
  p.blocks_y = r.blocks_y;
  p.error_rate_q = r.error_rate_q;
  p.error_amp = r.error_amp;
  p.reset_each_row = r.reset_each_row ? 1 : 0;
  p.seed = r.seed;
  p.block_major_x = r.scan.major_x ? 1 : 0;
  p.block_forward = r.scan.forward ? 1 : 0;
  p.block_n_lines = static_cast<uint32_t>(r.scan.n_lines);
  p.block_slope = r.scan.slope;
  p.block_line_off = r.scan.line_off;
  return p;
}

// One 16 byte entry is needed for each block and each scan line, with at least one line counted.
// For 240 x 135 blocks and 1080 lines that is 33480 entries, or 535680 bytes. The product is taken
// in 64 bits, because 65536 x 65536 blocks would wrap to 0 in 32 bits and appear to fit.
bool dc_block_shift_fits(const gpu::GpuContext& context, const gpu::DcBlockShiftParams& params) {
  const uint64_t entries =
      uint64_t{params.blocks_x} * params.blocks_y + std::max(params.block_n_lines, 1u);
  return 16 * entries <= gpu::largest_storage_binding(context);
}

gpu::WaveletSmearGlobalParams wavelet_smear_gpu_params(const WaveletSmearValues& v,
                                                       uint32_t width, uint32_t height) {
  // Filled by position, so the order here has to follow the field order of
  // WaveletSmearGlobalParams; swapping two fields of the same type there would still compile and
  // mix up the settings. The last two slots carry no setting and are zero.
  return {width,   height,    v.levels,         v.noise ? 1u : 0u,         v.smear_px, v.dir_x,
          v.dir_y, v.falloff, v.include_approx ? 1u : 0u, v.seed, 0, 0};
}

namespace {

// The flow block both mosh warps share: mode, seed, noise scale over the longer side, drift.
gpu::bloom_mosh::FieldParams mosh_flow_block(std::string_view mode, float noise_scale,
                                             uint32_t seed, float flow, float depth,
                                             uint32_t width, uint32_t height) {
  gpu::bloom_mosh::FieldParams f;
  f.width = width;
  f.height = height;
  // Any text other than "perlin" selects mode 0.
  f.mode = mode == "perlin" ? 1 : 0;
  f.noise_seed = seed;
  // The noise scale is a percentage of the longer side, so the pattern keeps its proportions when
  // the frame size changes. A scale of 10 on a 1920 pixel side gives 1 / 10 / 19.2 = 0.0052 per
  // pixel, one noise unit every 192 pixels. The lower limit of 0.5 keeps a zero scale from
  // dividing by zero.
  f.inv_scale = 1.0f / std::max(noise_scale, 0.5f) /
                (static_cast<float>(std::max(width, height)) / 100.0f);
  // Flow counts turns and sets the direction of the drift, while depth sets its distance. A flow
  // of 0.25 puts practically all of the drift into y, and flows 0 and 1 meet at the same offset,
  // so an animation over whole turns closes.
  const float a = runtime::wrap_turns(flow) * 6.2831855f;
  f.flow_off_x = std::cos(a) * held_drift(depth);
  f.flow_off_y = std::sin(a) * held_drift(depth);
  return f;
}

gpu::bloom_mosh::StepParams mosh_step_block(float amount, std::string_view unit, float trail,
                                            float decay, uint32_t width, uint32_t height) {
  gpu::bloom_mosh::StepParams s;
  s.width = width;
  s.height = height;
  // The limits are symmetric because a negative amount is kept and reverses the sign of the step.
  s.amount = std::clamp(runtime::resolve_px_or_percent_length(amount, unit, width, height),
                        -kFarLength, kFarLength);
  s.trail = runtime::clamp01(trail);
  // Held to a narrow range: a decay of 0.2 is taken as 0.05.
  s.bloom_decay = runtime::clamp_range(decay, 0.0f, 0.05f);
  return s;
}

}  // namespace

// Leaves the step block's block_size and bevel as StepParams initialises them; only
// block_mosh_gpu_params sets these two.
BloomMoshGpuBlocks bloom_mosh_gpu_params(const BloomMoshParameters& p, uint32_t width,
                                         uint32_t height) {
  return {mosh_flow_block(p.mode, p.noiseScale, p.noiseSeed, p.flow, p.flowDepth, width, height),
          mosh_step_block(p.amount, p.amountUnit, p.trailStrength, p.bloomDecay, width, height)};
}

BloomMoshGpuBlocks block_mosh_gpu_params(const BlockMoshParameters& p, uint32_t width,
                                         uint32_t height) {
  BloomMoshGpuBlocks b{
      mosh_flow_block(p.mode, p.noiseScale, p.noiseSeed, p.flow, p.flowDepth, width, height),
      mosh_step_block(p.amount, p.amountUnit, p.trailStrength, p.bloomDecay, width, height)};
  // The lower limit below is written as a comparison so that a NaN size fails it and becomes 2;
  // std::max with the size as first argument would hand the NaN on.
  const float size = runtime::resolve_percent_length(p.blockSize, p.blockSizeUnit, width, height);
  // Held to kFarLength: an infinite block (1e39 in a project) is the one block over the frame
  // that the largest finite ones are, instead of a bevel of NaN that blackens the frame.
  b.step.block_size = std::min(size >= 2.0f ? size : 2.0f, kFarLength);
  b.step.bevel = runtime::clamp01(p.bevel);
  return b;
}

std::expected<std::vector<uint8_t>, std::string> mosh_warp_on_gpu(
    std::string_view kind, std::span<const uint8_t> pixels, const BloomMoshGpuBlocks& blocks,
    uint32_t steps) {
  // Capped before the run, since the finished step count is compared with this value below. A
  // request for 500 steps becomes 200 and is complete after 200; compared with 500, it would be
  // reported as cancelled.
  steps = std::min(steps, 200u);
  uint32_t run = 0;
  auto out = gpu::bloom_mosh::gpu_bloom_mosh(pixels, blocks.field, blocks.step, steps,
                                             [] { return runtime::is_render_cancelled(); }, &run);
  // A device error leaves `out` without a value and is returned unchanged. Only a successful call
  // that ran fewer steps than asked is turned into the cancellation error, and its partly warped
  // frame is dropped.
  if (out && run < steps) {
    return std::unexpected(runtime::render_cancelled_error(std::string(kind) +
                                                           " cancelled at step " +
                                                           std::to_string(run)));
  }
  return out;
}

// The field and step blocks describe the same grid, so size, cell size and cell counts are
// assigned to both together. If they differed, the step pass would look up cells by another layout
// than the one the field was made with.
DataMoshGpuBlocks data_mosh_gpu_params(const DataMoshResolved& r, uint32_t width,
                                       uint32_t height) {
  DataMoshGpuBlocks b;
  const float cell = std::max(r.field.cell, 2.0f);
  const auto cells = [&](uint32_t n) {
    // Rounds up so that a partial cell at the right or bottom edge is counted: with cells of 16,
    // 1080 rows give 67.5 and therefore 68 cells.
    return std::max(static_cast<uint32_t>(std::ceil(static_cast<float>(n) / cell)), 1u);
  };
  b.field.width = b.step.width = width;
  b.field.height = b.step.height = height;
  b.field.block_size = b.step.block_size = cell;
  b.field.cells_x = b.step.cells_x = cells(width);
  b.field.cells_y = b.step.cells_y = cells(height);
  b.field.mode = r.field.noise_source ? 1 : 0;
  b.field.noise_seed = r.field.seed;
  b.field.inv_scale = r.field.frequency;
  b.field.flow_off_x = r.field.flow_x;
  b.field.flow_off_y = r.field.flow_y;
  b.step.amount = r.amount;
  b.step.trail = r.trail;
  b.step.iframe_rate = r.iframe_rate;
  b.step.seed = r.seed;
  return b;
}

gpu::BlockSortParams block_sort_gpu_params(const BlockSortValues& v, uint32_t width,
                                           uint32_t height) {
  gpu::BlockSortParams p;
  p.width = width;
  p.height = height;
  p.block_n = v.block_n;
  p.log2_n = v.log2_n;
  // Integer division rounded up, so a cut-off block at the edge still counts: 1081 pixels in
  // blocks of 8 give 1088 / 8 = 136. block_n must not be zero.
  p.blocks_x = std::max((width + v.block_n - 1) / v.block_n, 1u);
  p.blocks_y = std::max((height + v.block_n - 1) / v.block_n, 1u);
  p.sort_mode = v.sort_mode;
  p.descending = v.descending ? 1 : 0;
  p.include_dc = v.include_dc ? 1 : 0;
  p.seed = v.seed;
  return p;
}

gpu::SampleHoldParams sample_hold_gpu_params(const SampleHoldValues& v, uint32_t width,
                                             uint32_t height) {
  gpu::SampleHoldParams p;
  p.width = width;
  p.height = height;
  p.major_x = v.major_x ? 1 : 0;
  p.forward = v.forward ? 1 : 0;
  // The line count is narrowed to 32 bits here without a check. sample_hold_on_gpu refuses larger
  // counts beforehand, and any other caller has to do the same.
  p.n_lines = static_cast<uint32_t>(v.n_lines);
  p.hold_thr = v.hold_thr;
  p.hold_coin = v.hold_coin;
  p.max_hold = v.max_hold;
  p.seed = v.seed;
  p.slope = v.slope;
  p.line_off = v.line_off;
  p.luma_min = v.luma_min;
  p.luma_max = v.luma_max;
  p.decay = v.decay;
  p.warmth = v.warmth;
  p.head_gain = v.head_gain;
  p.length_by_luma = v.length_by_luma;
  return p;
}

std::optional<std::vector<uint8_t>> dc_block_shift_on_gpu(std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          const DcBlockShiftResolved& r) {
  const gpu::DcBlockShiftParams params = dc_block_shift_gpu_params(r, width, height);
  // Offsets beyond one storage binding would be refused with the bind group, and the
  // read-back would answer a transparent frame.
  if (auto context = gpu::shared_gpu_context();
      context && !dc_block_shift_fits(**context, params)) {
    return std::nullopt;
  }
  // Without a device the size check above is skipped, and run_chain then returns the empty result
  // itself.
  return run_chain(gpu::shared_dc_block_shift_pipelines, pixels, width, height,
                   [&](const auto& pipelines, const gpu::GpuContext& ctx, gpu::LayerBuffer in) {
                     return gpu::encode_dc_block_shift(pipelines, ctx, params, in);
                   });
}

std::optional<std::vector<uint8_t>> wavelet_smear_on_gpu(std::span<const uint8_t> pixels,
                                                         uint32_t width, uint32_t height,
                                                         const WaveletSmearValues& v) {
  // The three signed planes (12 bytes a pixel) must fit one storage binding, or the chain's
  // bind groups are refused and the read-back answers a transparent frame: larger frames
  // take the CPU kernel.
  if (auto context = gpu::shared_gpu_context();
      context && !gpu::check_working_binding(**context, "Wavelet Smear", width, height, 12)) {
    return std::nullopt;
  }
  // The parameter block is built inside the callback, so it is computed only once the device and
  // pipelines are available.
  return run_chain(gpu::shared_wavelet_smear_pipelines, pixels, width, height,
                   [&](const auto& pipelines, const gpu::GpuContext& ctx, gpu::LayerBuffer in) {
                     return gpu::encode_wavelet_smear(pipelines, ctx,
                                                      wavelet_smear_gpu_params(v, width, height),
                                                      in);
                   });
}

std::optional<std::vector<uint8_t>> sample_hold_on_gpu(std::span<const uint8_t> pixels,
                                                       uint32_t width, uint32_t height,
                                                       const SampleHoldValues& v) {
  // A line count beyond the pass's 32-bit index stays on the CPU.
  if (v.n_lines > UINT32_MAX) return std::nullopt;
  return run_chain(gpu::shared_sample_hold_pipeline, pixels, width, height,
                   [&](const auto& pipeline, const gpu::GpuContext& ctx, gpu::LayerBuffer in) {
                     return gpu::encode_sample_hold(*pipeline, ctx,
                                                    sample_hold_gpu_params(v, width, height), in);
                   });
}

std::optional<std::vector<uint8_t>> block_sort_on_gpu(std::span<const uint8_t> pixels,
                                                      uint32_t width, uint32_t height,
                                                      const BlockSortValues& v) {
  // The order table comes from log2_n while the block grid comes from block_n, so the two must
  // describe the same size, such as 3 and 8. The callback uses the table by reference, which holds
  // because run_chain calls it before returning.
  const std::vector<uint32_t> table = sequency_order_2d(v.log2_n);
  return run_chain(gpu::shared_block_sort_pipeline, pixels, width, height,
                   [&](const auto& pipeline, const gpu::GpuContext& ctx, gpu::LayerBuffer in) {
                     return gpu::encode_block_sort_pass(
                         *pipeline, ctx, block_sort_gpu_params(v, width, height), in, table);
                   });
}

// There are three outcomes: an empty optional when the device cannot do the work, an error inside
// it when the render was cancelled, and otherwise the frame. A caller must test the outer level
// first, and should not take a cancellation for a reason to start over on the CPU.
std::optional<std::expected<std::vector<uint8_t>, std::string>> data_mosh_on_gpu(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const DataMoshResolved& r) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "Data Mosh", width, height)) return std::nullopt;
  auto pipelines = gpu::data_mosh::shared_data_mosh_pipelines();
  if (!pipelines) return std::nullopt;
  const DataMoshGpuBlocks blocks = data_mosh_gpu_params(r, width, height);
  const auto run = gpu::data_mosh::encode_data_mosh(
      *pipelines, ctx, blocks.field, blocks.step, r.steps, gpu::upload_layer_buffer(ctx, pixels),
      [] { return runtime::is_render_cancelled(); });
  // Tested before the read-back, so a cancelled run never waits for a partial frame. If 12 of 40
  // steps ran, the text names step 12.
  if (run.steps_run < r.steps) {
    return std::unexpected(runtime::render_cancelled_error(
        "data_mosh cancelled at step " + std::to_string(run.steps_run)));
  }
  auto bytes = gpu::read_back_layer_buffer(ctx, run.out, pixels.size(), width, height);
  if (!bytes || bytes->size() != pixels.size()) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace quorvane::effects::glitch
