/*
 * Checks that a pixel art record is turned into the settings of a dither pass, and that rendering
 * through that pass gives flat blocks in palette colours. The first test reads the mapped
 * DitherParameters directly. The second renders a gradient with the GPU hooks reporting no device,
 * so the result does not depend on the machine.
 */
#include "effects/pixel_art/pixel_art.h"

#include <gtest/gtest.h>

#include <set>

#include "effects/dither/dither.h"
#include "effects/shared/builtin_palettes.h"

namespace {

using namespace quorvane::effects;

TEST(PixelArt, DitherRecordFromTheRecord) {
  PixelArtParameters p;
  p.pixelSize = 3.0f;
  p.pixelSizeUnit = "px";
  p.ditherPattern = "bayer8";
  p.paletteCount = 6;
  p.pixelGamma = 9.0f;
  p.pixelDistanceMode = "oklab";
  p.pixelDitherStrength = 0.4f;
  DitherParameters d = pixel_art_resident_params(p, 10, 10);
  EXPECT_EQ(d.method, "ordered");
  EXPECT_EQ(d.pattern, "bayer8");
  EXPECT_EQ(d.quantMode, "palette");
  EXPECT_EQ(d.channels, "rgb");
  EXPECT_EQ(d.palette, "gameboy");
  EXPECT_EQ(d.paletteCount, 6u);
  EXPECT_EQ(d.distanceMode, "oklab");
  EXPECT_EQ(d.dotSize, 3.0f);
  EXPECT_EQ(d.dotSizeUnit, "px");
  EXPECT_EQ(d.scaleMode, "pitch");
  EXPECT_EQ(d.densityMode, "downsample");
  EXPECT_EQ(d.levels, 4u);
  // Gamma is clamped to 0.05..5, so 9 arrives as 5 and the later 0 as 0.05. Strength is capped at
  // 1, so 3 becomes 1.
  EXPECT_EQ(d.gamma, 5.0f);
  EXPECT_EQ(d.strength, 0.0f);  // dithering off
  p.dither = true;
  EXPECT_FLOAT_EQ(pixel_art_resident_params(p, 10, 10).strength, 0.4f);
  p.pixelGamma = 0.0f;
  p.pixelDitherStrength = 3.0f;
  d = pixel_art_resident_params(p, 10, 10);
  EXPECT_EQ(d.gamma, 0.05f);
  EXPECT_EQ(d.strength, 1.0f);
}

// Registers hooks that report no GPU for as long as the object lives. The address of the member is
// handed over, so the destructor has to clear it before the storage goes away.
struct CpuOnly {
  CpuOnly() {
    hooks.available = [] { return false; };
    set_dither_gpu_hooks(&hooks);
  }
  ~CpuOnly() { set_dither_gpu_hooks(nullptr); }
  DitherGpuHooks hooks;
};

TEST(PixelArt, RendersPaletteBlocks) {
  CpuOnly cpu;
  const uint32_t w = 32, h = 24;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 8), p[1] = static_cast<uint8_t>(y * 10), p[2] = 90, p[3] = 255;
    }
  }
  PixelArtParameters p;
  p.pixelSize = 4.0f;
  p.pixelSizeUnit = "px";
  p.palette = "gameboy";
  p.paletteCount = 4;
  auto out = run_pixel_art(px, w, h, p);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), px.size());
  const auto palette = builtin_palette_by_id("gameboy");
  ASSERT_TRUE(palette);
  const std::set<std::array<uint8_t, 3>> allowed(palette->begin(), palette->end());
  std::set<std::array<uint8_t, 3>> used;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* q = &(*out)[(size_t{y} * w + x) * 4];
      const std::array<uint8_t, 3> c{q[0], q[1], q[2]};
      used.insert(c);
      // Without dithering every 4 x 4 block is one colour.
      const uint8_t* corner = &(*out)[(size_t{y / 4 * 4} * w + x / 4 * 4) * 4];
      // Integer division finds the block's corner: x = 7 gives 7 / 4 * 4 = 4.
      ASSERT_EQ(c, (std::array<uint8_t, 3>{corner[0], corner[1], corner[2]}));
    }
  }
  for (const auto& c : used) EXPECT_TRUE(allowed.count(c)) << int(c[0]) << "," << int(c[1]);
  // A single flat colour would satisfy the checks above, so the gradient must reach at least two
  // palette entries.
  EXPECT_GT(used.size(), 1u);
}

}  // namespace
