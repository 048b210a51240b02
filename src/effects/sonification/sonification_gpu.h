// The sonification effect's GPU path: the scan and filter rack programs, built once per
// process on the shared device, and the frame through them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/sonification/sonification_pass.h"

namespace quorvane::effects::sonification {

// Null when the device refused the programs (the reason in `error` when given).
const gpu::SonificationPipelines* sonification_pipelines(const gpu::GpuContext& ctx,
                                                         std::string* error = nullptr);

// The processed frame of the same size, or an error text (the programs' or the readback's).
std::expected<std::vector<uint8_t>, std::string> run_sonification_scan(
    const gpu::GpuContext& ctx, const gpu::SonificationGpuParams& block,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

}  // namespace quorvane::effects::sonification
