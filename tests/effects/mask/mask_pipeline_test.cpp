/*
 * Exercises the mask code from the buffer constructors through the list of operations to
 * compositing, and then the parallel kernels. Most tests run a small mask through one operation
 * and compare bytes worked out by hand. Morphology and blur are also compared with slower
 * reference results built in the test, and the kernels with plain loops under several thread
 * limits. Masks hold one byte per pixel, row by row, while image frames hold four.
 */
#include "effects/mask/mask_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the result without checking it, so the byte count must equal w x h.
MaskBuffer mask(uint32_t w, uint32_t h, Bytes bytes) { return *mask_from_bytes(w, h, bytes); }

Bytes run(const MaskBuffer& m, std::vector<MaskOp> ops) {
  return run_mask_pipeline(m, ops).bytes;
}

TEST(MaskBuffers, ConstructorsCheckSizesAndReadAlphaOrLuminance) {
  auto bad = mask_from_bytes(3, 2, Bytes(5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Mask byte count 5 does not match 3x2");

  const Bytes frame = {255, 255, 255, 255, 100, 100, 100, 255, 9, 200, 30, 0, 255, 255, 255, 128};
  // Four pixels make 16 bytes, and alpha is the fourth byte of each group.
  EXPECT_EQ(mask_from_alpha(frame, 4, 1)->bytes, (Bytes{255, 255, 0, 128}));
  // White 255, grey 100, any alpha-0 pixel 0, and white at alpha 128 truncates to 128.
  EXPECT_EQ(mask_from_luminance(frame, 4, 1)->bytes, (Bytes{255, 100, 0, 128}));
  // Five pixels would need 20 bytes and the frame has 16.
  EXPECT_EQ(mask_from_alpha(frame, 5, 1).error(), "Image buffer too small");
  // 2^40 x 2^40 = 2^80 pixels do not fit in 64 bits, so the pixel count itself overflows.
  EXPECT_EQ(mask_from_alpha(frame, uint64_t{1} << 40, uint64_t{1} << 40).error(),
            "Image dimensions overflow");
  // Here the pixel count 2^62 still fits, but times 4 bytes it is 2^64, one more than 64 bits can
  // hold. The two products need separate checks.
  EXPECT_EQ(mask_from_alpha(frame, uint64_t{1} << 31, uint64_t{1} << 31).error(),
            "Image byte count overflow");
}

TEST(MaskPipeline, PerPixelOperations) {
  const MaskBuffer m = mask(6, 1, {0, 18, 84, 127, 128, 150});
  // The limit belongs to the upper side: 127 becomes 0 and 128 becomes 255. With a limit of 0 even
  // a zero pixel turns 255.
  EXPECT_EQ(run(m, {MaskThreshold{128}}), (Bytes{0, 0, 0, 0, 255, 255}));
  EXPECT_EQ(run(m, {MaskThreshold{0}}), Bytes(6, 255));
  EXPECT_EQ(run(m, {MaskSmoothstep{18, 150}})[1], 0);
  // 84 is the middle of 18..150: t = 66 / 132 = 0.5, the curve gives 0.5 again, and 127.5 rounds
  // to 128.
  EXPECT_EQ(run(m, {MaskSmoothstep{18, 150}})[2], 128);
  EXPECT_EQ(run(m, {MaskSmoothstep{18, 150}})[5], 255);
  // Equal edges leave a range of zero width that cannot be divided by; the step then acts as a
  // plain threshold.
  EXPECT_EQ(run(m, {MaskSmoothstep{128, 128}}), run(m, {MaskThreshold{128}}));
  const MaskBuffer r = mask(4, 1, {0, 99, 100, 101});
  // Remap with equal ends also becomes a hard step, but the end value itself falls on the lower
  // side: 100 gives 0 and 101 gives 255.
  EXPECT_EQ(run(r, {MaskRemap{100, 100, false}}), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(run(mask(2, 1, {0, 255}), {MaskRemap{0, 255, true}}), (Bytes{255, 0}));
  EXPECT_EQ(run(m, {}), m.bytes);
}

TEST(MaskPipeline, OffsetShiftsAndClearsWhatItUncovers) {
  Bytes in(4 * 3);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + 1);
  // Positive x moves right and negative y moves up. The second input row, 5 6 7 8, lands in the
  // first output row as 0 0 5 6; the last row has no source and is cleared.
  const Bytes out = run(mask(4, 3, in), {MaskOffset{2, -1}});
  EXPECT_EQ(out, (Bytes{0, 0, 5, 6, 0, 0, 9, 10, 0, 0, 0, 0}));
}

TEST(MaskPipeline, MorphologyUsesTheDiscAndSkipsOutsideNeighbours) {
  Bytes dot(7 * 7, 0);
  dot[3 * 7 + 3] = 255;
  auto count = [](const Bytes& b) { return std::count(b.begin(), b.end(), 255); };
  const Bytes cross = run(mask(7, 7, dot), {MaskDilate{1}});
  EXPECT_EQ(count(cross), 5);
  // The diagonal neighbour has a squared distance of 1 + 1 = 2, above 1, so radius 1 gives a cross
  // of 5 pixels and not a 3x3 square.
  EXPECT_EQ(cross[2 * 7 + 2], 0);
  EXPECT_EQ(count(run(mask(7, 7, dot), {MaskDilate{2}})), 13);
  // If pixels beyond the edge counted as 0, erosion would eat into the border of this full mask.
  EXPECT_EQ(run(mask(5, 5, Bytes(25, 255)), {MaskErode{2}}), Bytes(25, 255));
  EXPECT_EQ(run(mask(7, 7, dot), {MaskErode{0}}), dot);
  // A radius beyond the mask reaches every pixel.
  EXPECT_EQ(run(mask(7, 7, dot), {MaskDilate{1000000}}), Bytes(49, 255));
}

// The disc's extreme pixel by pixel: every mask pixel with dx^2 + dy^2 <= r^2, nothing outside.
Bytes brute_force_disc(const MaskBuffer& m, int64_t r, bool dilate) {
  const int64_t w = m.width, h = m.height;
  Bytes out(m.bytes.size());
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      // Starts from the value that cannot win: 0 for a maximum, 255 for a minimum.
      uint8_t v = dilate ? 0 : 255;
      // The window is cut to the mask, which skips outside neighbours and bounds the work for huge
      // radii. Signed 64-bit numbers are needed because y - r can be negative.
      for (int64_t sy = std::max<int64_t>(0, y - r); sy <= std::min(h - 1, y + r); ++sy) {
        for (int64_t sx = std::max<int64_t>(0, x - r); sx <= std::min(w - 1, x + r); ++sx) {
          if ((sx - x) * (sx - x) + (sy - y) * (sy - y) > r * r) continue;
          const uint8_t s = m.bytes[static_cast<size_t>(sy * w + sx)];
          v = dilate ? std::max(v, s) : std::min(v, s);
        }
      }
      out[static_cast<size_t>(y * w + x)] = v;
    }
  }
  return out;
}

TEST(MaskPipeline, MorphologyMatchesTheDiscPixelByPixel) {
  struct Size {
    uint32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {17, 9}, {64, 33}};
  uint32_t state = 2027;
  auto next = [&] {
    // A fixed seed and unsigned wrap-around give the same noise on each run. The top byte is used,
    // as the low bits of such a generator repeat quickly.
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  for (const Size& size : sizes) {
    // Dense noise, and sparse values on a plain ground that only the disc's reach changes.
    for (const bool sparse : {false, true}) {
      for (const bool dilate : {true, false}) {
        Bytes bytes(size_t{size.w} * size.h);
        for (uint8_t& b : bytes) {
          const auto v = static_cast<uint8_t>(next());
          // In sparse masks about 16 in 256 pixels get a random value. The rest are the neutral
          // ground, 0 for dilation and 255 for erosion, so changes come from the few marked
          // pixels.
          b = !sparse || next() < 16 ? v : dilate ? 0 : 255;
        }
        const MaskBuffer m = mask(size.w, size.h, bytes);
        // These radii lie around and past the point where the disc covers the mask from any pixel.
        // For 64x33 the diagonal rounds up to 73, and the other two are 97 and 98.
        const auto diagonal = static_cast<int64_t>(
            std::ceil(std::hypot(static_cast<double>(size.w), static_cast<double>(size.h))));
        const int64_t reach = int64_t{size.w} + size.h;
        for (const int64_t r : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{7}, int64_t{16},
                                int64_t{40}, diagonal, reach, reach + 1}) {
          SCOPED_TRACE(::testing::Message()
                       << size.w << "x" << size.h << " r " << r << (dilate ? " dilate" : " erode")
                       << (sparse ? " sparse" : " dense"));
          const auto u = static_cast<uint64_t>(r);
          const Bytes got = dilate ? run(m, {MaskDilate{u}}) : run(m, {MaskErode{u}});
          EXPECT_EQ(got, brute_force_disc(m, r, dilate));
        }
      }
    }
  }
}

TEST(MaskPipeline, BoxBlurAveragesInsideTheLine) {
  EXPECT_EQ(run(mask(5, 1, {0, 0, 255, 0, 0}), {MaskBoxBlur{1, 1}}),
            (Bytes{0, 85, 85, 85, 0}));
  // Sums are divided by the number of pixels inside the line: at an end of this pair that is 255 /
  // 2, rounded to 128, not 255 / 3.
  EXPECT_EQ(run(mask(2, 1, {255, 0}), {MaskBoxBlur{1, 1}}), (Bytes{128, 128}));
  Bytes line(3);
  box_filter_line(Bytes{0, 255, 0}, line, 3, 1);
  EXPECT_EQ(line, (Bytes{128, 85, 128}));
  // A radius past both ends averages the whole line: 90 / 3 = 30.
  box_filter_line(Bytes{0, 30, 60}, line, 3, 50);
  EXPECT_EQ(line, (Bytes{30, 30, 30}));
  // Zero passes leave the mask as it is.
  EXPECT_EQ(run(mask(3, 1, {1, 2, 3}), {MaskBoxBlur{1, 0}}), (Bytes{1, 2, 3}));
  // Two passes round four times: not one pass of twice the radius.
  Bytes ramp(9 * 9);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>((i * 37) % 256);
  EXPECT_NE(run(mask(9, 9, ramp), {MaskBoxBlur{1, 2}}), run(mask(9, 9, ramp), {MaskBoxBlur{2, 1}}));
  // The vertical pass: a column filter of the horizontal result.
  const MaskBuffer col = mask(1, 3, {0, 255, 0});
  EXPECT_EQ(box_filter_column(col, 0, 1), (Bytes{128, 85, 128}));
  // One pass is every row through the line filter, then every column through the column
  // filter, on a mask wider than one block of columns.
  const uint32_t w = 300, h = 7;
  Bytes big(w * h);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 7919) % 251);
  // The row results go to a buffer of their own, since the column step must read finished rows.
  MaskBuffer rows{w, h, Bytes(big.size())};
  for (uint32_t y = 0; y < h; ++y) {
    box_filter_line(std::span(big).subspan(y * w, w), std::span(rows.bytes).subspan(y * w, w), w, 3);
  }
  Bytes want(big.size());
  for (uint32_t x = 0; x < w; ++x) {
    const Bytes c = box_filter_column(rows, x, 3);
    for (uint32_t y = 0; y < h; ++y) want[y * w + x] = c[y];
  }
  EXPECT_EQ(run(mask(w, h, big), {MaskBoxBlur{3, 1}}), want);
}

TEST(MaskPipeline, SobelFindsStepsAndKeepsTheBorderZero) {
  // A mask two pixels wide has no inner column, so the result is 0 throughout, even on non-zero
  // input.
  EXPECT_EQ(run(mask(2, 5, Bytes(10, 200)), {MaskSobel{}}), Bytes(10, 0));
  Bytes step(6 * 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 3; x < 6; ++x) step[y * 6 + x] = 255;
  }
  const Bytes out = run(mask(6, 4, step), {MaskSobel{}});
  for (uint32_t y = 1; y < 3; ++y) {
    // The step lies between columns 2 and 3, so both see it: the weights 1 + 2 + 1 times 255 give
    // 1020, which ends at 255. Column 1 has just zeros around it.
    EXPECT_EQ(out[y * 6 + 2], 255);
    EXPECT_EQ(out[y * 6 + 3], 255);
    EXPECT_EQ(out[y * 6 + 1], 0);
  }
  // The step passes through row 0 as well, but border pixels stay 0.
  EXPECT_EQ(out[0 * 6 + 2], 0);
}

TEST(MaskCombine, SubtractSaturatesAndChecksBothDimensions) {
  // Both masks hold 8 bytes, so comparing byte counts alone would let this pair through.
  auto err = subtract_masks(mask(4, 2, Bytes(8)), mask(2, 4, Bytes(8)));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "Mask dimensions 4x2 and 2x4 do not match");
  const MaskBuffer a = mask(3, 1, {10, 200, 50});
  // 10 - 20 stops at 0; plain byte arithmetic would wrap to 246.
  EXPECT_EQ(subtract_masks(a, mask(3, 1, {20, 100, 50}))->bytes, (Bytes{0, 100, 0}));
  EXPECT_EQ(subtract_masks(a, a)->bytes, Bytes(3, 0));
}

TEST(MaskComposite, SolidBehindAndOverAndLineMix) {
  Bytes opaque = {10, 20, 30, 255};
  // Behind an opaque pixel the solid cannot show, even with a full mask.
  composite_solid_through_mask(opaque, Bytes{255}, 1, 0, 0, 1, SolidPlacement::behind_source);
  EXPECT_EQ(opaque, (Bytes{10, 20, 30, 255}));
  Bytes clear = {0, 0, 0, 0};
  composite_solid_through_mask(clear, Bytes{128}, 1, 0.5f, 0, 1, SolidPlacement::behind_source);
  EXPECT_EQ(clear, (Bytes{255, 128, 0, 128}));  // the colour itself, at the mask's alpha
  Bytes faint = {200, 100, 40, 128};
  composite_solid_through_mask(faint, Bytes{0}, 1, 1, 1, 1, SolidPlacement::behind_source);
  EXPECT_EQ(faint, (Bytes{200, 100, 40, 128}));  // no colour behind: the pixel as it was
  Bytes over = {0, 0, 0, 0};
  // Placed over the source at a full mask, the colour replaces the pixel and makes it opaque.
  composite_solid_through_mask(over, Bytes{255}, 0, 1, 0, 1, SolidPlacement::over_source);
  EXPECT_EQ(over, (Bytes{0, 255, 0, 255}));
  Bytes px = {100, 100, 100, 100};
  const uint8_t line[4] = {200, 0, 0, 255}, bg[4] = {0, 0, 0, 0};
  // 51 / 255 = 0.2, so red is 0.8 x 100 + 0.2 x 200 = 120, green and blue are 80, and alpha is 80
  // + 51 = 131. Alpha is mixed like the colours.
  mix_through_mask(px, Bytes{51}, line, 0, bg);
  EXPECT_EQ(px, (Bytes{120, 80, 80, 131}));
}

}  // namespace
}  // namespace quorvane::effects

#include <tbb/global_control.h>
#include <tbb/info.h>

namespace quorvane::effects {
namespace {

TEST(MaskKernels, AlphaIsCopiedAndThresholdKeepsWhatReachesIt) {
  const Bytes rgba{200, 10, 30, 0, 200, 10, 30, 128, 0, 0, 0, 255, 255, 255, 255, 1};
  Bytes mask(4);
  mask_from_alpha_kernel(mask, rgba);
  EXPECT_EQ(mask, (Bytes{0, 128, 255, 1}));

  const Bytes src{0, 1, 127, 128, 254, 255};
  struct Case {
    uint8_t threshold;
    Bytes expected;
  };
  const Case cases[] = {
      {0, Bytes(6, 255)},
      {1, {0, 255, 255, 255, 255, 255}},
      {128, {0, 0, 0, 255, 255, 255}},
      {255, {0, 0, 0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    // The fill value 7 is neither 0 nor 255, so a byte the kernel failed to write would stand out.
    Bytes out(src.size(), 7);
    threshold_mask_kernel(out, src, c.threshold);
    EXPECT_EQ(out, c.expected) << int(c.threshold);
  }
  // Longer inputs are fine: only the bytes of the output's indices are read.
  Bytes two(2);
  // The output's length sets the amount of work: two of the six source bytes are used, 0 and 1,
  // against a threshold of 1.
  threshold_mask_kernel(two, src, 1);
  EXPECT_EQ(two, (Bytes{0, 255}));
}

TEST(MaskKernels, ZeroPixelsRunNoWork) {
  // Inputs without storage: any read would fault.
  mask_from_alpha_kernel({}, {});
  threshold_mask_kernel({}, {}, 9);
  const auto empty = mask_from_alpha({}, 0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(MaskKernels, FourKResultsDoNotDependOnTheNumberOfThreads) {
  // About 8.3 million pixels, four bytes each in the source.
  const size_t n = size_t{3840} * 2160;
  Bytes rgba(n * 4);
  uint32_t state = 12345;
  for (uint8_t& b : rgba) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  Bytes alpha(n), threshold(n);
  for (size_t i = 0; i < n; ++i) {
    alpha[i] = rgba[4 * i + 3];
    threshold[i] = rgba[4 * i] >= 100 ? 255 : 0;
  }
  // The threshold kernel takes one byte per pixel, so the red channel is first pulled out of the
  // frame.
  Bytes reds(n);
  for (size_t i = 0; i < n; ++i) reds[i] = rgba[4 * i];
  for (int threads : {1, 2, tbb::info::default_concurrency()}) {
    SCOPED_TRACE(threads);
    // The limit lasts as long as this object, which ends with the loop step. If several were alive
    // together, the lowest would apply and the later counts would not be tested.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Bytes mask(n, 1), out(n, 1);
    mask_from_alpha_kernel(mask, rgba);
    threshold_mask_kernel(out, reds, 100);
    EXPECT_TRUE(mask == alpha);
    EXPECT_TRUE(out == threshold);
  }
}

}  // namespace
}  // namespace quorvane::effects
