#include "effects/glitch/glitch_gpu.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/once_cell.h"

namespace quorvane::effects::glitch {
namespace {

// Upload, `encode` on the shared device with pipelines built once by `build`, readback.
template <class Pipelines>
using PipelineCell = gpu::OnceCell<std::shared_ptr<const std::expected<Pipelines, std::string>>>;

template <class Pipelines, class Build, class Encode>
std::optional<std::vector<uint8_t>> run_chain(PipelineCell<Pipelines>& cell,
                                              std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, Build&& build, Encode&& encode) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "glitch", width, height)) return std::nullopt;
  const auto pipelines = cell.get_or_build(
      [&] { return std::make_shared<const std::expected<Pipelines, std::string>>(build(ctx)); });
  if (!*pipelines) return std::nullopt;
  gpu::LayerBuffer out = encode(**pipelines, ctx, gpu::upload_layer_buffer(ctx, pixels));
  auto bytes = gpu::read_back_layer_buffer(ctx, out, pixels.size(), width, height);
  if (!bytes || bytes->size() != pixels.size()) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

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

gpu::WaveletSmearGlobalParams wavelet_smear_gpu_params(const WaveletSmearValues& v,
                                                       uint32_t width, uint32_t height) {
  return {width,   height,    v.levels,         v.noise ? 1u : 0u,         v.smear_px, v.dir_x,
          v.dir_y, v.falloff, v.include_approx ? 1u : 0u, v.seed, 0, 0};
}

gpu::SampleHoldParams sample_hold_gpu_params(const SampleHoldValues& v, uint32_t width,
                                             uint32_t height) {
  gpu::SampleHoldParams p;
  p.width = width;
  p.height = height;
  p.major_x = v.major_x ? 1 : 0;
  p.forward = v.forward ? 1 : 0;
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
  static PipelineCell<gpu::DcBlockShiftPipelines> cell;
  return run_chain(cell, pixels, width, height, gpu::build_dc_block_shift_pipelines,
                   [&](const auto& pipelines, const gpu::GpuContext& ctx, gpu::LayerBuffer in) {
                     return gpu::encode_dc_block_shift(pipelines, ctx,
                                                       dc_block_shift_gpu_params(r, width, height),
                                                       in);
                   });
}

std::optional<std::vector<uint8_t>> wavelet_smear_on_gpu(std::span<const uint8_t> pixels,
                                                         uint32_t width, uint32_t height,
                                                         const WaveletSmearValues& v) {
  static PipelineCell<gpu::WaveletSmearPipelines> cell;
  return run_chain(cell, pixels, width, height, gpu::build_wavelet_smear_pipelines,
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
  static gpu::OnceCell<std::shared_ptr<const std::expected<gpu::PassPipeline, std::string>>> cell;
  return run_chain(cell, pixels, width, height, gpu::build_sample_hold_pipeline,
                   [&](const auto& pipeline, const gpu::GpuContext& ctx, gpu::LayerBuffer in) {
                     return gpu::encode_sample_hold(pipeline, ctx,
                                                    sample_hold_gpu_params(v, width, height), in);
                   });
}

}  // namespace quorvane::effects::glitch
