/*
 * Checks replacing the colours that match a seed pixel, on frames small enough to write out byte
 * by byte. run_color_replace is tested for its modes and its size error.
 * color_replace_resident_params sorts the same parameters into three outcomes: pass through, not
 * resident, or a filled GPU block.
 */
#include "effects/color_replace/color_replace.h"

#include <gtest/gtest.h>

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

// The seed is the top left pixel and tolerance 0 matches its exact colour. Contiguous stays at its
// default, true, which the resident test relies on.
ColorReplaceParameters seeded() {
  ColorReplaceParameters p;
  p.hasSeed = true;
  p.seedX = 0;
  p.seedY = 0;
  p.tolerance = 0;
  p.replaceColor = "#00ff00";
  return p;
}

TEST(ColorReplace, NoSeedCopiesAndShortFramesFail) {
  const Bytes in = {1, 2, 3, 4, 5, 6, 7, 8};
  ColorReplaceParameters p;
  EXPECT_EQ(*run_color_replace(in, 2, 1, p), in);
  // Three pixels need 12 bytes and the frame has 8. The size is checked even without a seed.
  EXPECT_EQ(run_color_replace(in, 3, 1, p).error(), "Image buffer too small");
  EXPECT_TRUE(std::holds_alternative<ColorReplacePassThrough>(
      color_replace_resident_params(p, 2, 1)));
}

TEST(ColorReplace, SolidReplacesExactMatchesAndKeepsAlpha) {
  // The first two pixels differ in alpha alone and both match, so alpha plays no part in the
  // comparison. The third is one step off in red and stays.
  const Bytes in = {200, 10, 10, 0, 200, 10, 10, 255, 201, 10, 10, 255};
  const Bytes out = *run_color_replace(in, 3, 1, seeded());
  EXPECT_EQ(out, (Bytes{0, 255, 0, 0, 0, 255, 0, 255, 201, 10, 10, 255}));
  auto p = seeded();
  p.tolerance = 300;  // counts as 255: everything within reach of the seed
  EXPECT_EQ(*run_color_replace(in, 3, 1, p), (Bytes{0, 255, 0, 0, 0, 255, 0, 255, 0, 255, 0, 255}));
}

TEST(ColorReplace, HueShiftAndColorize) {
  const Bytes red = {255, 0, 0, 255};
  auto p = seeded();
  p.mode = "hue_shift";
  p.hueShift = 120;
  EXPECT_EQ(*run_color_replace(red, 1, 1, p), (Bytes{0, 255, 0, 255}));
  // A full turn must bring back the exact bytes.
  p.hueShift = 360;
  EXPECT_EQ(*run_color_replace(red, 1, 1, p), red);
  p.mode = "colorize";
  p.replaceColor = "#0000ff";
  // At lightness 0.588 and full saturation the channels span 1 - |2 * 0.588 - 1| = 0.824, from
  // 0.176 to 1, which gives the bytes 45 and 255.
  p.preserveLuminance = true;
  // The hue and saturation of pure blue with the pixel's own lightness 0.588.
  EXPECT_EQ(*run_color_replace(Bytes{200, 100, 100, 255}, 1, 1, p), (Bytes{45, 45, 255, 255}));
  p.mode = "other";
  EXPECT_EQ(*run_color_replace(red, 1, 1, p), red);
}

TEST(ColorReplace, ReplaceColourTexts) {
  EXPECT_EQ(parse_replace_color("#00ff00"), (std::array<uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(parse_replace_color("#ab"), (std::array<uint8_t, 3>{255, 0, 0}));
  // Just the unreadable pair falls back, to 255; the other two are kept. A text that is too short
  // becomes red as a whole.
  EXPECT_EQ(parse_replace_color("#zz8000"), (std::array<uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(parse_replace_color("\xc3\xa9\xc3\xa9\xc3\xa9"), (std::array<uint8_t, 3>{255, 0, 0}));
}

TEST(ColorReplace, ResidentDecision) {
  auto p = seeded();
  // A contiguous match is not resident, whatever the mode.
  EXPECT_TRUE(std::holds_alternative<ColorReplaceNotResident>(
      color_replace_resident_params(p, 4, 4)));
  p.contiguous = false;
  p.mode = "posterize";
  EXPECT_TRUE(std::holds_alternative<ColorReplaceNotResident>(
      color_replace_resident_params(p, 4, 4)));
  p.mode = "solid";
  // The right edge maps to the last column, 3, and not to one past it. 0.5 of five rows gives row
  // 2.
  p.seedX = 1.0;
  p.seedY = 0.5;
  p.tolerance = 300;
  const auto g = std::get<gpu::ColorReplaceParams>(color_replace_resident_params(p, 4, 5));
  EXPECT_EQ(g.seed_x, 3u);
  EXPECT_EQ(g.seed_y, 2u);
  // Tolerance is limited to 255 before squaring: 255 * 255 = 65025.
  EXPECT_FLOAT_EQ(g.tolerance_sq, 65025.0f);
  EXPECT_EQ(std::get<gpu::ColorReplaceParams>(color_replace_resident_params(p, 1, 1)).seed_x, 0u);
}

}  // namespace
}  // namespace quorvane::effects
