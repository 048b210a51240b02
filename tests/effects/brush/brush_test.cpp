/*
 * Checks painting brush strokes onto an RGBA frame. Strokes are first resolved into dabs with
 * pixel positions and sizes, a grid sorts the dabs of a run into cells, and the runs are then
 * painted in turn, each over the result of the one before. The tests look at each stage alone and
 * at single pixels of the final frame. The last one feeds the same resolved dabs to the CPU and
 * GPU painters and compares them.
 */
#include "effects/brush/brush.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quorvane::effects;

// x and y are fractions of the frame while size is in pixels. Full hardness keeps a pixel near the
// centre at the dab's full strength, so expected bytes can be worked out by hand.
BrushStroke dab(std::string id, float x, float y, float size, std::string colour = "#ff0000",
                float opacity = 1.0f) {
  BrushStroke s;
  s.strokeId = std::move(id);
  s.x = x;
  s.y = y;
  s.size = size;
  s.sizeUnit = "px";
  s.hardness = 1.0f;
  s.color = std::move(colour);
  s.opacity = opacity;
  return s;
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (size_t i = 0; i < f.size(); i += 4) f[i] = r, f[i + 1] = g, f[i + 2] = b, f[i + 3] = 255;
  return f;
}

// The pointer reaches into f and is valid just as long as f is. Widening y first keeps the offset
// out of 32-bit arithmetic.
const uint8_t* at(const std::vector<uint8_t>& f, uint32_t w, uint32_t x, uint32_t y) {
  return &f[(size_t{y} * w + x) * 4];
}

TEST(Brush, DabsOfOneStrokeDoNotAddUpButStrokesDo) {
  const auto frame = solid(40, 20, 0, 0, 0);
  // Two half-opaque dabs of radius 6 centred 4 px apart overlap at pixel (20, 10).
  std::vector<BrushStroke> same = {dab("a", 18.0f / 40, 0.5f, 6, "#ff0000", 0.5f),
                                   dab("a", 22.0f / 40, 0.5f, 6, "#ff0000", 0.5f)};
  auto one = apply_brush_strokes(frame, 40, 20, 1.0f, same).value();
  // Half of 255 is 127.5, stored as 128: the overlap counts once within a stroke.
  EXPECT_EQ(at(one, 40, 20, 10)[0], 128);
  auto other = same;
  // Nothing but the id changes, which splits the pair into two runs. The second then covers half
  // of what is left: 128 + 127 / 2 = 191.5, stored as 192.
  other[1].strokeId = "b";
  auto two = apply_brush_strokes(frame, 40, 20, 1.0f, other).value();
  EXPECT_EQ(at(two, 40, 20, 10)[0], 192);  // 0.5 over the stored byte 128
  EXPECT_EQ(at(two, 40, 20, 10)[3], 255);
  EXPECT_EQ(at(two, 40, 0, 0)[0], 0);  // outside both dabs
}

TEST(Brush, ResolvesSizesColoursAndModes) {
  BrushStroke pct = dab("a", 0.5f, 0.5f, 10);
  pct.sizeUnit = "%";
  BrushStroke px = dab("a", 0.5f, 0.5f, 10);
  BrushStroke zero = dab("a", 0.5f, 0.5f, 0);
  BrushStroke translucent = dab("a", 0.5f, 0.5f, 4, "#ff000080");
  BrushStroke erase = translucent;
  erase.mode = "eraser";
  BrushStroke five = dab("a", 0.5f, 0.5f, 4, "#12345");
  BrushStroke not_hex = dab("a", 0.5f, 0.5f, 4, "##GG0000");
  BrushStroke square = dab("a", 0.5f, 0.5f, 4);
  square.shape = "square";
  auto dabs = resolve_brush_dabs({pct, px, zero, translucent, erase, five, not_hex, square}, 400,
                                 300, 0.5f)
                  .value();
  ASSERT_EQ(dabs.size(), 8u);
  // 10 % of the shorter side 300 is 30, and the scale 0.5 does not touch it. The pixel size does
  // follow the scale, 10 * 0.5 = 5, and a zero size is raised to 0.5 so that its inverse stays
  // finite.
  EXPECT_FLOAT_EQ(1.0f / dabs[0].inv_size, 30.0f);
  EXPECT_FLOAT_EQ(1.0f / dabs[1].inv_size, 5.0f);
  EXPECT_FLOAT_EQ(1.0f / dabs[2].inv_size, 0.5f);
  // The last two hex digits are alpha: 0x80 is 128 / 255, about 0.502. The eraser ignores it and
  // works at full strength.
  EXPECT_NEAR(dabs[3].alpha, 0.502f, 0.001f);
  EXPECT_FLOAT_EQ(dabs[3].g, 0.0f);
  EXPECT_FLOAT_EQ(dabs[4].alpha, 1.0f);
  EXPECT_EQ(dabs[4].mode, MODE_ERASE);
  // A text with five digits or with non-hex letters becomes opaque white. The product is 1 when
  // all three channels are 1.
  for (int i : {5, 6}) {
    EXPECT_FLOAT_EQ(dabs[i].r * dabs[i].g * dabs[i].b, 1.0f) << i;
    EXPECT_FLOAT_EQ(dabs[i].alpha, 1.0f) << i;
  }
  // Size 4 at scale 0.5 is 2; times the square root of two it reaches the corners at any turn, and
  // one pixel of margin makes 3.83.
  EXPECT_FLOAT_EQ(dabs[7].bbox_half, 0.5f * 4 * 1.4142135f * 2 / 2 + 1.0f);
  EXPECT_EQ(dabs[7].shape, SHAPE_SQUARE);
  EXPECT_FLOAT_EQ(dabs[0].cx, 200.0f);
  EXPECT_FLOAT_EQ(dabs[0].cy, 150.0f);

  BrushStroke triangle = dab("a", 0.5f, 0.5f, 4);
  triangle.shape = "triangle";
  // One unsupported shape fails the whole call, even after a valid stroke.
  auto bad = apply_brush_strokes(solid(8, 8, 0, 0, 0), 8, 8, 1.0f, {px, triangle});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Brush: unsupported shape 'triangle'");
}

// A square dab turned by 1e39 degrees (read as infinity) has no angle: it paints unturned,
// as at 0 degrees, instead of through NaN.
TEST(Brush, AnInfiniteAnglePaintsUnturned) {
  const std::vector<uint8_t> frame = solid(24, 24, 0, 0, 255);
  BrushStroke square = dab("a", 0.5f, 0.5f, 12);
  square.shape = "square";
  const auto unturned = apply_brush_strokes(frame, 24, 24, 1.0f, {square}).value();
  square.angle = 30.0f;
  // Shows that turning this square changes pixels at all; without it the comparisons below could
  // pass for a dab that ignores its angle.
  ASSERT_NE(apply_brush_strokes(frame, 24, 24, 1.0f, {square}).value(), unturned);
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    square.angle = angle;
    EXPECT_EQ(apply_brush_strokes(frame, 24, 24, 1.0f, {square}).value(), unturned) << angle;
  }
}

TEST(Brush, GridCellsFollowTheLargestDab) {
  BrushDab small;
  small.bbox_half = 3;
  small.cx = small.cy = 20;
  BrushDab big = small;
  big.bbox_half = 20;
  // Twice the largest half box sets the cell size, with a floor of 16: a half box of 3 would give
  // 6 and is raised to 16, while 20 gives 40.
  const std::pair<std::vector<BrushDab>, float> cases[] = {{{small}, 16.0f},
                                                           {{small, big}, 40.0f}};
  for (const auto& [run, cell] : cases) {
    BrushGrid g = build_brush_grid(run, 100, 50);
    EXPECT_FLOAT_EQ(g.cell_size, cell);
    EXPECT_EQ(g.cell_offsets.size(), size_t{g.grid_w} * g.grid_h + 1);
  }
  // Centred on a corner where four cells meet. The grid rounds up to cover the frame: 100 / 16
  // gives 7 columns and 50 / 16 gives 4 rows.
  small.cx = small.cy = 16;
  BrushGrid g = build_brush_grid(std::vector<BrushDab>{small}, 100, 50);
  EXPECT_EQ(g.grid_w, 7u);
  EXPECT_EQ(g.grid_h, 4u);
  EXPECT_EQ(g.cell_indices.size(), 4u);  // (13..19)^2 touches four 16 px cells
}

TEST(Brush, ModesAgainstTheRunningImage) {
  const auto frame = solid(16, 16, 100, 150, 200);
  auto paint = [&](std::vector<BrushStroke> strokes) {
    auto out = apply_brush_strokes(frame, 16, 16, 1.0f, strokes).value();
    return std::vector<uint8_t>(at(out, 16, 8, 8), at(out, 16, 8, 8) + 4);
  };
  BrushStroke d = dab("a", 0.5f, 0.5f, 3, "#000000");
  auto with_mode = [&](const char* mode) {
    BrushStroke m = d;
    m.mode = mode;
    // A different id from the black dab makes this a run of its own, so its mode acts on the image
    // that dab has already changed.
    m.strokeId = "b";
    return m;
  };
  EXPECT_EQ(paint({d}), (std::vector<uint8_t>{0, 0, 0, 255}));
  // Erasing brings back the input frame's pixel, not transparency.
  EXPECT_EQ(paint({d, with_mode("erase")}), (std::vector<uint8_t>{100, 150, 200, 255}));
  // The red byte rises by half the full scale, 100 + 127.5, stored as 228; the other two stop at
  // 255. Burn halves each channel instead.
  EXPECT_EQ(paint({with_mode("dodge")}), (std::vector<uint8_t>{228, 255, 255, 255}));
  EXPECT_EQ(paint({with_mode("burn")}), (std::vector<uint8_t>{50, 75, 100, 255}));
  // Sponge moves every channel 70 % toward the luma 140.75 / 255.
  EXPECT_EQ(paint({with_mode("sponge")}), (std::vector<uint8_t>{129, 144, 159, 255}));
}

TEST(Brush, PassThroughsAndSizeMismatch) {
  const auto frame = solid(4, 4, 1, 2, 3);
  EXPECT_EQ(apply_brush_strokes(frame, 4, 4, 1.0f, {}).value(), frame);
  // A frame of zero width is accepted and comes back empty, even with a stroke to paint.
  EXPECT_TRUE(apply_brush_strokes({}, 0, 4, 1.0f, {dab("a", 0, 0, 3)}).value().empty());
  auto invisible = dab("a", 0.5f, 0.5f, 3, "#ff000000");
  EXPECT_EQ(apply_brush_strokes(frame, 4, 4, 1.0f, {invisible}).value(), frame);
  std::vector<uint8_t> short_frame(60);
  // The size is checked even when there are no strokes: 4 by 4 needs 64 bytes.
  auto out = apply_brush_strokes(short_frame, 4, 4, 1.0f, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Brush: image size mismatch (60 vs 64)");
}

}  // namespace

namespace {

// The GPU pass paints what the CPU passes paint (every mode, both tips, several runs).
TEST(Brush, GpuPassMatchesTheCpuPasses) {
  std::vector<uint8_t> frame(70 * 45 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 % 251);
  std::vector<BrushStroke> strokes;
  const char* modes[] = {"normal", "erase", "dodge", "burn", "sponge"};
  for (int i = 0; i < 30; ++i) {
    // Four neighbouring dabs share an id, giving eight runs from 30 dabs. The mode changes with
    // every dab, so modes also mix inside a run.
    BrushStroke s = dab(std::to_string(i / 4), (i % 10) / 10.0f + 0.03f, (i % 7) / 7.0f + 0.05f,
                        4.0f + i % 5, i % 2 ? "#3080f0c0" : "#f04010", 0.4f + 0.02f * i);
    s.mode = modes[i % 5];
    s.shape = i % 3 ? "round" : "square";
    s.angle = 17.0f * i;
    s.hardness = 0.1f * (i % 10);
    strokes.push_back(s);
  }
  // Resolved once for both painters, so a difference can come from the painting alone.
  auto dabs = resolve_brush_dabs(strokes, 70, 45, 1.0f).value();
  auto gpu = brush_gpu(frame, 70, 45, dabs);
  if (!gpu) GTEST_SKIP() << "no GPU adapter";
  const auto cpu = brush_cpu(frame, 70, 45, dabs);
  ASSERT_EQ(gpu->size(), cpu.size());
  // One step per byte is allowed for rounding between the two.
  for (size_t i = 0; i < cpu.size(); ++i) ASSERT_NEAR((*gpu)[i], cpu[i], 1) << "byte " << i;
}

}  // namespace
