// The filter family's sharpen on CPU-visible frames: the GPU unsharp mask first, the CPU
// mask when the GPU cannot be used; both give the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/filter/filter_module.h"
#include "effects/runtime/convolution.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {
namespace {

using gpu::testing::ramp_frame;

struct SharpenCase {
  float amount;  // percent
  float radius;  // pixels
  uint32_t threshold;
};
constexpr SharpenCase kCases[] = {{80, 2, 0}, {150, 3, 12}, {50, 0.3f, 0}, {0, 2, 0}};

PhotonEffectParams sharpen_record(const SharpenCase& c) {
  PhotonEffectParams p;
  p.effectType = "sharpen";
  p.amount = c.amount;
  p.blurRadius = c.radius;
  p.blurRadiusUnit = "px";
  p.threshold = c.threshold;
  return p;
}

// Every case through run_filter against the CPU unsharp mask; true when all agree.
bool filter_matches_cpu_mask() {
  bool all = true;
  for (auto [w, h] : {std::pair{17u, 13u}, std::pair{64u, 9u}}) {
    const auto px = ramp_frame(w, h);
    for (const SharpenCase& c : kCases) {
      auto out = run_filter(px, w, h, sharpen_record(c));
      const auto cpu = runtime::sharpen_cpu(px, w, h, c.amount / 100.0f,
                                            runtime::round_to_i32(c.radius),
                                            static_cast<uint8_t>(c.threshold));
      const bool same = out && *out == cpu;
      EXPECT_TRUE(same) << w << "x" << h << " amount " << c.amount << " radius " << c.radius;
      all = all && same;
    }
  }
  return all;
}

TEST(FilterSharpenGpu, TheGpuMaskGivesTheCpuMasksBytes) {
  ASSERT_TRUE(gpu::shared_gpu_context()) << "no GPU context";
  filter_matches_cpu_mask();
  // The answer came from the device: its readback left a staging buffer of the frame's size.
  const uint32_t w = 23, h = 7;
  ASSERT_EQ(gpu::readback_staging_idle(uint64_t{w} * h * 4), 0u);
  auto out = run_filter(ramp_frame(w, h), w, h, sharpen_record(kCases[0]));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(gpu::readback_staging_idle(uint64_t{w} * h * 4), 1u);
}

// In a process of its own: with the GPU switched off the CPU mask answers alone.
TEST(FilterSharpenGpuDeathTest, WithTheGpuOffTheCpuMaskAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("QUORVANE_DISABLE_GPU", "1", 1);
        const bool ok = filter_matches_cpu_mask() && !gpu::shared_gpu_context();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::effects
