// The per-pixel noise kernel against the noise effect's CPU rows: both read the resolved
// values of one parameter record, so a frame renders the same with and without a GPU.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>

#include "core_test_frames.h"
#include "effects/noise/noise.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {
namespace noise_twin {

Bytes noise_twin_cpu(const Bytes& px, uint32_t w, uint32_t h, const effects::NoiseResolved& v) {
  Bytes out = px;
  for (uint32_t y = 0; y < h; ++y) {
    effects::noise_row(v, w, y, std::span<uint8_t>(out.data() + size_t{y} * w * 4, size_t{w} * 4));
  }
  return out;
}

// Seeds past 2^24 travel to the GPU as rounded float values; the CPU rows must hash the same.
TEST(NoiseTwin, GpuKernelMatchesCpuRowsForEverySeed) {
  const uint32_t w = 37, h = 23;
  const Bytes px = testing::ramp_frame(w, h);
  const uint64_t seeds[] = {0, 7, 16777217, 123456789, 0xFFFFFFFFu, (uint64_t{1} << 40) | 3};
  const char* types[] = {"uniform", "gaussian", "salt", "speckle"};
  for (uint64_t seed : seeds) {
    for (const char* type : types) {
      effects::NoiseParameters p;
      p.noiseType = type;
      p.amount = 0.7f;
      p.noiseScale = 1.0f;
      p.noiseScaleUnit = "px";
      p.seed = seed;
      const effects::NoiseResolved v = effects::noise_resident_params(p, w, h);
      auto gpu =
          run_per_pixel_kernel(std::bit_cast<PerPixelParams>(effects::noise_block(v, w, h)), px);
      ASSERT_TRUE(gpu) << gpu.error();
      const Bytes cpu = noise_twin_cpu(px, w, h, v);
      ASSERT_EQ(gpu->size(), cpu.size());
      // Gaussian noise goes through GPU logarithms and cosines: one step of rounding apart.
      const int tolerance = v.type == effects::NoiseType::gaussian ? 1 : 0;
      size_t apart = 0;
      for (size_t i = 0; i < cpu.size(); ++i)
        apart += std::abs(int((*gpu)[i]) - int(cpu[i])) > tolerance;
      EXPECT_EQ(apart, 0u) << "seed " << seed << " " << type;
    }
  }
}

}  // namespace noise_twin
}  // namespace quorvane::gpu
