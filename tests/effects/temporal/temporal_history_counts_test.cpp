// The frame echo's delay at the top of its u32 range: the CPU kernel reads it as any delay
// beyond the kept frames, the oldest kept frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "effects/temporal/temporal_effects.h"

namespace {

using namespace quorvane::effects;

// The CPU kernels, not the GPU program.
const bool gpu_off = [] { return setenv("QUORVANE_DISABLE_GPU", "1", 1) == 0; }();

CpuFrame solid(uint8_t red) {
  CpuFrame f{std::vector<uint8_t>(2 * 2 * 4), 2, 2};
  for (size_t i = 0; i < f.pixels.size(); i += 4) {
    f.pixels[i] = red;
    f.pixels[i + 3] = 255;
  }
  return f;
}

TEST(TemporalHistoryCounts, AHugeDelayEchoesTheOldestKeptFrame) {
  ASSERT_TRUE(gpu_off);
  const CpuFrame cur = solid(0);
  const std::vector<CpuFrame> hist{solid(100), solid(200)};
  for (uint32_t delay : {16u, 4294967040u, 4294967295u}) {
    TemporalFrameEchoParameters echo;
    echo.delay = delay;
    echo.blend = 1;
    echo.decay = 1;
    auto out = apply_temporal_frame_echo(cur.pixels, 2, 2, echo, hist);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)[0], 200) << "delay " << delay;
  }
}

}  // namespace
