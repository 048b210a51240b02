// The resolution effect takes the resize program for nearest resampling and for bilinear or
// triangle enlargement, against its CPU resamplers; other cases keep the CPU result.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/transform/resolution.h"
#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {
namespace {

TEST(WarpResolutionTwin, GpuResizeMatchesTheCpuResamplers) {
  ASSERT_TRUE(testing::require_context());
  const uint32_t w = 30, h = 20;
  const auto frame = testing::ramp_frame(w, h);
  struct Case {
    const char* filter;
    float percentage;
    int tolerance;  // the CPU triangle filter against the GPU bilinear enlargement
    bool on_gpu;
  };
  const Case cases[] = {{"nearest", 0.5f, 0, true},    {"nearest", 2.5f, 0, true},
                        {"triangle", 1.7f, 1, true},   {"bilinear", 3.0f, 1, true},
                        {"bilinear", 0.5f, 0, false},  {"lanczos3", 2.0f, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.percentage));
    effects::ResolutionParameters p;
    p.filter = c.filter;
    p.percentage = c.percentage;
    const DispatchShape before = last_dispatch_shape();
    auto out = effects::apply_resolution(frame, w, h, w, h, p, 1.0f);
    ASSERT_TRUE(out) << out.error();
    const uint32_t tw = out->width, th = out->height;
    const DispatchShape after = last_dispatch_shape();
    if (c.on_gpu) {
      EXPECT_EQ(after.x, (tw + 15) / 16);
      EXPECT_EQ(after.y, (th + 15) / 16);
    } else {
      EXPECT_EQ(after.x, before.x);
      EXPECT_EQ(after.y, before.y);
    }
    EXPECT_EQ(tw, static_cast<uint32_t>(std::lround(w * c.percentage)));
    const auto cpu = std::string_view(c.filter) == "nearest"
                         ? effects::resize_nearest(frame, w, h, tw, th)
                         : effects::resize_triangle(frame, w, h, tw, th);
    if (std::string_view(c.filter) == "lanczos3") continue;  // its own resampler, on the CPU
    ASSERT_EQ(out->bytes.size(), cpu.size());
    int worst = 0;
    for (size_t i = 0; i < cpu.size(); ++i) worst = std::max(worst, std::abs(int(cpu[i]) - int(out->bytes[i])));
    EXPECT_LE(worst, c.tolerance);
  }
}

}  // namespace
}  // namespace quorvane::gpu
