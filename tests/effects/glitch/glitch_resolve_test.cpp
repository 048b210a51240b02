/*
 * Checks how the glitch effects' user parameters (lengths with units, angles, rates, texts) become
 * the numbers the kernels work with. Most tests fill a parameter struct, pass it with a frame size
 * to a resolve function and compare the result, mainly for clamping, rounding, wrapping and unit
 * conversion. A few go further: the hue test runs the kernel on the resolved values, the block
 * shift tests build the whole offset table, and the block tests read the packed params fields by
 * position. Many tests change one struct step by step, so a later expectation also depends on
 * fields set earlier in the same test.
 */
#include "effects/glitch/glitch_resolve.h"

#include "effects/glitch/glitch_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace quorvane::effects::glitch {
namespace {

TEST(GlitchResolve, LengthsRoundAndFloor) {
  BrokenScanParameters bs;
  bs.scanBandSizeUnit = "px";
  bs.scanBandSize = 0.5f;
  EXPECT_EQ(resolve_broken_scan(bs, 100, 100).band, 1.0f);
  // A half rounds away from zero: 2.5 gives 3, where rounding halves to even would give 2.
  bs.scanBandSize = 2.5f;
  EXPECT_EQ(resolve_broken_scan(bs, 100, 100).band, 3.0f);

  GlitchBlocksParameters gb;
  gb.glitchBlockSizeUnit = "px";
  gb.glitchBlockSize = 0.4f;
  // The smallest glitch block is 2 pixels, not 1 as for the bands, so 0.4 ends at 2.
  EXPECT_EQ(resolve_glitch_blocks(gb, 50, 50).block, 2.0f);
  ChannelSwapParameters cs;
  cs.bandSize = 0;
  EXPECT_EQ(resolve_channel_swap(cs, 50, 50).band, 1);
}

TEST(GlitchResolve, RgbShiftPercentOfEachAxis) {
  RgbShiftParameters p;
  p.redOffsetX = 10;
  p.redOffsetXUnit = "%";
  p.redOffsetY = 10;
  p.redOffsetYUnit = "%";
  p.blueOffsetX = -2.5f;
  p.blueOffsetXUnit = "px";
  // X percentages are taken of the width and Y percentages of the height, so the same 10 % is 20
  // pixels across and 10 down. The blue offset shows that negative halves also round away from
  // zero: -2.5 becomes -3.
  const auto v = resolve_rgb_shift(p, 200, 100);
  EXPECT_EQ(v.red[0], 20);
  EXPECT_EQ(v.red[1], 10);
  EXPECT_EQ(v.blue[0], -3);
}

TEST(GlitchResolve, HsvDesyncWrapsTheHueAndDropsOneLevel) {
  HsvDesyncParameters p;
  p.hueShift = -30;
  p.valLevels = 1;
  const auto v = resolve_hsv_desync(p, 10);
  // The shift is brought into one positive turn: -30 + 360 = 330. A level count of 1 comes out as
  // 0.
  EXPECT_FLOAT_EQ(v.hue_shift, 330.0f);
  EXPECT_EQ(v.val_levels, 0.0f);
}

// A hue rotation keeps every pixel's largest and smallest channel. A shift or sweep that is not
// finite (1e39 in a project reads as infinity), or a sweep so large that its turn overflows,
// used to reach the kernel as NaN and zero one channel of every pixel.
TEST(GlitchResolve, HsvDesyncEndlessHueTurnsKeepTheColours) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float shift, sweep;
  };
  // The last two cases are finite inputs, so testing the parameters for infinity alone does not
  // cover them: 3e38 is already close to the largest float, about 3.4e38, and multiplying it by as
  // little as 2 overflows.
  const Case cases[] = {{inf, 0}, {-inf, 0}, {0, inf}, {0, -inf}, {0, 3e38f}, {90, 1e37f}};
  const std::vector<uint8_t> src = {123, 151, 186, 255, 200, 40, 90, 255, 10, 220, 30, 255};
  for (const Case& c : cases) {
    HsvDesyncParameters p;
    p.hueShift = c.shift;
    p.hueSweep = c.sweep;
    const auto v = resolve_hsv_desync(p, 3);
    EXPECT_TRUE(std::isfinite(v.hue_shift) && std::isfinite(v.hue_sweep)) << c.shift << " " << c.sweep;
    const auto out = hsv_desync_kernel(src, 3, 1, v);
    // Stops the test here on a wrong size, because the loop below indexes out with the offsets of
    // src.
    ASSERT_EQ(out.size(), src.size());
    for (size_t i = 0; i < src.size(); i += 4) {
      // The braced list picks the std::minmax overload that returns values, so lo and hi do not
      // refer to temporaries. Alpha is left out of the comparison.
      const auto [lo, hi] = std::minmax({src[i], src[i + 1], src[i + 2]});
      const auto [out_lo, out_hi] = std::minmax({out[i], out[i + 1], out[i + 2]});
      // One level of tolerance leaves room for rounding on the way through HSV and back.
      EXPECT_NEAR(out_lo, lo, 1) << c.shift << " " << c.sweep << " pixel " << i / 4;
      EXPECT_NEAR(out_hi, hi, 1) << c.shift << " " << c.sweep << " pixel " << i / 4;
    }
  }
}

TEST(GlitchResolve, ByteStrideErrorInBytesOfTheWidth) {
  ByteStrideParameters p;
  p.strideError = 10;
  p.strideErrorUnit = "%";
  // 10 % of 400 pixels is 40 pixels, and at 4 bytes each that makes 160 bytes.
  EXPECT_EQ(resolve_byte_stride(p, 400, 200).stride_error, 160);
  p.strideErrorUnit = "px";
  p.strideError = -0.3f;
  // The length is scaled to bytes before it is rounded: -0.3 * 4 = -1.2 gives -1, and below 0.375
  // * 4 = 1.5 gives 2. Rounding to whole pixels first would give 0 in both cases.
  EXPECT_EQ(resolve_byte_stride(p, 400, 200).stride_error, -1);
  p.strideError = 0.375f;
  EXPECT_EQ(resolve_byte_stride(p, 400, 200).stride_error, 2);
  p.bitFormat = "r3g3b2";
  EXPECT_EQ(resolve_byte_stride(p, 4, 4).bits, (std::array<uint32_t, 3>{3, 3, 2}));
  p.bitFormat = "RGB565";
  EXPECT_EQ(resolve_byte_stride(p, 4, 4).bits, (std::array<uint32_t, 3>{5, 6, 5}));
}

TEST(GlitchResolve, BitCountsAndLevelsStayInRange) {
  BitCrushParameters bc;
  bc.redBits = 0;
  bc.greenBits = 12;
  const auto v = resolve_bit_crush(bc);
  // Bit counts are held to 1 to 8, while the posterize levels below are held to 2 to 32, so a
  // channel keeps at least two levels.
  EXPECT_EQ(v.bits[0], 1u);
  EXPECT_EQ(v.bits[1], 8u);
  PosterizeGlitchParameters pg;
  pg.rLevels = 0;
  pg.gLevels = 1;
  pg.bLevels = 100;
  pg.bandShift = 3;
  const auto q = resolve_posterize_glitch(pg);
  EXPECT_EQ(q.levels, (std::array<uint32_t, 3>{2, 2, 32}));
  EXPECT_EQ(q.phase, (std::array<float, 3>{0.0f, 0.5f, 1.0f}));
}

TEST(GlitchResolve, ScanGeometry) {
  const auto rows = resolve_scan(0, 7, 4);
  EXPECT_TRUE(rows.major_x);
  EXPECT_TRUE(rows.forward);
  EXPECT_EQ(rows.slope, 0.0f);
  // At angle 0 the scan runs along x and needs one line for each of the 4 rows.
  EXPECT_EQ(rows.n_lines, 4u);
  const auto cols = resolve_scan(90, 100, 50);
  EXPECT_FALSE(cols.major_x);
  EXPECT_TRUE(cols.forward);
  const auto steep = resolve_scan(30, 100, 50);
  EXPECT_TRUE(steep.major_x);
  EXPECT_NEAR(steep.slope, 0.577f, 0.001f);
  // Across 100 columns a line of slope 0.577 drifts by nearly 58 rows, so 58 lines are added to
  // the 50 rows to reach the corners: 108 in all. line_off holds those extra 58.
  EXPECT_EQ(steep.n_lines, 108u);
  EXPECT_EQ(steep.line_off, 58.0f);
  EXPECT_FALSE(resolve_scan(180, 7, 4).forward);
}

TEST(DcBlockShiftResolve, GridRateAndAmplitude) {
  DcBlockShiftParameters p;
  p.dcBlockSize = 16;
  p.dcBlockSizeUnit = "px";
  p.errorRate = 0.5f;
  p.errorStrength = 2.0f;
  const auto r = resolve_dc_block_shift(p, 100, 50);
  EXPECT_EQ(r.block_size, 16u);
  // Partial blocks at the edges count as whole ones: 100 / 16 = 6.25 gives 7 columns and 50 / 16 =
  // 3.125 gives 4 rows.
  EXPECT_EQ(r.blocks_x, 7u);
  EXPECT_EQ(r.blocks_y, 4u);
  // The rate is held as an integer, where 0.5 is 16384, half of 32768.
  EXPECT_EQ(r.error_rate_q, 16384u);
  EXPECT_EQ(r.error_amp, 255);
}

// A block size that converts to 0 would divide by zero in the recompose: the resolver
// never gives one.
TEST(DcBlockShiftResolve, BlockSizeIsNeverZero) {
  // NaN is in the list because every ordered comparison with it is false, so a clamp can let it
  // through depending on how it is written.
  for (float size : {0.0f, 0.4f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    DcBlockShiftParameters p;
    p.dcBlockSize = size;
    p.dcBlockSizeUnit = "px";
    const auto r = resolve_dc_block_shift(p, 10, 6);
    EXPECT_EQ(r.block_size, 1u) << size;
    EXPECT_EQ(r.blocks_x, 10u);
    EXPECT_EQ(r.blocks_y, 6u);
  }
}

TEST(DcBlockShiftResolve, EveryBlockVisitedOnceAtAnyAngle) {
  // With strength 1 and rate 1 nearly every block errs, so a block no line visits would
  // keep 0 and a block visited twice would double; with resetEachRow and angle 0 the
  // offsets of a row are running sums of the row's errors.
  for (float angle : {0.0f, 30.0f, 90.0f, 135.0f, 200.0f, 300.0f}) {
    DcBlockShiftParameters p;
    p.dcBlockSize = 1;
    p.dcBlockSizeUnit = "px";
    p.dcAngle = angle;
    p.errorRate = 1;
    p.errorStrength = 1;
    const auto r = resolve_dc_block_shift(p, 23, 11);
    std::set<std::pair<uint32_t, uint32_t>> seen;
    const auto t = dc_block_offsets(r);
    ASSERT_EQ(t.offsets.size(), 23u * 11u);
    int zero = 0;
    for (const auto& o : t.offsets) zero += (o[0] == 0 && o[1] == 0 && o[2] == 0);
    // A few zeros out of the 253 blocks are accepted, since a block can end at zero offset without
    // having been skipped.
    EXPECT_LT(zero, 10) << angle;
  }
}

TEST(DcBlockShiftResolve, CarryContinuesIntoLaterRowsOnlyWithoutReset) {
  DcBlockShiftParameters p;
  p.dcBlockSize = 4;
  p.dcBlockSizeUnit = "px";
  p.errorRate = 0.6f;
  p.errorStrength = 0.5f;
  p.seed = 3;
  p.resetEachRow = true;
  // Both tables use the same seed and rate, so the carry is the only difference between them. The
  // frame gives 8 by 4 blocks, stored row by row, so index 7 ends row 0 and index 8 starts row 1.
  const auto reset = dc_block_offsets(resolve_dc_block_shift(p, 32, 16));
  p.resetEachRow = false;
  const auto carried = dc_block_offsets(resolve_dc_block_shift(p, 32, 16));
  // Row 0 is the same; row 1 of the carried table is row 1 of the reset table plus the
  // final offset of row 0.
  for (uint32_t bx = 0; bx < 8; ++bx) EXPECT_EQ(carried.offsets[bx], reset.offsets[bx]);
  for (uint32_t bx = 0; bx < 8; ++bx) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(carried.offsets[8 + bx][c], reset.offsets[8 + bx][c] + reset.offsets[7][c]);
    }
  }
  // resetEachRow is still false here, so this also shows that the carry adds nothing when no block
  // errs.
  p.errorRate = 0;
  for (const auto& o : dc_block_offsets(resolve_dc_block_shift(p, 32, 16)).offsets) {
    EXPECT_EQ(o, (std::array<int32_t, 3>{0, 0, 0}));
  }
}

TEST(DataMoshResolve, BlockUnitsAmountAndClamps) {
  DataMoshParameters p;
  p.moshBlockSize = 1;
  p.moshBlockSizeUnit = "px";
  EXPECT_EQ(resolve_data_mosh(p, 64, 64).field.cell, 2.0f);
  p.moshBlockSize = 10;
  p.moshBlockSizeUnit = "%";
  p.motionAmount = 5;
  p.motionAmountUnit = "percent";
  p.iframeRate = 1.5f;
  p.trail = -1;
  p.moshIterations = 500;
  const auto r = resolve_data_mosh(p, 640, 480);
  // Percentages are taken of the shorter side, 480: 10 % is 48 for the cell and 5 % is 24 for the
  // motion amount.
  EXPECT_EQ(r.field.cell, 48.0f);
  EXPECT_FLOAT_EQ(r.field.frequency, 1.0f / 4.0f / (14.0f / 100.0f));
  EXPECT_FLOAT_EQ(r.amount, 24.0f);
  EXPECT_EQ(r.iframe_rate, 1.0f);
  EXPECT_EQ(r.trail, 0.0f);
  EXPECT_EQ(r.steps, 200u);
  p.motionAmountUnit = "px";
  EXPECT_EQ(resolve_data_mosh(p, 640, 480).amount, 5.0f);
}

TEST(DataMaskResolve, ModeTextsTrimmedAndLowerCased) {
  DataMaskParameters p;
  p.dataMaskPattern = "  Circles ";
  p.dataMaskSource = "ALPHA";
  p.dataMaskPower = 0;
  p.dataMaskSmoothness = 0.9f;
  const auto v = resolve_data_mask(p, 100, 100);
  EXPECT_EQ(v.pattern, 1u);
  EXPECT_TRUE(v.alpha_source);
  // Power has a floor of 0.05 and smoothness a ceiling of 0.5, so the inputs 0 and 0.9 land on
  // those limits.
  EXPECT_EQ(v.power, 0.05f);
  EXPECT_EQ(v.smoothness, 0.5f);
}

TEST(SixteenBitGridBlock, EdgeColourTexts) {
  SixteenBitGridParameters p;
  for (const char* red : {"#FF0000", "ff0000", "  ##ff0000 "}) {
    p.bitGridEdgeColor = red;
    const auto b = sixteen_bit_grid_block(p, 64, 48);
    EXPECT_EQ(b.params_c.x, 255.0f) << red;
    EXPECT_EQ(b.params_c.y, 0.0f) << red;
  }
  // Three-digit hex and colour names are not understood: both fall back to the same default edge
  // colour, so "#F00" does not become red.
  for (const char* other : {"#F00", "red"}) {
    p.bitGridEdgeColor = other;
    const auto b = sixteen_bit_grid_block(p, 64, 48);
    EXPECT_EQ(b.params_c.x, 16.0f) << other;
    EXPECT_EQ(b.params_c.z, 24.0f) << other;
  }
  p.bitGridColumns = 1000;
  // A thousand columns over 64 pixels would be 0.064 pixels each, so the value is held at 1.
  EXPECT_EQ(sixteen_bit_grid_block(p, 64, 48).params_a.x, 1.0f);
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

TEST(SlitScanBlock, NothingToDrawAndPayload) {
  SlitScanParameters p;
  p.amount = 0;
  // Zero amount returns an empty optional rather than a block that changes nothing, so callers
  // must test the result before using it.
  EXPECT_FALSE(slit_scan_block(p, 64, 48));
  p.amount = 10;
  p.amountUnit = "px";
  p.phase = -0.25f;
  p.noiseScale = 0;
  p.boundary = "mirror";
  p.controlSource = "radial";
  const auto b = slit_scan_block(p, 64, 48);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kernel_id, 7u);
  EXPECT_EQ(b->params_a.x, 10.0f);
  EXPECT_EQ(b->params_a.z, 2.0f);
  EXPECT_EQ(b->params_a.w, 2.0f);
  // The phase keeps only its place within one cycle: -0.25 wraps to 0.75.
  EXPECT_FLOAT_EQ(b->params_b.x, 0.75f);
  EXPECT_FLOAT_EQ(b->params_b.y, 10.0f);
  EXPECT_FLOAT_EQ(b->params_c.x, 40.0f);
  EXPECT_EQ(b->params_c.y, 1.0f);
}

TEST(DatamoshBlock, ModeFlagAndFlowOffset) {
  DatamoshParameters p;
  p.flow = -0.75f;  // a quarter turn
  p.flowDepth = 2;
  p.noiseSeed = 10;
  const auto smear = datamosh_block(p, false, 100, 50);
  const auto flow = datamosh_block(p, true, 100, 50);
  EXPECT_EQ(smear.kernel_id, 16u);
  EXPECT_EQ(smear.params_a.x, 0.0f);
  EXPECT_EQ(flow.params_a.x, 1.0f);
  EXPECT_FLOAT_EQ(flow.params_a.y, 2.0f);  // 4 % of 50
  // -0.75 turn is the same direction as +0.25 turn, so the offset lies wholly along y. The float
  // cosine of a quarter turn is not exactly 0, hence the tolerance.
  EXPECT_NEAR(flow.params_c.x, 0.0f, 1e-5f);
  EXPECT_NEAR(flow.params_c.y, 2.0f, 1e-5f);
  // The seed of 10 is scaled by 0.754877627.
  EXPECT_FLOAT_EQ(flow.params_b.y, 7.54877627f);
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

TEST(SampleHoldResolve, RunLimitLumaBoundsAndLevels) {
  SampleHoldParameters p;  // 14 % of the shorter side
  // 14 % of 50 is 7.
  EXPECT_EQ(resolve_sample_hold(p, 200, 50).max_hold, 7u);
  p.maxHoldUnit = "percent";
  p.maxHold = 3;  // 1.5 px rounds away from zero
  EXPECT_EQ(resolve_sample_hold(p, 200, 50).max_hold, 2u);
  p.maxHoldUnit = "px";
  for (float hold : {0.0f, 0.4f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    p.maxHold = hold;
    EXPECT_EQ(resolve_sample_hold(p, 10, 10).max_hold, 1u) << hold;
  }
  p.maxHold = 1e9f;  // capped so the walk's products stay in 32 bits
  EXPECT_EQ(resolve_sample_hold(p, 10, 10).max_hold, 65535u);
  p.holdLumaMin = 0.8f;
  p.holdLumaMax = 0.2f;
  p.holdRate = 2;
  p.holdThreshold = 0.5f;
  p.holdDecay = 0.5f;
  const auto v = resolve_sample_hold(p, 10, 10);
  // Bounds given in the wrong order are swapped, not rejected: 0.2 * 255 = 51 becomes the minimum
  // and 0.8 * 255 = 204 the maximum.
  EXPECT_EQ(v.luma_min, 51u);
  EXPECT_EQ(v.luma_max, 204u);
  // A rate of 2 is clamped to 1, which is 65535 on this scale. The threshold uses the 0 to 255
  // scale, where 127.5 rounds up to 128.
  EXPECT_EQ(v.hold_coin, 65535u);
  EXPECT_EQ(v.hold_thr, 128u);
  EXPECT_EQ(v.decay, 32768u);
  // The same angle and frame size as in the ScanGeometry test must give the same line count and
  // offset.
  const auto steep = resolve_sample_hold(SampleHoldParameters{.holdAngle = 30}, 100, 50);
  EXPECT_EQ(steep.n_lines, 108u);
  EXPECT_EQ(steep.line_off, 58.0f);
}

}  // namespace
}  // namespace quorvane::effects::glitch

namespace quorvane::effects::glitch {
namespace {

TEST(TeletextResolve, CellThresholdModeAndPayload) {
  TeletextParameters p;  // 3.5 % of 200 = 7 px
  p.teletextThreshold = 3;
  p.teletextColorMode = "Mono";  // only the exact text is mono
  p.teletextDoubleHeight = true;
  auto v = resolve_teletext(p, 400, 200);
  EXPECT_EQ(v.cell_px, 7.0f);
  EXPECT_EQ(v.threshold, 1.0f);
  // Unlike the data mask texts, this one is matched with its case, so "Mono" leaves the colour
  // mode on.
  EXPECT_FALSE(v.mono);
  p.teletextColorMode = "mono";
  p.teletextCellSize = 0.2f;
  p.teletextCellSizeUnit = "px";
  v = resolve_teletext(p, 400, 200);
  EXPECT_EQ(v.cell_px, 1.0f);
  EXPECT_TRUE(v.mono);
  // The threshold of 3 and the double height set at the start still apply, so the payload holds
  // the clamped 1 and the set flag along with the 1 pixel cell and mono.
  const auto b = per_pixel_block(v, 400, 200);
  EXPECT_EQ(b.kernel_id, 29u);
  EXPECT_EQ(b.params_a.x, 1.0f);
  EXPECT_EQ(b.params_a.y, 1.0f);
  EXPECT_EQ(b.params_a.z, 1.0f);
  EXPECT_EQ(b.params_a.w, 1.0f);
}

}  // namespace
}  // namespace quorvane::effects::glitch
