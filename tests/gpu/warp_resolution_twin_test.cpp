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

// A fixed target whose output centres fall exactly on a source pixel's edge: the GPU picks the
// pixel the CPU picks, the one on the far side of the edge. Each source pixel has its own
// colour, so a byte mismatch names a different pixel.
TEST(WarpResolutionTwin, NearestPicksTheCpuPixelOnExactEdges) {
  ASSERT_TRUE(testing::require_context());
  const struct {
    uint32_t w, h, tw, th;
  } cases[] = {{2, 4, 41, 82}, {26, 30, 11, 29}, {60, 58, 43, 27}, {10, 7, 3, 3}, {1000, 3, 3, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.tw) +
                 "x" + std::to_string(c.th));
    std::vector<uint8_t> frame(size_t{c.w} * c.h * 4);
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        uint8_t* p = &frame[(size_t{y} * c.w + x) * 4];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(x >> 8);
        p[2] = static_cast<uint8_t>(y);
        p[3] = 255;
      }
    }
    effects::ResolutionParameters p;
    p.mode = "fixed";
    p.width = c.tw;
    p.height = c.th;
    p.lockAspect = false;
    p.filter = "nearest";
    auto out = effects::apply_resolution(frame, c.w, c.h, c.w, c.h, p, 1.0f);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->width, c.tw);
    ASSERT_EQ(out->height, c.th);
    EXPECT_EQ(last_dispatch_shape().x, (c.tw + 15) / 16);
    const auto cpu = effects::resize_nearest(frame, c.w, c.h, c.tw, c.th);
    ASSERT_EQ(out->bytes.size(), cpu.size());
    const auto source = [](const uint8_t* p) {
      return "(" + std::to_string(p[0] | (p[1] << 8)) + ", " + std::to_string(p[2]) + ")";
    };
    for (size_t i = 0; i < cpu.size(); i += 4) {
      if (!std::equal(&cpu[i], &cpu[i + 4], &out->bytes[i])) {
        ADD_FAILURE() << "output pixel (" << (i / 4) % c.tw << ", " << (i / 4) / c.tw
                      << ") took source " << source(&out->bytes[i]) << ", the CPU "
                      << source(&cpu[i]);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
