// The colour replace passes against the CPU runner on non-contiguous selections.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/color_replace/color_replace.h"

namespace quorvane::gpu {
namespace {

using testing::kTwinSizes;
using testing::ramp_frame;

TEST(ColorReplaceTwin, GpuPassesMatchTheCpuRunner) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  auto record = shared_color_replace_pipelines();
  ASSERT_TRUE(record) << record.error();
  struct Case {
    const char* mode;
    uint32_t feather;
  };
  for (auto [w, h] : kTwinSizes) {
    const auto frame = ramp_frame(w, h);
    for (const Case& c : {Case{"solid", 0}, Case{"hue_shift", 1}, Case{"colorize", 2}}) {
      effects::ColorReplaceParameters p;
      p.hasSeed = true;
      p.contiguous = false;
      p.seedX = 0.3;
      p.seedY = 0.6;
      p.tolerance = 120;
      p.feather = c.feather;
      p.mode = c.mode;
      p.hueShift = 75;
      p.replaceColor = "#3060c0";
      p.preserveLuminance = c.feather == 2;
      const auto cpu = effects::run_color_replace(frame, w, h, p);
      ASSERT_TRUE(cpu);
      const auto block = std::get<ColorReplaceParams>(effects::color_replace_resident_params(p, w, h));
      const LayerBuffer out =
          encode_color_replace(**record, *ctx, block, upload_layer_buffer(*ctx, frame));
      const auto gpu = read_back_layer_buffer(*ctx, out, out.size(), w, h);
      ASSERT_TRUE(gpu);
      for (size_t i = 0; i < cpu->size(); ++i) {
        EXPECT_LE(std::abs(int((*cpu)[i]) - int((*gpu)[i])), 1) << c.mode << " " << w << "x" << h
                                                                << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
