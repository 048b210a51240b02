// The colour replace passes against the CPU runner on non-contiguous selections.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/color_replace/color_replace.h"

namespace quorvane::gpu {
namespace {

using testing::kTwinSizes;
using testing::ramp_frame;

struct ReplaceCase {
  const char* mode;
  uint32_t feather;
};

// Left half red, right half blue: a selection that reaches the frame's left edge only.
std::vector<uint8_t> red_blue_halves(uint32_t width, uint32_t height) {
  std::vector<uint8_t> px(size_t{width} * height * 4, 255);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    const bool left = i % width < width / 2;
    px[i * 4 + 1] = 0;
    px[i * 4 + (left ? 2 : 0)] = 0;
  }
  return px;
}

// Runs each case through the GPU passes and the CPU runner on every twin size and expects
// the two frames within one step per channel.
void expect_replace_twins(std::initializer_list<ReplaceCase> cases) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  auto record = shared_color_replace_pipelines();
  ASSERT_TRUE(record) << record.error();
  for (auto [w, h] : kTwinSizes) {
    for (const auto& frame : {ramp_frame(w, h), red_blue_halves(w, h)}) {
      for (const ReplaceCase& c : cases) {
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
        const auto block =
            std::get<ColorReplaceParams>(effects::color_replace_resident_params(p, w, h));
        const LayerBuffer out =
            encode_color_replace(**record, *ctx, block, upload_layer_buffer(*ctx, frame));
        const auto gpu = read_back_layer_buffer(*ctx, out, out.size(), w, h);
        ASSERT_TRUE(gpu);
        for (size_t i = 0; i < cpu->size(); ++i) {
          EXPECT_LE(std::abs(int((*cpu)[i]) - int((*gpu)[i])), 1)
              << c.mode << " feather " << c.feather << " " << w << "x" << h << " at " << i;
        }
      }
    }
  }
}

TEST(ColorReplaceTwin, GpuPassesMatchTheCpuRunner) {
  expect_replace_twins(
      {ReplaceCase{"solid", 0}, ReplaceCase{"hue_shift", 1}, ReplaceCase{"colorize", 2}});
}

// A feather wider than the frame: the window's taps beyond the frame repeat the edge values
// on both paths, also when the window's width no longer fits 32 bits.
TEST(ColorReplaceTwin, FeatherWiderThanTheFrame) {
  expect_replace_twins({ReplaceCase{"solid", 40}, ReplaceCase{"solid", 2147483648u},
                        ReplaceCase{"hue_shift", 3000000000u},
                        ReplaceCase{"colorize", 4294967295u}});
}

}  // namespace
}  // namespace quorvane::gpu
