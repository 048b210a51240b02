// The per-pixel data mask and teletext kernels against the glitch family's CPU kernels, fed
// the same payload through the family's block builder.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>

#include "core_test_frames.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_resolve.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {
namespace {

using effects::glitch::DataMaskValues;
using testing::ramp_frame;

// How many channels differ by more than one step.
size_t far_channels(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::abs(int(a[i]) - int(b[i])) > 1;
  return n;
}

TEST(DataMaskTwin, GpuKernelMatchesTheCpuKernel) {
  const uint32_t w = 37, h = 23;
  const Bytes px = ramp_frame(w, h);
  struct Case {
    const char* what;
    DataMaskValues v;
  };
  const auto with = [](auto edit) {
    DataMaskValues v;
    v.cell = 6;
    v.ink = {250, 20, 10};
    v.paper = {5, 30, 200};
    edit(v);
    return v;
  };
  const Case cases[] = {
      {"blocks", with([](DataMaskValues&) {})},
      {"rounded blocks on paper", with([](DataMaskValues& v) {
         v.rounding = 1;
         v.paper_background = true;
       })},
      {"dots of the cell colour", with([](DataMaskValues& v) {
         v.pattern = 1;
         v.source_colour = true;
       })},
      {"stripes by alpha, inverted", with([](DataMaskValues& v) {
         v.pattern = 2;
         v.alpha_source = true;
         v.invert = true;
       })},
      {"soft diamonds, half mixed, offset", with([](DataMaskValues& v) {
         v.pattern = 3;
         v.smoothness = 0.3f;
         v.mix = 0.5f;
         v.offset_x = 0.25f;
         v.offset_y = -0.5f;
         v.power = 2;
       })},
  };
  for (const Case& c : cases) {
    const auto block = effects::glitch::per_pixel_block(c.v, w, h);
    auto gpu = run_per_pixel_kernel(std::bit_cast<PerPixelParams>(block), px);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ(far_channels(*gpu, effects::glitch::data_mask_kernel(px, w, h, c.v)), 0u)
        << c.what;
  }
  // A rotated grid: a pixel whose rotated position lies on a cell side may land in the
  // neighbouring cell on one side only (GPU sines and cosines); nearly all agree.
  DataMaskValues turned = with([](DataMaskValues& v) {
    v.angle = 0.5f;
    v.pattern = 1;
  });
  auto gpu = run_per_pixel_kernel(
      std::bit_cast<PerPixelParams>(effects::glitch::per_pixel_block(turned, w, h)), px);
  ASSERT_TRUE(gpu) << gpu.error();
  EXPECT_LE(far_channels(*gpu, effects::glitch::data_mask_kernel(px, w, h, turned)),
            px.size() / 100);
}

TEST(TeletextTwin, GpuKernelGivesTheCpuKernelsBytes) {
  // Cell sizes whose sub-rows and sub-columns fall between pixels (3, 12) and not (7), in
  // full and double height, colour and mono, on a frame that cuts the last cells.
  const uint32_t w = 61, h = 47;
  const Bytes px = ramp_frame(w, h);
  for (float cell : {1.0f, 3.0f, 7.0f, 12.0f}) {
    for (bool double_height : {false, true}) {
      for (bool mono : {false, true}) {
        effects::glitch::TeletextValues v;
        v.cell_px = cell;
        v.threshold = 0.4f;
        v.double_height = double_height;
        v.mono = mono;
        auto gpu = run_per_pixel_kernel(
            std::bit_cast<PerPixelParams>(effects::glitch::per_pixel_block(v, w, h)), px);
        ASSERT_TRUE(gpu) << gpu.error();
        EXPECT_EQ(*gpu, effects::glitch::teletext_kernel(px, w, h, v))
            << "cell " << cell << (double_height ? " double" : "") << (mono ? " mono" : "");
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
