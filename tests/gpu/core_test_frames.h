// Small synthetic frames for the GPU core's tests: smooth colour ramps with some edges and
// an alpha that varies per pixel, so blurs, convolutions and keys all have work to do.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu_test_support.h"

namespace quorvane::gpu::testing {

inline std::vector<uint8_t> ramp_frame(uint32_t width, uint32_t height) {
  std::vector<uint8_t> px(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &px[(size_t{y} * width + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255) / std::max(width - 1, 1u));
      p[1] = static_cast<uint8_t>((y * 255) / std::max(height - 1, 1u));
      p[2] = static_cast<uint8_t>(((x / 3 + y / 2) % 2) ? 230 : 20);
      p[3] = static_cast<uint8_t>(255 - ((x * 7 + y * 13) % 96));
    }
  }
  return px;
}

struct FrameSize {
  uint32_t width, height;
};
inline constexpr FrameSize kTwinSizes[] = {{1, 1}, {17, 13}, {64, 48}};

// The shared context and the GPU core's programs (a test fails without them).
struct CoreGpu {
  std::shared_ptr<const GpuContext> ctx;
  std::shared_ptr<const CorePipelines> core;
  explicit operator bool() const { return ctx && core; }
};

inline CoreGpu require_gpu() {
  CoreGpu g{require_context(), nullptr};
  auto core = shared_core_pipelines();
  if (!core) ADD_FAILURE() << core.error();
  if (core) g.core = *core;
  return g;
}

}  // namespace quorvane::gpu::testing
