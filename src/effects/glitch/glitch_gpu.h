#pragma once
// The GPU chains of DC block shift, wavelet smear, sample and hold, spectral block sort and data
// mosh as the glitch module runs them before
// its CPU kernels: the resolved values as the passes' parameter blocks, and one upload, chain
// and readback on the shared device (the pipelines of the shared registry). None when no device can be used
// or a step fails; the caller then runs the CPU kernel, which gives the same bytes.
#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <span>
#include <vector>

#include "effects/glitch/glitch_resolve.h"
#include "effects/glitch/glitch_parameters.h"
#include "gpu/glitch/block_sort_pass.h"
#include "gpu/glitch/bloom_mosh_pass.h"
#include "gpu/glitch/data_mosh_pass.h"
#include "gpu/glitch/dc_block_shift_pass.h"
#include "gpu/glitch/sample_hold_pass.h"
#include "gpu/glitch/wavelet_smear_pass.h"

namespace quorvane::effects::glitch {

gpu::DcBlockShiftParams dc_block_shift_gpu_params(const DcBlockShiftResolved& r, uint32_t width,
                                                  uint32_t height);
// Whether the offsets of the DC block shift passes (16 bytes a block and a scan line) fit one
// storage binding of the device; larger grids are shifted on the CPU.
bool dc_block_shift_fits(const gpu::GpuContext& context, const gpu::DcBlockShiftParams& params);
gpu::WaveletSmearGlobalParams wavelet_smear_gpu_params(const WaveletSmearValues& v,
                                                       uint32_t width, uint32_t height);

// The flow and step blocks of the shared bloom mosh passes (amounts in pixels).
struct BloomMoshGpuBlocks {
  gpu::bloom_mosh::FieldParams field;
  gpu::bloom_mosh::StepParams step;
};
BloomMoshGpuBlocks bloom_mosh_gpu_params(const BloomMoshParameters& p, uint32_t width,
                                         uint32_t height);
BloomMoshGpuBlocks block_mosh_gpu_params(const BlockMoshParameters& p, uint32_t width,
                                         uint32_t height);
// The passes on the shared device for min(steps, 200) steps: the frame, the
// "RENDER_CANCELLED:<kind> cancelled at step N" error when the render on this thread was
// cancelled between chunks, or the device's error text.
std::expected<std::vector<uint8_t>, std::string> mosh_warp_on_gpu(
    std::string_view kind, std::span<const uint8_t> pixels, const BloomMoshGpuBlocks& blocks,
    uint32_t steps);

struct DataMoshGpuBlocks {
  gpu::data_mosh::FieldParams field;
  gpu::data_mosh::StepParams step;
};
DataMoshGpuBlocks data_mosh_gpu_params(const DataMoshResolved& r, uint32_t width,
                                       uint32_t height);
gpu::BlockSortParams block_sort_gpu_params(const BlockSortValues& v, uint32_t width,
                                           uint32_t height);
gpu::SampleHoldParams sample_hold_gpu_params(const SampleHoldValues& v, uint32_t width,
                                             uint32_t height);

std::optional<std::vector<uint8_t>> dc_block_shift_on_gpu(std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          const DcBlockShiftResolved& r);
std::optional<std::vector<uint8_t>> wavelet_smear_on_gpu(std::span<const uint8_t> pixels,
                                                         uint32_t width, uint32_t height,
                                                         const WaveletSmearValues& v);

std::optional<std::vector<uint8_t>> sample_hold_on_gpu(std::span<const uint8_t> pixels,
                                                       uint32_t width, uint32_t height,
                                                       const SampleHoldValues& v);

std::optional<std::vector<uint8_t>> block_sort_on_gpu(std::span<const uint8_t> pixels,
                                                      uint32_t width, uint32_t height,
                                                      const BlockSortValues& v);

// The steps stop early when the render on this thread is cancelled: the answer is then the
// "RENDER_CANCELLED:data_mosh cancelled at step N" error. None when the device cannot be used.
std::optional<std::expected<std::vector<uint8_t>, std::string>> data_mosh_on_gpu(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const DataMoshResolved& r);

}  // namespace quorvane::effects::glitch
