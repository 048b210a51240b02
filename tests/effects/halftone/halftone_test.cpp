/*
 * Checks how a halftone record becomes the parameter block for the GPU program, and what
 * run_halftone returns for odd input. The block tests need no GPU; the drawing test skips itself
 * without one. Clamping and the fallback for unknown names happen while the block is built,
 * because the reader lets such values through.
 */
#include "effects/halftone/halftone.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;

TEST(Halftone, BlockFromTheRecord) {
  HalftoneParameters p;
  p.pattern = "ring";
  p.printColorMode = "duotone";
  p.angle = 90.0f;
  p.dotSize = 10.0f;  // percent of the shorter side
  p.threshold = 1.5f;
  p.printInkColor = "#ff0080";
  p.printPaperColor = "not a colour";
  p.cyanOffsetX = 100.0f;
  p.blackOffsetY = -70.0f;
  p.printInkLimit = 1.4f;
  p.printTrapping = -0.2f;
  p.printSeed = 77;
  // The last argument is the quality, which comes back as quality_octaves.
  const auto b = halftone_resident_params(p, 200, 50, 4);
  EXPECT_EQ(b.width, 200u);
  EXPECT_EQ(b.pattern, 5u);
  EXPECT_EQ(b.color_mode, 1u);
  EXPECT_FLOAT_EQ(b.angle_rad, 1.5707963f);
  // 10 percent of the shorter side, 50, is 5 pixels.
  EXPECT_FLOAT_EQ(b.dot_size, 5.0f);
  EXPECT_EQ(b.threshold, 1.0f);
  EXPECT_EQ(b.ink, (std::array<float, 4>{1.0f, 0.0f, 128.0f / 255.0f, 1.0f}));
  // An unreadable colour becomes opaque black, for the paper as well.
  EXPECT_EQ(b.paper, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  // Offsets are held to -64..64. Each array carries x and y for two plates, so cyan's x opens the
  // first and black's y closes the second.
  EXPECT_EQ(b.plate_offsets_01[0], 64.0f);
  EXPECT_EQ(b.plate_offsets_23[3], -64.0f);
  EXPECT_EQ(b.ink_limit, 1.0f);
  EXPECT_EQ(b.trapping, 0.0f);
  EXPECT_EQ(b.enhanced_mode, 1u);
  EXPECT_EQ(b.quality_octaves, 4u);
  EXPECT_EQ(b.print_seed, 77u);
}

TEST(Halftone, NamesAndSizes) {
  struct Case {
    const char* pattern;
    const char* mode;
    uint32_t want_pattern, want_mode;
  };
  // Names must match exactly: "CMYK", "Square" and the unknown "hexagon" fall back to code 0, the
  // code of mono and dot.
  const Case cases[] = {{"dot", "mono", 0, 0},         {"line", "cmyk", 1, 2},
                        {"euclidean", "CMYK", 7, 0},   {"hexagon", "duotone", 0, 1},
                        {"Square", "", 0, 0},          {"cross", "cmyk", 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    HalftoneParameters p;
    p.pattern = c.pattern;
    p.printColorMode = c.mode;
    const auto b = halftone_resident_params(p, 10, 10, 1);
    EXPECT_EQ(b.pattern, c.want_pattern);
    EXPECT_EQ(b.color_mode, c.want_mode);
  }
  HalftoneParameters p;
  p.dotSize = 0.2f;
  p.dotSizeUnit = "px";
  // A cell is at least one pixel wide.
  EXPECT_EQ(halftone_resident_params(p, 10, 10, 1).dot_size, 1.0f);
}

// A cell of 1e39 (infinity once read), in pixels or in percent, is the largest finite cell:
// the program's cell arithmetic on infinity is not a number and blackens the frame.
TEST(Halftone, AnEndlessCellIsTheLargestFiniteOne) {
  for (const char* unit : {"px", "%"}) {
    SCOPED_TRACE(unit);
    HalftoneParameters p;
    p.dotSize = std::numeric_limits<float>::infinity();
    p.dotSizeUnit = unit;
    EXPECT_EQ(halftone_resident_params(p, 40, 30, 1).dot_size, std::numeric_limits<float>::max());
  }
}

// On a GPU the endless cell draws what a cell far wider than the frame draws: paper, not black.
TEST(HalftoneGpu, AnEndlessCellDrawsAsAVeryWideOne) {
  const uint32_t w = 24, h = 16;
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  // Colour bytes vary from pixel to pixel while each fourth byte, alpha, stays opaque.
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7);
  HalftoneParameters p;
  p.dotSizeUnit = "px";
  p.dotSize = 1e30f;
  auto wide = run_halftone(frame, w, h, p, 1);
  // Must come before the result is dereferenced, as a machine without a GPU has none.
  QV_GPU_OR_SKIP(wide);
  p.dotSize = std::numeric_limits<float>::infinity();
  auto endless = run_halftone(frame, w, h, p, 1);
  ASSERT_TRUE(endless) << endless.error();
  EXPECT_EQ(*endless, *wide);
  // Two black frames would also be equal, so this counts bright red bytes: over half of the 24 *
  // 16 = 384 pixels, more than 192, must be paper.
  size_t paper = 0;
  for (size_t i = 0; i < endless->size(); i += 4) paper += (*endless)[i] > 128 ? 1 : 0;
  EXPECT_GT(paper, size_t{w} * h / 2);
}

// There is no GPU skip here, so both answers have to come without a device: 15 bytes against 2 * 2
// * 4 = 16 is an error, and a frame of zero width succeeds with no bytes.
TEST(Halftone, SizeMismatchAndEmptyFrame) {
  auto bad = run_halftone(std::vector<uint8_t>(15), 2, 2, HalftoneParameters{}, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "halftone input size mismatch: expected 16 bytes (2x2 RGBA), got 15");
  auto empty = run_halftone({}, 0, 4, HalftoneParameters{}, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
