/*
 * Runs the CPU glitch kernels on small made-up RGBA frames and compares the bytes with results
 * worked out by hand or by a short model inside the test. A test fills a values struct directly,
 * or gets one from a resolver such as resolve_sample_hold, passes it to a kernel and then often
 * changes a few fields and runs again, so later steps inherit the earlier settings and their order
 * matters. Where a kernel picks places by chance, several tests recompute cell_hash with the same
 * cell and seed to know what to expect. Alpha has its own checks, because these effects change
 * colour and leave each pixel its own alpha. No state passes between tests.
 */
#include "effects/glitch/glitch_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "effects/glitch/glitch_resolve.h"
#include "effects/glitch/glitch_test_frames.h"

namespace quorvane::effects::glitch {
namespace {

using test::flat_frame;
using test::max_diff;
using test::px;
using test::ramp_frame;

// Neither side divides by the block sizes used below, so cells at the right and bottom edges are
// cut: blocks of 8 give 3 x 2 blocks, the last one pixel wide and five high.
constexpr uint32_t W = 17, H = 13;

// Every byte value once in red, green and blue (shifted), one row of 256 pixels.
std::vector<uint8_t> all_values() {
  std::vector<uint8_t> f(256 * 4);
  for (int i = 0; i < 256; ++i) {
    f[i * 4] = uint8_t(i);
    // The casts wrap modulo 256, which keeps each channel a full permutation of the byte values:
    // green reaches 0 again at column 171 and blue at column 86. Alpha runs downward so that a
    // kernel writing colour into it would show.
    f[i * 4 + 1] = uint8_t(i + 85);
    f[i * 4 + 2] = uint8_t(i + 170);
    f[i * 4 + 3] = uint8_t(255 - i);
  }
  return f;
}

// Compares the fourth byte of each pixel. The loop runs over the length of src, so out must be at
// least as long.
bool alpha_kept(std::span<const uint8_t> src, std::span<const uint8_t> out) {
  for (size_t i = 3; i < src.size(); i += 4) {
    if (src[i] != out[i]) return false;
  }
  return true;
}

TEST(GlitchShared, OrderedThresholdCoversTheTileOnce) {
  std::vector<int> seen(64, 0);
  for (uint32_t y = 0; y < 8; ++y) {
    // Scaling by 64 and truncating turns a threshold into its rank, which is also the index into
    // seen, so thresholds have to lie in [0, 1). One hit per rank means 64 distinct, evenly spread
    // levels.
    for (uint32_t x = 0; x < 8; ++x) ++seen[int(ordered_threshold(x, y) * 64)];
  }
  for (int n : seen) EXPECT_EQ(n, 1);
  // The second point is the first moved by 8 in x and in y: the tile repeats with that period.
  EXPECT_EQ(ordered_threshold(3, 5), ordered_threshold(11, 13));
}

TEST(GlitchShared, YcbcrRoundTripWithinOneStep) {
  // The steps 15, 17 and 51 all divide 255, so each channel is tested at both 0 and 255, where
  // rounding and clamping meet. The round trip may be off by up to 2 levels per channel.
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 17) {
      for (int b = 0; b < 256; b += 51) {
        auto y = rgb_to_ycbcr(r, g, b);
        auto back = ycbcr_to_rgb(y[0], y[1], y[2]);
        EXPECT_LE(std::abs(back[0] - r), 2) << r << " " << g << " " << b;
        EXPECT_LE(std::abs(back[1] - g), 2);
        EXPECT_LE(std::abs(back[2] - b), 2);
      }
    }
  }
}

TEST(BitCrushKernel, EightBitsTruncateIsIdentityAndOneBitHalves) {
  const auto src = all_values();
  BitCrushValues v;
  v.bits = {8, 8, 8};
  EXPECT_EQ(bit_crush_kernel(src, 256, 1, v), src);
  v.bits = {1, 1, 1};
  const auto one = bit_crush_kernel(src, 256, 1, v);
  // Truncating to one bit keeps only the top bit, so 200 becomes 128 and 127 becomes 0; full white
  // is out of reach until rounding spreads the two levels over 0 and 255.
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(one[i * 4 + c], src[i * 4 + c] >= 128 ? 128 : 0);
  }
  v.round = true;
  const auto rounded = bit_crush_kernel(src, 256, 1, v);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(rounded[i * 4], i >= 128 ? 255 : 0) << i;
  }
  EXPECT_TRUE(alpha_kept(src, rounded));
}

TEST(BitCrushKernel, ErrorRateOneFlipsOneBitPerPixelRateZeroNone) {
  const auto src = ramp_frame(64, 48);
  BitCrushValues v;
  v.bits = {8, 8, 8};
  v.error_rate = 1.0f;
  v.seed = 7;
  const auto out = bit_crush_kernel(src, 64, 48, v);
  int flipped_pixels = 0;
  for (size_t i = 0; i < src.size(); i += 4) {
    int bits = 0;
    // XOR leaves a 1 for each changed bit, so the sum over the three channels counts the flips in
    // one pixel. As it is held to at most 1, adding it up also counts the flipped pixels.
    for (int c = 0; c < 3; ++c) bits += std::popcount(uint8_t(src[i + c] ^ out[i + c]));
    EXPECT_LE(bits, 1);
    flipped_pixels += bits;
  }
  // Of the 3072 pixels at least 3069 must flip, which leaves room for three whose random draw
  // misses even at rate 1.
  EXPECT_GT(flipped_pixels, 64 * 48 - 4);
  v.error_rate = 0.0f;
  EXPECT_EQ(bit_crush_kernel(src, 64, 48, v), src);
}

TEST(BitPlaneKernel, ModesOnSingleValues) {
  struct Case {
    BitPlaneMode mode;
    uint32_t plane;
    uint8_t in, out;
  };
  // Worked values: gray is v ^ (v >> 1), so 255 ^ 127 = 128; reverse mirrors the bit order,
  // whatever the plane; slice shows one bit as black or white; clear drops the planes below the
  // given one, so plane 0 changes nothing and plane 4 turns 0xFF into 0xF0; invert flips one bit,
  // 1 << 2 = 4.
  const Case cases[] = {
      {BitPlaneMode::gray, 3, 255, 128},   {BitPlaneMode::reverse, 0, 1, 128},
      {BitPlaneMode::slice, 7, 128, 255},  {BitPlaneMode::slice, 7, 127, 0},
      {BitPlaneMode::clear, 0, 201, 201},  {BitPlaneMode::clear, 4, 0xFF, 0xF0},
      {BitPlaneMode::invert, 2, 0, 4},     {BitPlaneMode::reverse, 5, 0x0F, 0xF0},
  };
  for (const Case& c : cases) {
    const auto src = flat_frame(2, 1, c.in, c.in, c.in, 9);
    const auto out = bit_plane_kernel(src, 2, 1, BitPlaneValues{c.mode, c.plane});
    EXPECT_EQ(out[0], c.out) << int(c.mode) << " " << int(c.in);
    // Byte 7 is the alpha of the second pixel, so this also shows that the kernel went past the
    // first one.
    EXPECT_EQ(out[7], 9);
  }
}

TEST(PosterizeGlitchKernel, TwoLevelsThresholdAndContourDarkens) {
  const auto src = all_values();
  PosterizeGlitchValues v;
  v.levels = {2, 2, 2};
  const auto out = posterize_glitch_kernel(src, 256, 1, v);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i * 4], i >= 128 ? 255 : 0) << i;
  v.contour = 1.0f;
  const auto contoured = posterize_glitch_kernel(src, 256, 1, v);
  // Red 127 and 128 lie on the boundary of the two levels.
  for (int i : {127, 128}) {
    // Pixel 127 is (127, 212, 41): only its red is next to the cut at 128, yet all three channels
    // must turn black. A contour found in one channel darkens the whole pixel.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(contoured[i * 4 + c], 0) << i;
  }
  EXPECT_TRUE(alpha_kept(src, contoured));
}

TEST(HsvDesyncKernel, NeutralSettingsReproduceAndGreyStaysGrey) {
  const auto src = ramp_frame(W, H);
  EXPECT_LE(max_diff(hsv_desync_kernel(src, W, H, HsvDesyncValues{}), src), 1);
  // Grey has no saturation, so turning the hue or scaling the saturation by 3 has nothing to act
  // on, and the result must match exactly rather than within one level.
  const auto grey = flat_frame(4, 2, 90, 90, 90);
  HsvDesyncValues v;
  v.hue_shift = 120;
  v.sat_scale = 3;
  v.hue_sweep = 2;
  EXPECT_EQ(hsv_desync_kernel(grey, 4, 2, v), grey);
  // A hue shift of 120 degrees turns red into green.
  const auto red = flat_frame(1, 1, 255, 0, 0);
  const auto green = hsv_desync_kernel(red, 1, 1, HsvDesyncValues{120, 1, 0, 0});
  EXPECT_EQ(green[0], 0);
  EXPECT_EQ(green[1], 255);
}

TEST(ByteStrideKernel, WaterfallShiftsThroughTheByteStream) {
  const auto src = ramp_frame(W, H);
  const size_t last = size_t(W) * H - 1;
  ByteStrideValues v;
  EXPECT_EQ(byte_stride_kernel(src, W, H, v), src);
  // Four bytes are one whole pixel, so every channel stays in its place and pixel n reads pixel n
  // + 1. The stream ignores row ends: the last pixel of row 0 takes the first of row 1. At the end
  // of the frame the index is clamped, so the last pixel reads itself.
  v.stride_error = 4;
  const auto right = byte_stride_kernel(src, W, H, v);
  for (size_t n = 0; n <= last; ++n) {
    const size_t from = std::min(n + 1, last);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(right[n * 4 + c], src[from * 4 + c]) << n;
    ASSERT_EQ(right[n * 4 + 3], src[n * 4 + 3]);
  }
  // A shift that is no multiple of four rotates the colour channels inside the pixel. Blue takes
  // red and not the alpha byte that follows it in memory.
  v.stride_error = 1;
  const auto rotated = byte_stride_kernel(src, W, H, v);
  for (size_t n = 0; n <= last; ++n) {
    ASSERT_EQ(rotated[n * 4], src[n * 4 + 1]);
    ASSERT_EQ(rotated[n * 4 + 1], src[n * 4 + 2]);
    ASSERT_EQ(rotated[n * 4 + 2], src[n * 4]);
  }
  // Two pixels back: pixels 0, 1 and 2 are all clamped to pixel 0, and pixel 3 is the first to
  // read another one, pixel 1.
  v.stride_error = -8;
  const auto back = byte_stride_kernel(src, W, H, v);
  EXPECT_EQ(back[0], src[0]);
  EXPECT_EQ(back[4], src[0]);
  EXPECT_EQ(back[8], src[0]);
  EXPECT_EQ(back[12], src[4]);
}

TEST(ByteStrideKernel, RepackOrsTheValueShiftedByItsBitCount) {
  const auto src = all_values();
  ByteStrideValues v;
  v.rgb565 = true;
  v.bits = {5, 6, 2};
  const auto out = byte_stride_kernel(src, 256, 1, v);
  for (int i = 0; i < 256; ++i) {
    const uint8_t g = src[i * 4 + 1], b = src[i * 4 + 2];
    EXPECT_EQ(out[i * 4], uint8_t((i & 0xF8) | (i >> 5)));
    EXPECT_EQ(out[i * 4 + 1], uint8_t((g & 0xFC) | (g >> 6)));
    // The whole byte is shifted by the bit count, not just the bits that were kept, so with 2 bits
    // the lower bits come back in: 0x64 gives 0x40 | 0x19 = 0x59, not a clean two-bit level.
    EXPECT_EQ(out[i * 4 + 2], uint8_t((b & 0xC0) | (b >> 2)));
  }
}

TEST(ChromaCrushKernel, BlockOneIsTheRoundTripAndBlocksShareChroma) {
  const auto src = ramp_frame(W, H);
  EXPECT_LE(max_diff(chroma_crush_kernel(src, W, H, ChromaCrushValues{1.0f, 0}), src), 2);
  const auto out = chroma_crush_kernel(src, W, H, ChromaCrushValues{4.0f, 0});
  // Pixels of one 4x4 cell take Cb and Cr of the cell's centre pixel (2, 2).
  const auto centre = rgb_to_ycbcr(px(src, W, 2, 2)[0], px(src, W, 2, 2)[1], px(src, W, 2, 2)[2]);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* s = px(src, W, x, y);
      const auto own = rgb_to_ycbcr(s[0], s[1], s[2]);
      // Each pixel keeps its own luma and borrows only the chroma. The expected value goes through
      // the same conversion functions as the other tests, which is why exact equality can be asked
      // for.
      const auto want = ycbcr_to_rgb(own[0], centre[1], centre[2]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(px(out, W, x, y)[c], want[c]);
    }
  }
}

// At intensity 0 no region may be picked, and the kernels must then return the input byte for
// byte, whatever the other fields hold at their defaults.
TEST(RegionKernels, IntensityZeroCopiesEveryFrame) {
  const auto src = ramp_frame(W, H);
  ChannelSwapValues cs;
  cs.intensity = 0;
  EXPECT_EQ(channel_swap_kernel(src, W, H, cs), src);
  GlitchBlocksValues gb;
  gb.intensity = 0;
  EXPECT_EQ(glitch_blocks_kernel(src, W, H, gb), src);
  BrokenScanValues bs;
  bs.intensity = 0;
  EXPECT_EQ(broken_scan_kernel(src, W, H, bs), src);
}

TEST(ChannelSwapKernel, RbgWithoutOffsetExchangesGreenAndBlueInPlace) {
  const auto src = ramp_frame(W, H);
  ChannelSwapValues v;
  v.intensity = 1;
  v.mode = 1;
  v.band = 3;
  const auto out = channel_swap_kernel(src, W, H, v);
  for (uint32_t y = 0; y < H; ++y) {
    // The band index y / 3 is the hashed cell, so the 13 rows form five bands, the last of a
    // single row. Bands whose low 16 hash bits are 0xFFFF are left out: that is the top draw, a
    // fraction of exactly 1, which an intensity of 1 need not cover.
    if ((cell_hash(int32_t(y / 3), 0, 0) & 0xFFFF) == 0xFFFF) continue;
    for (uint32_t x = 0; x < W; ++x) {
      EXPECT_EQ(px(out, W, x, y)[0], px(src, W, x, y)[0]);
      EXPECT_EQ(px(out, W, x, y)[1], px(src, W, x, y)[2]);
      EXPECT_EQ(px(out, W, x, y)[2], px(src, W, x, y)[1]);
    }
  }
}

TEST(GlitchBlocksKernel, DcFillPaintsEachBlockWithItsCentre) {
  const auto src = ramp_frame(W, H);
  GlitchBlocksValues v;
  v.block = 4;
  v.intensity = 1;
  v.mode = 2;
  v.run_length = 3;
  const auto out = glitch_blocks_kernel(src, W, H, v);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      // Integer division finds the block's first pixel and + 2 its centre. The clamp is for cut
      // blocks: at x = 16 the centre would be 18, outside the frame, so column 16 is used.
      const uint32_t cx = std::min((x / 4) * 4 + 2, W - 1), cy = std::min((y / 4) * 4 + 2, H - 1);
      // Three neighbouring blocks share one draw because of run_length, hence the second division:
      // blocks 0 to 2 are run 0, blocks 3 and 4 run 1. The fill colour is still taken per block.
      if ((cell_hash(int32_t(x / 4 / 3), int32_t(y / 4), 0) & 0xFFFF) == 0xFFFF) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(px(out, W, x, y)[c], px(src, W, cx, cy)[c]);
      ASSERT_EQ(px(out, W, x, y)[3], px(src, W, x, y)[3]);
    }
  }
}

TEST(BrokenScanKernel, ShearWrapsAndSeamsDarkenBandsOfOneRow) {
  const auto src = ramp_frame(W, H);
  BrokenScanValues v;
  v.intensity = 1;
  v.mode = 1;
  v.band = 1;
  // Three widths, so that shifts can go round the row more than once in either direction.
  v.shear = float(W) * 3.0f;
  const auto out = broken_scan_kernel(src, W, H, v);
  for (uint32_t y = 0; y < H; ++y) {
    // Maps the low 16 hash bits to -1 to 1, one value per row as the band is one row high. The
    // seed, 0 here, is mixed with a constant so that the shear has a draw of its own, apart from
    // the plain hash of the band.
    const float f = float(cell_hash(int32_t(y), 0, 0 ^ 0x534845u) & 0xFFFF) / 65535.0f * 2 - 1;
    const int64_t shift = int64_t(f * v.shear);
    for (uint32_t x = 0; x < W; ++x) {
      // The remainder of a negative number is negative in C++, so W is added and the remainder
      // taken again: x = 0 with a shift of -20 gives -3, then 14. The signed 64-bit type matters,
      // because 32-bit arithmetic with the unsigned W would wrap.
      const uint32_t sx = uint32_t(((int64_t(x) + shift) % W + W) % W);
      ASSERT_EQ(px(out, W, x, y)[0], px(src, W, sx, y)[0]) << x << "," << y;
    }
  }
  // With bands one row high each row is a seam, so at full strength the whole frame goes black
  // while alpha stays.
  v.sync_seams = 1.0f;
  const auto seams = broken_scan_kernel(src, W, H, v);
  for (size_t i = 0; i < seams.size(); i += 4) {
    ASSERT_EQ(seams[i] | seams[i + 1] | seams[i + 2], 0);
    ASSERT_EQ(seams[i + 3], src[i + 3]);
  }
}

TEST(RgbShiftKernel, ShiftBeyondTheWidthRepeatsTheFirstColumn) {
  const auto src = ramp_frame(W, H);
  RgbShiftValues v;
  // A pixel reads from its position minus the offset, and the read is clamped, not wrapped: x - 27
  // is below 0 in all 17 columns, so each one gets column 0. A blue offset of -2 reads two rows
  // further down, held at the last row.
  v.red = {int32_t(W) + 10, 0};
  v.blue = {0, -2};
  const auto out = rgb_shift_kernel(src, W, H, v);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      EXPECT_EQ(px(out, W, x, y)[0], px(src, W, 0, y)[0]);
      EXPECT_EQ(px(out, W, x, y)[1], px(src, W, x, y)[1]);
      EXPECT_EQ(px(out, W, x, y)[2], px(src, W, x, std::min(y + 2, H - 1))[2]);
    }
  }
}

TEST(DcBlockShiftKernel, PartialBlocksUseTheLastEntry) {
  const auto src = flat_frame(W, H, 100, 100, 100, 7);
  DcBlockOffsets t;
  t.block_size = 8;
  t.blocks_x = 3;
  t.blocks_y = 2;
  // The table runs row by row, so block (2, 1) is entry 1 x 3 + 2 = 5 with offsets 50, -50 and
  // 200. On the flat 100 that gives 150, 50 and 300, and the last is held at 255.
  for (int i = 0; i < 6; ++i) t.offsets.push_back({i * 10, -i * 10, 200});
  const auto out = dc_block_shift_kernel(src, W, H, t);
  EXPECT_EQ(px(out, W, 16, 12)[0], 150);  // block (2, 1)
  EXPECT_EQ(px(out, W, 16, 12)[1], 50);
  EXPECT_EQ(px(out, W, 16, 12)[2], 255);
  EXPECT_EQ(px(out, W, 8, 3)[0], 110);
  EXPECT_EQ(px(out, W, 8, 3)[3], 7);
}

TEST(SpectralBarcodeKernel, WhiteIsInkBlackIsPaperImageDepthZeroIsSource) {
  std::vector<uint8_t> src = flat_frame(8, 2, 255, 255, 255);
  // Byte 32 is where the second row of eight pixels begins: the top row stays white and the bottom
  // one turns black.
  for (size_t i = 32; i < src.size(); i += 4) src[i] = src[i + 1] = src[i + 2] = 0;
  SpectralBarcodeValues v;
  // The spacing is no whole number and the bars are tilted, so the pixels fall at many different
  // phases of a bar. Full white must still be ink and black paper at each of them.
  v.spacing = 3.3f;
  v.cos_t = std::cos(0.6f);
  v.sin_t = std::sin(0.6f);
  v.ink = {10, 20, 30};
  v.paper = {200, 210, 220};
  const auto out = spectral_barcode_kernel(src, 8, 2, v);
  for (uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(px(out, 8, x, 0)[0], 10);
    EXPECT_EQ(px(out, 8, x, 0)[2], 30);
    EXPECT_EQ(px(out, 8, x, 1)[0], 200);
    EXPECT_EQ(px(out, 8, x, 1)[2], 220);
  }
  const auto ramp = ramp_frame(W, H);
  v.image_mode = true;
  v.depth = 0.0f;
  EXPECT_EQ(spectral_barcode_kernel(ramp, W, H, v), ramp);
}

TEST(DataMaskKernel, TransparentCellsShrinkAndInvertCoversThem) {
  // White, but fully transparent: alpha 0 brings the amount down to 0 despite the bright colour.
  const auto src = flat_frame(16, 16, 255, 255, 255, 0);
  DataMaskValues v;
  v.cell = 8;
  v.power = 1;
  v.ink = {255, 0, 0};
  v.paper = {0, 0, 255};
  v.paper_background = true;
  const auto out = data_mask_kernel(src, 16, 16, v);
  // Amount 0: the block's half-size is 0.035 of the cell, so a cell corner shows paper.
  EXPECT_EQ(px(out, 16, 0, 0)[2], 255);
  EXPECT_EQ(px(out, 16, 0, 0)[0], 0);
  v.invert = true;
  const auto inverted = data_mask_kernel(src, 16, 16, v);
  // Full tone: the block reaches 0.94 of the half-cell; all but the soft rim is ink.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // The outermost pixels of a cell are skipped. Their centres lie 3.5 from the middle, close
      // to the block's edge at 0.94 x 4 = 3.76, where the soft rim mixes in paper; the next ones
      // in, at 2.5, are well inside.
      if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7) continue;
      const uint8_t* p = px(inverted, 16, x, y);
      EXPECT_GE(p[0], 250) << x << "," << y;
      EXPECT_EQ(p[3], 0);
    }
  }
}

TEST(DataMoshKernels, FlatFrameHasNoMotionAndTrailOneKeepsThePrevious) {
  const auto flat = flat_frame(W, H, 40, 80, 120);
  const auto field = data_mosh_kernel_a(flat, W, H, DataMoshFieldValues{4.0f});
  // Cut cells count as full ones: 17 / 4 rounds up to 5 columns and 13 / 4 to 4 rows.
  EXPECT_EQ(field.cols, 5u);
  EXPECT_EQ(field.rows, 4u);
  for (const auto& v : field.vectors) {
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
  }
  const auto src = ramp_frame(W, H);
  const auto moving = data_mosh_kernel_a(src, W, H, DataMoshFieldValues{4.0f});
  const auto previous = ramp_frame(W, H);
  std::vector<uint8_t> out(src.size());
  // Source and previous frame differ, so the output tells which one was used. A trail of 1 must
  // return the previous frame unmoved, although the field has motion and the amount is 5.
  data_mosh_kernel_b(flat, previous, out, moving, W, H, DataMoshStepValues{5.0f, 1.0f, 0.0f, 1});
  EXPECT_EQ(out, previous);
  // Every cell refreshed: the output is the source.
  data_mosh_kernel_b(flat, previous, out, moving, W, H, DataMoshStepValues{5.0f, 0.0f, 1.0f, 3});
  EXPECT_EQ(out, flat);
}

TEST(DataMoshKernels, NoiseFieldIsUnitVectorsAndDeterministic) {
  const auto src = ramp_frame(W, H);
  DataMoshFieldValues v{2.0f, true, 0.37f, 0.2f, -0.4f, 11};
  const auto a = data_mosh_kernel_a(src, W, H, v);
  const auto b = data_mosh_kernel_a(src, W, H, v);
  // Cells of 2 pixels on 17 x 13 give 9 x 7, the cut ones included.
  ASSERT_EQ(a.vectors.size(), 9u * 7u);
  for (size_t i = 0; i < a.vectors.size(); ++i) {
    EXPECT_EQ(a.vectors[i], b.vectors[i]);
    // The noise sets only the direction; the length has to stay 1 so that the amount alone decides
    // how far pixels move. The small tolerance is for float rounding.
    EXPECT_NEAR(std::hypot(a.vectors[i][0], a.vectors[i][1]), 1.0f, 1e-5f);
  }
}

TEST(WaveletSmearKernel, NoDisplacementIsExactAtAnyLevelAndOddSize) {
  // The sizes include odd sides, which do not halve evenly, and sides of 1, which cannot be split
  // at all although three levels are asked for.
  for (auto [w, h] : {std::pair{17u, 13u}, std::pair{1u, 1u}, std::pair{1u, 9u}, std::pair{64u, 48u}}) {
    const auto src = ramp_frame(w, h);
    for (uint32_t levels : {1u, 2u, 3u}) {
      WaveletSmearValues v;
      v.levels = levels;
      v.smear_px = 0.4f;  // every offset rounds to 0
      v.include_approx = true;
      // Byte equality demands that splitting into bands and joining them are exact inverses; any
      // loss through rounding would show here, as nothing is moved.
      EXPECT_EQ(wavelet_smear_frame(src, w, h, v), src) << w << "x" << h << " " << levels;
    }
  }
}

TEST(WaveletSmearKernel, DetailsMoveInsideTheirBandsAlphaStays) {
  const auto src = ramp_frame(64, 48);
  WaveletSmearValues v;
  v.levels = 3;
  v.smear_px = 6;
  v.falloff = 0;  // only the finest details move
  const auto a = wavelet_smear_frame(src, 64, 48, v);
  EXPECT_NE(a, src);
  EXPECT_TRUE(alpha_kept(src, a));
  v.noise = true;
  v.seed = 3;
  const auto n1 = wavelet_smear_frame(src, 64, 48, v);
  EXPECT_EQ(wavelet_smear_frame(src, 64, 48, v), n1);
  v.seed = 4;
  EXPECT_NE(wavelet_smear_frame(src, 64, 48, v), n1);
  // A flat frame has no details: whatever moves is equal.
  const auto flat = flat_frame(31, 17, 90, 120, 200);
  // Now the coarse band moves as well, with noise still on from above. It is constant for a flat
  // frame, so moved samples equal the ones they replace.
  v.include_approx = true;
  EXPECT_EQ(wavelet_smear_frame(flat, 31, 17, v), flat);
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

// A holding walk: never an edge, never a coin (except where it is exactly 65535).
SampleHoldValues holding(float angle, uint32_t width, uint32_t height, uint32_t max_hold) {
  SampleHoldParameters p;
  p.holdAngle = angle;
  p.holdRate = 1;
  p.holdThreshold = 1;
  p.maxHold = static_cast<float>(max_hold);
  p.maxHoldUnit = "px";
  // Tests that predict coins pass this same 9 to coin_breaks; change the two together.
  p.seed = 9;
  return resolve_sample_hold(p, width, height);
}

bool coin_breaks(uint32_t x, uint32_t y, uint32_t seed) {
  // At a hold rate of 1 only the highest of the 65536 draws still ends a run. Tests use this to
  // leave out, or stop at, the rare pixels where the walk latches afresh.
  return (cell_hash(int32_t(x), int32_t(y), seed) & 0xFFFFu) == 0xFFFFu;
}

TEST(SampleHoldKernel, LinesCoverEveryPixelOnceAtAnyAngle) {
  for (auto [w, h] : {std::pair{1u, 1u}, {17u, 13u}, {5u, 23u}}) {
    const auto src = ramp_frame(w, h);
    for (float angle : {0.0f, 33.0f, 45.0f, 90.0f, 135.0f, 180.0f, 200.0f, 290.0f, -60.0f}) {
      const auto v = holding(angle, w, h, 3);
      std::vector<int> seen(size_t(w) * h, 0);
      for (uint64_t line = 0; line < v.n_lines; ++line) {
        // The offset is a byte position, hence the division by 4. A count of 0 would be a gap
        // between lines and a count of 2 an overlap, where the result would depend on which line
        // was written last.
        for (const HeldPixel& p : sample_hold_march_line(src, w, h, v, line)) ++seen[p.offset / 4];
      }
      for (int n : seen) ASSERT_EQ(n, 1) << w << "x" << h << " at " << angle;
    }
  }
}

// Rows left to right (0), right to left (180), columns downward (90): the first pixel of
// each line is carried along it; alpha stays each pixel's own.
TEST(SampleHoldKernel, HoldSmearsTheFirstPixelOfEachLine) {
  constexpr uint32_t w = 17, h = 13;
  const auto src = ramp_frame(w, h);
  struct Case {
    float angle;
    bool rows, forward;
  };
  for (const Case c : {Case{0, true, true}, Case{180, true, false}, Case{90, false, true}}) {
    SCOPED_TRACE(c.angle);
    // A limit of 1000 is longer than any line here, so no run is cut short and the first pixel
    // should reach the far end.
    const auto out = sample_hold_kernel(src, w, h, holding(c.angle, w, h, 1000));
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t head_x = c.rows ? (c.forward ? 0 : w - 1) : x;
        const uint32_t head_y = c.rows ? y : 0;
        const bool broken = [&] {  // a coin at or before this pixel along the line
          for (uint32_t s = 0; s < (c.rows ? w : h); ++s) {
            const uint32_t mx = c.rows ? (c.forward ? s : w - 1 - s) : x;
            const uint32_t my = c.rows ? y : s;
            if (mx == x && my == y) return false;
            if (coin_breaks(mx, my, 9)) return true;
          }
          return false;
        }();
        if (broken) continue;
        const uint8_t* o = px(out, w, x, y);
        const uint8_t* head = px(src, w, head_x, head_y);
        ASSERT_EQ(std::vector<uint8_t>(o, o + 3), std::vector<uint8_t>(head, head + 3))
            << x << "," << y;
        ASSERT_EQ(o[3], px(src, w, x, y)[3]);
      }
    }
  }
}

// A run limit of 1: a latched colour reaches one further pixel before the forced re-latch.
TEST(SampleHoldKernel, LimitOneRepeatsEachLatchOnce) {
  const auto src = all_values();
  // The 0 px passed in ends up as the limit of 1: pixels pair up, so pixel 5 shows the colour of
  // pixel 4 and pixel 6 latches anew.
  const auto out = sample_hold_kernel(src, 256, 1, holding(0, 256, 1, 0));
  uint32_t latch = 0;
  for (uint32_t x = 0; x < 256; ++x) {
    if (x % 2 == 0 || coin_breaks(x, 0, 9)) latch = x;
    if (coin_breaks(x, 0, 9)) break;  // the pattern shifts after a coin; enough checked
    EXPECT_EQ(out[x * 4], src[latch * 4]) << x;
    EXPECT_EQ(out[x * 4 + 2], src[latch * 4 + 2]) << x;
    EXPECT_EQ(out[x * 4 + 3], src[x * 4 + 3]) << x;
  }
}

TEST(SampleHoldKernel, IdentitiesRateZeroAndEmptyLumaWindow) {
  constexpr uint32_t w = 17, h = 13;
  const auto src = ramp_frame(w, h);
  SampleHoldParameters p;
  p.holdRate = 0;  // every selected pixel re-latches
  for (float angle : {0.0f, 33.0f, 90.0f, 250.0f}) {
    p.holdAngle = angle;
    // A pixel that latches shows its own colour, so re-latching at each step gives the frame back
    // in whatever direction the lines run.
    EXPECT_EQ(sample_hold_kernel(src, w, h, resolve_sample_hold(p, w, h)), src) << angle;
  }
  // A window no pixel's luma reaches: nothing latches.
  const auto dark = flat_frame(w, h, 10, 10, 10);
  SampleHoldParameters q;
  // Grey 10 has a luma of about 0.04, far below the window's lower end of 0.5.
  q.holdLumaMin = 0.5f;
  q.holdDecay = 1;
  EXPECT_EQ(sample_hold_kernel(dark, w, h, resolve_sample_hold(q, w, h)), dark);
}

// Styling on a flat row: the warm shift grows along the run, the head gain brightens the
// first pixel of each run, decay 1 at the end of a run is the fresh pixel.
TEST(SampleHoldKernel, StylingAlongTheRun) {
  const auto src = flat_frame(4, 1, 100, 100, 100, 7);
  SampleHoldValues v = holding(0, 4, 1, 4);
  // A precondition of the numbers below: pixels 1 to 3 have to belong to the run begun at pixel 0.
  // A different seed in holding() could break this.
  ASSERT_FALSE(coin_breaks(1, 0, 9) || coin_breaks(2, 0, 9) || coin_breaks(3, 0, 9));
  // The strengths are 16-bit fractions with 65535 as full. The formula below comes to 51 x r / 4,
  // cut to a whole number: 0, 12, 25 and 38, added to red and taken from blue while green stays at
  // 100.
  v.warmth = 65535;
  auto out = sample_hold_kernel(src, 4, 1, v);
  // run r: shift = 65535 x (r x 65535 / 4) / 84212475
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
            (std::vector<uint8_t>{100, 100, 100, 7, 112, 100, 88, 7, 125, 100, 75, 7, 138, 100,
                                  62, 7}));
  v.warmth = 0;
  v.head_gain = 65535;
  out = sample_hold_kernel(src, 4, 1, v);
  EXPECT_EQ(out[0], 177);  // 100 + 155 / 2
  EXPECT_EQ(out[4], 100);
  v.head_gain = 0;
  v.decay = 65535;
  const auto ramp = ramp_frame(4, 1);
  out = sample_hold_kernel(ramp, 4, 1, v);
  // Pixel 2 is two steps into a run of four, so its own colour weighs 2 x 65535 / 4 = 32767 and
  // the held one the remaining 32768. Adding 32767 before the division rounds to nearest.
  EXPECT_EQ(out[4 * 2], (ramp[0] * 32768u + ramp[8] * 32767u + 32767u) / 65535u);  // halfway
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

// Mono, threshold 0.5: a 12-pixel cell lit exactly where its sample points are white.
TEST(TeletextKernel, SixelsSampleTheirCentres) {
  struct Case {
    bool double_height;
    std::vector<uint32_t> sample_rows;
  };
  for (const Case& c : {Case{false, {2, 6, 10}}, Case{true, {3, 9}}}) {
    SCOPED_TRACE(c.double_height);
    const TeletextValues v{12.0f, 0.5f, true, c.double_height};
    const uint32_t sixel_h = 12 / uint32_t(c.sample_rows.size());
    for (uint32_t lit = 0; lit < 2 * c.sample_rows.size(); ++lit) {
      // Black with one white sample point; that sixel alone lights up.
      auto src = flat_frame(12, 12, 0, 0, 0, 90);
      // Sixels are counted row by row, two to a row. With three rows, lit = 3 puts the white point
      // at (9, 6), and x 6 to 11 by y 4 to 7 must light up.
      const uint32_t sx = lit % 2 == 0 ? 3 : 9, sy = c.sample_rows[lit / 2];
      std::fill_n(src.begin() + (sy * 12 + sx) * 4, 3, uint8_t(255));
      const auto out = teletext_kernel(src, 12, 12, v);
      for (uint32_t y = 0; y < 12; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
          const bool on = x / 6 == lit % 2 && y / sixel_h == lit / 2;
          ASSERT_EQ(px(out, 12, x, y)[1], on ? 255 : 0) << lit << " at " << x << "," << y;
          ASSERT_EQ(px(out, 12, x, y)[3], 90);
        }
      }
    }
  }
}

TEST(TeletextKernel, InkSnapsTheCellCentreAndThresholdsBound) {
  struct Case {
    std::array<uint8_t, 3> centre, ink;
  };
  // Each channel snaps on its own at 128, so (128, 127, 255) becomes (255, 0, 255). Threshold 0
  // lights the whole cell, which lets the first pixel stand for the ink.
  for (const Case& c : {Case{{200, 100, 50}, {255, 0, 0}}, Case{{128, 127, 255}, {255, 0, 255}}}) {
    const auto src = flat_frame(6, 6, c.centre[0], c.centre[1], c.centre[2]);
    const auto out = teletext_kernel(src, 6, 6, TeletextValues{6.0f, 0.0f, false, false});
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3),
              std::vector<uint8_t>(c.ink.begin(), c.ink.end()));
  }
  const auto ramp = ramp_frame(17, 13);
  // Threshold 1: nothing is lit; threshold 0: only pure black samples stay off.
  const auto dark = teletext_kernel(ramp, 17, 13, TeletextValues{3.0f, 1.0f, true, false});
  for (size_t i = 0; i < dark.size(); i += 4) {
    ASSERT_EQ(dark[i] | dark[i + 1] | dark[i + 2], 0);
    ASSERT_EQ(dark[i + 3], ramp[i + 3]);
  }
  const auto black = flat_frame(4, 4, 0, 0, 0, 0);
  // The comparison is strict: a luma of 0 is not above a threshold of 0, so black stays unlit. In
  // the same way white does not exceed a threshold of 1.
  EXPECT_EQ(teletext_kernel(black, 4, 4, TeletextValues{1.0f, 0.0f, true, false}), black);
  // One-pixel cells: each pixel lit by its own luma in its own snapped colour.
  const auto own = teletext_kernel(ramp, 17, 13, TeletextValues{1.0f, 0.5f, false, false});
  for (size_t i = 0; i < own.size(); i += 4) {
    // 127.5 is the threshold of 0.5 on the byte scale. A pixel has to pass on luma first: (200, 0,
    // 0) has about 60 and stays black although its red would snap to 255.
    const bool on = 0.299f * ramp[i] + 0.587f * ramp[i + 1] + 0.114f * ramp[i + 2] > 127.5f;
    for (int c = 0; c < 3; ++c) ASSERT_EQ(own[i + c], on && ramp[i + c] >= 128 ? 255 : 0) << i;
  }
}

// Cells cut by the frame edge sample the last column and row.
TEST(TeletextKernel, EdgeCellsClampTheirSamples) {
  auto src = flat_frame(7, 7, 0, 0, 0);
  std::fill_n(src.begin() + (6 * 7 + 6) * 4, 3, uint8_t(255));  // the corner pixel
  const auto out = teletext_kernel(src, 7, 7, TeletextValues{6.0f, 0.5f, false, false});
  EXPECT_EQ(px(out, 7, 6, 6)[0], 255);  // the cut cell at (1, 1): samples and ink clamp there
  // Pixel (5, 5) is the last one of the whole cell (0, 0), whose samples are all black, so the
  // white corner must not leak into it.
  EXPECT_EQ(px(out, 7, 5, 5)[0], 0);
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

TEST(BlockSortKernel, SequencyTableAndTransform) {
  EXPECT_EQ(sequency_order_2d(1), (std::vector<uint32_t>{0, 1, 2, 3}));
  const auto t = sequency_order_2d(3);
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(std::set<uint32_t>(t.begin(), t.end()).size(), 64u);
  EXPECT_EQ(t[63], 45u);  // row and column 5: the busiest pattern, sequency 7 each
  std::vector<int32_t> block(64);
  // Values from -11 to 11, signed like the coefficients of pixels centred on 128.
  for (size_t i = 0; i < 64; ++i) block[i] = int32_t(i * 7 % 23) - 11;
  auto twice = block;
  wht_2d(twice, 3);
  wht_2d(twice, 3);
  // The transform does not scale, so applying it twice gives the block times its 64 entries.
  // Whoever uses it as its own inverse has to divide by that.
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(twice[i], block[i] * 64);
}

// A 2 x 2 block by hand: the three AC coefficients (12, 4, 4) reversed to (4, 4, 12) swap
// two pixels of the block.
TEST(BlockSortKernel, ReverseOfOneBlockByHand) {
  // Red minus 128 is 8, 0, 4, 0: the sum is 12 and the horizontal, vertical and diagonal
  // differences are 12, 4, 4. With 4, 4, 12 in their place the inverse, divided by 4, gives 8, 0,
  // 0, 4, which is 136, 128, 128, 132.
  const std::vector<uint8_t> src{136, 1, 128, 9, 128, 2, 128, 9, 132, 3, 128, 9, 128, 4, 128, 9};
  BlockSortValues v;
  v.sort_mode = 1;
  const auto out = block_sort_kernel(src, 2, 2, v);
  EXPECT_EQ(out[0], 136);
  EXPECT_EQ(out[4], 128);
  EXPECT_EQ(out[8], 128);
  EXPECT_EQ(out[12], 132);
  for (size_t i = 2; i < 16; i += 4) EXPECT_EQ(out[i], 128);  // a flat channel stays
  for (size_t i = 3; i < 16; i += 4) EXPECT_EQ(out[i], 9);
}

// Flat blocks have no AC coefficients: unchanged in every mode while the DC stays out, also
// in the partial edge blocks of a 3 x 3 frame; with the DC sorted in, a level other than
// 128 turns into a pattern.
TEST(BlockSortKernel, FlatBlocksAndTheDc) {
  const auto flat = flat_frame(3, 3, 200, 50, 128, 77);
  for (uint32_t mode = 0; mode < 4; ++mode) {
    BlockSortValues v;
    v.sort_mode = mode;
    v.seed = 4;
    EXPECT_EQ(block_sort_kernel(flat, 3, 3, v), flat) << mode;
  }
  BlockSortValues dc;
  // Red has a DC of 4 x (200 - 128) = 288 and three zeros. The ascending sort moves 288 to the
  // last place, the diagonal pattern, so pixels become 128 + 72 = 200 and 128 - 72 = 56. Blue is
  // 128, its DC is 0 and nothing changes.
  dc.include_dc = true;
  const auto out = block_sort_kernel(flat, 3, 3, dc);
  EXPECT_EQ(px(out, 3, 0, 0)[0], 200);  // the checkerboard of the DC level
  EXPECT_EQ(px(out, 3, 1, 0)[0], 56);
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i + 2], 128);
    EXPECT_EQ(out[i + 3], 77);
  }
  // Equal magnitudes keep their order: an impulse has every AC coefficient alike, so both
  // directions of the sort give the block back.
  auto impulse = flat_frame(4, 4, 100, 100, 100);
  std::fill_n(impulse.begin(), 3, uint8_t(180));
  BlockSortValues sort;
  // The edge and its base-2 logarithm are separate fields and must agree; set by hand, both have
  // to be changed together.
  sort.block_n = 4;
  sort.log2_n = 2;
  EXPECT_EQ(block_sort_kernel(impulse, 4, 4, sort), impulse);
  sort.descending = true;
  EXPECT_EQ(block_sort_kernel(impulse, 4, 4, sort), impulse);
}

TEST(BlockSortResolve, BlockEdgeModesAndDirection) {
  struct Case {
    float size;
    const char* unit;
    uint32_t n;
  };
  // The edge is the nearest power of two by ratio, held between 2 and 32. The change from 16 to 32
  // lies at 16 x 1.414 = 22.6, so 22 px gives 16 and 23 px gives 32; 2 % of 1000 is 20 px and
  // gives 16. Zero, negative and NaN sizes fall to 2.
  for (const Case& c : {Case{2, "%", 16}, Case{22, "px", 16}, Case{23, "px", 32},
                        Case{3, "px", 4}, Case{6, "px", 8}, Case{2.8284271f, "px", 2},
                        Case{0, "px", 2}, Case{-4, "px", 2}, Case{1000, "px", 32},
                        Case{std::numeric_limits<float>::quiet_NaN(), "px", 2}}) {
    BlockSortParameters p;
    p.blockSortSize = c.size;
    p.blockSortSizeUnit = c.unit;
    const auto v = resolve_block_sort(p, 1000, 1000);
    EXPECT_EQ(v.block_n, c.n) << c.size << c.unit;
    EXPECT_EQ(1u << v.log2_n, v.block_n);
  }
  BlockSortParameters p;
  p.sortMode = "Shuffle";
  p.direction = "DESC";
  // Names are matched with their case: "Shuffle" and "DESC" are unknown and fall back to mode 0
  // and ascending order without an error.
  EXPECT_EQ(resolve_block_sort(p, 8, 8).sort_mode, 0u);
  EXPECT_FALSE(resolve_block_sort(p, 8, 8).descending);
  p.sortMode = "shuffle";
  p.direction = "desc";
  EXPECT_EQ(resolve_block_sort(p, 8, 8).sort_mode, 3u);
  EXPECT_TRUE(resolve_block_sort(p, 8, 8).descending);
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

TEST(BlockSortKernel, BlockHashValues) {
  // h = a x 0x27d4eb2d + seed x 0x85ebca6b, then the three xor-shift-multiply rounds.
  auto reference = [](uint32_t a, uint32_t seed) {
    // Unsigned 32-bit arithmetic is part of the definition: the products wrap modulo 2^32, which
    // the inputs 0xFFFFFFFF and 0x80000000 bring out. A signed or wider type would give other
    // hashes.
    uint32_t h = a * 0x27D4EB2Du + seed * 0x85EBCA6Bu;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
  };
  for (uint32_t a : {0u, 1u, 73856093u, 0xFFFFFFFFu}) {
    for (uint32_t seed : {0u, 7u, 0x80000000u}) EXPECT_EQ(bs_hash(a, seed), reference(a, seed));
  }
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

// Three-pixel cells of three sixel rows: every pixel row of every cell is a sixel row of its
// own, in later cells too (the position inside the cell is taken from the exact remainder).
TEST(TeletextKernel, EveryRowOfAThreePixelCellIsItsOwnSixel) {
  constexpr uint32_t n = 30;
  auto src = flat_frame(n, n, 0, 0, 0);
  // Whitens each third row, which is where the bottom sixel row of every cell takes its samples.
  for (uint32_t y = 2; y < n; y += 3) std::fill_n(src.begin() + y * n * 4, n * 4, uint8_t(255));
  const auto out = teletext_kernel(src, n, n, TeletextValues{3.0f, 0.5f, true, false});
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      // Row 29, for example, is in cell 9 with remainder 2 and must be lit. A position taken from
      // a rounded fraction of 29 / 3 could slip into the neighbouring sixel, and more easily so in
      // later cells.
      ASSERT_EQ(px(out, n, x, y)[0], y % 3 == 2 ? 255 : 0) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects::glitch
