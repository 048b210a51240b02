// The GPU side of the dither effect: the plan that resolves a record into the pass's
// thresholds, targets and scalars, and the block the pass reads for one frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/dither/dither_parameters.h"
#include "effects/dither/threshold_sources.h"
#include "effects/dither/dither_kernels.h"
#include "gpu/dither/dither_pass.h"
#include "gpu/dither/modulated_diffuse_pass.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::effects {

struct DitherGpuPlan {
  std::vector<uint8_t> pixels;  // grey when mono; empty when no pixels were given
  std::vector<float> matrix;
  std::vector<gpu::Vec4f> pal_adj, pal_orig;
  uint64_t seed = 0;
  uint32_t cell = 1, quant_mode = 0, distance_mode = 0, matrix_size = 0, cycle_offset = 0;
  float spacing = 255, gamma = 1, strength = 1, gate = 0;
  ProceduralField field;
  std::array<float, 3> background{0, 0, 0};
  bool mono = false, coarsen = false, random = false, identity_gamma = true, procedural = false,
       palette_band = false;
};

std::expected<DitherGpuPlan, std::string> build_dither_gpu(std::optional<std::span<const uint8_t>> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const DitherParameters& p);

// The block for a frame of this size (the small frame when downsampled).
gpu::DitherParams dither_params_block(const DitherGpuPlan& plan, uint32_t width, uint32_t height);

// The screen methods on the GPU for a CPU frame (coarsen, downsample or full size); the
// alpha is the driver's to restore.
std::expected<std::vector<uint8_t>, std::string> gpu_screen_dither(std::span<const uint8_t> px, uint32_t width,
                                                                   uint32_t height, const DitherParameters& p);

// Modulated diffuse on the GPU for a CPU frame (box-downsampled by the cell size first);
// the block a frame of this size gets from the configuration.
std::expected<std::vector<uint8_t>, std::string> gpu_modulated_diffuse_frame(std::span<const uint8_t> px,
                                                                             uint32_t width, uint32_t height,
                                                                             const DitherParameters& p);
// The resident path's setup record of a resolved configuration, and the block it gives.
gpu::ModulatedDiffuseSetup modulated_diffuse_setup(const ModulatedDiffuseConfig& c);
gpu::ModulatedDiffuseParams modulated_diffuse_block(const ModulatedDiffuseConfig& c, uint32_t width,
                                                    uint32_t height);

// The grey frame of a resident frame (BT.709 luma rounded to a byte in every colour channel,
// alpha kept), recorded into `batch`: the pre-pass of mono levels.
std::expected<gpu::LayerBuffer, std::string> grey_resident(gpu::ResidentBatch& batch, const gpu::LayerBuffer& input,
                                                           uint32_t width, uint32_t height);
// A screen-method plan on a resident frame, recorded into `batch`: the grey pre-pass when the
// plan is mono, then the dither pass with its cell straddle, the alpha taken from `input`.
std::expected<gpu::LayerBuffer, std::string> dither_plan_resident(gpu::ResidentBatch& batch, const DitherGpuPlan& plan,
                                                                  const gpu::LayerBuffer& input, uint32_t width,
                                                                  uint32_t height);

}  // namespace quorvane::effects
