/*
 * Checks the pixelate effect from parameter resolution through grid layout to finished pixels.
 * Sizes and a sample name are resolved for a given frame, each axis is cut into blocks clipped to
 * the frame, and every block ends up in one colour. Most pixel checks go through run_pixelate; the
 * last test resolves once and hands the same result to the GPU and CPU routes, so a difference
 * there comes from the sampling and not from the parameters. The tests share no state and need no
 * order.
 */
#include "effects/pixelate/pixelate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace quorvane::effects;

// A frame whose red channel is the x coordinate, green the y coordinate, blue their sum.
std::vector<uint8_t> ramp_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t{y} * w + x) * 4];
      // The cast keeps the low byte, so on a 1000-pixel row red starts again at 0 from column 256.
      // Expected means worked out by hand need columns below that.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = 255;
    }
  }
  return f;
}

TEST(Pixelate, ResolvesBlockSizes) {
  struct Case {
    PixelateParameters p;
    uint32_t w, h;
    float bw, bh;
    PixelateSample sample;
  };
  PixelateParameters defaults;
  PixelateParameters locked;
  locked.blockWidth = 20;
  locked.blockWidthUnit = "px";
  locked.lockAspect = true;
  locked.pixelAspect = 2;
  PixelateParameters zero_aspect = locked;
  // A zero aspect must not give an endless height: the expected 2000 is 20 / 0.01, so the divisor
  // is held at 0.01.
  zero_aspect.pixelAspect = 0;
  PixelateParameters centre;
  centre.sample = "center";
  PixelateParameters capital;
  capital.sample = "Median";
  PixelateParameters median;
  median.sample = "median";
  // The default block follows the frame: 16 of 1000 is 1.6 percent, which on 50 pixels would be
  // 0.8, so the 1 in the second row is the lower limit. A locked height is width over aspect, 20 /
  // 2 = 10. Sample names match exactly, and "Median" falls back to mean.
  const Case cases[] = {
      {defaults, 1000, 500, 16, 8, PixelateSample::mean},
      {defaults, 50, 50, 1, 1, PixelateSample::mean},
      {locked, 100, 100, 20, 10, PixelateSample::mean},
      {zero_aspect, 100, 100, 20, 2000, PixelateSample::mean},
      {centre, 1000, 500, 16, 8, PixelateSample::centre},
      {capital, 1000, 500, 16, 8, PixelateSample::mean},
      {median, 1000, 500, 16, 8, PixelateSample::median},
  };
  for (const Case& c : cases) {
    PixelateResolved r = pixelate_resident_params(c.p, c.w, c.h);
    EXPECT_FLOAT_EQ(r.bw, c.bw);
    EXPECT_FLOAT_EQ(r.bh, c.bh);
    EXPECT_EQ(r.sample, c.sample);
  }
  EXPECT_FALSE(pixelate_sample_runs_on_gpu("median"));
  // The capitalised name resolves to mean, which the GPU can do; the exact "median" needs the CPU.
  EXPECT_TRUE(pixelate_sample_runs_on_gpu("Median"));
}

TEST(Pixelate, OffsetGridSegmentsAndClipsTheFirstBlock) {
  // Blocks of 10 shifted by 5 begin at -5, 5 and 15. Ends are exclusive, so pixel 4 is the last of
  // the first segment.
  AxisSpans s = build_spans(25, 5, 10);
  ASSERT_EQ(s.segments.size(), 3u);
  EXPECT_EQ(s.segments[0].start, 0u);
  EXPECT_EQ(s.segments[0].end, 5u);
  // The origin keeps the start before clipping, although the segment itself starts at 0.
  EXPECT_FLOAT_EQ(s.segments[0].origin, -5);
  EXPECT_EQ(s.segments[1].start, 5u);
  EXPECT_EQ(s.segments[2].end, 25u);
  EXPECT_EQ(s.segment_of[4], 0u);
  EXPECT_EQ(s.segment_of[5], 1u);
  std::vector<AxisCell> lut = build_axis_lut(25, 5, 10);
  EXPECT_EQ(lut[0].lo, 0u);
  EXPECT_EQ(lut[0].hi, 5u);
  // The centre counts from the unclipped origin: -5 + 5 = 0, not the middle of the visible 0..4.
  // For the last block it is 15 + 5 = 20.
  EXPECT_EQ(lut[0].centre, 0u);
  EXPECT_EQ(lut[24].lo, 15u);
  EXPECT_EQ(lut[24].hi, 25u);
  EXPECT_EQ(lut[24].centre, 20u);
  EXPECT_EQ(lut[24].span_start, 15u);

  // The mean of the first clipped block covers pixels 0-4 only.
  PixelateParameters p;
  p.blockWidth = 10;
  p.blockWidthUnit = "px";
  p.blockHeight = 10;
  p.blockHeightUnit = "px";
  p.offsetX = 5;
  auto out = run_pixelate(ramp_frame(25, 10), 25, 10, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)[0], 2);        // mean of 0..4
  EXPECT_EQ((*out)[5 * 4], 9);    // mean of 5..14, truncated
  EXPECT_EQ((*out)[24 * 4], 19);  // mean of 15..24, truncated
}

TEST(Pixelate, SampleModesOnOneBlock) {
  // One 2 x 2 block with red values 10, 20, 30, 40.
  std::vector<uint8_t> f = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255};
  PixelateParameters p;
  p.blockWidth = 2;
  p.blockWidthUnit = "px";
  p.blockHeight = 2;
  p.blockHeightUnit = "px";
  // An even count takes the upper of the two middle values, so the median is 30, not 25. The
  // centre of a 2 x 2 block is its pixel (1, 1), the last one.
  const std::pair<const char*, uint8_t> cases[] = {
      {"median", 30}, {"mean", 25}, {"centre", 40}, {"center", 40}, {"Centre", 25}};
  for (auto [sample, red] : cases) {
    p.sample = sample;
    auto out = run_pixelate(f, 2, 2, p);
    ASSERT_TRUE(out.has_value());
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*out)[i * 4], red) << sample;
  }
}

TEST(Pixelate, DefaultsOnLargeFrameGiveFlatBlocksAndSmallFramesPassThrough) {
  PixelateParameters p;
  auto f = ramp_frame(1000, 500);
  auto out = run_pixelate(f, 1000, 500, p);
  ASSERT_TRUE(out.has_value());
  // Every pixel of the block at columns 16..31, rows 8..15 has the same colour.
  const uint8_t* first = &(*out)[(8 * 1000 + 16) * 4];
  for (uint32_t y = 8; y < 16; ++y) {
    for (uint32_t x = 16; x < 32; ++x) {
      EXPECT_EQ(0, std::memcmp(&(*out)[(y * 1000 + x) * 4], first, 4));
    }
  }
  // Column 32 opens the next block: its red mean is 39 against 23 here.
  EXPECT_NE(0, std::memcmp(&(*out)[(8 * 1000 + 32) * 4], first, 4));
  for (const char* sample : {"mean", "centre", "median"}) {
    p.sample = sample;
    auto small = ramp_frame(50, 50);
    // Blocks are one pixel here, so each sample mode must return the input bytes unchanged.
    EXPECT_EQ(run_pixelate(small, 50, 50, p).value(), small) << sample;
  }
}

TEST(Pixelate, WrongLengthFailsAndEmptyFramePassesThrough) {
  PixelateParameters p;
  std::vector<uint8_t> f(60);
  auto out = run_pixelate(f, 4, 4, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Pixelate: image size mismatch (60 vs 64)");
  // A 0 x 7 frame needs 0 bytes, so empty input has the right length and is no mismatch.
  EXPECT_TRUE(run_pixelate({}, 0, 7, p).value().empty());
}

}  // namespace

namespace {

// The GPU passes give the CPU route's bytes for centre and mean sampling.
TEST(Pixelate, GpuPassesMatchTheCpuRoute) {
  std::vector<uint8_t> f(97 * 61 * 4);
  uint32_t s = 99;
  for (auto& b : f) {
    s = s * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(s >> 24);
  }
  struct Case {
    float bw, bh, ox, oy;
    const char* sample;
  };
  // The cases cover clipped edge blocks, a shifted grid with a negative offset, fractional sizes,
  // one block larger than the frame, and one-pixel blocks.
  const Case cases[] = {{7, 5, 0, 0, "mean"},   {10, 10, 5, -3, "mean"}, {3.5f, 9.25f, 1.5f, 2, "centre"},
                        {200, 200, 0, 0, "mean"}, {1, 1, 0, 0, "center"}};
  for (const Case& c : cases) {
    PixelateParameters p;
    p.blockWidth = c.bw;
    p.blockWidthUnit = "px";
    p.blockHeight = c.bh;
    p.blockHeightUnit = "px";
    p.offsetX = c.ox;
    p.offsetY = c.oy;
    p.sample = c.sample;
    const PixelateResolved r = pixelate_resident_params(p, 97, 61);
    auto gpu = pixelate_gpu(f, 97, 61, r);
    if (!gpu) GTEST_SKIP() << "no GPU adapter";
    EXPECT_EQ(*gpu, pixelate_cpu(f, 97, 61, r)) << c.bw << " " << c.sample;
  }
}

}  // namespace
