// Blocks, bands, cells and motion lengths too large to be floats: they act as the largest
// ones do (one block over the frame, its centre past the edge) and stay finite numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "glitch_test_frames.h"

namespace quorvane::effects::glitch {
namespace {

constexpr float kGlitchInf = std::numeric_limits<float>::infinity();

TEST(GlitchExtremeValues, ChromaBlocksPastTheFrameSampleTheClampedEdge) {
  const std::vector<uint8_t> px = test::ramp_frame(9, 6);
  ChromaCrushParameters frame_wide;
  frame_wide.chromaBlock = 18.0f;  // twice the longer side: one block, centre past the edge
  frame_wide.chromaBlockUnit = "px";
  const Bytes want = chroma_crush_kernel(px, 9, 6, resolve_chroma_crush_params(frame_wide, 9, 6));
  for (const float block : {1e30f, kGlitchInf}) {
    ChromaCrushParameters p = frame_wide;
    p.chromaBlock = block;
    EXPECT_EQ(chroma_crush_kernel(px, 9, 6, resolve_chroma_crush_params(p, 9, 6)), want) << block;
  }
}

TEST(GlitchExtremeValues, AnInfiniteScanBandIsOneBandFromTheTop) {
  const std::vector<uint8_t> px = test::ramp_frame(9, 6);
  BrokenScanParameters frame_wide;
  frame_wide.scanBandSize = 24.0f;
  frame_wide.scanBandSizeUnit = "px";
  frame_wide.intensity = 1.0f;
  const Bytes want = broken_scan_kernel(px, 9, 6, resolve_broken_scan(frame_wide, 9, 6));
  BrokenScanParameters p = frame_wide;
  p.scanBandSize = kGlitchInf;
  EXPECT_EQ(broken_scan_kernel(px, 9, 6, resolve_broken_scan(p, 9, 6)), want);
}

// Glitch blocks, scan bands and data-mask cells of 1e39 px (read as infinities) act as the
// longest region, 4096 x (9 + 6 + 1) = 65536 px: the GPU block carries that finite length and
// the CPU frame equals the one at that length.
TEST(GlitchExtremeValues, EndlessRegionsActAsTheLongestOne) {
  const std::vector<uint8_t> px = test::ramp_frame(9, 6);
  const float longest = 65536.0f;
  const auto same = [](const PerPixelParams& a, const PerPixelParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  for (const float endless : {kGlitchInf, 3e38f}) {
    GlitchBlocksParameters blocks;
    blocks.glitchBlockSizeUnit = "px";
    blocks.intensity = blocks.displacement = 1.0f;
    BrokenScanParameters scan;
    scan.scanBandSizeUnit = "px";
    scan.intensity = 1.0f;
    DataMaskParameters mask;
    mask.dataMaskScaleUnit = "px";
    GlitchBlocksParameters blocks_at = blocks;
    BrokenScanParameters scan_at = scan;
    DataMaskParameters mask_at = mask;
    blocks.glitchBlockSize = scan.scanBandSize = mask.dataMaskScale = endless;
    blocks_at.glitchBlockSize = scan_at.scanBandSize = mask_at.dataMaskScale = longest;

    const GlitchBlocksValues b = resolve_glitch_blocks(blocks, 9, 6);
    const BrokenScanValues s = resolve_broken_scan(scan, 9, 6);
    const DataMaskValues m = resolve_data_mask(mask, 9, 6);
    EXPECT_EQ(b.block, longest) << endless;
    EXPECT_EQ(s.band, longest) << endless;
    EXPECT_EQ(m.cell, longest) << endless;
    EXPECT_TRUE(std::isfinite(b.amplitude)) << endless;
    EXPECT_TRUE(same(per_pixel_block(b, 9, 6),
                     per_pixel_block(resolve_glitch_blocks(blocks_at, 9, 6), 9, 6)))
        << endless;
    EXPECT_TRUE(
        same(per_pixel_block(s, 9, 6), per_pixel_block(resolve_broken_scan(scan_at, 9, 6), 9, 6)))
        << endless;
    EXPECT_TRUE(
        same(per_pixel_block(m, 9, 6), per_pixel_block(resolve_data_mask(mask_at, 9, 6), 9, 6)))
        << endless;
    EXPECT_EQ(glitch_blocks_kernel(px, 9, 6, b),
              glitch_blocks_kernel(px, 9, 6, resolve_glitch_blocks(blocks_at, 9, 6)))
        << endless;
    EXPECT_EQ(data_mask_kernel(px, 9, 6, m),
              data_mask_kernel(px, 9, 6, resolve_data_mask(mask_at, 9, 6)))
        << endless;
  }
}

TEST(GlitchExtremeValues, ResolvedLengthsAndDirectionsStayFinite) {
  DataMoshParameters mosh;
  mosh.moshBlockSize = kGlitchInf;
  mosh.motionAmount = -kGlitchInf;
  const DataMoshResolved r = resolve_data_mosh(mosh, 9, 6);
  EXPECT_EQ(r.field.cell, kFarLength);
  EXPECT_EQ(r.amount, -kFarLength);

  WaveletSmearParameters smear;
  smear.smearDirection = kGlitchInf;
  smear.smearAmount = -kGlitchInf;
  const WaveletSmearValues v = resolve_wavelet_smear(smear, 9, 6);
  EXPECT_EQ(v.dir_x, 1.0f);
  EXPECT_EQ(v.dir_y, 0.0f);
  EXPECT_EQ(v.smear_px, -kFarLength);

  BloomMoshParameters bloom;
  bloom.amount = kGlitchInf;
  EXPECT_EQ(bloom_mosh_gpu_params(bloom, 9, 6).step.amount, kFarLength);

  BlockMoshParameters block;
  block.blockSize = kGlitchInf;
  EXPECT_EQ(block_mosh_gpu_params(block, 9, 6).step.block_size, kFarLength);
}

// Only an infinite smear is held: a finite one, however long, reaches the block unclamped
// (in pixels or in percent of the smaller side).
TEST(GlitchExtremeValues, AFiniteSmearPassesUnclamped) {
  struct Case {
    float amount;
    const char* unit;
    float want;
  };
  for (const Case c : {Case{3e38f, "px", 3e38f}, Case{-2e30f, "px", -2e30f},
                       Case{1e35f, "%", 1e35f * 6.0f / 100.0f}, Case{kGlitchInf, "px", kFarLength}}) {
    WaveletSmearParameters p;
    p.smearAmount = c.amount;
    p.smearAmountUnit = c.unit;
    EXPECT_EQ(resolve_wavelet_smear(p, 9, 6).smear_px, c.want) << c.amount << c.unit;
  }
}

TEST(GlitchExtremeValues, AnInfiniteBloomMoshAmountWarpsAsTheFarthest) {
  for (const auto [w, h] : {std::pair{1u, 1u}, std::pair{7u, 5u}}) {
    const std::vector<uint8_t> px = test::ramp_frame(w, h);
    BloomMoshParameters p;
    p.amountUnit = "px";
    p.amount = kFarLength;
    auto want = apply_bloom_mosh(px, w, h, p);
    p.amount = kGlitchInf;
    auto got = apply_bloom_mosh(px, w, h, p);
    ASSERT_TRUE(want && got) << w;
    EXPECT_EQ(*got, *want) << w;
  }
}

// A turn of 1e39 (read as infinity) has no fractional part: the drift direction and the
// slit-scan phase act as turn 0 instead of becoming NaN.
TEST(GlitchExtremeValues, AnInfiniteTurnActsAsTurnZero) {
  for (const float turn : {kGlitchInf, -kGlitchInf}) {
    for (const float depth : {2.0f, 0.0f}) {
      BloomMoshParameters bloom;
      bloom.mode = "perlin";
      bloom.flowDepth = depth;
      BlockMoshParameters block;
      block.flowDepth = depth;
      DataMoshParameters mosh;
      mosh.flowDepth = depth;
      DatamoshParameters smear;
      smear.flowDepth = depth;
      const auto bloom0 = bloom_mosh_gpu_params(bloom, 9, 6).field;
      const auto block0 = block_mosh_gpu_params(block, 9, 6).field;
      const auto mosh0 = resolve_data_mosh(mosh, 9, 6).field;
      const auto smear0 = datamosh_block(smear, true, 9, 6).params_c;
      bloom.flow = block.flow = mosh.flow = smear.flow = turn;
      const auto bloom1 = bloom_mosh_gpu_params(bloom, 9, 6).field;
      const auto block1 = block_mosh_gpu_params(block, 9, 6).field;
      const auto mosh1 = resolve_data_mosh(mosh, 9, 6).field;
      const auto smear1 = datamosh_block(smear, true, 9, 6).params_c;
      const struct {
        const char* what;
        float got, want;
      } cases[] = {{"bloom mosh x", bloom1.flow_off_x, bloom0.flow_off_x},
                   {"bloom mosh y", bloom1.flow_off_y, bloom0.flow_off_y},
                   {"block mosh x", block1.flow_off_x, block0.flow_off_x},
                   {"block mosh y", block1.flow_off_y, block0.flow_off_y},
                   {"data mosh x", mosh1.flow_x, mosh0.flow_x},
                   {"data mosh y", mosh1.flow_y, mosh0.flow_y},
                   {"flow-field smear x", smear1.x, smear0.x},
                   {"flow-field smear y", smear1.y, smear0.y}};
      for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what << " " << turn << " " << depth;
    }
    SlitScanParameters slit;
    slit.phase = turn;
    const auto b = slit_scan_block(slit, 9, 6);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->params_b.x, 0.0f) << turn;
  }
  // The CPU warp of a Perlin bloom mosh drifts the same way.
  const std::vector<uint8_t> px = test::ramp_frame(7, 5);
  BloomMoshParameters p;
  p.mode = "perlin";
  p.amountUnit = "px";
  p.amount = 2.0f;
  p.flowDepth = 1.5f;
  const auto want = apply_bloom_mosh(px, 7, 5, p);
  p.flow = kGlitchInf;
  const auto got = apply_bloom_mosh(px, 7, 5, p);
  ASSERT_TRUE(want && got);
  EXPECT_EQ(*got, *want);
}

// Drifts of 1e39 (read as infinities) or past 2^24 noise cells act as the drift of 2^24,
// where a float holds no fraction of a cell: the Perlin field stays a number and the CPU
// warps keep the picture (they turned the frame transparent).
TEST(GlitchExtremeValues, AnEndlessDriftActsAsTheFarthest) {
  const uint32_t w = 7, h = 5;
  const std::vector<uint8_t> px = test::ramp_frame(w, h);
  // The warps blend source pixels, whose alphas are 200 and above.
  const auto alpha_kept = [](const Bytes& out) {
    for (size_t i = 3; i < out.size(); i += 4) {
      if (out[i] < 200) return false;
    }
    return true;
  };
  const auto bloom = [&](float depth) {
    BloomMoshParameters p;
    p.mode = "perlin";
    p.amountUnit = "px";
    p.amount = 2.0f;
    p.flowDepth = depth;
    return apply_bloom_mosh(px, w, h, p);
  };
  const auto mosh = [&](float depth) {
    DataMoshParameters p;
    p.motionSource = "perlin";
    p.motionAmountUnit = "px";
    p.motionAmount = 2.0f;
    p.moshBlockSize = 2.0f;
    p.moshBlockSizeUnit = "px";
    p.iframeRate = 0.0f;
    p.flowDepth = depth;
    return apply_data_mosh(px, w, h, p);
  };
  const auto bloom_far = bloom(kFarDrift), mosh_far = mosh(kFarDrift);
  const auto bloom_near = bloom(-kFarDrift), mosh_near = mosh(-kFarDrift);
  ASSERT_TRUE(bloom_far && mosh_far && bloom_near && mosh_near);
  EXPECT_TRUE(alpha_kept(*bloom_far) && alpha_kept(*mosh_far));
  for (const float depth : {kGlitchInf, 1e30f, -kGlitchInf}) {
    const auto& bloom_want = depth > 0 ? bloom_far : bloom_near;
    const auto& mosh_want = depth > 0 ? mosh_far : mosh_near;
    const auto b = bloom(depth), m = mosh(depth);
    ASSERT_TRUE(b && m) << depth;
    EXPECT_EQ(*b, *bloom_want) << depth;
    EXPECT_EQ(*m, *mosh_want) << depth;
  }
  // The device blocks carry the same finite drift.
  BloomMoshParameters endless;
  endless.flowDepth = kGlitchInf;
  const auto field = bloom_mosh_gpu_params(endless, w, h).field;
  EXPECT_EQ(field.flow_off_x, kFarDrift);
  EXPECT_EQ(field.flow_off_y, 0.0f);
}

// Angles of 1e39 degrees (read as infinities) have no direction: the bars, cells, slits,
// smears, grid light and scan lines lie as at 0 degrees instead of through NaN.
TEST(GlitchExtremeValues, AnInfiniteAngleLiesAsZero) {
  const auto same = [](const PerPixelParams& a, const PerPixelParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  SpectralBarcodeParameters bars0;
  DataMaskParameters cells0;
  SlitScanParameters slit0;
  DatamoshParameters smear0;
  SixteenBitGridParameters grid0;
  bars0.barAngle = cells0.dataMaskAngle = slit0.angle = smear0.angle = 0.0f;
  grid0.bitGridLightAngle = 0.0f;
  for (const float angle : {kGlitchInf, -kGlitchInf}) {
    SpectralBarcodeParameters bars = bars0;
    DataMaskParameters cells = cells0;
    SlitScanParameters slit = slit0;
    DatamoshParameters smear = smear0;
    SixteenBitGridParameters grid = grid0;
    bars.barAngle = cells.dataMaskAngle = slit.angle = smear.angle = angle;
    grid.bitGridLightAngle = angle;
    EXPECT_TRUE(same(per_pixel_block(resolve_spectral_barcode(bars, 9, 6), 9, 6),
                     per_pixel_block(resolve_spectral_barcode(bars0, 9, 6), 9, 6)))
        << angle;
    EXPECT_TRUE(same(per_pixel_block(resolve_data_mask(cells, 9, 6), 9, 6),
                     per_pixel_block(resolve_data_mask(cells0, 9, 6), 9, 6)))
        << angle;
    EXPECT_TRUE(same(*slit_scan_block(slit, 9, 6), *slit_scan_block(slit0, 9, 6))) << angle;
    EXPECT_TRUE(same(datamosh_block(smear, false, 9, 6), datamosh_block(smear0, false, 9, 6)))
        << angle;
    EXPECT_TRUE(same(sixteen_bit_grid_block(grid, 9, 6), sixteen_bit_grid_block(grid0, 9, 6)))
        << angle;
    const ScanGeometry scan = resolve_scan(angle, 9, 6), scan0 = resolve_scan(0.0f, 9, 6);
    EXPECT_EQ(scan.major_x, scan0.major_x) << angle;
    EXPECT_EQ(scan.forward, scan0.forward) << angle;
    EXPECT_EQ(scan.slope, scan0.slope) << angle;
    EXPECT_EQ(scan.n_lines, scan0.n_lines) << angle;
    EXPECT_EQ(scan.line_off, scan0.line_off) << angle;
  }
}

}  // namespace
}  // namespace quorvane::effects::glitch
